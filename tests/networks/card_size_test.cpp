/*
 * Checks the driver's card-size code against UseSites and each network's CardSize. It walks a
 * sequence of steps whose state carries over from one step to the next.
 */
#include <gtest/gtest.h>

#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "site.h"

namespace {

using namespace nettest;

class CardSizeCode : public ::testing::Test {
 protected:
  CardSizeCode() : driver_(NewDriver()) { driver_->get_QMNets4(nets_.put()); }
  ComPtr<IQMNet4> Add(int16_t addr) {
    ComPtr<IQMNet4> net;
    nets_->AddWithNumber4(addr, net.put());
    return net;
  }
  DriverSandbox box_;
  ComPtr<TTarvoSCA> driver_;
  ComPtr<IQMNets4> nets_;
};

TEST_F(CardSizeCode, FollowsUseSitesAndTheNetworksCardSize) {
  struct Step {
    const char* what;
    int use_sites;  // -1: leave
    int net;        // 0: none
    int16_t card_size;
    int16_t code;
  };
  // In the table, the code is 2 while UseSites is false. With UseSites true, it is 6 while some
  // network holds CardSize 6 (net 1 at 6 with net 2 put to 3 still gives 6) and 3 otherwise, as
  // after net 2 is put to 4.
  const Step steps[] = {
      {"a new driver", -1, 0, 0, 3},
      {"UseSites false", 0, 0, 0, 2},
      {"a network with CardSize 6 while UseSites is false", -1, 1, 6, 2},
      {"UseSites true again", 1, 0, 0, 6},
      {"another network with CardSize 3", -1, 2, 3, 6},
      {"the first back to 3", -1, 1, 3, 3},
      {"the second to 6", -1, 2, 6, 6},
      {"any other size is not 6", -1, 2, 4, 3},
      {"the first to 6 again", -1, 1, 6, 6},
      {"UseSites false wins over CardSize 6", 0, 0, 0, 2},
  };
  for (const auto& s : steps) {
    if (s.use_sites >= 0) driver_->put_UseSites(com::ToVariantBool(s.use_sites != 0));
    if (s.net) Add(static_cast<int16_t>(s.net))->put_CardSize(s.card_size);
    EXPECT_EQ(driver_->card_size_code(), s.code) << s.what;
  }
  // get_UseSites reads back the false put by the last step.
  com::VARIANT_BOOL use_sites = com::VARIANT_TRUE;
  driver_->get_UseSites(&use_sites);
  EXPECT_EQ(use_sites, com::VARIANT_FALSE);
}

TEST_F(CardSizeCode, NewNetworksDoNotChangeItUntilACardSizePut) {
  auto a = Add(1);
  a->put_CardSize(6);
  EXPECT_EQ(driver_->card_size_code(), 6);
  Add(2);  // CardSize 3 by default
  EXPECT_EQ(driver_->card_size_code(), 6);
}

}  // namespace
