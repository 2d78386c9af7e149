// The host's network queries: device states, counters and zone states go to
// every enabled controller, or once by broadcast on a multimaster line, and
// only while the link is online.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control_site.h"
#include "driver/command/command_builders.h"

namespace {

using namespace control_test;

// Records each batch handed to the link's add-commands operation.
class BatchLink final : public CaptureLink {
 public:
  // Each call is stored as one batch. This lets the tests tell one call carrying two commands
  // apart from two separate calls.
  void AddQMCommands(const std::vector<command::CommandString>& commands) override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> batch;
    for (const auto& c : commands) batch.push_back(HexText(c));
    batches_.push_back(batch);
  }
  // Returns a copy taken under the lock, so the test can iterate over it while the driver may
  // still add batches.
  std::vector<std::vector<std::string>> Batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  // Declared mutable so that the const Batches can lock it.
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> batches_;
};

std::string Text(const command::CommandString& c) { return HexText(c); }

class NetworkQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    site.AddNetwork(1);
    // The third controller is built with `false`, and the first test expects only addresses 2 and
    // 9 to be queried.
    site.SetControllers(
        {Controller(1, 2), Controller(1, 9, tpKA2), Controller(1, 4, tpGrande, false)});
    site.Attach(1);
  }
  std::shared_ptr<BatchLink> link = std::make_shared<BatchLink>();
  ControlSite site{link};
};

TEST_F(NetworkQueries, EachQueryGoesToEveryEnabledControllerInOneBatch) {
  ASSERT_EQ(site.driver().QueryDevStates(1), com::S_OK);
  ASSERT_EQ(site.driver().QueryCounters(1), com::S_OK);
  ASSERT_EQ(site.driver().QueryZonesStates(1), com::S_OK);
  using namespace command;
  const std::vector<std::vector<std::string>> expected = {
      {Text(BuildQueryDeviceStates(2)), Text(BuildQueryDeviceStates(9))},
      {Text(BuildQueryCounters(2)), Text(BuildQueryCounters(9))},
      {Text(BuildQueryZoneStates(2)), Text(BuildQueryZoneStates(9))}};
  // One batch per query call, in call order, each holding the commands for the enabled controllers
  // in list order.
  EXPECT_EQ(link->Batches(), expected);
  // The device-state query is command 86 to the controller's address.
  EXPECT_EQ(link->Batches()[0][0].substr(0, 20), "91 00 00 00 56 00 02");
}

TEST_F(NetworkQueries, AMultimasterLineIsAskedOnceByBroadcast) {
  // With Multimaster on, each query becomes a single command to address 32639 instead of one
  // command per controller.
  ASSERT_EQ(site.Net(1)->put_Multimaster(com::VARIANT_TRUE), com::S_OK);
  site.driver().QueryDevStates(1);
  site.driver().QueryZonesStates(1);
  using namespace command;
  const std::vector<std::vector<std::string>> expected = {{Text(BuildQueryDeviceStates(32639))},
                                                          {Text(BuildQueryZoneStates(32639))}};
  EXPECT_EQ(link->Batches(), expected);
  EXPECT_EQ(link->Batches()[0][0].substr(0, 20),
            "91 00 00 02 56 7F 7F");  // flags 2: every controller
}

TEST_F(NetworkQueries, NothingGoesOutWhileTheLinkIsOfflineOrForAnUnknownNetwork) {
  // While offline, the queries still return S_OK but add no batch. The caller sees success either
  // way.
  link->online = false;
  EXPECT_EQ(site.driver().QueryDevStates(1), com::S_OK);
  EXPECT_EQ(site.driver().QueryCounters(1), com::S_OK);
  link->online = true;
  // Network 7 was never added, and querying it is also S_OK with nothing sent.
  EXPECT_EQ(site.driver().QueryCounters(7), com::S_OK);
  EXPECT_TRUE(link->Batches().empty());
  // Taken is checked as well, so no command slipped out through the link's other path.
  EXPECT_TRUE(link->Taken().empty());
}

}  // namespace
