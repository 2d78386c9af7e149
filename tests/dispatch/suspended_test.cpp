/*
 * Exercises the queue that holds Message reports while the driver is suspended. Reports made while
 * suspended with a sink set are queued (QueuedMessages counts them), and put_Suspended(false)
 * delivers them in arrival order on the thread that resumes. The tests cover a missing sink,
 * Connect and Disconnect, the host suspending, resuming or releasing the driver inside a callback,
 * reports from link threads during a delivery, failing callbacks, and concurrent senders with
 * toggling.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dispatch_fixture.h"
#include "driver/sca/event_dispatch.h"
#include "host_message.h"

namespace {

using namespace kavrin;
using ::testing::ElementsAre;

std::vector<int> Seqs(const std::vector<HostCall>& calls) {
  std::vector<int> s;
  for (const auto& c : calls) s.push_back(Seq(c));
  return s;
}

// Members initialize in declaration order: the sandbox, then the host double, then the driver. The
// constructor then gives the driver the host's sink.
class Suspended : public ::testing::Test {
 protected:
  Suspended() { d_->SetEvents(host_.sink()); }
  void Suspend() { ASSERT_EQ(d_->put_Suspended(com::VARIANT_TRUE), com::S_OK); }
  void Resume() { ASSERT_EQ(d_->put_Suspended(com::VARIANT_FALSE), com::S_OK); }
  bool IsSuspended() {
    com::VARIANT_BOOL v = 0;
    // The result of get_Suspended is ignored; v starts at 0, so a failed call reads as not
    // suspended.
    d_->get_Suspended(&v);
    return v != 0;
  }

  DriverSandbox box_;
  HostDouble host_;
  com::ComPtr<TTarvoSCA> d_ = NewDriver();
};

TEST_F(Suspended, HeldBackAndDeliveredInArrivalOrderOnTheResumingThread) {
  Suspend();
  for (int seq : {1, 2, 3}) d_->Dispatch().Message(Msg(1, seq));
  EXPECT_TRUE(host_.Calls().empty());
  EXPECT_EQ(d_->Dispatch().QueuedMessages(), 3u);

  std::thread::id resumer;
  // Resuming from a separate, joined thread shows that delivery runs on the resuming thread and
  // not on the one that queued the messages.
  std::thread([&] {
    resumer = std::this_thread::get_id();
    Resume();
  }).join();

  const auto calls = host_.Calls();
  EXPECT_THAT(Seqs(calls), ElementsAre(1, 2, 3));
  for (const auto& c : calls) EXPECT_EQ(c.thread, resumer);
  EXPECT_EQ(d_->Dispatch().QueuedMessages(), 0u);
  // Not suspended: straight through.
  d_->Dispatch().Message(Msg(1, 4));
  EXPECT_THAT(Seqs(host_.Calls()), ElementsAre(1, 2, 3, 4));
}

// Every field given to the message builder must come back unchanged after queueing, old-event flag
// and device state included.
TEST_F(Suspended, EveryValueOfTheMessageIsKept) {
  Suspend();
  d_->Dispatch().Message(testsupport::HostMessage(3, 12, 301)
                             .Device(tpReader, 2)
                             .Card(0x123456789Aull, 4321)
                             .At({2025, 2, 28, 13, 5, 59})
                             .Old()
                             .State(pstAlarm));
  Resume();
  ASSERT_EQ(host_.Calls().size(), 1u);
  EXPECT_EQ(host_.Calls()[0].record.ToString(),
            "OnMessage QMNetAddr=3 QMAddr=12 DevType=19 DevAddr=2 MessageCode=301 "
            "CardNo=78187493530 PinCode=4321 Year=2025 Month=2 Day=28 Hour=13 Min=5 Sec=59 "
            "IsOldEvent=-1 DevState=4");
}

TEST_F(Suspended, WithoutASinkMessagesAreDroppedOrWait) {
  d_->SetEvents(nullptr);
  Suspend();
  // Without a sink, a report made while suspended is not queued at all.
  d_->Dispatch().Message(Msg(1, 1));  // no sink: nothing happens at all
  EXPECT_EQ(d_->Dispatch().QueuedMessages(), 0u);

  d_->SetEvents(host_.sink());
  d_->Dispatch().Message(Msg(1, 2));
  d_->SetEvents(nullptr);
  // Resuming without a sink keeps the queue. The next Message made with a sink and not suspended
  // flushes the waiting message first.
  Resume();  // no sink to deliver to: the message waits
  EXPECT_EQ(d_->Dispatch().QueuedMessages(), 1u);
  EXPECT_TRUE(host_.Calls().empty());

  d_->SetEvents(host_.sink());
  // The next message goes out behind the one still waiting.
  d_->Dispatch().Message(Msg(1, 3));
  EXPECT_THAT(Seqs(host_.Calls()), ElementsAre(2, 3));
  EXPECT_EQ(d_->Dispatch().QueuedMessages(), 0u);
}

TEST_F(Suspended, QueueSurvivesDisconnectAndConnect) {
  Suspend();
  d_->Dispatch().Message(Msg(1, 1));
  // Connect and Disconnect neither empty the queue nor deliver from it.
  ASSERT_EQ(d_->Connect(), com::S_OK);
  ASSERT_EQ(d_->Disconnect(), com::S_OK);
  EXPECT_TRUE(host_.Calls().empty());
  Resume();
  EXPECT_THAT(Seqs(host_.Calls()), ElementsAre(1));
}

TEST_F(Suspended, HostSuspendingInsideACallbackKeepsTheRestQueued) {
  Suspend();
  for (int seq = 1; seq <= 5; ++seq) d_->Dispatch().Message(Msg(1, seq));
  host_.SetBehaviour([&](const hostkit::CallbackRecord& r) {
    // Suspending during message 2 stops delivery after it; messages 3 to 5 stay queued for the
    // next resume.
    if (r.Arg("MessageCode") == "2") d_->put_Suspended(com::VARIANT_TRUE);
    return com::S_OK;
  });
  Resume();
  EXPECT_THAT(Seqs(host_.Calls()), ElementsAre(1, 2));
  EXPECT_TRUE(IsSuspended());
  EXPECT_EQ(d_->Dispatch().QueuedMessages(), 3u);

  host_.SetBehaviour(nullptr);
  Resume();
  EXPECT_THAT(Seqs(host_.Calls()), ElementsAre(1, 2, 3, 4, 5));
}

TEST_F(Suspended, HostResumingInsideACallbackDeliversEachMessageOnce) {
  Suspend();
  for (int seq = 1; seq <= 5; ++seq) d_->Dispatch().Message(Msg(1, seq));
  host_.SetBehaviour([&](const hostkit::CallbackRecord& r) {
    // Suspend and resume again from inside the delivery, and resume while
    // not suspended: neither may deadlock, repeat or reorder.
    if (r.Arg("MessageCode") == "2") {
      d_->put_Suspended(com::VARIANT_TRUE);
      d_->put_Suspended(com::VARIANT_FALSE);
    }
    // Resuming here while not suspended must not start a second delivery loop inside the first.
    if (r.Arg("MessageCode") == "4") d_->put_Suspended(com::VARIANT_FALSE);
    return com::S_OK;
  });
  Resume();
  EXPECT_THAT(Seqs(host_.Calls()), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_FALSE(IsSuspended());
  EXPECT_EQ(d_->Dispatch().QueuedMessages(), 0u);
}

TEST_F(Suspended, HostReleasingTheDriverInsideADeliveryIsSafe) {
  Suspend();
  d_->Dispatch().Message(Msg(1, 1));
  d_->Dispatch().Message(Msg(1, 2));
  // Detach leaves d_ empty, so the fixture does not release the object a second time after the
  // callback has released it.
  TTarvoSCA* raw = d_.Detach();  // the host's only reference
  host_.SetBehaviour([&](const hostkit::CallbackRecord& r) {
    if (r.Arg("MessageCode") == "1") raw->Release();
    return com::S_OK;
  });
  raw->put_Suspended(com::VARIANT_FALSE);  // the object lives until the call returns
  EXPECT_THAT(Seqs(host_.Calls()), ElementsAre(1, 2));
}

TEST_F(Suspended, MessagesArrivingDuringADeliveryFollowInOrder) {
  Suspend();
  d_->Dispatch().Message(Msg(1, 1));
  std::atomic<int> inside{0};  // the message the host is handling, 0 for none
  std::vector<int> nested;     // messages that reached the host while it handled another
  host_.SetBehaviour([&](const hostkit::CallbackRecord& r) {
    const int seq = std::stoi(r.Arg("MessageCode"));
    if (inside != 0) nested.push_back(seq);
    inside = seq;
    // A link thread reports while the host still handles the last queued
    // message: the new one must wait for it, not overtake or overlap it.
    if (seq < 3) std::thread([&, seq] { d_->Dispatch().Message(Msg(2, seq + 1)); }).join();
    inside = 0;
    return com::S_OK;
  });
  std::thread::id resumer = std::this_thread::get_id();
  Resume();
  const auto calls = host_.Calls();
  EXPECT_THAT(Seqs(calls), ElementsAre(1, 2, 3));
  EXPECT_TRUE(nested.empty());
  for (const auto& c : calls) EXPECT_EQ(c.thread, resumer);
}

// A failing callback does not stop delivery or keep its message queued: message 3 still goes out,
// and the failure is logged once as an error.
TEST_F(Suspended, FailingCallbackIsLoggedAndTheMessageStillLeavesTheQueue) {
  Suspend();
  for (int seq = 1; seq <= 3; ++seq) d_->Dispatch().Message(Msg(1, seq));
  host_.SetBehaviour([](const hostkit::CallbackRecord& r) {
    return r.Arg("MessageCode") == "2" ? com::E_FAIL : com::S_OK;
  });
  Resume();
  EXPECT_THAT(Seqs(host_.Calls()), ElementsAre(1, 2, 3));
  EXPECT_EQ(d_->Dispatch().QueuedMessages(), 0u);
  const auto events = box_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, "Kavrin.dll");
  EXPECT_EQ(events[0].type, EventType::Error);
  EXPECT_EQ(events[0].text,
            "TTarvoSCA.DoSuspendedMessages_1:OnMessage failed (HRESULT 0x80004005)");
  host_.Clear();
  // The failed message is not retried by a later resume.
  Resume();  // nothing left to repeat
  EXPECT_TRUE(host_.Calls().empty());
}

// Link threads keep reporting while the host suspends and resumes, also
// from inside its callbacks. Every message arrives exactly once and each
// sender's messages arrive in the order sent.
TEST_F(Suspended, ConcurrentReportsWhileSuspendingAndResuming) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 400;
  std::atomic<int> seen{0};
  host_.SetBehaviour([&](const hostkit::CallbackRecord&) {
    const int n = ++seen;
    // The host itself suspends on every 97th callback and resumes on every 89th, while the toggler
    // thread flips the state as well.
    if (n % 97 == 0) d_->put_Suspended(com::VARIANT_TRUE);
    if (n % 89 == 0) d_->put_Suspended(com::VARIANT_FALSE);
    return com::S_OK;
  });
  std::atomic<bool> senders_done{false};
  std::thread toggler([&] {
    for (int i = 0; !senders_done; ++i) {
      d_->put_Suspended(i % 2 ? com::VARIANT_FALSE : com::VARIANT_TRUE);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> senders;
  for (int s = 1; s <= kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int seq = 0; seq < kPerSender; ++seq) d_->Dispatch().Message(Msg(int16_t(s), seq));
    });
  }
  for (auto& t : senders) t.join();
  senders_done = true;
  toggler.join();
  // The behaviour is cleared before the final resume so that the flush cannot suspend again and
  // leave messages queued.
  host_.SetBehaviour(nullptr);
  Resume();

  const auto calls = host_.Calls();
  ASSERT_EQ(calls.size(), size_t{kSenders * kPerSender});
  // Indexed by sender 1 to kSenders; slot 0 is unused. Each sender's sequence numbers must arrive
  // as 0, 1, 2 and onward with no gap or repeat.
  std::vector<int> next(kSenders + 1, 0);
  for (const auto& c : calls) {
    const int s = Sender(c);
    ASSERT_GE(s, 1);
    ASSERT_LE(s, kSenders);
    ASSERT_EQ(Seq(c), next[s]) << "sender " << s;
    ++next[s];
  }
  EXPECT_EQ(d_->Dispatch().QueuedMessages(), 0u);
  EXPECT_TRUE(box_.Events().empty());
}

}  // namespace
