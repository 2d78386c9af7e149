// A driver object connected to a site with one network-controller line: its
// built-in TCP link list reaches a fake network controller on a loopback
// address and the host hears of the connection and of the line's events.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "driver/qnlink/tcp_clients.h"
#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "fake_qn.h"
#include "hostkit/callback_sink.h"
#include "wait_for.h"

namespace {

using namespace kavrin;
using tcplink_test::FakeQn;
using testsupport::Request;
using testsupport::WaitFor;

TEST(TcpLinkDriver, ConnectOpensTheLinkAndTheHostHearsTheNetworkController) {
  DriverSandbox box;
  auto driver = NewDriver();
  std::mutex mutex;
  std::vector<hostkit::CallbackRecord> calls;
  auto sink = com::ComPtr<hostkit::CallbackSink>::Attach(
      new hostkit::CallbackSink([&](const hostkit::CallbackRecord& r) {
        std::lock_guard lock(mutex);
        calls.push_back(r);
        return com::S_OK;
      }));
  ASSERT_EQ(driver->SetEvents(sink.get()), com::S_OK);

  // Network 6 on 127.77.0.6; the driver talks to port 4001 as in the field.
  const qnlink::FrameKey key = LinkFrameKey(driver->pass());
  const qnlink::FrameCipher cipher(key);
  FakeQn qn(
      0x7F4D0006,
      [&](const Request& r, int) {
        auto plan = testsupport::AnswerTo(r);
        plan.result = 1;
        return FakeQn::Reply{{testsupport::SealedAnswer(cipher, plan)}, false};
      },
      4001, key);
  com::ComPtr<IQMNets4> nets;
  ASSERT_EQ(driver->get_QMNets4(nets.put()), com::S_OK);
  com::ComPtr<IQMNet4> net;
  ASSERT_EQ(nets->AddWithNumber4(6, net.put()), com::S_OK);
  auto net6 = net.As<IQMNet6>();
  ASSERT_EQ(net6->put_IsQMNet(com::VARIANT_TRUE), com::S_OK);
  ASSERT_EQ(net6->put_Enabled(com::VARIANT_TRUE), com::S_OK);
  ASSERT_EQ(net6->put_IP(0x06004D7F), com::S_OK);  // first octet lowest

  ASSERT_EQ(driver->Connect(), com::S_OK);
  const bool connected = WaitFor([&] {
    std::lock_guard lock(mutex);
    for (const auto& c : calls)
      if (c.name == "OnMessage" && c.Arg("QMNetAddr") == "6" &&
          c.Arg("MessageCode") == std::to_string(tarvo_msg_PanConnect))
        return true;
    return false;
  });
  EXPECT_TRUE(connected);
  com::VARIANT_BOOL online = com::VARIANT_FALSE;
  ASSERT_EQ(net6->get_Online(&online), com::S_OK);
  EXPECT_EQ(online, com::VARIANT_TRUE);
  EXPECT_GE(qn.requests().size(), 1u);
  ASSERT_EQ(driver->Disconnect(), com::S_OK);
}

}  // namespace
