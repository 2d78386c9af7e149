/*
 * Checks the buffered log of a link. Each string gets a time suffix, byte writes become hex dumps
 * with the named ranges masked, and nothing is kept when the link's log is off. SaveLog moves the
 * buffer into a file under the server id's folder as one block, headed by its line count. Every
 * test builds a UDP FakeLink with address 4 sharing the fixture's Journal; the destructor puts
 * back default settings, because one test enables logging through the sandbox.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "driver/base/settings.h"
#include "driver_fixture.h"
#include "fake_links.h"

namespace {

using namespace nettest;

class BaseLink : public ::testing::Test {
 protected:
  ~BaseLink() override { ReplaceSettingsForTesting(DriverSettings{}); }
  std::shared_ptr<FakeLink> Make(bool log_enabled, int32_t srv_id = 0) {
    return std::make_shared<FakeLink>(LinkKind::Udp, 4, ServerId(srv_id), log_enabled, journal_,
                                      LinkHandlers{});
  }
  DriverSandbox box_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

TEST_F(BaseLink, LogLinesCarryTheTimeSuffix) {
  auto link = Make(true);
  link->WriteLogString("Addr = 4; SendingString:");
  const auto lines = link->BufferedLog();
  ASSERT_EQ(lines.size(), 1u);
  // " (dd.mm.yyyy hh:nn:ss.<ms>)", the milliseconds as a plain number.
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(R"(Addr = 4; SendingString: \(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{1,3}\))")))
      << lines[0];
}

TEST_F(BaseLink, HexDumpOfOneTo1023Bytes) {
  auto link = Make(true);
  const uint8_t bytes[] = {0x91, 0x00, 0x0A, 0xFF, 0x7e};
  link->WriteLog(bytes, sizeof bytes, {});
  std::vector<uint8_t> big(1023, 0x5A);
  link->WriteLog(big.data(), big.size(), {});
  // Three writes are dropped: 1024 bytes is over the 1023-byte limit, and a zero length or a null
  // pointer gives no line, hence three lines below.
  std::vector<uint8_t> too_big(1024, 0x5A);
  link->WriteLog(too_big.data(), too_big.size(), {});
  link->WriteLog(bytes, 0, {});
  link->WriteLog(nullptr, 3, {});
  // The secrets the caller names are masked.
  const tarvo::ByteRange pin{2, 2};
  // The range {2, 2} masks two bytes from offset 2, the 0A and the FF.
  link->WriteLog(bytes, sizeof bytes, {&pin, 1});
  const auto lines = link->BufferedLog();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("91 00 0A FF 7E  (", 0), 0u) << lines[0];
  std::string expected;
  for (int i = 0; i < 1023; ++i) expected += "5A ";
  EXPECT_EQ(lines[1].substr(0, expected.size()), expected);
  EXPECT_EQ(lines[2].rfind("91 00 ** ** 7E  (", 0), 0u) << lines[2];
}

TEST_F(BaseLink, NothingIsBufferedWhenTheLinksLogIsOff) {
  auto link = Make(false);
  link->WriteLogString("x");
  const uint8_t b = 1;
  link->WriteLog(&b, 1, {});
  EXPECT_TRUE(link->BufferedLog().empty());
}

TEST_F(BaseLink, SaveLogWritesOneBlockAndEmptiesTheBuffer) {
  box_.EnableLogs();
  LoadIniFileData();
  auto link = Make(true, 5);
  link->WriteLogString("first");
  link->WriteLogString("second");
  link->SaveLog();
  EXPECT_TRUE(link->BufferedLog().empty());
  link->SaveLog();  // nothing buffered: nothing written
  // The path is logs/<server id>/fake_link_<address>.log, here 5 and 4; the header ends with the
  // block's line count, (2), and the second SaveLog adds no block.
  const auto lines = DriverSandbox::ReadLines(box_.logs() / "5" / "fake_link_4.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(----- \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} \(2\))")))
      << lines[0];
  EXPECT_EQ(lines[1].rfind("first (", 0), 0u);
  EXPECT_EQ(lines[2].rfind("second (", 0), 0u);
}

// Without EnableLogs the buffer is still emptied, but the log folder is never created.
TEST_F(BaseLink, WithLoggingOffSaveWritesNoFile) {
  auto link = Make(true, 5);
  link->WriteLogString("kept in memory only");
  link->SaveLog();
  EXPECT_TRUE(link->BufferedLog().empty());
  EXPECT_FALSE(std::filesystem::exists(box_.logs()));
}

}  // namespace
