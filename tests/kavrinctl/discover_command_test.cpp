// kavrinctl discover: the line of one answer, and a search of emulated
// network controllers, each test on its own 127.95.N.0/24.

#include "kavrinctl/discover_command.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "driver_fixture.h"
#include "sim/discovery_server.h"
#include "tarvo/platform/socket.h"
#include "test_paths.h"
#include "test_registry.h"

namespace {

TEST(KavrinctlDiscover, OneLinePerAnswer) {
  hostkit::CallbackRecord r{"OnUDPSearch4",
                            {{"MAC", std::to_string(0x010000565402ull)},
                             {"IP", std::to_string(0x011E5F7Fu)},
                             {"SubNetMask", std::to_string(0x00FFFFFFu)},
                             {"GatewayAddr", std::to_string(0xFE1E5F7Fu)},
                             {"QMNetAddr", "1"},
                             {"VersionNo", std::to_string(0x020A)},
                             {"AConnected", "-1"},
                             {"AQMNetHWType", "2"},
                             {"ClientIPAddr", std::to_string(0xC81E5F7Fu)}}};
  EXPECT_EQ(kavrinctl::DiscoveredLine(r),
            "02:54:56:00:00:01  127.95.30.1  mask 255.255.255.0  gateway 127.95.30.254  "
            "network 1 (in the site)  version 2.10  hardware type 2  PC interface "
            "127.95.30.200");
  // Argument 6 is AConnected: "-1" gives "(in the site)", while "0" turns the same network into
  // "(not in the site)".
  r.args[6].second = "0";
  EXPECT_NE(kavrinctl::DiscoveredLine(r).find("network 1 (not in the site)"), std::string::npos);
  // Only OnUDPSearch4 records produce a line; any other name gives an empty string, so an answer
  // that arrives in several callback forms is printed once.
  r.name = "OnUDPSearch";
  EXPECT_EQ(kavrinctl::DiscoveredLine(r), "") << "the fullest form only, once per answer";
}

// Controllers 1 … 3 of networks 1 … 3 at 127.95.range.1 …; the site has
// network 2; the driver binds 127.95.range.200.
class DiscoverRun {
 public:
  // Builds three emulated controllers for networks 1 to 3 at hosts 1 to 3, answering also on host
  // 255. The driver settings bind discovery to host 200, and the site file declares only network
  // 2, so networks 1 and 3 should show as not in the site.
  explicit DiscoverRun(uint32_t range) : range_(range) {
    std::vector<tarvo::sim::DiscoveryIdentity> ids;
    for (int i = 1; i <= 3; ++i) {
      tarvo::sim::DiscoveryIdentity id;
      id.address = Address(static_cast<uint32_t>(i));
      id.mac = {0x02, 0x54, 0x56, 0x00, 0x00, static_cast<uint8_t>(i)};
      id.network = i;
      id.version = 0x020A;
      ids.push_back(id);
    }
    tarvo::sim::DiscoveryServerOptions options;
    options.shared_address = Address(255);
    sim_ = std::make_unique<tarvo::sim::DiscoveryServer>(std::move(ids), options);
    sim_->Start();
    sandbox_.WriteSettings("[Common Settings]\nDiscoveryBindAddr=" + Text(200) + "\n");
    std::ofstream(sandbox_.dir() / "site.ini") << "[Network 2]\nIsQMNet=1\nIP=" + Text(2) + "\n";
  }

  // Packs 127.95.range.host; for range 30 and host 1 this is 0x7F5F0000 | 0x1E00 | 1 = 0x7F5F1E01.
  uint32_t Address(uint32_t host) const { return 0x7F5F0000u | (range_ << 8) | host; }
  std::string Text(uint32_t host) const { return tarvo::platform::FormatIPv4(Address(host)); }
  std::string site() const { return (sandbox_.dir() / "site.ini").string(); }

  // Runs the real kavrinctl binary with stderr folded into the captured text; rc becomes -1 when
  // the process cannot be started, otherwise its exit status.
  std::string Run(const std::string& args, int* rc) {
    const std::string command = std::string(tarvo_test::KavrinctlProgramPath()) + " --library " +
                                tarvo_test::KavrinLibraryPath() + " discover " + args + " 2>&1";
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    *rc = p ? WEXITSTATUS(::pclose(p)) : -1;
    return out;
  }

  // Members are built in this order, so the sandbox directory exists before the constructor body
  // writes into it, and the server is destroyed before the sandbox.
  uint32_t range_;
  TempRegistry registry_;
  DriverSandbox sandbox_;
  std::unique_ptr<tarvo::sim::DiscoveryServer> sim_;
};

// The target is the shared host-255 address, which all three controllers answer; the count of 3
// shows that each one is listed once.
TEST(KavrinctlDiscoverRun, ListsEveryControllerTheTargetReachesOnce) {
  DiscoverRun d(30);
  int rc = -1;
  const std::string out =
      d.Run("--site " + d.site() + " --target " + d.Text(255) + " --seconds 1", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("127.95.30.1  mask 255.255.255.0"), std::string::npos) << out;
  EXPECT_NE(out.find("network 2 (in the site)  version 2.10"), std::string::npos) << out;
  EXPECT_NE(out.find("network 3 (not in the site)"), std::string::npos) << out;
  EXPECT_NE(out.find("3 network controllers found"), std::string::npos) << out;
}

// Addressing host 3 directly reaches only controller 3; an unparsable address must fail with exit
// status 2.
TEST(KavrinctlDiscoverRun, SearchesOneAddress) {
  DiscoverRun d(31);
  int rc = -1;
  const std::string out = d.Run("--ip " + d.Text(3) + " --seconds 1", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("network 3 (not in the site)"), std::string::npos) << out;
  EXPECT_NE(out.find("1 network controller found"), std::string::npos) << out;
  int bad_rc = -1;
  EXPECT_NE(d.Run("--ip nowhere", &bad_rc).find("not an IPv4 address"), std::string::npos);
  EXPECT_EQ(bad_rc, 2);
}

}  // namespace
