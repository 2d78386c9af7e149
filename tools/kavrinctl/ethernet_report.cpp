/*
 * Builds a text report of the controllers on every Ethernet sub-network the driver knows.
 * EthernetControllersReport walks the driver's networks and keeps those that are sub-networks
 * using UDP or TCP. For each it writes a header and then one line per controller from
 * ControllerLine, which reads the online flag, the hardware report and the online map through the
 * network's own members. A failed read skips only that network or controller, never the whole
 * report.
 */
#include "ethernet_report.h"

#include <cstdio>

#include "com/comptr.h"

namespace kavrinctl {
namespace {

using namespace kavrin;
using com::ComPtr;

// Text beyond 255 characters is cut off by snprintf.
std::string Printf(const char* format, auto... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// "1 2 5" for the set bits of a 64-bit map (bit a = controller a).
std::string Members(uint64_t map) {
  std::string text;
  for (int a = 0; a < 64; ++a)
    if (map >> a & 1) text += (text.empty() ? "" : " ") + std::to_string(a);
  // An empty map reads "none", so the field is never blank.
  return text.empty() ? "none" : text;
}

std::string ControllerLine(IQMNet2& net, int16_t net_addr, IQMDevice& device) {
  int16_t addr = 0;
  // A controller whose address cannot be read is left out of the report.
  if (com::Failed(device.get_Addr(&addr))) return {};
  com::VARIANT_BOOL online = com::VARIANT_FALSE;
  // A failed read keeps the default and is reported as offline.
  device.get_Online(&online);
  std::string line =
      Printf("  controller %d.%d: %s", net_addr, addr, online ? "online" : "offline");
  THWQMDeviceOpt hw{};
  // The hardware fields are printed only when the call succeeds and IsRdFromHW is set; otherwise
  // the line says there is no report.
  if (com::Succeeded(net.HWQMDeviceOptByAddr(addr, &hw)) && hw.IsRdFromHW)
    line += Printf(
        "; firmware %d, module %d, type %d, XB type %d, MAC %012llX, controller %s, XB %s",
        hw.VersionNo, hw.QMEVerionNo, hw.QMType, hw.XBType, static_cast<unsigned long long>(hw.MAC),
        hw.QMOK ? "ok" : "not ok", hw.XBOK ? "ok" : "not ok");
  else
    line += "; no report";
  int64_t map = 0;
  // The map is appended only when the read succeeds.
  if (com::Succeeded(net.Get_QME_MMOnline(addr, &map)))
    line += "; online map " + Members(static_cast<uint64_t>(map));
  return line + "\n";
}

}  // namespace

std::string EthernetControllersReport(ITarvoSCA& driver) {
  std::string report;
  ComPtr<IQMNets> nets;
  int32_t count = 0;
  // Without a networks collection and its count, the report is empty.
  if (com::Failed(driver.get_QMNets(nets.put())) || !nets || com::Failed(nets->get_Count(&count)))
    return report;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<IQMNet> net;
    if (com::Failed(nets->get_Items(i, net.put())) || !net) continue;
    auto net3 = net.As<IQMNet3>();
    com::VARIANT_BOOL subnet = com::VARIANT_FALSE;
    int16_t protocol = -1, net_addr = 0;
    // A network that is not a UDP or TCP sub-network, or whose fields cannot be read, is skipped
    // entirely.
    if (!net3 || com::Failed(net3->get_IsQMESubNet(&subnet)) || !subnet ||
        com::Failed(net3->get_VXProtocol(&protocol)) ||
        (protocol != vxpUDP && protocol != vxpTCP) || com::Failed(net->get_Addr(&net_addr)))
      continue;
    report +=
        Printf("Ethernet sub-network %d (%s):\n", net_addr, protocol == vxpTCP ? "tcp" : "udp");
    ComPtr<IQMDevices> devices;
    int32_t n = 0;
    // The header is already written, so a network whose controllers cannot be listed shows only
    // its header.
    if (com::Failed(net->get_QMDevices(devices.put())) || !devices ||
        com::Failed(devices->get_Count(&n)))
      continue;
    for (int32_t k = 0; k < n; ++k) {
      ComPtr<IQMDevice> device;
      if (com::Succeeded(devices->get_Items(k, device.put())) && device)
        report += ControllerLine(*net3, net_addr, *device);
    }
  }
  return report;
}

}  // namespace kavrinctl
