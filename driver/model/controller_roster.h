#pragma once
// What a network needs of its controllers: who is in service at which
// address, where their hardware options and multimaster words go, and the
// controller objects themselves. The controllers model provides it (its
// ControllerSet); until the host describes controllers a network's roster is
// empty.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "com/comptr.h"
#include "kavrin/records.h"

namespace kavrin {

class TQMDevice;

struct ControllerAddress {
  int16_t addr = 0;  // 1 ... 63 on a line
  uint32_t ip = 0;   // Ethernet controllers; first octet in the lowest byte
};

class ControllerRoster {
 public:
  virtual ~ControllerRoster() = default;
  // The enabled controllers, in list order.
  virtual std::vector<ControllerAddress> EnabledControllers() const = 0;
  // Stores a controller's hardware options; false when it does not exist.
  virtual bool StoreHardwareOptions(int16_t addr, const THWQMDeviceOpt& options) = 0;
  // A controller's hardware options; empty when it does not exist.
  virtual std::optional<THWQMDeviceOpt> HardwareOptions(int16_t addr) const = 0;
  virtual bool StoreQmeMultimasterWord(int16_t addr, uint64_t word) = 0;
  virtual std::optional<uint64_t> QmeMultimasterWord(int16_t addr) const = 0;
  // The controller objects in list order; none for a roster that knows
  // addresses only. With the state lock held, like everything above.
  virtual std::span<const com::ComPtr<TQMDevice>> Devices() const = 0;

  // The first controller object of that address, or none.
  TQMDevice* ByAddr(int16_t addr) const;
};

// A network without controllers.
class EmptyControllerRoster final : public ControllerRoster {
 public:
  std::vector<ControllerAddress> EnabledControllers() const override { return {}; }
  bool StoreHardwareOptions(int16_t, const THWQMDeviceOpt&) override { return false; }
  std::optional<THWQMDeviceOpt> HardwareOptions(int16_t) const override { return std::nullopt; }
  bool StoreQmeMultimasterWord(int16_t, uint64_t) override { return false; }
  std::optional<uint64_t> QmeMultimasterWord(int16_t) const override { return std::nullopt; }
  std::span<const com::ComPtr<TQMDevice>> Devices() const override { return {}; }
};

// Bit a - 1 for every controller of address a (1 ... 64).
inline uint64_t DeviceMaskOf(const std::vector<ControllerAddress>& controllers) {
  uint64_t mask = 0;
  for (const ControllerAddress& c : controllers)
    if (c.addr >= 1 && c.addr <= 64) mask |= uint64_t{1} << (c.addr - 1);
  return mask;
}

}  // namespace kavrin
