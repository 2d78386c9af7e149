/*
 * Runs one online message through a Decoder that classifies it and hands it to one handler per
 * message kind, collecting host calls and notes in a DecodeOutcome instead of calling the host.
 * The Decoder holds the network, environment and outcome by reference and copies the network's
 * properties, address, link state and card tables at construction. The helpers here serve the
 * handlers: they resolve a reader to its door and side, turn a reader class row into a code, and
 * set or clear a reader's waiting card.
 */
#include "driver/events/online_decoder.h"

#include "driver/command/command_builders.h"
#include "driver/events/online_decoder_impl.h"
#include "driver/model/network_topology.h"

namespace kavrin::events {
namespace decoding {
namespace {

constexpr int kMaxControllerAddr = 63;

}  // namespace

std::optional<Target> FindEnabled(TQMNet& net, int addr) {
  // Addresses outside 1 ... 63, and absent or disabled controllers, give none.
  if (addr < 1 || addr > kMaxControllerAddr) return std::nullopt;
  const auto device = FindController(*net.Anchor(), static_cast<int16_t>(addr));
  if (!device || !device->enabled()) return std::nullopt;
  // The target records whether the link reports the controller online; an offline controller is
  // still returned.
  const bool reachable = device->LinkReportsOnline();
  return Target{device, reachable};
}

bool IsPanelType(int16_t qm_type) {
  return qm_type == tpTP1 || qm_type == tpTQV || qm_type == tpTP2;
}

std::array<TDoor*, 4> DoorSlots(TQMDevice& device) {
  std::array<TDoor*, 4> slots{};
  // Passage channels are assigned from the door types in list order, and a door whose channel
  // falls outside 1 ... 4 gets no slot.
  const auto& doors = device.doors().LockedItems();
  std::vector<int> types;
  types.reserve(doors.size());
  for (const auto& d : doors) types.push_back(d->type());
  const std::vector<int> channels = command::AssignPassageChannels(types);
  for (size_t i = 0; i < doors.size(); ++i) {
    const int c = channels[i];
    if (c < 1 || c > 4) continue;
    slots[static_cast<size_t>(c - 1)] = doors[i].get();
    // A tpTurnstation door also fills the next slot, so one on channel 2 holds slots 2 and 3,
    // while one on channel 4 holds only slot 4.
    if (doors[i]->type() == tpTurnstation && c < 4) slots[static_cast<size_t>(c)] = doors[i].get();
  }
  return slots;
}

// ---------------------------------------------------------------- the decoder

Decoder::Decoder(TQMNet& net, const DecodeEnvironment& env, DecodeOutcome& out)
    : net_(net), env_(env), out_(out), props_(net.Properties()), net_addr_(net.addr()) {
  // These are read once, so the whole message is decoded against the same network values.
  link_online_ = net.LinkOnline();
  ethernet_subnet_ = IsEthernetSubNet(net.Traits());
  tables_ = {env.card_size_code, props_.CardSize, env.cards.get(), env.ops_users.get()};
}

void Decoder::Run(Bytes m) {
  // Unknown messages are ignored; each other kind goes to exactly one handler.
  switch (ClassifyMessage(m)) {
    case MessageKind::QnEvent:
      return QnEvent(m);
    case MessageKind::QnRecord:
      return QnRecordMessage(m);
    case MessageKind::PartitionStates:
      return PartitionStates(m);
    case MessageKind::StateAnswer:
      return StateAnswer(m);
    case MessageKind::Extended:
      return Extended(m);
    case MessageKind::Classic:
      return Classic(m);
    case MessageKind::Connection:
      return Connection(m);
    case MessageKind::Unknown:
      return;
  }
}

// ---------------------------------------------------------------- helpers

Decoder::ReaderDoor Decoder::DoorOfReader(TQMDevice& d, int reader_addr) {
  ReaderDoor rd;
  rd.reader = d.readers().LockedByAddr(static_cast<int16_t>(reader_addr));
  // With no such reader, door and exit stay unset, so callers fall back to the entry codes.
  if (!rd.reader) return rd;
  rd.door = d.doors().LockedByAddr(rd.reader->parent_door());
  // The reader counts as the exit side only when it is the door's configured exit reader.
  rd.exit = rd.door && rd.door->Locked().exit_reader == rd.reader->addr();
  return rd;
}

void Decoder::ClearWaiting(TReader* reader) {
  if (!reader) return;
  reader->Locked().waiting = false;
  reader->Locked().waiting_card = 0;
}

void Decoder::ApplyDoor(TQMDevice& d, TDoor& door, int32_t code, uint64_t card, com::DATE time,
                        bool old, std::optional<uint8_t> state_byte) {
  // Waiting cards on both of the door's readers are cleared before the state change and the
  // history record.
  if (ClearsWaitingCards(code)) {
    auto& links = door.Locked();
    ClearWaiting(d.readers().LockedByAddr(links.entry_reader));
    ClearWaiting(d.readers().LockedByAddr(links.exit_reader));
  }
  states::ApplyDoorEvent(door.Locked().state, door.type(), code, state_byte, std::nullopt,
                         props_.AckMode);
  door.Locked().histories.Record(code, card, time, old);
}

Decoder::ReaderOutcome Decoder::ReaderEvent(const ReaderClassRow& row, const ReaderDoor& rd,
                                            uint64_t card, uint32_t code24) {
  // The default code follows the reader's side; pin stays 0 unless the class carries a PIN.
  ReaderOutcome o{rd.exit ? row.exit : row.entry, card, 0};
  const auto alternative = [&] { o.code = rd.exit ? row.alt_exit : row.alt_entry; };
  switch (row.effect) {
    case ReaderClassEffect::CardKnownOrNot:
      // An unknown card swaps in the alternative pair; an exit reader then reports row.alt_exit.
      if (!CardKnown(card, tables_)) alternative();
      break;
    case ReaderClassEffect::PinCode:
      // For a PIN class the 24-bit code is the PIN, so the card is reported as 0.
      o.pin = PinFromCode(code24, props_.CardSize);
      o.card = 0;
      break;
    case ReaderClassEffect::Retention:
      // The retention pair applies only to a reader in retention mode that is not already
      // retaining.
      if (rd.reader && rd.reader->retention_mode() && !rd.reader->Locked().retention) alternative();
      break;
    default:
      break;
  }
  return o;
}

void Decoder::ReaderAfterEvent(const ReaderClassRow& row, const ReaderDoor& rd, uint64_t card) {
  if (!rd.reader) return;
  if (row.effect == ReaderClassEffect::RememberWaiting) {
    rd.reader->Locked().waiting = true;
    rd.reader->Locked().waiting_card = card;
  } else if (row.effect == ReaderClassEffect::ClearWaiting) {
    ClearWaiting(rd.reader);
  }
}

}  // namespace decoding

DecodeOutcome DecodeOnlineMessage(TQMNet& net, std::span<const uint8_t> message,
                                  const DecodeEnvironment& env) {
  DecodeOutcome out;
  // The decoder lives only for this call; all it found is left in out.
  decoding::Decoder(net, env, out).Run(message);
  return out;
}

std::vector<uint8_t> ConnectionMessage(int16_t qm_addr, bool online) {
  // Byte 0 selects online or offline for ReadConnectionChange, and byte 2 is the address
  // ControllerAddressOf reads.
  return {static_cast<uint8_t>(online ? 0xAA : 0x55),
          0x00,
          static_cast<uint8_t>(qm_addr),
          0x10,
          0x7F,
          0,
          0,
          0,
          0,
          0,
          0};
}

}  // namespace kavrin::events
