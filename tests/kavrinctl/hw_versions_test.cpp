// kavrinctl hwversions: one line per hardware type from the driver's lists.

#include "kavrinctl/hw_versions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"

namespace {

// The driver's version lists print one line per hardware type: the name, the count of versions,
// then each version with its high and low byte in decimal, so 525 = 0x20D shows as 2.13.
TEST(KavrinctlHwVersions, ListsEveryHardwareType) {
  const auto driver = NewDriver();
  const com::ComPtr<kavrin::ITarvoSCA> host(static_cast<kavrin::ITarvoSCA*>(driver.get()));
  const std::string text = kavrinctl::HardwareVersionsText(host);
  EXPECT_NE(text.find("hwt_QM    49: 284 (1.28), 285 (1.29),"), std::string::npos) << text;
  EXPECT_NE(text.find("hwt_IO    3: 257 (1.1), 268 (1.12), 525 (2.13)\n"), std::string::npos);
  EXPECT_NE(text.find("hwt_RX    2: 257 (1.1), 258 (1.2)\n"), std::string::npos);
  // Seven newlines mean seven hardware types, each line ended by one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
}

}  // namespace
