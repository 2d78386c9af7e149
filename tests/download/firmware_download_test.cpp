// A firmware image downloaded into an emulated network controller, each
// test on its own 127.95.N.1.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "online/live_site.h"

namespace {

using online_test::LiveSite;
using online_test::TwoDoors;
using testsupport::WaitFor;

uint32_t Address(uint32_t range) { return 0x7F5F0001u | (range << 8); }  // 127.95.range.1

// Each byte depends on its index, so a dropped or shifted byte breaks the comparison with what the
// controller kept.
std::vector<uint8_t> Image(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  return image;
}

// Returns whether the driver accepted the download; the call itself must return S_OK even when the
// image is refused.
bool Start(LiveSite& site, const std::vector<uint8_t>& image) {
  com::VARIANT_BOOL ok = com::VARIANT_FALSE;
  EXPECT_EQ(
      site.driver().StartDLInit2(1, 0, image.data(), static_cast<int32_t>(image.size()), 522, &ok),
      com::S_OK);
  return ok == com::VARIANT_TRUE;
}

struct Progress {
  uint32_t pos = 0, max = 0;
  bool broken = false;
  uint64_t failed0 = 0;
};
// Turns every recorded OnQNInitProgressEvent, in order, into numbers; a non-numeric argument makes
// stoul throw.
std::vector<Progress> ProgressOf(const LiveSite& site) {
  std::vector<Progress> out;
  for (const auto& r : site.Calls("OnQNInitProgressEvent"))
    out.push_back({static_cast<uint32_t>(std::stoul(r.Arg("Pos"))),
                   static_cast<uint32_t>(std::stoul(r.Arg("MaxPos"))), r.Arg("ABreaked") != "0",
                   std::stoull(r.Arg("ErrDevices0"))});
  return out;
}
// The last event reaching its maximum marks the end, whether the download completed or was broken.
bool Ended(const LiveSite& site) {
  const auto p = ProgressOf(site);
  return !p.empty() && p.back().pos == p.back().max;
}

TEST(FirmwareDownload, TheControllerKeepsTheImage) {
  LiveSite site(1, Address(40), {TwoDoors(1)});
  site.Connect();
  ASSERT_TRUE(site.WaitUntilOnline(1));
  // 2400 bytes: three 768-byte pieces and a 96-byte rest.
  const auto image = Image(3 * 768 + 96);
  ASSERT_TRUE(Start(site, image));
  ASSERT_TRUE(WaitFor([&] { return Ended(site); }));
  const auto progress = ProgressOf(site);
  // 19, four pieces, 29.
  ASSERT_EQ(progress.size(), 6u);
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].max, 6u);
    EXPECT_EQ(progress[i].pos, i + 1) << "rising by one";
    EXPECT_FALSE(progress[i].broken);
    EXPECT_EQ(progress[i].failed0, 0u);
  }
  const auto kept = site.sim().With([](tarvo::sim::EmulatedQn& qn) { return qn.downloads(); });
  EXPECT_EQ(kept.begins, 1u);
  EXPECT_TRUE(kept.clock_before_begin);
  EXPECT_TRUE(kept.firmware_complete);
  EXPECT_EQ(kept.firmware_target, 0) << "the network controller itself";
  ASSERT_EQ(kept.firmware.size(), 4 * 768u - 512) << "the last piece sent as 256 bytes";
  EXPECT_EQ(std::vector<uint8_t>(kept.firmware.begin(), kept.firmware.begin() + image.size()),
            image);
  for (size_t i = image.size(); i < kept.firmware.size(); ++i)
    ASSERT_EQ(kept.firmware[i], 0xFF) << i;
  EXPECT_TRUE(kept.problems.empty());
  EXPECT_TRUE(site.sim().Violations().empty());
}

TEST(FirmwareDownload, ARefusedImageSendsNothing) {
  LiveSite site(1, Address(41), {TwoDoors(1)});
  site.Connect();
  ASSERT_TRUE(site.WaitUntilOnline(1));
  EXPECT_FALSE(Start(site, Image(100))) << "no record file and no multiple of 32";
  EXPECT_FALSE(Start(site, {}));
  com::VARIANT_BOOL in_init = com::VARIANT_TRUE;
  ASSERT_EQ(site.driver().get_InInitProcess(&in_init), com::S_OK);
  EXPECT_EQ(in_init, com::VARIANT_FALSE);
  // Neither refused start reached the emulated controller, which counted no commands.
  EXPECT_EQ(site.sim().With([](tarvo::sim::EmulatedQn& qn) { return qn.downloads().commands; }),
            0u);
}

TEST(FirmwareDownload, ABreakEndsItAtTheTotal) {
  LiveSite site(1, Address(42), {TwoDoors(1)});
  site.Connect();
  ASSERT_TRUE(site.WaitUntilOnline(1));
  tarvo::sim::Faults slow;
  // Slow answers keep the 40-piece download running long enough to check the busy state and break
  // it.
  slow.answer_delay = 30;
  site.sim().SetFaults(slow);
  ASSERT_TRUE(Start(site, Image(40 * 768)));
  com::VARIANT_BOOL in_init = com::VARIANT_FALSE;
  ASSERT_EQ(site.driver().get_InInitProcess(&in_init), com::S_OK);
  EXPECT_EQ(in_init, com::VARIANT_TRUE) << "a running download counts";
  EXPECT_TRUE(site.driver().network_list()->ByAddr(1)->Link()->IsInInit())
      << "the reconnection settling sees the network busy";
  EXPECT_FALSE(Start(site, Image(768))) << "refused while one runs";
  ASSERT_TRUE(WaitFor([&] { return !ProgressOf(site).empty(); }));
  ASSERT_EQ(site.driver().BreakNetInit(), com::S_OK);
  ASSERT_TRUE(WaitFor([&] { return Ended(site); }));
  const auto last = ProgressOf(site).back();
  EXPECT_TRUE(last.broken);
  // The total stays 42, the 40 pieces plus the command before and after them, as in the first
  // test, though fewer events came.
  EXPECT_EQ(last.max, 42u);
  EXPECT_LT(ProgressOf(site).size(), 42u);
  EXPECT_FALSE(
      site.sim().With([](tarvo::sim::EmulatedQn& qn) { return qn.downloads(); }).firmware_complete);
}

}  // namespace
