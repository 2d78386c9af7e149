#include "driver/qnframe/status.h"

namespace kavrin::qnlink {

std::vector<OnlineReport> StatusTracker::Accept(const StatusBlock& block) {
  if (stored_ && *stored_ == block) return {};
  stored_ = block;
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
  const OnlineReport report{0, awaiting_first_status_ ? configured_device_mask : online_mask_};
  stored_.reset();
  online_mask_ = 0;
  awaiting_first_status_ = false;
  return report;
}

bool LineSetupNeeded(const StatusBlock& block, const LineParameters& configured) {
  return block.line_speed_code() != LineSpeedCode(configured.baud_rate) ||
         block.multimaster() != (configured.multimaster ? 1 : 0) ||
         block.device_mask() != configured.device_mask ||
         block.max_err_count() != configured.max_err_count ||
         block.delay_before_sending() != configured.delay_before_sending ||
         block.timeout_interval() != configured.timeout_interval ||
         block.timeout_total() != configured.timeout_total;
}

bool SubnetSetupNeeded(const StatusBlock& block, std::uint64_t device_mask, std::uint16_t udp_port,
                       std::uint32_t table_checksum) {
  return block.device_mask() != device_mask || block.udp_port() != udp_port ||
         block.table_checksum() != table_checksum;
}

}  // namespace kavrin::qnlink
