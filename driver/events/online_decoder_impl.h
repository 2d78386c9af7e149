#pragma once
// The decoder behind DecodeOnlineMessage, shared by the files that decode
// each kind of message: online_decoder.cpp (the entry and the helpers every
// kind uses), online_decoder_records.cpp (classic and extended records and
// the object events they share), online_decoder_qn.cpp (the network
// controller's own records) and online_decoder_states.cpp (state answers
// and connection changes).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "driver/events/card_numbers.h"
#include "driver/events/event_codes.h"
#include "driver/events/event_time.h"
#include "driver/events/message_fields.h"
#include "driver/events/online_decoder.h"
#include "driver/model/device_states.h"
#include "driver/model/qm_device.h"

namespace kavrin::events::decoding {

// A controller the message names, with what its icon needs of the link
// (asked before the state lock is taken).
struct Target {
  com::ComPtr<TQMDevice> device;
  bool reachable = false;
};

// The enabled controller of that address, with what its icon needs of the link.
std::optional<Target> FindEnabled(TQMNet& net, int addr);
bool IsPanelType(int16_t qm_type);
// The doors in the controller's four passage channels (slots 0 ... 3); a
// turnstile fills two. With the state lock held.
std::array<TDoor*, 4> DoorSlots(TQMDevice& device);

// One decoding of one message on one network.
class Decoder {
 public:
  Decoder(TQMNet& net, const DecodeEnvironment& env, DecodeOutcome& out);

  // Decodes one message.
  void Run(Bytes m);

 private:
  // ------------------------------ helpers (online_decoder.cpp)

  void Malformed(Bytes m, const char* form) {
    out_.errors.push_back("DecodeOnlineMessage: " + std::to_string(m.size()) +
                          "-byte message too short for a " + form);
  }

  void Call(int16_t net, int qm, int16_t type, int dev, int32_t code, uint64_t card, uint64_t pin,
            const tarvo::CivilTime& t, bool old, int32_t state) {
    out_.calls.emplace_back(TTarvoMessage{
        net, static_cast<int16_t>(qm), type, static_cast<int16_t>(dev), code, card, pin,
        static_cast<int16_t>(t.year), static_cast<int16_t>(t.month), static_cast<int16_t>(t.day),
        static_cast<int16_t>(t.hour), static_cast<int16_t>(t.minute),
        static_cast<int16_t>(t.second), old, static_cast<int16_t>(state)});
  }
  void Call(int qm, int16_t type, int dev, int32_t code, uint64_t card, uint64_t pin,
            const tarvo::CivilTime& t, bool old, int32_t state) {
    Call(net_addr_, qm, type, dev, code, card, pin, t, old, state);
  }

  void Report(int16_t net, int qm, int16_t type, int dev, int32_t state, int32_t zone) {
    out_.calls.emplace_back(DevStateReport{net, static_cast<int16_t>(qm), type,
                                           static_cast<int16_t>(dev), static_cast<int16_t>(state),
                                           static_cast<int16_t>(zone)});
  }
  void Report(int qm, int16_t type, int dev, int32_t state, int32_t zone) {
    Report(net_addr_, qm, type, dev, state, zone);
  }

  // The state report that follows an event whose subject's icon moved.
  void ReportIfMoved(const IconWatch& watch) {
    if (const auto report = watch.Changed(net_addr_)) out_.calls.emplace_back(*report);
  }
  void ReportIfMoved(const std::optional<IconWatch>& watch) {
    if (watch) ReportIfMoved(*watch);
  }

  CardResult Noted(CardResult r) {
    if (!r.error.empty()) out_.errors.push_back(r.error);
    return r;
  }

  // What the target's icon needs of the link.
  LinkFacts Link(const Target& t) const { return {link_online_, ethernet_subnet_, t.reachable}; }
  // With the state lock held.
  int32_t ControllerIcon(const Target& t) const { return ControllerIconLocked(*t.device, Link(t)); }
  static int32_t ZoneIcon(TQMDevice& d, int zone_state) {
    return states::ZoneIcon(zone_state, d.Locked().state.offline);
  }
  static int32_t OutputIcon(TQMDevice& d, int on) {
    return states::OutputIcon(on, d.Locked().state.offline);
  }

