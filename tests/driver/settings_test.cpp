/*
 * Checks how ReadSettingsFile turns the [Common Settings] section of a sandboxed ini file into
 * DriverSettings. Logging keys count only once EnableLog is true, while ChangesLifeTime and the
 * discovery keys are read either way. A missing file keeps the previous settings' ChangesLifeTime
 * but turns logging off, and an unreadable one shows up as LoadIniFileData's error. A DefaultPass
 * that cannot be packed falls back to the factory value with a warning, and driver creation
 * forwards that warning as an event.
 */
#include "driver/base/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/sca/tarvo_sca.h"
#include "support/driver_fixture.h"

namespace {

using kavrin::DriverSettings;
using kavrin::ReadSettingsFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// When EnableLog is absent, 0 or false, logging stays off. PingTimeOut then keeps 3000 instead of
// the file's 900, and LogPath stays empty.
TEST(Settings, LoggingValuesNeedEnableLog) {
  DriverSandbox box;
  for (const char* enable : {"", "EnableLog=0\n", "EnableLog=false\n"}) {
    box.WriteSettings(std::string("[Common Settings]\n") + enable +
                      "PingTimeOut=900\nEnableTCPLog=1\nLogPath=/x\nChangesLifeTime=60\n");
    const auto s = ReadSettingsFile(box.settings(), "/lib/dir", DriverSettings{});
    EXPECT_FALSE(s.EnableLog);
    EXPECT_FALSE(s.EnableTCPLog);
    EXPECT_EQ(s.PingTimeOut, 3000);
    EXPECT_EQ(s.LogPath, "");
    EXPECT_EQ(s.ChangesLifeTime, 60);  // read whatever EnableLog says
  }
}

// Section and key names match regardless of case. Keys the file lacks take their defaults, such as
// LogSizeLimit 20.
TEST(Settings, EnabledLogReadsEverythingWithDefaults) {
  DriverSandbox box;
  box.WriteSettings(
      "[common settings]\nenablelog=true\nEnableUDPLog=1\nPingTimeOut=900\nUDP_DbgMode=2\n"
      "DeleteChangesFinishedErr=1\n");
  const auto s = ReadSettingsFile(box.settings(), "/lib/dir", DriverSettings{});
  EXPECT_TRUE(s.EnableLog);
  EXPECT_TRUE(s.EnableUDPLog);
  EXPECT_FALSE(s.EnableTCPLog);
  EXPECT_EQ(s.PingTimeOut, 900);
  EXPECT_EQ(s.UDP_DbgMode, 2);
  EXPECT_EQ(s.UDP_DbgIPAddr, "588.371.895.997");
  // The default log folder is built from the library directory argument: "/lib/dir" plus
  // "/TarvoLogs".
  EXPECT_EQ(s.LogPath, "/lib/dir/TarvoLogs");
  EXPECT_EQ(s.LogSizeLimit, 20);
  EXPECT_TRUE(s.DeleteChangesFinishedErr);
}

TEST(Settings, DiscoveryValuesAreReadWhateverEnableLogSays) {
  DriverSandbox box;
  const auto defaults = ReadSettingsFile(box.settings(), "/lib/dir", DriverSettings{});
  box.WriteSettings("[Common Settings]\n");
  const auto empty = ReadSettingsFile(box.settings(), "/lib/dir", DriverSettings{});
  for (const auto& s : {defaults, empty}) {
    EXPECT_EQ(s.DiscoveryTargets, "255.255.255.255");
    EXPECT_EQ(s.DiscoveryPort, 4003);
    EXPECT_EQ(s.DiscoveryBindAddr, "0.0.0.0");
  }
  struct Case {
    const char* port;
    uint16_t expected;
  };
  // 4103 is kept. 0 and 70000, which does not fit a uint16_t, both fall back to 4003.
  for (const Case c : {Case{"4103", 4103}, Case{"0", 4003}, Case{"70000", 4003}}) {
    box.WriteSettings(std::string("[Common Settings]\nEnableLog=0\n"
                                  "DiscoveryTargets=127.0.93.255, 127.0.94.255\n"
                                  "DiscoveryBindAddr=127.0.93.100\nDiscoveryPort=") +
                      c.port + "\n");
    const auto s = ReadSettingsFile(box.settings(), "/lib/dir", DriverSettings{});
    EXPECT_EQ(s.DiscoveryTargets, "127.0.93.255, 127.0.94.255");
    EXPECT_EQ(s.DiscoveryBindAddr, "127.0.93.100");
    EXPECT_EQ(s.DiscoveryPort, c.expected) << c.port;
  }
}

TEST(Settings, MissingFileKeepsLifeTimeAndTurnsLogsOff) {
  DriverSandbox box;
  DriverSettings previous;
  previous.ChangesLifeTime = 77;
  previous.EnableLog = previous.EnableTCPLog = true;
  previous.PingTimeOut = 10;
  previous.LogPath = "/old";
  // The sandbox holds no such file, so only previous feeds the result. ChangesLifeTime 77
  // survives, but the logging fields return to their off values, and PingTimeOut 10 becomes 3000.
  const auto s = ReadSettingsFile(box.dir() / "absent.ini", "/lib", previous);
  EXPECT_EQ(s.ChangesLifeTime, 77);
  EXPECT_FALSE(s.EnableLog);
  EXPECT_FALSE(s.EnableTCPLog);
  EXPECT_EQ(s.PingTimeOut, 3000);
  EXPECT_EQ(s.LogPath, "");
}

TEST(Settings, ReadFailureIsReportedAndLogsStayOff) {
  DriverSandbox box;
  std::filesystem::create_directories(box.settings());  // a directory cannot be read as a file
  std::string error;
  // LoadIniFileData takes no path. Its failure shows only as a non-empty error, with logging still
  // off.
  const auto s = kavrin::LoadIniFileData(&error);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(s.EnableLog);
}

TEST(Settings, DefaultPasswordIsASettingWithTheFactoryValue) {
  DriverSandbox box;
  uint64_t packed = 0;
  // Packing puts the first character in the low byte, so the factory value's low byte is 'b'. A
  // nine-character password does not fit in the 64 bits, and PackPassword returns false.
  ASSERT_TRUE(kavrin::qnlink::PackPassword("bimqaroz", packed));
  EXPECT_EQ(packed, DriverSettings{}.DefaultPass);
  EXPECT_EQ(packed & 0xFF, uint64_t{'b'});
  EXPECT_FALSE(kavrin::qnlink::PackPassword("ninechars", packed));

  std::vector<std::string> warnings;
  box.WriteSettings("[Common Settings]\nDefaultPass=abcdefgh\n");
  auto s = ReadSettingsFile(box.settings(), "/lib", DriverSettings{}, &warnings);
  // Worked example: "abcdefgh" packs 0x61 ('a') into the low byte, up to 0x68 ('h') in the high
  // byte.
  EXPECT_EQ(s.DefaultPass, 0x6867666564636261u);
  EXPECT_TRUE(warnings.empty());
  box.WriteSettings("[Common Settings]\nDefaultPass=abcdefghi\n");
  s = ReadSettingsFile(box.settings(), "/lib", DriverSettings{}, &warnings);
  EXPECT_EQ(s.DefaultPass, DriverSettings{}.DefaultPass);
  EXPECT_THAT(warnings, ElementsAre(HasSubstr("DefaultPass")));
}

// The fallback to the factory password is not silent: creating the driver
// reports it as a warning.
TEST(Settings, AnUnusableDefaultPasswordIsReportedWhenTheDriverLoadsTheFile) {
  DriverSandbox box;
  box.WriteSettings("[Common Settings]\nDefaultPass=far too long\n");
  const auto driver = com::ComPtr<kavrin::TTarvoSCA>::Attach(
      static_cast<kavrin::TTarvoSCA*>(static_cast<kavrin::ITarvoSCA*>(kavrin::CreateTarvoSCA())));
  bool reported = false;
  // Any matching event counts, so the warning's position among the events does not matter. It must
  // have the Warning type and start with the method prefix.
  for (const auto& e : box.Events())
    reported |= e.text.starts_with("TTarvoSCA.LoadIniFileData:DefaultPass") &&
                e.type == kavrin::EventType::Warning;
  EXPECT_TRUE(reported);
}

}  // namespace
