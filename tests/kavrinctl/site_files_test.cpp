// Files a site file names: read from the site file's folder, regular files
// only and up to a size, so no name can exhaust memory or block the loader.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "com/comptr.h"
#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "kavrinctl/ethernet_report.h"
#include "kavrinctl/referenced_file.h"
#include "kavrinctl/site_command.h"

namespace {

namespace fs = std::filesystem;
using kavrinctl::kMaxReferencedFileBytes;
using kavrinctl::ReadReferencedFile;

// A site folder with a site file, a cards list, and the hostile neighbours
// a site file could name.
class SiteFolder {
 public:
  // The folder name adds a per-process counter to the pid, so SiteFolder objects made in one test
  // process get separate folders. It holds a 22-byte cards.csv, a nested list, a symlink to
  // /dev/zero, a FIFO and a file one byte over the limit.
  SiteFolder() {
    dir_ = fs::temp_directory_path() /
           ("kavrinctl-site-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_ / "lists");
    Write("cards.csv", "1001, 1\n1002, 2, 4711\n");
    Write("lists/more.csv", "7, 1\n");
    fs::create_symlink("/dev/zero", dir_ / "zero");
    EXPECT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    // Sparse: one byte past the limit without taking the space.
    std::ofstream(dir_ / "huge.csv").close();
    fs::resize_file(dir_ / "huge.csv", kMaxReferencedFileBytes + 1);
  }
  ~SiteFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The path is relative to the folder; the temporary stream writes and closes at the end of the
  // statement.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name) << text;
  }
  // site.ini need not exist for ReadReferencedFile: the ReferencedFile tests never write it, and
  // names still resolve against its folder.
  fs::path site() const { return dir_ / "site.ini"; }
  const fs::path& dir() const { return dir_; }

