/*
 * Checks the network collection through its four interface generations. Adding or looking up a
 * number returns one object whatever generation asks, and items keep creation order. Misses give
 * S_OK with an empty reference, while an index out of range is also logged as an event. A network
 * held by the host keeps answering after its driver and collection are released.
 */
#include <gtest/gtest.h>

#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "site.h"

namespace {

using namespace nettest;

TEST(NetworkCollection, AddWithNumberTwiceGivesTheSameNetwork) {
  Site site;
  ComPtr<IQMNet> a1;
  ComPtr<IQMNet2> a2;
  ComPtr<IQMNet3> a3;
  ComPtr<IQMNet4> a4;
  ASSERT_EQ(site.nets().AddWithNumber(5, a1.put()), com::S_OK);
  ASSERT_EQ(site.nets().AddWithNumber2(5, a2.put()), com::S_OK);
  ASSERT_EQ(site.nets().AddWithNumber3(5, a3.put()), com::S_OK);
  ASSERT_EQ(site.nets().AddWithNumber4(5, a4.put()), com::S_OK);
  ASSERT_TRUE(a1 && a2 && a3 && a4);
  EXPECT_TRUE(com::SameObject(a1.get(), a2.get()));
  EXPECT_TRUE(com::SameObject(a1.get(), a3.get()));
  EXPECT_TRUE(com::SameObject(a1.get(), a4.get()));
  // Four adds of the same number create one network; the later three find the first.
  int32_t count = 0;
  EXPECT_EQ(site.nets().get_Count(&count), com::S_OK);
  EXPECT_EQ(count, 1);
  // A property set through one generation is seen through the others.
  a4->put_PortNo(9);
  int16_t port = 0;
  a1->get_PortNo(&port);
  EXPECT_EQ(port, 9);
}

TEST(NetworkCollection, ItemsKeepCreationOrderAndEachGenerationAnswers) {
  Site site;
  // The networks are added as 30, 10, 20, so the index order below differs from number order.
  for (int16_t addr : {30, 10, 20}) site.Add(addr);
  int32_t count = 0;
  site.nets().get_Count(&count);
  ASSERT_EQ(count, 3);
  const int16_t expected[] = {30, 10, 20};
  // Every index is read through all four generations; each read must succeed and give the same
  // network.
  for (int32_t i = 0; i < 3; ++i) {
    ComPtr<IQMNet> n1;
    ComPtr<IQMNet2> n2;
    ComPtr<IQMNet3> n3;
    ComPtr<IQMNet4> n4;
    ASSERT_EQ(site.nets().get_Items(i, n1.put()), com::S_OK);
    ASSERT_EQ(site.nets().get_Items2(i, n2.put()), com::S_OK);
    ASSERT_EQ(site.nets().get_Items3(i, n3.put()), com::S_OK);
    ASSERT_EQ(site.nets().get_Items4(i, n4.put()), com::S_OK);
    int16_t addr = 0;
    n1->get_Addr(&addr);
    EXPECT_EQ(addr, expected[i]);
    EXPECT_TRUE(com::SameObject(n1.get(), n4.get()));
    // Every network answers all its generations, IQMNet6 included.
    EXPECT_TRUE(n2.As<IQMNet6>());
    EXPECT_TRUE(n3.As<IQMNet>());
  }
  ComPtr<IQMNet4> by_addr;
  // Number 10 was added second, so the lookup by number and the read of index 1 give one object.
  ASSERT_EQ(site.nets().get_ItemByAddr4(10, by_addr.put()), com::S_OK);
  ComPtr<IQMNet> second;
  site.nets().get_Items(1, second.put());
  EXPECT_TRUE(com::SameObject(by_addr.get(), second.get()));
}

TEST(NetworkCollection, UnknownNumberAndBadIndexGiveEmptyReferences) {
  DriverSandbox box;
  Site site;
  site.Add(1);
  ComPtr<IQMNet2> none;
  EXPECT_EQ(site.nets().get_ItemByAddr2(99, none.put()), com::S_OK);
  EXPECT_FALSE(none);
  EXPECT_TRUE(box.Events().empty());  // not an error
  // A bad index, unlike an unknown number, logs an event per call: indices 1 and -1 give two
  // events, since with one network index 1 is already past the end.
  ComPtr<IQMNet> out_of_range;
  EXPECT_EQ(site.nets().get_Items(1, out_of_range.put()), com::S_OK);
  EXPECT_FALSE(out_of_range);
  EXPECT_EQ(site.nets().get_Items(-1, out_of_range.put()), com::S_OK);
  EXPECT_FALSE(out_of_range);
  const auto events = box.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, "TQMNets.Get_Items:index 1 out of range");
}

