// Readable names of the driver's event codes, device types and icon states
// for kavrinctl's listing of callbacks, from the type library's enumerations.

#include "event_names.h"

#include <string_view>

#include "kavrin/enum_names.h"

namespace kavrinctl {
namespace {

template <class Enum>
std::string NameOr(int32_t value) {
  const std::string_view name = kavrin::ShortMemberName(static_cast<Enum>(value));
  return name.empty() ? "?" : std::string(name);
}

}  // namespace

std::string EventName(int16_t dev_type, int32_t code) {
  switch (dev_type) {
    case kavrin::tpCU:
      return NameOr<kavrin::QMEvents>(code);
    case kavrin::tpDoor:
    case kavrin::tpGate:
    case kavrin::tpTurnstation:
      return NameOr<kavrin::DoorEvents>(code);
    case kavrin::tpZone:
      return NameOr<kavrin::ZoneEvents>(code);
    case kavrin::tpPart:
    case kavrin::tpPartGroup:
      return NameOr<kavrin::PartEvents>(code);
    case kavrin::tpOut:
    case kavrin::tpGroup:
      return NameOr<kavrin::OutEvents>(code);
    default:
      return "?";
  }
}

std::string DeviceTypeName(int16_t dev_type) { return NameOr<kavrin::SubdevTypes>(dev_type); }

std::string IconStateName(int32_t state) { return NameOr<kavrin::IconStates>(state); }

}  // namespace kavrinctl