 private:
  static inline int counter_ = 0;
  fs::path dir_;
};

TEST(ReferencedFile, ReadsRegularFilesBesideTheSiteFile) {
  const SiteFolder folder;
  EXPECT_EQ(ReadReferencedFile(folder.site(), "cards.csv"), "1001, 1\n1002, 2, 4711\n");
  EXPECT_EQ(ReadReferencedFile(folder.site(), "lists/more.csv"), "7, 1\n");
  // The limit is inclusive: cards.csv is 8 + 14 = 22 bytes, so a limit of 22 reads it, while the
  // case with 21 below refuses it.
  EXPECT_EQ(ReadReferencedFile(folder.site(), "cards.csv", 22), "1001, 1\n1002, 2, 4711\n");
}

TEST(ReferencedFile, RefusesWhatIsNoRegularFileOfAFittingSize) {
  const SiteFolder folder;
  struct Case {
    std::string name;
    std::uintmax_t limit;
    std::string error;  // a part of the message
  };
  // Absolute names are refused even when they point inside the folder, as the cards.csv case
  // shows; the huge.csv message prints kMaxReferencedFileBytes as 67108864.
  const Case cases[] = {
      {"", kMaxReferencedFileBytes, "no file named"},
      {"/dev/zero", kMaxReferencedFileBytes, "is not relative to the site file's folder"},
      {(folder.dir() / "cards.csv").string(), kMaxReferencedFileBytes, "is not relative"},
      {"missing.csv", kMaxReferencedFileBytes, "cannot read"},
      {"lists", kMaxReferencedFileBytes, "not a regular file"},
      {"zero", kMaxReferencedFileBytes, "not a regular file"},
      {"pipe", kMaxReferencedFileBytes, "not a regular file"},  // would block a reader
      {"huge.csv", kMaxReferencedFileBytes, "larger than 67108864 bytes"},
      {"cards.csv", 21, "larger than 21 bytes"},
  };
  // A read that returns counts as a failure; only std::runtime_error is caught, so any other
  // exception fails the test outright.
  for (const Case& c : cases) {
    try {
      (void)ReadReferencedFile(folder.site(), c.name, c.limit);
      ADD_FAILURE() << c.name << ": read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// `kavrinctl site` on a site whose [Config] names a cards file.
class SiteCommand : public ::testing::Test {
 protected:
  // The exit code and what went to standard error.
  std::pair<int, std::string> Describe(const std::string& cards) {
    // Each call rewrites site.ini with one network, one controller and a [Config] Cards entry
    // naming the given file, then runs DescribeSite on a fresh driver.
    folder_.Write("site.ini",
                  "[Network 1]\nIsQMNet=1\n\n[Controller 1.2]\nDoors=1\n\n"
                  "[Config]\nCards=" +
                      cards + "\n");
    auto driver = com::ComPtr<kavrin::ITarvoSCA>::Attach(
        static_cast<kavrin::ITarvoSCA*>(kavrin::CreateTarvoSCA()));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both streams are captured around DescribeSite; standard output is then dropped, and only the
    // exit code and standard error come back.
    const int code = kavrinctl::DescribeSite(driver, folder_.site());
    (void)::testing::internal::GetCapturedStdout();
    return {code, ::testing::internal::GetCapturedStderr()};
  }

  DriverSandbox sandbox_;
  SiteFolder folder_;
};

TEST_F(SiteCommand, LoadsTheCardsFileBesideTheSite) {
  EXPECT_EQ(Describe("cards.csv"), (std::pair<int, std::string>{0, ""}));
}

TEST_F(SiteCommand, RefusesCardsFilesThatAreNoFittingRegularFile) {
  // Each of these names, the absolute /dev/zero included, ends the command with code 1 and an
  // error that starts with the section and key that named it.
  for (const std::string name : {"zero", "pipe", "huge.csv", "/dev/zero"}) {
    const auto [code, error] = Describe(name);
    EXPECT_EQ(code, 1) << name;
    EXPECT_NE(error.find("[Config] Cards: "), std::string::npos) << name << ": " << error;
  }
}

// `kavrinctl site` with the hardware sections: what the driver holds is
// listed per controller; malformed sections name their section and key.
class SiteHardware : public ::testing::Test {
 protected:
  struct Outcome {
    int code;
    std::string out, err;
  };
  // This works like SiteCommand::Describe, but the site text is given whole, standard output is
  // kept, and the driver stays in driver_ so a test can inspect what was loaded.
  Outcome Run(const std::string& text) {
    folder_.Write("site.ini", text);
    driver_ = com::ComPtr<kavrin::ITarvoSCA>::Attach(
        static_cast<kavrin::ITarvoSCA*>(kavrin::CreateTarvoSCA()));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = kavrinctl::DescribeSite(driver_, folder_.site());
    std::string out = ::testing::internal::GetCapturedStdout();
    return {code, out, ::testing::internal::GetCapturedStderr()};
  }

  DriverSandbox sandbox_;
  SiteFolder folder_;
  com::ComPtr<kavrin::ITarvoSCA> driver_;  // the last Run's
};

TEST_F(SiteHardware, ListsWhatTheDriverHoldsAndAPBErr) {
  // Three zones on a controller with firmware 577: APBErr. Input 22 is more
  // than a type-0 controller has.
  const Outcome o =
      Run("[Network 1]\nIsQMNet=1\n\n"
          "[Controller 1.1]\nVersion=577\nDoors=3\nInputs=22\nOutputs=2\nPartitions=1\n\n"
          "[APBZone 1]\nEntry=1.1.1\nExit=1.1.3\n[APBZone 2]\nExit=1.1.1\nEntry=1.1.2\n"
          "[APBZone 3]\nExit=1.1.2\nEntry=1.1.3\n\n"
          "[Interlocks 1.1]\nPin1=42\n\n[QNOPS 1]\nPart1=0, 1, 1, 100\n");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("    APBErr true\n"), std::string::npos) << o.out;
  // Inputs=22 lists only 1 to 21: the input past what the controller has is dropped rather than
  // refused, and the exit code stays 0.
  EXPECT_NE(o.out.find("    inputs: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("    outputs: 1 2\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("    partitions: 1\n"), std::string::npos) << o.out;
}

TEST_F(SiteHardware, ListsEthernetControllersWithTheirAddressAndSettings) {
  const Outcome o =
      Run("[Network 1]\nIsQMNet=1\n[Controller 1.1]\n\n"
          "[Network 3]\nIsQMNet=1\nIsQMESubNet=1\nVXProtocol=udp\nSubNetNo=2\n"
          "[Controller 3.4]\nIP=127.20.0.13\nSubNetMask=255.255.255.0\nDelayTime=100\n"
          "TmOutTime=300\nMaxErrCount=20\nPauseBeforeSending=15\nMaxSendCount=21\n"
          "SendUDPMode=1\nSimXBType=3\nOnline=1\n");
  ASSERT_EQ(o.code, 0) << o.err;
  // Port 4098 equals EthernetSubNetPort(4096, 2) for SubNetNo 2; the settings line shows the
  // values set in [Controller 3.4].
  EXPECT_NE(o.out.find("  link at Connect: udp, port 4098\n  controller 3.4: QMType 0"),
            std::string::npos)
      << o.out;
  EXPECT_NE(
      o.out.find("    IP 127.20.0.13  SubNetMask 255.255.255.0  DelayTime 100  TmOutTime 300  "
                 "MaxErrCount 20  PauseBeforeSending 15  MaxSendCount 21  SendUDPMode 1\n"),
      std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("    IP 0.0.0.0"), std::string::npos) << o.out;  // not for network 1

  // Before any exchange: known but unreported; the network-controller line is no part of it.
  EXPECT_EQ(
      kavrinctl::EthernetControllersReport(*driver_),
      "Ethernet sub-network 3 (udp):\n  controller 3.4: offline; no report; online map none\n");

  // A second Run replaces driver_; the IP with three parts is refused with code 1 and an error
  // naming the section and key.
  const Outcome bad = Run("[Network 3]\nIsQMNet=1\nIsQMESubNet=1\n[Controller 3.4]\nIP=127.20.0\n");
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("[Controller 3.4] IP: \"127.20.0\" is not an IPv4 address"),
            std::string::npos)
      << bad.err;
}

TEST_F(SiteHardware, RefusesMalformedSections) {
  // Each case adds one bad section to a valid network; the expected text starts with the section
  // and key, and a value problem also quotes the value and what it needs.
  const std::pair<const char*, const char*> cases[] = {
      {"[APBZone 1]\nSide=1.1.1\n", "[APBZone 1] Side: unknown key"},
      {"[APBZone 1]\nEntry=1.1\n", "[APBZone 1] Entry: \"1.1\" needs 3 numbers"},
      {"[Interlocks 1.1]\nOutFormula1=1, 2\n", "[Interlocks 1.1] OutFormula1"},
      {"[QNOPS 1]\nReader1=1, 1, 1\n", "[QNOPS 1] Reader1: unknown key"},
  };
  for (const auto& [section, error] : cases) {
    const Outcome o = Run(std::string("[Network 1]\nIsQMNet=1\n\n") + section);
    EXPECT_EQ(o.code, 1) << section;
    EXPECT_NE(o.err.find(error), std::string::npos) << section << ": " << o.err;
  }
}

}  // namespace
