#pragma once
// A site for the online decoder's tests: a network-controller line with
// controllers, doors, readers, inputs, outputs, output groups and
// partitions, an Ethernet sub-network it carries, and the network
// controller's own partitions; and readable forms of the decoder's host
// calls so tables of expected calls compare as text.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "driver/events/online_decoder.h"
#include "driver/model/qn_parts.h"
#include "driver_site.h"
#include "host_message.h"
#include "sim/records.h"
#include "stub_link.h"

namespace evtest {

using namespace kavrin;
using testsupport::Controller;
using testsupport::Door;
using testsupport::DriverSite;
using testsupport::Reader;
using testsupport::StubLink;
using Bytes = std::vector<uint8_t>;

// The moment every test decodes at.
inline constexpr tarvo::CivilTime TestNow() { return {2026, 12, 13, 12, 0, 0, 0}; }

inline std::string Describe(const TTarvoMessage& m) {
  char text[200];
  std::snprintf(text, sizeof text,
                "msg net=%d qm=%d type=%d dev=%d code=%d card=%llu pin=%llu "
                "%04d-%02d-%02d %02d:%02d:%02d old=%d state=%d",
                m.QMNetAddr, m.QMAddr, m.DevType, m.DevAddr, m.MessageCode,
                static_cast<unsigned long long>(m.CardNo),
                static_cast<unsigned long long>(m.PinCode), m._Year, m._Month, m._Day, m._Hour,
                m._Min, m._Sec, m.IsOldEvent ? 1 : 0, m.DevState);
  return text;
}
inline std::string Describe(const DevStateReport& r) {
  char text[120];
  std::snprintf(text, sizeof text, "state net=%d qm=%d type=%d dev=%d state=%d zone=%d", r.net,
                r.qm_addr, r.dev_type, r.dev_addr, r.state, r.zone_state);
  return text;
}
inline std::vector<std::string> Describe(const std::vector<events::HostCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    out.push_back(std::visit([](const auto& v) { return Describe(v); }, c));
  return out;
}

// One row of a table of messages and the calls they produce.
struct CallCase {
  const char* what;
  Bytes message;
  std::vector<std::string> expected;
  int16_t net = 1;
};

// Expected OnMessage in the same text form.
inline std::string Msg(int net, int qm, int type, int dev, int code, uint64_t card, uint64_t pin,
                       const tarvo::CivilTime& t, bool old, int state) {
  return Describe(testsupport::HostMessage(net, qm, code)
                      .Device(type, dev)
                      .Card(card, pin)
                      .At({t.year, t.month, t.day, t.hour, t.minute, t.second})
                      .Old(old)
                      .State(state));
}
inline std::string State(int net, int qm, int type, int dev, int state, int zone) {
  return Describe(DevStateReport{static_cast<int16_t>(net), static_cast<int16_t>(qm),
                                 static_cast<int16_t>(type), static_cast<int16_t>(dev),
                                 static_cast<int16_t>(state), static_cast<int16_t>(zone)});
}

// Network 1: a network-controller line. Controllers:
//   2  (type 0): doors 1, 2 (door), 3 (turnstile); readers 1 (entry of door
//      1), 2 (exit of door 1), 3 (entry of door 2), 4 (exit of door 2, in
//      retention mode); inputs 1, 2, 16; partitions 1, 2; outputs 1, 2, 18;
//      output group 1.
//   3  (tpKA2): inputs 1 ... 40, partitions 1 ... 3, outputs 1 ... 10.
//   4  disabled.
//   5  (tpTP1).
// Network 2: the Ethernet sub-network network 1 carries; controller 7 with
// door 1 and readers 1 (entry), 2 (exit).
// Network 3: a line without controllers.
// Network controller partitions (PartID → owner): 100 → own partition 1,
// 101 → partition group 2, 102 → controller 2 partition 2, 103 → own 3.
class EventSite {
 public:
  EventSite() {
    site.AddQnLine(1);
    site.AddQnLine(2);
    site.AddNetwork(3);
    EXPECT_EQ(site.Net(2)->put_IsQMESubNet(com::VARIANT_TRUE), com::S_OK);
    EXPECT_EQ(site.Net(2)->put_MasterQMNetAddr(1), com::S_OK);
    link = std::make_shared<StubLink>();
    site.Net(1)->AttachLink(link);
    site.Net(2)->AttachLink(link);
    site.SetControllers({Controller(1, 2), Controller(1, 3, tpKA2),
                         Controller(1, 4, tpGrande, false), Controller(1, 5, tpTP1),
                         Controller(2, 7)});
    site.SetDoors({Door(1, 2, 1), Door(1, 2, 2), Door(1, 2, 3, tpTurnstation), Door(2, 7, 1)});
    auto retention = Reader(1, 2, 4, 2, true);
    retention.CheckCardRetention = com::VARIANT_TRUE;
    site.SetReaders({Reader(1, 2, 1, 1), Reader(1, 2, 2, 1, true), Reader(1, 2, 3, 2), retention,
                     Reader(2, 7, 1, 1), Reader(2, 7, 2, 1, true)});
    {
      auto device = site.Device(1, 2);
      std::lock_guard lock(device->state_lock());
      auto& rt = device->Locked();
      for (int16_t a : {1, 2, 16}) rt.inputs.FindOrAdd(a);
      for (int16_t a : {1, 2}) rt.parts.FindOrAdd(a);
      for (int16_t a : {1, 2, 18}) rt.outs.FindOrAdd(a);
      rt.out_groups.FindOrAdd(1);
    }
    {
      auto device = site.Device(1, 3);
      std::lock_guard lock(device->state_lock());
      auto& rt = device->Locked();
      for (int16_t a = 1; a <= 40; ++a) rt.inputs.FindOrAdd(a);
      for (int16_t a = 1; a <= 3; ++a) rt.parts.FindOrAdd(a);
      for (int16_t a = 1; a <= 10; ++a) rt.outs.FindOrAdd(a);
    }
    std::vector<TQNPart> parts;
    for (const TQNPartData& r : {TQNPartData{1, 0, 1, 11, 100}, TQNPartData{1, 255, 2, 12, 101},
                                 TQNPartData{1, 2, 2, 13, 102}, TQNPartData{1, 0, 3, 14, 103}})
      parts.push_back(TQNPart::FromRecord(r));
    auto anchor = site.Net(1)->Anchor();
    std::lock_guard lock(anchor->state);
    anchor->qn_parts = TQNParts(std::move(parts));
  }
  ~EventSite() {
    site.Net(1)->DetachLink();
    site.Net(2)->DetachLink();
  }

  events::DecodeOutcome Decode(const Bytes& message, int16_t net = 1) {
    return events::DecodeOnlineMessage(*site.Net(net), message, env);
  }
  std::vector<std::string> Calls(const Bytes& message, int16_t net = 1) {
    return Describe(Decode(message, net).calls);
  }

  // Runs `f` on controller `qm`'s runtime under the state lock.
  template <class F>
  auto WithDevice(int16_t qm, F&& f, int16_t net = 1) {
    auto device = site.Device(net, qm);
    std::lock_guard lock(device->state_lock());
    return f(*device);
  }

  DriverSite site;
  std::shared_ptr<StubLink> link;
  events::DecodeEnvironment env{TestNow(), 3, nullptr, nullptr, false};
};

}  // namespace evtest
