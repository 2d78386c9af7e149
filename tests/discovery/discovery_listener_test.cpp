/*
 * Runs DiscoveryListener against a fake network controller over real loopback UDP sockets and the
 * steady clock, so timing and threading are live. The fake receives one datagram, checks that it
 * opens under the default key, records its type byte and replies with one or more sealed answers.
 * The tests then use WaitFor to wait until the listener's handlers have reported them; the
 * handlers guard what they record with a mutex or atomics. The tests cover draining many answers
 * from one search, starting a search from inside a handler, refusing a search before Open, and
 * parsing a target list.
 */
#include "driver/qnlink/discovery_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "qn_wire.h"
#include "tarvo/ipv4.h"
#include "tarvo/platform/clock.h"
#include "tarvo/platform/socket.h"
#include "wait_for.h"

namespace {

using kavrin::DiscoveryHandlers;
using kavrin::DiscoveryListener;
using kavrin::DiscoverySettings;
using kavrin::QNSearchAnswer;
using kavrin::qnlink::QnDiscoveryAnswer;
using kavrin::qnlink::SearchKind;
using kavrin::qnlink::SearchRequest;
using testsupport::CipherFor;
using testsupport::FrameKeyFor;
using testsupport::WaitFor;

// This file's loopback range.
constexpr const char* kControllerIp = "127.0.93.1";
constexpr const char* kDriverIp = "127.0.93.100";

std::uint32_t Ip(const char* text) { return *tarvo::ParseIPv4(text); }
// Reverses the byte order; the UdpSocket constructor gets the swapped value, while settings take
// Ip() results directly.
std::uint32_t SocketOrder(std::uint32_t ip) { return __builtin_bswap32(ip); }

// A network controller that answers every discovery request it can open
// with `answers` copies of its answer, each for another network.
class FakeController {
 public:
  // Binds to the controller address with port 0 and no flags set; port() then reports the chosen
  // port for the listener's settings.
  explicit FakeController(int answers = 1)
      : socket_(SocketOrder(Ip(kControllerIp)), 0, false, false), answers_(answers) {}
  std::uint16_t port() const { return socket_.port(); }

  // Serves requests until `stop`; returns the requests' types.
  void ServeOnce() {
    // Waits once, with a timeout of 50, for a single datagram; a timeout, or a datagram that fails
    // to open under the default key, returns without answering or recording anything.
    std::vector<std::uint8_t> buf(2048);
    const auto d = socket_.ReceiveFrom(buf, 50);
    if (!d) return;
    buf.resize(d->size);
    if (!CipherFor().CheckDiscovery(buf)) return;
    {
      std::lock_guard lock(mutex_);
      types_.push_back(buf[0]);
    }
    for (int i = 0; i < answers_; ++i) {
      QnDiscoveryAnswer a;
      a.ip = Ip(kControllerIp);
      // Each copy differs in MAC and in net_addr (1 + i % 256), so 64 answers carry net_addr 1 to
      // 64 and no two are alike.
      a.mac = 0x020000000000 + static_cast<std::uint64_t>(i);
      a.net_addr = static_cast<std::int16_t>(1 + i % 256);
      a.version = 0x020A;
      const auto sealed = CipherFor().ProtectDiscovery(kavrin::qnlink::EncodeQnAnswer(a));
      // Replies go back to the sender's own address and port.
      socket_.SendTo(sealed, d->address, d->port);
    }
  }
  std::vector<std::uint8_t> types() const {
    std::lock_guard lock(mutex_);
    return types_;
  }

