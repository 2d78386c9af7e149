#pragma once
// Online event decoding: one message received from a network (a controller
// record, a state answer, a network controller's own record or a connection
// change) becomes changes of the model's device states and the host calls
// that report them.
//
// Decoding applies the changes under the network's state lock and returns the
// calls; it never calls the host and takes no other driver lock. The caller
// delivers the calls in order once nothing is locked.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "driver/base/host_reports.h"
#include "driver/base/local_time.h"
#include "driver/config/cards.h"
#include "driver/model/qm_net.h"
#include "driver/model/site_states.h"

namespace kavrin::events {

// What decoding needs besides the message and the network.
struct DecodeEnvironment {
  tarvo::CivilTime now;        // local wall-clock time (OnMessage carries local times)
  int16_t card_size_code = 3;  // the driver's card-size code (2, 3 or 6)
  std::shared_ptr<const config::TCards> cards;         // may be null
  std::shared_ptr<const config::TOPSUsers> ops_users;  // may be null
  bool host_has_events4 = false;                       // the host's sink answers ITarvoEvents4
};

// A controller's connection changed (what ChangeQMOnlineEvent settles).
struct OnlineNote {
  int16_t net = 0;
  int16_t qm_addr = 0;
  bool online = false;
  bool operator==(const OnlineNote&) const = default;
};

// One host call: OnMessage, or OnNewDevState2 (OnNewDevState without it).
using HostCall = std::variant<TTarvoMessage, DevStateReport>;

// A counters answer: what OnShowCounters carries (cards without the
// temporary ones), and whether the controller lost its configuration.
struct CountersReport {
  int16_t net = 0;
  int16_t qm_addr = 0;
  TConfigCounters counters{};
  bool lost_configuration = false;
};

struct DecodeOutcome {
  std::vector<HostCall> calls;  // in the order the host hears them
  std::vector<OnlineNote> online_changes;
  // Controllers that came online before their first device-state answer:
  // they are sent the device-state and counters queries.
  std::vector<int16_t> query_states;
  // Controllers whose configuration counters were reset by their own event.
  std::vector<int16_t> counters_reset;
  // Counters answers, for OnShowCounters and the lost-configuration marks.
  std::vector<CountersReport> counters;
  // Lines for the network's log and texts of diagnostic events
  // ("GetCardNoFromMessage: ..." and the like).
  std::vector<std::string> net_log;
  std::vector<std::string> errors;
};

// Decodes `message` as received on `net`. Messages of unknown or disabled
// controllers, of another address and malformed ones produce nothing (a
// malformed one may produce an error text). Never reads outside `message`.
DecodeOutcome DecodeOnlineMessage(TQMNet& net, std::span<const uint8_t> message,
                                  const DecodeEnvironment& env);

// The 11-byte connection message the network list feeds the decoder for a
// controller whose bit changed in a network controller's online mask:
// 0xAA (online) or 0x55, 0x00, address, 0x10, 0x7F and six zero bytes.
std::vector<uint8_t> ConnectionMessage(int16_t qm_addr, bool online);

}  // namespace kavrin::events
