// kavrinctl download: its progress bar and result line, and a firmware image
// downloaded into an emulated network controller on 127.95.50.1.

#include "kavrinctl/download_command.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "sim/server.h"
#include "test_paths.h"
#include "test_registry.h"

namespace {

// The bar fills width × done / total cells, so 3 of 4 on width 8 gives six '#'. Each mask covers
// 64 networks, and bit b of mask i is network 64·i + b + 1: bit 2 of mask 0 is 3, bit 5 of mask 1
// is 70, and bit 63 of mask 3 is 256.
TEST(KavrinctlDownload, ProgressBarAndFailedNetworks) {
  EXPECT_EQ(kavrinctl::ProgressBar(0, 4, 8), "[        ] 0/4");
  EXPECT_EQ(kavrinctl::ProgressBar(3, 4, 8), "[######  ] 3/4");
  EXPECT_EQ(kavrinctl::ProgressBar(4, 4, 8), "[########] 4/4");
  EXPECT_EQ(kavrinctl::FailedNetworks({}), "");
  EXPECT_EQ(kavrinctl::FailedNetworks({0b100, 0b100000, 0, uint64_t{1} << 63}),
            "networks 3, 70, 256");
}

// Writes a 1600-byte image whose byte i is i mod 256, and then downloads it to network 1 through
// the kavrinctl binary.
TEST(KavrinctlDownload, AnImageReachesTheNetworkController) {
  TempRegistry registry;
  DriverSandbox sandbox;
  constexpr uint32_t kAddress = 0x7F5F3201;  // 127.95.50.1
  tarvo::sim::ServerOptions where;
  where.address = kAddress;
  tarvo::sim::QnServer qn(tarvo::sim::MakeQnOptions(1, {}), where);
  qn.Start();
  const auto site = sandbox.dir() / "site.ini";
  std::ofstream(site) << "[Network 1]\nIsQMNet=1\nIP=127.95.50.1\n";
  std::vector<uint8_t> image(1600);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  const auto image_file = sandbox.dir() / "image.bin";
  std::ofstream(image_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));

  const std::string command = std::string(tarvo_test::KavrinctlProgramPath()) + " --library " +
                              tarvo_test::KavrinLibraryPath() + " download --site " +
                              site.string() + " 1 0 " + image_file.string() +
                              " --version 522 --seconds 20 2>&1";
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  const int rc = p ? WEXITSTATUS(::pclose(p)) : -1;
  // The emulator is stopped only after the child has exited, so it serves the whole download.
  qn.Stop();
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("] 5/5"), std::string::npos) << "19, three pieces, 29: " << out;
  EXPECT_NE(out.find("download finished"), std::string::npos) << out;
  const auto kept = qn.With([](tarvo::sim::EmulatedQn& e) { return e.downloads(); });
  ASSERT_TRUE(kept.firmware_complete);
  // Only the first 1600 bytes kept by the emulator are compared with the image.
  EXPECT_EQ(std::vector<uint8_t>(kept.firmware.begin(), kept.firmware.begin() + 1600), image);
}

}  // namespace