TEST(NetworkCollection, ItemByAddrFindsTheFirstOfTwoWithTheSameNumber) {
  Site site;
  auto first = site.Add(1);
  auto second = site.Add(2);
  second->put_Addr(1);  // the host may renumber; the first in list order wins
  ComPtr<IQMNet> found;
  site.nets().get_ItemByAddr(1, found.put());
  EXPECT_TRUE(com::SameObject(found.get(), first.get()));
  // AddWithNumber finds the existing one too.
  EXPECT_TRUE(com::SameObject(site.Add(1).get(), first.get()));
  int32_t count = 0;
  site.nets().get_Count(&count);
  // Two networks remain: the renumbered one is kept, and the Add of 1 made nothing new.
  EXPECT_EQ(count, 2);
}

TEST(NetworkCollection, ControllersCollectionIsEmptyButValid) {
  DriverSandbox box;
  Site site;
  auto net = site.Add(4);
  ComPtr<IQMDevices> devices;
  ASSERT_EQ(net->get_QMDevices(devices.put()), com::S_OK);
  ASSERT_TRUE(devices);
  // Each get_QMDevices call gives the same empty collection; a lookup by number there is silent,
  // while get_Items logs its bad index.
  ComPtr<IQMDevices> again;
  net->get_QMDevices(again.put());
  EXPECT_EQ(devices.get(), again.get());
  int32_t count = -1;
  // count starts at -1 so that the 0 is known to come from get_Count.
  EXPECT_EQ(devices->get_Count(&count), com::S_OK);
  EXPECT_EQ(count, 0);
  ComPtr<IQMDevice> device;
  EXPECT_EQ(devices->get_ItemByAddr(1, device.put()), com::S_OK);
  EXPECT_FALSE(device);
  EXPECT_EQ(devices->get_Items(0, device.put()), com::S_OK);
  EXPECT_FALSE(device);
  const auto events = box.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "TQMDevices.GetItems: index 0 out of range");
}

TEST(NetworkCollection, DriverGivesOneCollectionThroughEveryGeneration) {
  DriverSandbox box;
  auto driver = NewDriver();
  ComPtr<IQMNets> n1;
  ComPtr<IQMNets4> n4;
  ASSERT_EQ(driver->get_QMNets(n1.put()), com::S_OK);
  ASSERT_EQ(driver->get_QMNets4(n4.put()), com::S_OK);
  EXPECT_TRUE(com::SameObject(n1.get(), n4.get()));
}

TEST(NetworkCollection, NetworkHeldByTheHostOutlivesTheDriver) {
  DriverSandbox box;
  // net and nets are declared outside the block so they outlive the driver made inside it.
  ComPtr<IQMNet6> net;
  ComPtr<IQMNets4> nets;
  {
    auto driver = NewDriver();
    ASSERT_EQ(driver->get_QMNets4(nets.put()), com::S_OK);
    ComPtr<IQMNet4> n4, master;
    ASSERT_EQ(nets->AddWithNumber4(2, n4.put()), com::S_OK);
    ASSERT_EQ(nets->AddWithNumber4(1, master.put()), com::S_OK);
    // An Ethernet sub-network behind a network controller: no serial line.
    master->put_IsQMNet(com::VARIANT_TRUE);
    n4->put_IsQMNet(com::VARIANT_TRUE);
    // As<IQMNet6> gives the generation that carries the sub-network properties used next.
    net = n4.As<IQMNet6>();
    net->put_IsQMESubNet(com::VARIANT_TRUE);
    net->put_MasterQMNetAddr(1);
    ASSERT_EQ(driver->Connect(), com::S_OK);
  }                // the driver is released while connected: it disconnects and goes
  nets = nullptr;  // and so does the collection
  // The network is still a working object: puts that would recompute the
  // site or the card-size code find no site and do nothing else.
  EXPECT_EQ(net->put_CardSize(6), com::S_OK);
  EXPECT_EQ(net->put_MasterQMNetAddr(3), com::S_OK);
  EXPECT_EQ(net->put_Addr(8), com::S_OK);
  // The puts above still stored their values: the gets read back 8 and 6.
  int16_t addr = 0, card_size = 0;
  net->get_Addr(&addr);
  net->get_CardSize(&card_size);
  EXPECT_EQ(addr, 8);
  EXPECT_EQ(card_size, 6);
  com::VARIANT_BOOL online = com::VARIANT_TRUE;
  // Online reads false once the driver has disconnected, and none of these calls logs an event.
  EXPECT_EQ(net->get_Online(&online), com::S_OK);
  EXPECT_EQ(online, com::VARIANT_FALSE);
  ComPtr<IQMDevices> devices;
  EXPECT_EQ(net->get_QMDevices(devices.put()), com::S_OK);
  EXPECT_TRUE(devices);
  for (const auto& e : box.Events()) ADD_FAILURE() << e.text;
  // The network no longer keeps its former master alive.
  auto impl = ComPtr<TQMNet>(static_cast<TQMNet*>(net.get()));
  EXPECT_FALSE(impl->Master());
}

}  // namespace
