// Online event decoding through the receive path: answer message areas are
// cut as the network-controller link cuts them, and each message goes to its
// network's received-frame handler (identification answers, then the frame
// decoder), which decodes it on a small site: a network-controller line with
// controllers of several kinds, doors, readers, inputs, outputs, partitions
// and the network controller's own partitions, and the Ethernet sub-network
// it carries. The site is built afresh for every input, so each run stands
// on its own.
//
// The first bytes pick the network, the card sizes, the card tables and
// whether the rest is one message or the two message areas of an answer.
// Properties: nothing read outside a message; every host call names a
// device address the host can take (never below zero).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include "driver/base/diagnostics.h"
#include "driver/base/host_array.h"
#include "driver/config/cards.h"
#include "driver/events/online_decoder.h"
#include "driver/model/device_options.h"
#include "driver/model/network_topology.h"
#include "driver/model/qm_device.h"
#include "driver/model/qm_net.h"
#include "driver/model/qm_nets.h"
#include "driver/model/qn_parts.h"
#include "driver/qnframe/frame.h"
#include "driver/qnframe/messages.h"
#include "fuzz_check.h"
#include "stub_link.h"

namespace {

using namespace kavrin;
using Bytes = std::vector<uint8_t>;

TQMDeviceOpt3 Controller(int16_t net, int16_t addr, int16_t type = 0, bool enabled = true) {
  TQMDeviceOpt3 r{};
  r.QMNetAddr = net;
  r.Addr = addr;
  r.QMType = type;
  r.KeyType = 1;
  r.Enabled = com::ToVariantBool(enabled);
  return r;
}
TDoorOpt2 Door(int16_t net, int16_t qm, int16_t addr, int16_t type = tpDoor) {
  TDoorOpt2 r{};
  r.QMNetAddr = net;
  r.QMAddr = qm;
  r.Addr = addr;
  r.DoorType = type;
  return r;
}
TReaderOpt2 Reader(int16_t net, int16_t qm, int16_t addr, int16_t parent, bool exit,
                   bool retention = false) {
  TReaderOpt2 r{};
  r.QMNetAddr = net;
  r.QMAddr = qm;
  r.Addr = addr;
  r.ParentDoor = parent;
  r.ReaderRole = com::ToVariantBool(exit);
  r.CardLimit = 1;
  r.CheckCardRetention = com::ToVariantBool(retention);
  return r;
}

template <class Record>
HostArray<Record> Records(const std::vector<Record>& records) {
  return HostArray<Record>(records.data(), static_cast<int32_t>(records.size()), "records");
}

// Network 1: a network-controller line with controllers 2 (doors 1, 2 and a
// turnstile 3; readers 1 … 4; inputs, outputs, an output group, partitions),
// 3 (tpKA2: 40 inputs, 3 partitions, 10 outputs), 4 (disabled) and 5
// (tpTP1); its own partitions 100 … 103. Network 2: the Ethernet
// sub-network of network 1, controller 7 with one door and two readers.
struct Site {
  explicit Site(FuzzedDataProvider& in) : networks(std::make_shared<NetworkList>()) {
    auto line = networks->AddWithNumber(1);
    auto sub = networks->AddWithNumber(2);
    line->put_IsQMNet(com::VARIANT_TRUE);
    sub->put_IsQMNet(com::VARIANT_TRUE);
    sub->put_IsQMESubNet(com::VARIANT_TRUE);
    sub->put_MasterQMNetAddr(1);
    line->put_CardSize(in.ConsumeBool() ? 6 : 3);
    line->put_AckMode(com::ToVariantBool(in.ConsumeBool()));
    networks->RecomputeMasters();
    link->online = in.ConsumeBool();
    link->devices_online = in.ConsumeBool();
    line->AttachLink(link);
    sub->AttachLink(link);
    ReplaceControllers(*networks,
                       Records<TQMDeviceOpt3>({Controller(1, 2), Controller(1, 3, tpKA2),
                                               Controller(1, 4, 0, false), Controller(1, 5, tpTP1),
                                               Controller(2, 7)}),
                       "controllers");
    ReplaceDoors(*networks,
                 Records<TDoorOpt2>(
                     {Door(1, 2, 1), Door(1, 2, 2), Door(1, 2, 3, tpTurnstation), Door(2, 7, 1)}),
                 "doors");
    ReplaceReaders(*networks,
                   Records<TReaderOpt2>({Reader(1, 2, 1, 1, false), Reader(1, 2, 2, 1, true),
                                         Reader(1, 2, 3, 2, false), Reader(1, 2, 4, 2, true, true),
                                         Reader(2, 7, 1, 1, false), Reader(2, 7, 2, 1, true)}),
                   "readers");
    Fill(*line, 2, {1, 2, 16}, {1, 2}, {1, 2, 18}, 1);
    Fill(*line, 3, Range(40), Range(3), Range(10), 0);
    std::vector<TQNPart> parts;
    for (const TQNPartData& r : {TQNPartData{1, 0, 1, 11, 100}, TQNPartData{1, 255, 2, 12, 101},
                                 TQNPartData{1, 2, 2, 13, 102}, TQNPartData{1, 0, 3, 14, 103}})
      parts.push_back(TQNPart::FromRecord(r));
    {
      auto anchor = line->Anchor();
      std::lock_guard lock(anchor->state);
      anchor->qn_parts = TQNParts(std::move(parts));
    }
    nets = {line, sub};
  }
  ~Site() {
    for (auto& net : nets) net->DetachLink();
    networks->RemoveAll();
  }

