/*
 * Implements the status tracker, which turns changed status blocks into online-set reports, and
 * compares a block's line or sub-link settings with the configured ones. Each comparison collects
 * one SetupDifference per mismatching field, in a fixed order. The Needed functions only test that
 * list for emptiness, and DescribeSetupDifferences renders it as text.
 */
#include "driver/qnframe/status.h"

#include "tarvo/hex_dump.h"

namespace kavrin::qnlink {

std::vector<OnlineReport> StatusTracker::Accept(const StatusBlock& block) {
  // An unchanged block returns nothing and leaves the online mask and the awaiting flag as they
  // are.
  if (stored_ && *stored_ == block) return {};
  stored_ = block;
  // The old online set is taken before it is overwritten so that the report can pair it with the
  // new one.
  const std::uint64_t previous = online_mask_;
  online_mask_ = block.online_mask();
  if (awaiting_first_status_) {
    awaiting_first_status_ = false;
    // The second report lets the receiver mark every address outside the new
    // set offline, whatever it believed before.
    return {{online_mask_, 0}, {online_mask_, kAllControllers}};
  }
  return {{online_mask_, previous}};
}

OnlineReport StatusTracker::ResetOnLoss(std::uint64_t configured_device_mask) {
  // While the first status is still awaited, the configured mask is reported as the previous set
  // instead of online_mask_; e.g. configured 0x7 gives (0, 0x7).
  const OnlineReport report{0, awaiting_first_status_ ? configured_device_mask : online_mask_};
  stored_.reset();
  online_mask_ = 0;
  // With the flag cleared and online_mask_ at zero, the next Accept makes a single (new, 0) report
  // unless AwaitFirstStatus is called again.
  awaiting_first_status_ = false;
  return report;
}

namespace {

void Compare(std::vector<SetupDifference>& out, const char* field, std::uint64_t wanted,
             std::uint64_t in_use, bool hex = false) {
  // Equal values add nothing; the hex flag only changes how DescribeSetupDifferences prints the
  // values.
  if (wanted != in_use) out.push_back({field, wanted, in_use, hex});
}

std::string Number(std::uint64_t v, bool hex) {
  return hex ? tarvo::HexNumber(v) : std::to_string(v);
}

}  // namespace

std::vector<SetupDifference> LineSetupDifferences(const StatusBlock& block,
                                                  const LineParameters& configured) {
  std::vector<SetupDifference> out;
  // The configured baud rate goes through LineSpeedCode, so e.g. a configured 19200 matches a
  // block speed code of 13.
  Compare(out, "line speed code", LineSpeedCode(configured.baud_rate), block.line_speed_code());
  // The flag is compared as 0 or 1.
  Compare(out, "multimaster", configured.multimaster ? 1 : 0, block.multimaster());
  Compare(out, "device mask", configured.device_mask, block.device_mask(), true);
  Compare(out, "MaxErrCount485", configured.max_err_count, block.max_err_count());
  Compare(out, "DelayBeforeSending485", configured.delay_before_sending,
          block.delay_before_sending());
  Compare(out, "TimeOutInterval485", configured.timeout_interval, block.timeout_interval());
  Compare(out, "TimeOutTotal485", configured.timeout_total, block.timeout_total());
  return out;
}

bool LineSetupNeeded(const StatusBlock& block, const LineParameters& configured) {
  return !LineSetupDifferences(block, configured).empty();
}

std::vector<SetupDifference> SubnetSetupDifferences(const StatusBlock& block,
                                                    std::uint64_t device_mask,
                                                    std::uint16_t udp_port,
                                                    std::uint32_t table_checksum) {
  std::vector<SetupDifference> out;
  Compare(out, "device mask", device_mask, block.device_mask(), true);
  Compare(out, "UDP port", udp_port, block.udp_port());
  // The checksum is compared as one 32-bit value, so a mismatch in either half counts.
  Compare(out, "table checksum", table_checksum, block.table_checksum(), true);
  return out;
}

bool SubnetSetupNeeded(const StatusBlock& block, std::uint64_t device_mask, std::uint16_t udp_port,
                       std::uint32_t table_checksum) {
  return !SubnetSetupDifferences(block, device_mask, udp_port, table_checksum).empty();
}

std::string DescribeSetupDifferences(std::span<const SetupDifference> differences) {
  std::string text;
  for (const SetupDifference& d : differences) {
    // The separator goes only between entries; an empty list gives an empty string.
    if (!text.empty()) text += "; ";
    text += std::string(d.field) + ": wanted " + Number(d.wanted, d.hex) + ", in use " +
            Number(d.in_use, d.hex);
  }
  return text;
}

}  // namespace kavrin::qnlink
