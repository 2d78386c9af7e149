/*
 * Checks how each network's master and slave are found. The first test runs ResolveMasters on
 * plain trait lists; it returns, for each position in the input, the position of that network's
 * master and of its slave, or -1. The other tests use a live Site and check that the relations are
 * recomputed after each add or put. Relations turns the live state into text, so a whole site can
 * be compared in one expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/model/network_topology.h"
#include "site.h"

namespace {

using namespace nettest;

// Traits of a sub-network numbered addr that names master as its master, using the vxpQNUDP
// protocol.
NetworkTraits Sub(int16_t addr, int16_t master) {
  NetworkTraits t;
  t.addr = addr;
  t.is_qm_net = true;
  t.is_qme_subnet = true;
  t.vx_protocol = vxpQNUDP;
  t.master_addr = master;
  return t;
}
// Traits of a network controller line, which is not a sub-network; the default -1 names no master.
NetworkTraits Qn(int16_t addr, int16_t master = -1) {
  NetworkTraits t;
  t.addr = addr;
  t.is_qm_net = true;
  t.master_addr = master;
  return t;
}

struct MasterCase {
  const char* what;
  std::vector<NetworkTraits> nets;
  std::vector<int> master;  // positions, -1 none
  std::vector<int> slave;
};

TEST(MasterRelations, ResolvedFromTheNamedNetworks) {
  // In the ring case, positions 0 to 2 name one another around the ring, and all three lose their
  // master. Position 3 names number 1 and keeps position 0 as its master. Position 0 then takes 3
  // as its slave, though it has no master itself.
  const std::vector<MasterCase> cases = {
      {"a sub-network names its network controller line", {Qn(1), Sub(2, 1)}, {-1, 0}, {1, -1}},
      {"the last of several sub-networks naming one master is its slave",
       {Qn(1), Sub(2, 1), Sub(3, 1)},
       {-1, 0, 0},
       {2, -1, -1}},
      {"a name that matches no network gives no master", {Qn(1), Sub(2, 9)}, {-1, -1}, {-1, -1}},
      {"only a sub-network takes a master", {Qn(1), Qn(2, 1)}, {-1, -1}, {-1, -1}},
      {"a network naming itself gets no master", {Sub(4, 4)}, {-1}, {-1}},
      {"two networks naming each other get none", {Sub(1, 2), Sub(2, 1)}, {-1, -1}, {-1, -1}},
      {"nor do three in a ring; one naming into the ring keeps its master",
       {Sub(1, 2), Sub(2, 3), Sub(3, 1), Sub(4, 1)},
       {-1, -1, -1, 0},
       {3, -1, -1, -1}},
      {"a chain without a ring keeps every link",
       {Qn(1), Sub(2, 1), Sub(3, 2)},
       {-1, 0, 1},
       {1, 2, -1}},
      {"with two networks of one number the first in list order is named",
       {Qn(1), Qn(1), Sub(3, 1)},
       {-1, -1, 0},
       {2, -1, -1}},
  };
  for (const auto& c : cases) {
    const MasterRelations r = ResolveMasters(c.nets);
    EXPECT_EQ(r.master, c.master) << c.what;
    EXPECT_EQ(r.slave, c.slave) << c.what;
  }
}

// The network numbers of every network's master and slave ("-" for none).
std::string Relations(Site& site) {
  // Each entry is "number:master/slave" followed by a space, in snapshot order; the expected
  // strings below follow the order in which networks were added.
  std::string out;
  for (const auto& net : site.list()->Snapshot()) {
    const auto m = net->Master(), s = net->Slave();
    out += std::to_string(net->addr()) + ":" + (m ? std::to_string(m->addr()) : "-") + "/" +
           (s ? std::to_string(s->addr()) : "-") + " ";
  }
  return out;
}

TEST(MasterRelations, RecomputedWhenTheSiteChanges) {
  Site site;
  auto sub = site.Add(NetDesc{
      .addr = 2, .is_qm_net = true, .is_qme_subnet = true, .vx_protocol = vxpQNUDP, .master = 1});
  // Network 1 does not exist yet, so the sub-network has no master.
  EXPECT_EQ(Relations(site), "2:-/- ");
  // AddWithNumber brings the named master.
  auto qn = site.Add(NetDesc{.addr = 1, .is_qm_net = true});
  EXPECT_EQ(Relations(site), "2:1/- 1:-/2 ");
  // MasterQMNetAddr put.
  sub->put_MasterQMNetAddr(5);
  // Number 5 names no network, so both links go.
  EXPECT_EQ(Relations(site), "2:-/- 1:-/- ");
  // Addr put: the network controller takes the named number.
  qn->put_Addr(5);
  EXPECT_EQ(Relations(site), "2:5/- 5:-/2 ");
  // IsQMESubNet put: a line that is no longer a sub-network has no master.
  sub->put_IsQMESubNet(com::VARIANT_FALSE);
  EXPECT_EQ(Relations(site), "2:-/- 5:-/- ");
  sub->put_IsQMESubNet(com::VARIANT_TRUE);
  EXPECT_EQ(Relations(site), "2:5/- 5:-/2 ");
  // Naming itself.
  sub->put_MasterQMNetAddr(2);
  EXPECT_EQ(Relations(site), "2:-/- 5:-/- ");
}

TEST(MasterRelations, ACycleThroughPutsLeavesEveryoneWithoutMaster) {
  Site site;
  auto a = site.Add(NetDesc{.addr = 1, .is_qm_net = true, .is_qme_subnet = true, .master = 2});
  auto b = site.Add(NetDesc{.addr = 2, .is_qm_net = true, .is_qme_subnet = true, .master = 3});
  // Number 3 is not there yet, so network 2 has no master, while network 1 has 2.
  EXPECT_EQ(Relations(site), "1:2/- 2:-/1 ");
  auto c = site.Add(NetDesc{.addr = 3, .is_qm_net = true, .is_qme_subnet = true, .master = 1});
  // With 3 naming 1, the ring 1→2→3→1 closes and every link goes, including the 1-to-2 link that
  // held before.
  EXPECT_EQ(Relations(site), "1:-/- 2:-/- 3:-/- ");
  // Breaking the ring restores the chain.
  c->put_MasterQMNetAddr(-1);
  EXPECT_EQ(Relations(site), "1:2/- 2:3/1 3:-/2 ");
}

}  // namespace