  static std::vector<int16_t> Range(int16_t n) {
    std::vector<int16_t> v;
    for (int16_t a = 1; a <= n; ++a) v.push_back(a);
    return v;
  }
  static void Fill(TQMNet& net, int16_t qm, const std::vector<int16_t>& inputs,
                   const std::vector<int16_t>& parts, const std::vector<int16_t>& outs,
                   int16_t groups) {
    com::ComPtr<TQMDevice> device;
    {
      auto anchor = net.Anchor();
      std::lock_guard lock(anchor->state);
      const auto set = LockedControllers(*anchor);
      device = com::ComPtr<TQMDevice>(set ? set->ByAddr(qm) : nullptr);
    }
    FUZZ_CHECK(device);
    std::lock_guard lock(device->state_lock());
    auto& rt = device->Locked();
    for (int16_t a : inputs) rt.inputs.FindOrAdd(a);
    for (int16_t a : parts) rt.parts.FindOrAdd(a);
    for (int16_t a : outs) rt.outs.FindOrAdd(a);
    for (int16_t a = 1; a <= groups; ++a) rt.out_groups.FindOrAdd(a);
  }

  std::shared_ptr<NetworkList> networks;
  std::shared_ptr<testsupport::StubLink> link = std::make_shared<testsupport::StubLink>();
  std::vector<com::ComPtr<TQMNet>> nets;
};

template <class List>
std::shared_ptr<const List> Table(FuzzedDataProvider& in, config::CardSize size) {
  if (!in.ConsumeBool()) return nullptr;
  auto list = std::make_shared<List>(size);
  for (int i = in.ConsumeIntegralInRange<int>(0, 4); i > 0; --i) {
    typename List::Record r{};
    r.CardNo = in.ConsumeIntegral<uint64_t>();
    list->_Add(r);
  }
  return list;
}

void CheckCall(const events::HostCall& call) {
  if (const auto* m = std::get_if<TTarvoMessage>(&call)) {
    FUZZ_CHECK(m->DevAddr >= 0 && m->QMAddr >= 0);
  } else {
    const auto& r = std::get<DevStateReport>(call);
    FUZZ_CHECK(r.dev_addr >= 0 && r.qm_addr >= 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    SetEventSink([](std::string_view, std::string_view, EventType) {});
    return true;
  }();
  (void)quiet;

  FuzzedDataProvider in(data, size);
  Site site(in);
  events::DecodeEnvironment env;
  env.now = tarvo::CivilTime{2026, 12, 13, 12, 0, 0, 0};
  static constexpr int16_t kCardSizeCodes[] = {2, 3, 6};
  env.card_size_code = kCardSizeCodes[in.ConsumeIntegralInRange<size_t>(0, 2)];
  const auto size_of_tables = static_cast<config::CardSize>(env.card_size_code);
  env.cards = Table<config::TCards>(in, size_of_tables);
  env.ops_users = Table<config::TOPSUsers>(in, size_of_tables);
  env.host_has_events4 = in.ConsumeBool();
  site.networks->SetFrameDecoder([&](TQMNet& net, std::span<const uint8_t> message) {
    const events::DecodeOutcome out = events::DecodeOnlineMessage(net, message, env);
    for (const auto& call : out.calls) CheckCall(call);
  });
  TQMNet& net = *site.nets[in.ConsumeIntegralInRange<size_t>(0, 1)];
  const auto received = net.Handlers().received_frame;

  if (in.ConsumeBool()) {
    const Bytes message = in.ConsumeRemainingBytes<uint8_t>();
    received(message);
    return 0;
  }
  // An answer's two message areas, as the link cuts them.
  qnlink::ParsedAnswer answer;
  answer.header.qn_msg_count = in.ConsumeIntegralInRange<uint16_t>(0, 3);
  const Bytes messages = in.ConsumeBytes<uint8_t>(in.ConsumeIntegral<uint16_t>());
  const Bytes qn_messages = in.ConsumeRemainingBytes<uint8_t>();
  answer.header.msgs_size = static_cast<uint16_t>(messages.size());
  answer.header.qn_msgs_size = static_cast<uint16_t>(qn_messages.size());
  answer.messages = messages;
  answer.qn_messages = qn_messages;
  const qnlink::AnswerMessages cut = qnlink::ExtractMessages(answer);
  for (const Bytes& m : cut.controller_messages) received(m);
  for (const Bytes& m : cut.qn_messages) received(m);
  return 0;
}
