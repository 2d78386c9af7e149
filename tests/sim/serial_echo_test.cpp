// Emulated serial ports: the pseudo-terminal with its link, the echo at the
// port's rate, bytes at another rate, unplug and replug, and their site keys.

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>

#include "sim/serial_echo.h"
#include "tarvo/ini_file.h"
#include "wait_for.h"

namespace {

using tarvo::sim::PtyPort;
using tarvo::sim::SerialEchoPort;
using tarvo::sim::SiteSerialPort;
using testsupport::WaitFor;

// Gives each test a scratch folder under the temp directory, named by process id. The error_code
// overload of remove_all keeps a failed cleanup from throwing out of the destructor.
class PortFolder : public ::testing::Test {
 protected:
  PortFolder()
      : dir_(std::filesystem::temp_directory_path() /
             ("tarvo-sim-ports-" + std::to_string(::getpid()))) {}
  ~PortFolder() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

// The slave end as a client opens it, raw at `baud`.
tarvo::platform::Fd OpenSlave(const std::filesystem::path& link, uint32_t baud) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
  tarvo::platform::Fd fd(::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  // termios2 with BOTHER lets c_ispeed and c_ospeed carry any numeric rate, not only the fixed
  // Bxxx constants.
  termios2 t{};
  ::ioctl(fd.get(), TCGETS2, &t);
  // Clearing the input, output and local flags turns off echo, line editing and byte translation,
  // so bytes pass through raw.
  t.c_iflag = t.c_oflag = t.c_lflag = 0;
  // 8 data bits with the receiver enabled; CLOCAL ignores modem control lines.
  t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
  t.c_ispeed = t.c_ospeed = baud;
  ::ioctl(fd.get(), TCSETS2, &t);
  return fd;
}

// Reads until `want` bytes have arrived or read returns 0 or an error. In the second case a
// shorter vector comes back, which the callers' equality checks then catch.
std::vector<uint8_t> ReadSome(int fd, size_t want) {
  std::vector<uint8_t> out(want);
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, out.data() + got, want - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

TEST_F(PortFolder, PtyLinkLeadsToTheSlaveAndTheMasterSeesItsSettings) {
  PtyPort port(dir_, 4);
  EXPECT_EQ(port.link(), dir_ / "COM4");
  EXPECT_EQ(std::filesystem::read_symlink(port.link()), port.device());
  auto slave = OpenSlave(port.link(), 57600);
  // The master side reads back the rate the slave configured.
  EXPECT_EQ(port.Line()->baud, 57600u);
  ASSERT_EQ(::write(slave.get(), "\x01\x02", 2), 2);
  EXPECT_EQ(port.Receive(2, 2000), (std::vector<uint8_t>{1, 2}));
  ASSERT_EQ(port.Recorded().size(), 2u);
  // Recorded bytes carry timestamps that must not go backwards.
  EXPECT_LE(port.Recorded()[0].at_ms, port.Recorded()[1].at_ms);

  port.Vanish();
  EXPECT_FALSE(port.present());
  port.Return();
  EXPECT_TRUE(port.present());
  // After Return the link again resolves to the port's device.
  EXPECT_EQ(std::filesystem::read_symlink(port.link()), port.device());
}

TEST_F(PortFolder, EchoAtThePortsRateAndGarbleAtAnother) {
  std::mutex mu;
  std::vector<std::string> reports;
  // The reporter is guarded by a mutex because it is called from the port's own thread while the
  // test reads `reports`.
  SerialEchoPort echo(dir_, {2, 19200, 0, 0}, [&](const std::string& line) {
    std::lock_guard lock(mu);
    reports.push_back(line);
  });
  auto slave = OpenSlave(echo.pty().link(), 19200);
  const std::vector<uint8_t> frame = {0xFF, 0x91, 0x00, 0x05};
  ASSERT_EQ(::write(slave.get(), frame.data(), frame.size()), 4);
  // At matching rates the port echoes the frame unchanged.
  EXPECT_EQ(ReadSome(slave.get(), 4), frame);
  EXPECT_EQ(echo.violations(), 0u);

  // Reopening at a different rate than the port's makes the echo differ from the frame, counts one
  // violation, and reports one line naming both rates.
  slave = OpenSlave(echo.pty().link(), 9600);
  ASSERT_EQ(::write(slave.get(), frame.data(), frame.size()), 4);
  EXPECT_NE(ReadSome(slave.get(), 4), frame);
  EXPECT_EQ(echo.violations(), 1u);
  // The lock is held while reading `reports` so the port thread cannot append at the same moment.
  std::lock_guard lock(mu);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("9600 baud on a 19200 baud port"), std::string::npos);
}

TEST_F(PortFolder, FaultsUnplugAndReplug) {
  // Down long enough that a test thread starved on a loaded machine still
  // sees the gap; the link dangles while the device is gone.
  SerialEchoPort echo(dir_, {3, 9600, 50, 1500}, [](const std::string&) {});
  const auto link = echo.pty().link();
  // First the device goes away and the link is left dangling, then both come back.
  EXPECT_TRUE(WaitFor([&] { return !echo.pty().present() && !std::filesystem::exists(link); }));
  EXPECT_TRUE(WaitFor([&] { return echo.pty().present() && std::filesystem::exists(link); }));
}

TEST(SerialSite, SectionsGiveEchoPorts) {
  // Port 5 takes its number from the section name. Port 9 overrides its section number with Port=,
  // and since it sets no BaudRate it falls back to 9600.
  const auto site =
      tarvo::sim::ReadSite(tarvo::IniFile::Parse("[Sim]\nPortDir=/tmp/p\n"
                                                 "[Serial 5]\nBaudRate=115200\n"
                                                 "[Serial 6]\nPort=9\nVanishAfterMs=10\n"
                                                 "DownMs=20\n"),
                           0);
  EXPECT_EQ(site.port_dir, "/tmp/p");
  ASSERT_EQ(site.serial_ports.size(), 2u);
  EXPECT_EQ(site.serial_ports[0].number, 5);
  EXPECT_EQ(site.serial_ports[0].baud, 115200u);
  EXPECT_EQ(site.serial_ports[1].number, 9);
  EXPECT_EQ(site.serial_ports[1].baud, 9600u);
  EXPECT_EQ(site.serial_ports[1].vanish_after_ms, 10);
  EXPECT_EQ(site.serial_ports[1].down_ms, 20);
  // Two sections that both resolve to port 5 are rejected.
  EXPECT_THROW(tarvo::sim::ReadSite(tarvo::IniFile::Parse("[Serial 5]\n[Serial 6]\nPort=5\n"), 0),
               std::runtime_error);
}

}  // namespace
