#pragma once
// The status block every answer carries: which controllers the network
// controller sees, and the line settings it runs with.
//
// StatusTracker keeps the last block of one link and turns a changed block
// into online-set reports for the online-controller handler:
//   - awaiting the first status (after open): (new, 0) then (new, all 63)
//   - otherwise: (new, previous online set)
// After a connection loss ResetOnLoss forgets the stored block, so the first
// block after the reconnect is reported even when it did not change; the loss
// itself is reported as (0, previous).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/request_data.h"

namespace kavrin::qnlink {

// Bits 0 … 62: controller addresses 1 … 63.
inline constexpr std::uint64_t kAllControllers = 0x7FFF'FFFF'FFFF'FFFFull;

struct OnlineReport {
  std::uint64_t new_mask = 0;
  std::uint64_t previous_mask = 0;
  bool operator==(const OnlineReport&) const = default;
};

class StatusTracker {
 public:
  // A link that opens awaits its first status.
  void AwaitFirstStatus() { awaiting_first_status_ = true; }

  // Takes an answer's block. Returns the reports to make, in order: none when
  // the block equals the stored one.
  std::vector<OnlineReport> Accept(const StatusBlock& block);

  // The connection was lost. Returns the loss report (0, previous), where
  // previous is `configured_device_mask` while the first status was still
  // awaited and the online set otherwise; then forgets the block and the
  // online set, and stops awaiting. The caller makes the report when the link
  // was online or still awaiting its first status.
  OnlineReport ResetOnLoss(std::uint64_t configured_device_mask);

  bool awaiting_first_status() const { return awaiting_first_status_; }
  const std::optional<StatusBlock>& stored() const { return stored_; }
  std::uint64_t online_mask() const { return online_mask_; }

 private:
  std::optional<StatusBlock> stored_;
  std::uint64_t online_mask_ = 0;
  bool awaiting_first_status_ = true;
};

// One line setting the network controller runs with that differs from the
// wanted one.
struct SetupDifference {
  const char* field;
  std::uint64_t wanted = 0;
  std::uint64_t in_use = 0;
  bool hex = false;  // a mask or checksum: written in hexadecimal
  bool operator==(const SetupDifference&) const = default;
};

// QN link: the line settings of the block that differ from the configured
// ones (speed code, multimaster flag, device mask, MaxErrCount485,
// DelayBeforeSending485, TimeOutInterval485, TimeOutTotal485), in that order;
// any difference makes the line setup command due.
std::vector<SetupDifference> LineSetupDifferences(const StatusBlock& block,
                                                  const LineParameters& configured);
bool LineSetupNeeded(const StatusBlock& block, const LineParameters& configured);

// Sub-link: device mask, UDP port and table checksum.
std::vector<SetupDifference> SubnetSetupDifferences(const StatusBlock& block,
                                                    std::uint64_t device_mask,
                                                    std::uint16_t udp_port,
                                                    std::uint32_t table_checksum);
bool SubnetSetupNeeded(const StatusBlock& block, std::uint64_t device_mask, std::uint16_t udp_port,
                       std::uint32_t table_checksum);

// "device mask: wanted 0x7, in use 0x1; MaxErrCount485: wanted 3, in use 0".
std::string DescribeSetupDifferences(std::span<const SetupDifference> differences);

}  // namespace kavrin::qnlink