 private:
  tarvo::platform::UdpSocket socket_;
  int answers_;
  // Mutable so the const types() can lock it; ServeOnce writes types_ while the test reads it.
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> types_;
};

class Listener : public ::testing::Test {
 protected:
  // Aims the listener straight at the fake controller's chosen port and binds it to the driver
  // address.
  void Open(DiscoveryListener& listener, std::uint16_t port) {
    DiscoverySettings settings;
    settings.targets = {Ip(kControllerIp)};
    settings.port = port;
    settings.bind_ip = Ip(kDriverIp);
    settings.default_key = FrameKeyFor();
    listener.Open(settings);
  }
};

// All 64 answers to one request must reach the handler exactly once and in arrival order, flagged
// not automatic because the search was started explicitly.
TEST_F(Listener, ABroadcastSearchReportsEveryAnswerOnce) {
  FakeController controller(64);
  DiscoveryListener listener(nullptr, tarvo::platform::SteadyClock::Instance());
  std::mutex mutex;
  std::vector<QNSearchAnswer> found;
  DiscoveryHandlers h;
  h.qn_answer = [&](const QNSearchAnswer& a, bool automatic) {
    EXPECT_FALSE(automatic);
    std::lock_guard lock(mutex);
    found.push_back(a);
  };
  listener.SetHandlers(h);
  Open(listener, controller.port());
  ASSERT_TRUE(listener.Start({}, "StartUDPSearch"));
  controller.ServeOnce();
  // WaitFor only waits for at least 64 answers; the exact-size check after it catches duplicates.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return found.size() >= 64;
  }));
  std::lock_guard lock(mutex);
  ASSERT_EQ(found.size(), 64u) << "drained, each once";
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].QMNetAddr, static_cast<std::int16_t>(i + 1));
    EXPECT_EQ(found[i].IP, Ip(kControllerIp));
    EXPECT_EQ(found[i].VersionNo, 0x020A);
  }
}

// The first answer's handler starts a query for the answering IP. The controller then sees two
// requests, both of type 2, since broadcast and query forms share that type byte.
TEST_F(Listener, AHandlerMayStartAnotherSearch) {
  FakeController controller;
  DiscoveryListener listener(nullptr, tarvo::platform::SteadyClock::Instance());
  std::atomic<int> calls{0};
  std::atomic<bool> restarted{false};
  DiscoveryHandlers h;
  h.qn_answer = [&](const QNSearchAnswer& a, bool) {
    if (++calls == 1) {
      SearchRequest by_ip;
      by_ip.kind = SearchKind::kQnQuery;
      by_ip.ip = a.IP;
      // Holding the discovery lock here would block forever.
      restarted = listener.Start(by_ip, "StartQNSearchByIP");
    }
  };
  listener.SetHandlers(h);
  Open(listener, controller.port());
  ASSERT_TRUE(listener.Start({}, "StartUDPSearch"));
  controller.ServeOnce();
  ASSERT_TRUE(WaitFor([&] { return calls >= 1; }));
  EXPECT_TRUE(restarted);
  controller.ServeOnce();
  EXPECT_TRUE(WaitFor([&] { return calls >= 2; }));
  EXPECT_EQ(controller.types(), (std::vector<std::uint8_t>{2, 2}));
}

// Start before Open returns false.
TEST_F(Listener, SearchesNeedAnOpenListener) {
  DiscoveryListener listener(nullptr, tarvo::platform::SteadyClock::Instance());
  EXPECT_FALSE(listener.Start({}, "StartUDPSearch"));
}

// Commas and spaces both separate entries; empty entries are skipped silently, an unparsable entry
// is collected into rejected, and the rejected argument may be omitted.
TEST(DiscoveryTargets, ListsOfDottedQuads) {
  std::vector<std::string> rejected;
  EXPECT_EQ(kavrin::ParseDiscoveryTargets("127.0.93.255, 127.0.94.255 bad,,", &rejected),
            (std::vector<std::uint32_t>{Ip("127.0.93.255"), Ip("127.0.94.255")}));
  EXPECT_EQ(rejected, std::vector<std::string>{"bad"});
  EXPECT_EQ(kavrin::ParseDiscoveryTargets("255.255.255.255"),
            std::vector<std::uint32_t>{0xFFFFFFFFu});
}

}  // namespace
