// The emulated network controller's devices and events: its controllers,
// its clock and status, events injected, scheduled or drawn at random.

#include "sim/qn.h"

#include <algorithm>
#include <string>
#include <vector>

#include "driver/qnframe/status.h"

namespace tarvo::sim {

// Returns null for an address that has no controller; the const overload does the same lookup.
EmulatedController* EmulatedQn::controller(int address) {
  const auto it = controllers_.find(address);
  return it == controllers_.end() ? nullptr : &it->second;
}

const EmulatedController* EmulatedQn::controller(int address) const {
  const auto it = controllers_.find(address);
  return it == controllers_.end() ? nullptr : &it->second;
}

// Civil time in whole seconds: civil_at_zero, plus elapsed seconds rounded down, plus
// clock_offset_. For example, now 2500 with an offset of 10 gives civil_at_zero + 12.
int64_t EmulatedQn::ClockSeconds(Millis now) const {
  return options_.civil_at_zero + now / 1000 + clock_offset_;
}

// Sets bit address - 1 for each online controller, then keeps only bits inside DeviceMask() and
// kAllControllers. A controller that is online but outside the device mask therefore does not
// show.
uint64_t EmulatedQn::OnlineMask() const {
  uint64_t mask = 0;
  for (const auto& [address, c] : controllers_)
    if (c.online()) mask |= uint64_t{1} << (address - 1);
  return mask & DeviceMask() & qnlink::kAllControllers;
}

// Fixed layout: the speed code at byte 0 and the multimaster flag at byte 1. The configured device
// mask and the online mask follow as little-endian 64-bit values at bytes 2 and 10. Two single
// bytes sit at 18 and 19, and two 16-bit timeouts at 20 and 22.
qnlink::StatusBlock EmulatedQn::StatusBlockNow() const {
  qnlink::StatusBlock s;
  s.bytes[0] = qnlink::LineSpeedCode(line_.baud_rate);
  s.bytes[1] = line_.multimaster ? 1 : 0;
  qnlink::WriteLe64(s.bytes, 2, line_.device_mask);
  qnlink::WriteLe64(s.bytes, 10, OnlineMask());
  s.bytes[18] = line_.max_err_count;
  s.bytes[19] = line_.delay_before_sending;
  qnlink::WriteLe16(s.bytes, 20, line_.timeout_interval);
  qnlink::WriteLe16(s.bytes, 22, line_.timeout_total);
  return s;
}

// Counts both the messages already moved into queue_ and those still in controller outboxes,
// including outboxes that collection skips.
size_t EmulatedQn::queued_messages() const {
  size_t n = queue_.size();
  for (const auto& [address, c] : controllers_) n += c.outbox().size();
  return n;
}

// The state stored by the last partition event for this id; empty if none arrived.
std::optional<uint8_t> EmulatedQn::qn_partition(uint32_t part_id) const {
  const auto it = qn_partitions_.find(part_id);
  if (it == qn_partitions_.end()) return std::nullopt;
  return it->second;
}

// The id of the batch held for answers, if there is one.
std::optional<uint8_t> EmulatedQn::batch_id() const {
  if (!batch_) return std::nullopt;
  return batch_->id;
}

void EmulatedQn::Schedule(Millis at, int address, Event event) {
  scheduled_.emplace(at, std::pair{address, std::move(event)});
}

// Refuses a raw message longer than batch_limit, since no batch could hold it. Address 0, or any
// kind IsQnEvent accepts, goes to ApplyQnEvent; everything else goes to the addressed controller.
// The result is error text, and ApplyQnEvent returns an empty string when it queues the event.
std::string EmulatedQn::Inject(int address, const Event& e, Millis now) {
  if (e.kind == EventKind::kRaw && e.raw.size() > options_.batch_limit)
    return "raw message of " + std::to_string(e.raw.size()) + " bytes exceeds a batch";
  if (address == 0 || IsQnEvent(e.kind)) return ApplyQnEvent(e, now);
  EmulatedController* c = controller(address);
  if (!c) return "no controller " + std::to_string(address);
  return c->Apply(e, now, ClockSeconds(now));
}

// Stamps the event with the current civil time and puts it straight into queue_, without passing
// through any controller outbox. Plain events become short records, and partition and access
// events become long ones, which FormBatch never mixes in one batch.
std::string EmulatedQn::ApplyQnEvent(const Event& e, Millis now) {
  const CivilTime t = CivilFromSeconds(ClockSeconds(now));
  switch (e.kind) {
    case EventKind::kQnEvent: {
      // Codes 14 and 15 also set and clear case_open_, and are then queued like any other code.
      if (e.code == 14) case_open_ = true;
      if (e.code == 15) case_open_ = false;
      const auto r = EncodeQnEvent(static_cast<uint8_t>(e.code), t);
      queue_.push_back({QueuedMessage::Area::kQnShort, Bytes(r.begin(), r.end())});
      return {};
    }
    case EventKind::kQnPartition: {
      // A negative state is stored and sent as 0.
      const auto state = static_cast<uint8_t>(std::max(e.state, 0));
      qn_partitions_[e.part_id] = state;
      const auto r =
          EncodeQnPartitionRecord(static_cast<uint8_t>(e.code), t, e.part_id, e.qn_card, state);
      queue_.push_back({QueuedMessage::Area::kQnLong, Bytes(r.begin(), r.end())});
      return {};
    }
    case EventKind::kQnAccess: {
      const auto r = EncodeQnAccessRecord(e.event_class, t, static_cast<uint8_t>(e.controller),
                                          e.device, e.qn_card);
      queue_.push_back({QueuedMessage::Area::kQnLong, Bytes(r.begin(), r.end())});
      return {};
    }
    default:
      return "not an event of the network controller";
  }
}

// Picks one online controller inside the device mask that has doors, readers or inputs, and
// applies a random event to it with a random card. Does nothing when no controller qualifies.
void EmulatedQn::RandomEvent(Millis now) {
  std::vector<EmulatedController*> candidates;
  for (auto& [address, c] : controllers_)
    if (c.online() && (DeviceMask() >> (address - 1) & 1) &&
        (!c.doors().empty() || c.config().readers > 0 || c.config().inputs > 0))
      candidates.push_back(&c);
  if (candidates.empty()) return;
  // pick(n) yields 0 to n - 1 and needs n > 0; every call below is guarded so that its count is
  // positive.
  auto pick = [&](int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); };
  EmulatedController& c =
      *candidates[static_cast<size_t>(pick(static_cast<int>(candidates.size())))];
  // Without a card list, the card is drawn from 1 to 0xFFFFFE.
  uint32_t card =
      options_.cards.empty()
          ? static_cast<uint32_t>(random_() % 0xFFFFFE + 1)
          : options_.cards[static_cast<size_t>(pick(static_cast<int>(options_.cards.size())))];
  const int doors = static_cast<int>(c.doors().size());
  const int readers = c.config().readers;
  const int inputs = c.config().inputs;
  Event e;
  e.card = card;
  // Mostly passages and access decisions; now and then a door or input alarm
  // that clears again a little later.
  const int roll = pick(100);
  if (readers > 0 && roll < 35) {
    e.kind = EventKind::kGranted;
    e.device = pick(readers) + 1;
  } else if (doors > 0 && roll < 65) {
    e.kind = EventKind::kPassage;
    e.device = pick(doors) + 1;
    e.exit = pick(2) == 1;
  } else if (readers > 0 && roll < 85) {
    e.kind = EventKind::kDenied;
    e.device = pick(readers) + 1;
  } else if (doors > 0 && roll < 93) {
    e.kind = EventKind::kForced;
    e.device = pick(doors) + 1;
    Event closed;
    closed.kind = EventKind::kClosed;
    closed.device = e.device;
    // Closes the forced door again 2000 ms later, through the scheduled events.
    Schedule(now + 2000, c.address(), closed);
  } else if (inputs > 0) {
    e.kind = EventKind::kInput;
    e.device = pick(inputs) + 1;
    e.code = 1;  // break
    Event normal;
    normal.kind = EventKind::kInput;
    normal.device = e.device;
    // Schedules a code-3 event on the same input 3000 ms after the break.
    normal.code = 3;
    Schedule(now + 3000, c.address(), normal);
  } else {
    return;
  }
  c.Apply(e, now, ClockSeconds(now));
}

}  // namespace tarvo::sim
