#pragma once
// kavrinctl connect … --do "ACTION": device control on a connected site.
//
//   door   ACTION NET CTRL DOOR      open lock normal unlock confirm deny
//   gate   ACTION NET CTRL GATE      open lock normal close stop confirm deny
//   turn   ACTION NET CTRL TURNSTILE open-in lock-in normal-in unlock-in
//                                    open-out lock-out normal-out unlock-out
//                                    lock-all normal-all unlock-all confirm deny
//   out    ACTION NET CTRL OUT   [repeat=R delay=D active=A inactive=I unit=U]
//   group  ACTION NET CTRL GROUP [same]   off formula on invert
//   zone   ACTION NET CTRL ZONE [PARAM]   disarm arm
//   part   ACTION NET CTRL PART           disarm arm (CTRL 0: the network
//                                         controller's partition by number,
//                                         255: by identifier)
//   reader ACTION NET CTRL READER [PARAM] lock normal restrict unrestrict
//   qm     ACTION NET CTRL [PARAM]        reset apb-reset clear baud
//                                         reset-state reset-counters
//                                         (CTRL 0: the network controller,
//                                         all: every controller, baud only)
//   normal NET CTRL [DOOR]                the controller's (or door's) icon
//                                         back to normal
//   errdevices NET                        controllers with an init error
//   clearall                              remove every network (refused
//                                         by the driver while connected)

#include <optional>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "kavrin/interfaces.h"

namespace kavrinctl {

// One parsed --do action: the member to call and its arguments.
struct ControlAction {
  std::string text;  // as given, for the printed result
  std::string verb;
  int action = 0;
  int16_t net = 0;
  int16_t ctrl = 0;
  int16_t target = 0;
  int32_t param = 0;
  // Output formula (out/group formula).
  int16_t repeat = 0, delay = 0, active = 0, inactive = 0, unit = 0;
};

// Parses one action; on failure returns nothing and sets `error`.
std::optional<ControlAction> ParseControlAction(const std::string& text, std::string& error);

// The controller an action needs online first (0 when none).
int16_t ControllerOf(const ControlAction& action);

// Calls the driver and returns the printed result ("true", "false",
// "0x0000000000000006", "done" or a failure code).
std::string RunControlAction(const com::ComPtr<kavrin::ITarvoSCA>& driver,
                             const ControlAction& action);

// The verbs and their actions, for the usage text.
const char* ControlUsage();

}  // namespace kavrinctl
