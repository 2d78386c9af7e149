// kavrinctl serial against emulated ports: the loopback through an echo port
// at the line rate, and the open command showing an unplug and a replug.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "sim/serial_echo.h"
#include "test_paths.h"
#include "test_registry.h"

namespace {

// Each test gets a port folder named after the process id, and PORMIX_PORT_DIR points at it; the
// kavrinctl child started by popen inherits the variable, so it finds the emulated ports the test
// creates there.
class KavrinctlSerial : public ::testing::Test {
 protected:
  KavrinctlSerial()
      : dir_(std::filesystem::temp_directory_path() /
             ("kavrinctl-ports-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    ::setenv("PORMIX_PORT_DIR", dir_.c_str(), 1);
  }
  // The variable is unset before the folder goes; remove_all takes an error code so a failed
  // removal does not throw from the destructor.
  ~KavrinctlSerial() override {
    ::unsetenv("PORMIX_PORT_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs kavrinctl with the built serial-port library; returns its output.
  std::string Run(const std::string& args, int* rc) {
    // 2>&1 folds kavrinctl's error output into the returned text, so tests can match messages from
    // either stream.
    const std::string command = std::string(tarvo_test::KavrinctlProgramPath()) +
                                " --pormix-library " + tarvo_test::PormixLibraryPath() +
                                " serial " + args + " 2>&1";
    std::string out;
    // If popen fails, nothing is read and rc is -1; otherwise rc is the exit status taken from
    // pclose.
    FILE* p = ::popen(command.c_str(), "r");
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    *rc = p ? WEXITSTATUS(::pclose(p)) : -1;
    return out;
  }

  TempRegistry registry_;
  std::filesystem::path dir_;
};

TEST_F(KavrinctlSerial, LoopbackThroughAnEchoPortComesBackWhole) {
  tarvo::sim::SerialEchoPort echo(dir_, {5, 115200, 0, 0}, [](const std::string&) {});
  int rc = -1;
  const std::string out = Run("loopback 5 --baud 115200 --bytes 2048", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("2048 of 2048 bytes back"), std::string::npos) << out;
  EXPECT_NE(out.find("all bytes equal"), std::string::npos) << out;
  EXPECT_EQ(echo.violations(), 0u);
}

TEST_F(KavrinctlSerial, LoopbackAtTheWrongRateShowsTheFirstDifference) {
  // The echo port runs at 9600 while kavrinctl sends at 19200, so the first byte already comes
  // back wrong (exit 1), and the echo side records at least one violation.
  tarvo::sim::SerialEchoPort echo(dir_, {5, 9600, 0, 0}, [](const std::string&) {});
  int rc = -1;
  const std::string out = Run("loopback 5 --baud 19200 --bytes 64", &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("first difference at offset 0"), std::string::npos) << out;
  EXPECT_GE(echo.violations(), 1u);
}

TEST_F(KavrinctlSerial, OpenShowsAnUnplugAndAReplug) {
  // The unplug comes well after kavrinctl has opened the port, even on a
  // loaded machine; the replug and the close follow within its 3 seconds.
  tarvo::sim::SerialEchoPort echo(dir_, {6, 9600, 1500, 300}, [](const std::string&) {});
  int rc = -1;
  // The expected text holds four state changes: the open, the unplug, the replug and the close
  // after 3 seconds; the COM6 line follows the first.
  const std::string out = Run("open 6 --seconds 3", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("state enabled\nCOM6: Включен\nstate disabled\nstate enabled\nstate disabled"),
            std::string::npos)
      << out;
}

TEST_F(KavrinctlSerial, MapListAndUnmap) {
  tarvo::sim::SerialEchoPort echo(dir_, {2, 9600, 0, 0}, [](const std::string&) {});
  int rc = -1;
  // COM9 is mapped onto the echo port's pseudo-terminal; the output names both the device and the
  // COM9 entry created in the port folder.
  const std::string mapped = Run("map 9 " + echo.pty().device().string(), &rc);
  EXPECT_NE(mapped.find("COM9 -> " + echo.pty().device().string() + " (" +
                        (dir_ / "COM9").string() + ")\n"),
            std::string::npos)
      << mapped;
  EXPECT_EQ(rc, 0);
  const std::string list = Run("list", &rc);
  EXPECT_NE(list.find("COM2 "), std::string::npos) << list;
  EXPECT_NE(list.find("COM9 "), std::string::npos) << list;
  EXPECT_NE(list.find("free"), std::string::npos) << list;
  EXPECT_NE(Run("unmap 9", &rc).find("COM9 unmapped\n"), std::string::npos);
  EXPECT_EQ(rc, 0);
  // symlink_status checks the link itself, so even a link whose target is gone would count as
  // still there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "COM9")));
}

}  // namespace
