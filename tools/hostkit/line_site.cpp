/*
 * Builds the driver's site from LineSketch descriptions. Each line is added as a network through
 * the ITarvoSCA4 collection and set up as a serial line, an Ethernet sub-network or an IP
 * network-controller line. The controllers, doors and readers of every line are gathered into
 * three flat arrays. Those arrays go to the driver through ITarvoSCA3 only after all networks
 * exist. Any failing call throws at once.
 */
#include "hostkit/line_site.h"

#include <stdexcept>

#include "com/comptr.h"

namespace hostkit {
namespace {

// Turns a failed HRESULT into a std::runtime_error naming the member, so DescribeLines stops at
// the first failure. Networks added before that point stay added.
void Check(com::HRESULT hr, const char* what) {
  if (com::Failed(hr)) throw std::runtime_error(std::string(what) + " failed");
}

}  // namespace

void DescribeLines(kavrin::ITarvoSCA& driver, const std::vector<LineSketch>& lines) {
  using namespace kavrin;
  com::ComPtr<ITarvoSCA4> d4;
  Check(driver.QueryInterface(IID_ITarvoSCA4, reinterpret_cast<void**>(d4.put())),
        "QueryInterface(ITarvoSCA4)");
  com::ComPtr<IQMNets4> nets;
  Check(d4->get_QMNets4(nets.put()), "get_QMNets4");
  std::vector<TQMDeviceOpt3> devices;
  std::vector<TDoorOpt2> doors;
  std::vector<TReaderOpt2> readers;
  for (const LineSketch& line : lines) {
    const int16_t net = line.net;
    com::ComPtr<IQMNet4> added;
    Check(nets->AddWithNumber4(net, added.put()), "AddWithNumber4");
    // Any line without a serial port counts as a network-controller line, and that includes
    // Ethernet sub-networks.
    Check(added->put_IsQMNet(com::ToVariantBool(line.port_no == 0)), "put_IsQMNet");
    Check(added->put_Enabled(com::VARIANT_TRUE), "put_Enabled");
    if (line.port_no > 0) {
      Check(added->put_PortNo(line.port_no), "put_PortNo");
      Check(added->put_BaudRate(line.baud), "put_BaudRate");
    } else if (line.ethernet_protocol >= 0) {
      com::ComPtr<IQMNet6> net6;
      Check(added->QueryInterface(IID_IQMNet6, reinterpret_cast<void**>(net6.put())),
            "QueryInterface(IQMNet6)");
      Check(net6->put_IsQMESubNet(com::VARIANT_TRUE), "put_IsQMESubNet");
      Check(net6->put_VXProtocol(line.ethernet_protocol), "put_VXProtocol");
      Check(net6->put_SubNetNo(line.subnet_no), "put_SubNetNo");
    } else {
      // The host gives addresses first octet lowest.
      Check(added->put_IP(__builtin_bswap32(line.ip)), "put_IP");
    }
    for (const ControllerSketch& c : line.controllers) {
      TQMDeviceOpt3 d{};
      d.QMNetAddr = net;
      d.Addr = c.addr;
      d.QMType = c.type;
      d.KeyType = 1;
      d.Enabled = com::VARIANT_TRUE;
      if (c.ip != 0) {
        d.IPAddr = __builtin_bswap32(c.ip);
        d.SubNetMask = 0x00FFFFFFu;  // 255.255.255.0, first octet lowest
      }
      devices.push_back(d);
      for (size_t i = 0; i < c.door_types.size(); ++i) {
        TDoorOpt2 door{};
        door.QMNetAddr = net;
        door.QMAddr = c.addr;
        // Doors are numbered by their position in door_types, so the third entry becomes door 3.
        door.Addr = static_cast<int16_t>(i + 1);
        door.DoorType = c.door_types[i];
        doors.push_back(door);
      }
      for (int16_t r = 1; r <= c.readers; ++r) {
        TReaderOpt2 reader{};
        reader.QMNetAddr = net;
        reader.QMAddr = c.addr;
        reader.Addr = r;
        // Integer division pairs readers onto doors: r=1 and r=2 give door 1, and r=3 gives
        // (3+1)/2 = 2. Even readers get ReaderRole true.
        reader.ParentDoor = static_cast<int16_t>((r + 1) / 2);
        reader.ReaderRole = com::ToVariantBool(r % 2 == 0);
        reader.CardLimit = 1;
        readers.push_back(reader);
      }
    }
  }
  com::ComPtr<ITarvoSCA3> d3;
  Check(driver.QueryInterface(IID_ITarvoSCA3, reinterpret_cast<void**>(d3.put())),
        "QueryInterface(ITarvoSCA3)");
  // Each Change call replaces the whole site's list, so the items of all lines are collected first
  // and sent in one call per kind. An empty site passes a count of 0.
  Check(d3->ChangeQMDevices3(devices.data(), static_cast<int32_t>(devices.size())),
        "ChangeQMDevices3");
  Check(d3->ChangeDoors2(doors.data(), static_cast<int32_t>(doors.size())), "ChangeDoors2");
  Check(d3->ChangeReaders2(readers.data(), static_cast<int32_t>(readers.size())), "ChangeReaders2");
}

}  // namespace hostkit