  // The door a reader belongs to and whether it is the door's exit reader.
  struct ReaderDoor {
    TReader* reader = nullptr;
    TDoor* door = nullptr;
    bool exit = false;
  };
  static ReaderDoor DoorOfReader(TQMDevice& d, int reader_addr);
  static void ClearWaiting(TReader* reader);

  // What every door event does to the door: the readers' waiting cards,
  // its state and its passage bookkeeping.
  void ApplyDoor(TQMDevice& d, TDoor& door, int32_t code, uint64_t card, com::DATE time, bool old,
                 std::optional<uint8_t> state_byte);

  // A reader class event (classic card classes, extended reader events):
  // the code by the reader's role and the class's own effect.
  struct ReaderOutcome {
    int32_t code = 0;
    uint64_t card = 0, pin = 0;
  };
  ReaderOutcome ReaderEvent(const ReaderClassRow& row, const ReaderDoor& rd, uint64_t card,
                            uint32_t code24);
  static void ReaderAfterEvent(const ReaderClassRow& row, const ReaderDoor& rd, uint64_t card);

  // ------------------------------ network controller records (online_decoder_qn.cpp)

  bool HasControllers();
  void QnEvent(Bytes m);
  void QnRecordMessage(Bytes m);
  tarvo::CivilTime TimeOf(const tarvo::CivilTime& fields) const;
  void QnPartition(const QnPartitionRecord& r);
  void QnAccess(const QnAccessRecord& r);
  void PartitionStates(Bytes m);

  // ------------------------------ state answers, connections (online_decoder_states.cpp)

  void Connection(Bytes m);
  void StateAnswer(Bytes m);
  void AllStates(TQMDevice& d, const AllStatesAnswer& a);
  void DeviceStates(const Target& target, const DeviceStatesAnswer& a);
  void ObjectStates(TQMDevice& d, const ObjectStatesAnswer& a);

  // ------------------------------ classic, extended records (online_decoder_records.cpp)

  // Inputs, partitions, outputs and output groups, shared by the classic and
  // the extended form. Returns false when the code has no message.
  bool InputEvent(TQMDevice& d, int number, int raw_code, std::optional<uint8_t> state_byte,
                  const tarvo::CivilTime& t, bool old);
  void PartitionEvent(TQMDevice& d, int number, int raw_code, std::optional<uint8_t> state_byte,
                      const tarvo::CivilTime& t, bool old);
  template <class Item>
  void OutputEvent(TQMDevice& d, SubdeviceList<Item>& list, int16_t type, int number, int raw_code,
                   const tarvo::CivilTime& t, bool old);
  void ControllerEvent(const Target& target, int raw_code, std::optional<uint8_t> state_byte,
                       const tarvo::CivilTime& t, bool old);
  void DoorCodeEvent(TQMDevice& d, TDoor* door, std::optional<int32_t> code, uint64_t card,
                     uint64_t pin, const tarvo::CivilTime& t, bool old,
                     std::optional<uint8_t> state_byte);
  void Classic(Bytes m);
  // Class 0xF8; returns the card the event carries (a PIN entry's card).
  uint64_t ObjectEvent(const Target& target, const ClassicRecord& r, const tarvo::CivilTime& t,
                       com::DATE time);
  // Card and reader classes; returns the decoded card.
  uint64_t CardClassEvent(TQMDevice& d, const ClassicRecord& r, const tarvo::CivilTime& t,
                          com::DATE time);
  void Extended(Bytes m);
  // The partition an input event names takes its new state.
  void ExtendedInputPartition(TQMDevice& d, const ExtendedRecord& r);

  TQMNet& net_;
  const DecodeEnvironment& env_;
  DecodeOutcome& out_;
  const NetworkProperties props_;
  const int16_t net_addr_;
  bool link_online_ = false;
  bool ethernet_subnet_ = false;
  CardTables tables_;
};

}  // namespace kavrin::events::decoding
