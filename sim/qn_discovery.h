#pragma once
// A network controller's side of UDP discovery, without sockets: a request
// datagram, where it came from and the time in; the answer (sealed, with the
// time it is due) out. Every datagram is checked and recorded, so tests can
// see what the driver sent: its time, type, the key that opened it and why
// it went unanswered.
//
// The controller opens a request with its own key (its password under the
// factory password) and answers under that key; a request sealed with any
// other key is recorded and left unanswered, as the controller cannot read
// it. A directed request answers only when it names this controller.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/qnframe/protection.h"
#include "tarvo/platform/clock.h"

namespace tarvo::sim {

struct DiscoveryFaults {
  bool silent = false;         // requests are recorded, never answered
  platform::Millis delay = 0;  // answers are sent this much later
  bool short_answer = false;   // answers are cut below the shortest answer
  bool wrong_key = false;      // answers are sealed with a key the driver has not
  bool operator==(const DiscoveryFaults&) const = default;
};

struct DiscoveryIdentity {
  uint32_t address = 0;  // host byte order
  uint32_t mask = 0xFFFFFF00u;
  uint32_t gateway = 0;
  std::array<uint8_t, 6> mac{};
  int network = 1;
  uint16_t version = 522;
  uint8_t hw_type = 0;
  uint64_t password = kavrin::qnlink::kFactoryPass;
  uint64_t default_password = kavrin::qnlink::kFactoryPass;
};

enum class DiscoveryKey : uint8_t { kOwn, kNone };
enum class DiscoveryRefusal : uint8_t {
  kNone,         // answered (or a UDP-mode request, which is never answered)
  kUnopened,     // sealed with a key this controller does not have
  kBadLength,    // not 1 + 8k bytes, or longer than its form
  kBadPadding,   // bytes past the form are not zero
  kOtherTarget,  // a directed request naming another controller
  kUnknownType,
  kSilent,  // the silence fault
};
const char* DiscoveryRefusalName(DiscoveryRefusal refusal);

struct DiscoveryRecord {
  platform::Millis at = 0;
  uint8_t type = 0;  // 0 when unopened
  size_t size = 0;
  DiscoveryKey key = DiscoveryKey::kNone;
  uint32_t source = 0;  // host byte order
  bool shared = false;  // came through the shared discovery address
  DiscoveryRefusal refusal = DiscoveryRefusal::kNone;
};

struct DiscoveryAnswer {
  platform::Millis due = 0;
  std::vector<uint8_t> bytes;  // sealed
  uint32_t address = 0;        // host byte order
  uint16_t port = 0;
};

class DiscoveryResponder {
 public:
  explicit DiscoveryResponder(DiscoveryIdentity identity);

  // One datagram as received from `source`:`port`. Returns the answer to
  // send, if any. `shared`: it came through the shared discovery address.
  std::optional<DiscoveryAnswer> Receive(std::span<const uint8_t> datagram, uint32_t source,
                                         uint16_t port, bool shared, platform::Millis now);

  void SetFaults(const DiscoveryFaults& faults) { faults_ = faults; }
  const DiscoveryFaults& faults() const { return faults_; }
  // The password changed (the driver's UpdatePass reached it).
  void SetPassword(uint64_t password);

  const DiscoveryIdentity& identity() const { return identity_; }
  const std::vector<DiscoveryRecord>& records() const { return records_; }
  size_t answered() const { return answered_; }
  // The byte of the last UDP-mode request (type 8), and how many came.
  std::optional<uint8_t> udp_mode() const { return udp_mode_; }
  size_t udp_mode_requests() const { return udp_mode_requests_; }

 private:
  DiscoveryRefusal Check(std::span<const uint8_t> plain, size_t& form_size) const;

  DiscoveryIdentity identity_;
  kavrin::qnlink::FrameCipher cipher_;
  DiscoveryFaults faults_;
  std::vector<DiscoveryRecord> records_;
  size_t answered_ = 0;
  std::optional<uint8_t> udp_mode_;
  size_t udp_mode_requests_ = 0;
};

}  // namespace tarvo::sim
