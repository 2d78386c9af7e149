/*
 * Parses --do action strings for the control tool into ControlAction values and runs them against
 * the driver. ParseControlAction splits the text into words and maps the verb and action name
 * through a static table to driver command codes. It reads numeric fields with range checks and
 * reports the first problem in an error string. ControllerOf gives the controller an action
 * concerns. RunControlAction dispatches on the verb to the matching driver member and returns a
 * short result text.
 */
#include "control_command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "kavrin/enums.h"

namespace kavrinctl {
namespace {

using namespace kavrin;
using Names = std::map<std::string, int>;

// Maps a verb to its table of action names; group shares the out table. An unknown verb gets the
// empty table, which the parser reports as an unknown verb.
const Names& ActionsOf(const std::string& verb) {
  static const std::map<std::string, Names> kActions{
      {"door",
       {{"open", tarvo_cc_DrOpen},
        {"lock", tarvo_cc_DrLock},
        {"normal", tarvo_cc_DrNormal},
        {"unlock", tarvo_cc_DrUnlock},
        {"confirm", tarvo_cc_DrConfirm},
        {"deny", tarvo_cc_DrDeny}}},
      {"gate",
       {{"open", tarvo_cc_GtOpen},
        {"lock", tarvo_cc_GtLock},
        {"normal", tarvo_cc_GtNormal},
        {"close", tarvo_cc_GtClose},
        {"stop", tarvo_cc_GtStop},
        {"confirm", tarvo_cc_GtConfirm},
        {"deny", tarvo_cc_GtDeny}}},
      {"turn",
       {{"open-in", tarvo_cc_TsOpenInp},
        {"lock-in", tarvo_cc_TsLockInp},
        {"normal-in", tarvo_cc_TsNormalInp},
        {"unlock-in", tarvo_cc_TsUnlockInp},
        {"open-out", tarvo_cc_TsOpenOut},
        {"lock-out", tarvo_cc_TsLockOut},
        {"normal-out", tarvo_cc_TsNormalOut},
        {"unlock-out", tarvo_cc_TsUnlockOut},
        {"lock-all", tarvo_cc_TsLockAll},
        {"normal-all", tarvo_cc_TsNormalAll},
        {"unlock-all", tarvo_cc_TsUnlockAll},
        {"confirm", tarvo_cc_TsConfirm},
        {"deny", tarvo_cc_TsDeny}}},
      {"out",
       {{"off", tarvo_cc_OutOff},
        {"formula", tarvo_cc_OutFormulaOn},
        {"on", tarvo_cc_OutOn},
        {"invert", tarvo_cc_OutInvert}}},
      {"zone", {{"disarm", tarvo_cc_InpOffGuard}, {"arm", tarvo_cc_InpOnGuard}}},
      {"part", {{"disarm", tarvo_cc_PartOffGuard}, {"arm", tarvo_cc_PartOnGuard}}},
      {"reader",
       {{"lock", tarvo_cc_RdrLock},
        {"normal", tarvo_cc_RdrNorm},
        {"restrict", tarvo_cc_RdrRestrict},
        {"unrestrict", tarvo_cc_RdrUnRestrict}}},
      {"qm",
       {{"reset", tarvo_cc_PanReset},
        {"apb-reset", tarvo_cc_PanAPBReset},
        {"clear", tarvo_cc_PanClear},
        {"baud", tarvo_cc_SetBaud},
        {"reset-state", tarvo_cc_ResetState},
        {"reset-counters", tarvo_cc_ResetPersCounter}}},
  };
  static const Names kNone;
  const auto it = kActions.find(verb == "group" ? "out" : verb);
  return it == kActions.end() ? kNone : it->second;
}

// Accepts a whole word as an integer in [min, max]. Base 0 takes decimal, 0x hex and leading-zero
// octal, so 010 reads as 8. Empty text, trailing characters or an out-of-range value fail.
// Overflowing text saturates in strtoll and then fails the range test.
bool Number(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

const char* ControlUsage() {
  return "  --do \"VERB ...\"       after connecting, run one control action and print its\n"
         "                       result (repeatable; each waits for its controller):\n"
         "    door   ACTION NET CTRL DOOR    open lock normal unlock confirm deny\n"
         "    gate   ACTION NET CTRL GATE    open lock normal close stop confirm deny\n"
         "    turn   ACTION NET CTRL TURN    open-in lock-in normal-in unlock-in open-out\n"
         "                                   lock-out normal-out unlock-out lock-all\n"
         "                                   normal-all unlock-all confirm deny\n"
         "    out    ACTION NET CTRL OUT  [repeat=R delay=D active=A inactive=I unit=U]\n"
         "    group  ACTION NET CTRL GROUP [same]   off formula on invert\n"
         "    zone   ACTION NET CTRL ZONE [PARAM]   disarm arm\n"
         "    part   ACTION NET CTRL PART           disarm arm (CTRL 0: the network\n"
         "                                          controller's, by number; 255: by id)\n"
         "    reader ACTION NET CTRL READER [PARAM] lock normal restrict unrestrict\n"
         "    qm     ACTION NET CTRL [PARAM]        reset apb-reset clear baud reset-state\n"
         "                                          reset-counters (CTRL 0: the network\n"
         "                                          controller; all: broadcast, baud only)\n"
         "    normal NET CTRL [DOOR]                icon of the controller or door to normal\n"
         "    errdevices NET                        controllers with an init error\n"
         "    query states|counters|zones NET       ask every controller of a network (the\n"
         "                                          answers arrive as events and states)\n"
         "    clearall                              remove every network (not while connected)\n";
}

// Returns the action, or nullopt with error set. Every word must be used, so leftover words are
// rejected at the end.
std::optional<ControlAction> ParseControlAction(const std::string& text, std::string& error) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  ControlAction a;
  a.text = text;
  if (words.empty()) {
    error = "empty action";
    return std::nullopt;
  }
  a.verb = words[0];
  size_t next = 1;
  // Reads the next word as a number within the range and advances. On failure it writes a
  // "missing" or "bad" message naming the field.
  auto take = [&](const char* what, int64_t min, int64_t max, int64_t& out) {
    if (next >= words.size()) {
      error = std::string("missing ") + what;
      return false;
    }
    if (!Number(words[next], min, max, out)) {
      error = std::string("bad ") + what + " \"" + words[next] + "\"";
      return false;
    }
    ++next;
    return true;
  };
  int64_t v = 0;
  // clearall takes no arguments, so any extra word fails the final check.
  if (a.verb == "clearall") {
    next = 1;
  } else if (a.verb == "errdevices") {
    if (!take("NET", -32768, 32767, v)) return std::nullopt;
    a.net = static_cast<int16_t>(v);
  } else if (a.verb == "query") {
    static const std::vector<std::string> kinds = {"states", "counters", "zones"};
    const auto kind =
        next < words.size() ? std::find(kinds.begin(), kinds.end(), words[next]) : kinds.end();
    if (kind == kinds.end()) {
      error = "query needs states, counters or zones";
      return std::nullopt;
    }
    // action holds the kind's index: 0 for states, 1 for counters and 2 for zones.
    // RunControlAction dispatches on these values.
    a.action = static_cast<int>(kind - kinds.begin());
    ++next;
    if (!take("NET", -32768, 32767, v)) return std::nullopt;
    a.net = static_cast<int16_t>(v);
  } else if (a.verb == "normal") {
    if (!take("NET", -32768, 32767, v)) return std::nullopt;
    a.net = static_cast<int16_t>(v);
    if (!take("CTRL", 0, 255, v)) return std::nullopt;
    a.ctrl = static_cast<int16_t>(v);
    // The door is optional. When it is absent, target keeps the ControlAction default, and
    // RunControlAction treats 0 as the controller itself.
    if (next < words.size()) {
      if (!take("DOOR", 1, 255, v)) return std::nullopt;
      a.target = static_cast<int16_t>(v);
    }
  } else {
    const Names& actions = ActionsOf(a.verb);
    if (actions.empty()) {
      error = "unknown verb \"" + a.verb + "\"";
      return std::nullopt;
    }
    // words[1] must name one of the verb's actions, as in "door open". The message quotes it when
    // it is present.
    if (words.size() < 2 || !actions.count(words[1])) {
      error = "unknown " + a.verb + " action" + (words.size() < 2 ? "" : " \"" + words[1] + "\"");
      return std::nullopt;
    }
    a.action = actions.at(words[1]);
    next = 2;
    if (!take("NET", -32768, 32767, v)) return std::nullopt;
    a.net = static_cast<int16_t>(v);
    // Only qm accepts "all" in place of CTRL. It is stored as 0x7F7F, outside the 0..255 range of
    // ordinary controllers.
    if (a.verb == "qm" && next < words.size() && words[next] == "all") {
      a.ctrl = 0x7F7F;
      ++next;
    } else {
      if (!take("CTRL", 0, 255, v)) return std::nullopt;
      a.ctrl = static_cast<int16_t>(v);
    }
    // Every verb except qm needs the door, gate, turnstile, output, zone, part or reader number.
    if (a.verb != "qm") {
      if (!take("number", -32768, 32767, v)) return std::nullopt;
      a.target = static_cast<int16_t>(v);
    }
    // The remaining words are key=value options. Each needs an =, a known key and a 16-bit value,
    // so delay=5 sets a.delay to 5. A repeated key overwrites the earlier value.
    if (a.verb == "out" || a.verb == "group") {
      for (; next < words.size(); ++next) {
        const auto eq = words[next].find('=');
        const std::string key = words[next].substr(0, eq);
        int16_t* field = key == "repeat"     ? &a.repeat
                         : key == "delay"    ? &a.delay
                         : key == "active"   ? &a.active
                         : key == "inactive" ? &a.inactive
                         : key == "unit"     ? &a.unit
                                             : nullptr;
        if (eq == std::string::npos || !field ||
            !Number(words[next].substr(eq + 1), -32768, 32767, v)) {
          error = "bad formula value \"" + words[next] + "\"";
          return std::nullopt;
        }
        *field = static_cast<int16_t>(v);
      }
    } else if ((a.verb == "zone" || a.verb == "reader" || a.verb == "qm") && next < words.size()) {
      if (!take("PARAM", INT32_MIN, INT32_MAX, v)) return std::nullopt;
      a.param = static_cast<int32_t>(v);
    }
  }
  if (next < words.size()) {
    error = "unexpected \"" + words[next] + "\"";
    return std::nullopt;
  }
  return a;
}

// Gives 0 for verbs that name no single controller, and for CTRL outside 1..63. That covers CTRL
// 0, 255 and the qm broadcast value 0x7F7F.
int16_t ControllerOf(const ControlAction& a) {
  if (a.verb == "clearall" || a.verb == "errdevices" || a.verb == "normal" || a.verb == "query")
    return 0;
  return a.ctrl >= 1 && a.ctrl <= 63 ? a.ctrl : 0;
}

std::string RunControlAction(const com::ComPtr<ITarvoSCA>& driver, const ControlAction& a) {
  auto hr_text = [](com::HRESULT hr) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "failed 0x%08X", static_cast<unsigned>(hr));
    return std::string(buf);
  };
  com::VARIANT_BOOL ok = com::VARIANT_FALSE;
  com::HRESULT hr = com::S_OK;
  if (a.verb == "door") {
    hr = driver->ControlDoor(a.net, a.ctrl, a.target, static_cast<int16_t>(a.action), &ok);
  } else if (a.verb == "gate") {
    hr = driver->ControlGate(a.net, a.ctrl, a.target, static_cast<int16_t>(a.action), &ok);
  } else if (a.verb == "turn") {
    hr = driver->ControlTurn(a.net, a.ctrl, a.target, static_cast<int16_t>(a.action), &ok);
  } else if (a.verb == "out" || a.verb == "group") {
    hr = driver->ControlOut(a.net, a.ctrl, a.target, static_cast<int16_t>(a.action), a.delay,
                            a.active, a.inactive, a.repeat, a.unit,
                            com::ToVariantBool(a.verb == "group"), &ok);
  } else if (a.verb == "zone") {
    hr = driver->ControlZone(a.net, a.ctrl, a.target, static_cast<int16_t>(a.action),
                             static_cast<int16_t>(a.param), &ok);
  } else if (a.verb == "part") {
    // part needs ITarvoSCA2. A driver without it gets a text answer instead of a failed call.
    auto d2 = driver.As<ITarvoSCA2>();
    if (!d2) return "not supported by this driver";
    hr = d2->ControlPart(a.net, a.ctrl, a.target, static_cast<int16_t>(a.action), &ok);
  } else if (a.verb == "reader") {
    hr = driver->ControlReader(a.net, a.ctrl, a.target, static_cast<int16_t>(a.action),
                               static_cast<int16_t>(a.param), &ok);
  } else if (a.verb == "qm") {
    hr = driver->ControlQM(a.net, a.ctrl, static_cast<int16_t>(a.action), a.param, &ok);
  } else if (a.verb == "normal") {
    // Without a door, the controller's own icon is reset as type tpCU with number 0. Otherwise
    // door number target is reset.
    hr = a.target == 0 ? driver->SetIconToNormalState(a.net, a.ctrl, 0, tpCU)
                       : driver->SetIconToNormalState(a.net, a.ctrl, a.target, tpDoor);
    return com::Succeeded(hr) ? "done" : hr_text(hr);
  } else if (a.verb == "errdevices") {
    int64_t set = 0;
    hr = driver->GetErrDevices(a.net, &set);
    if (com::Failed(hr)) return hr_text(hr);
    char buf[32];
    // The set is printed as 16 hex digits.
    std::snprintf(buf, sizeof buf, "0x%016llX", static_cast<unsigned long long>(set));
    return buf;
  } else if (a.verb == "query") {
    // Zone queries need ITarvoSCA2, while states and counters use the base interface. Only the
    // sending is reported, since the answers arrive later as events.
    if (a.action == 2) {
      auto d2 = driver.As<ITarvoSCA2>();
      if (!d2) return "not supported by this driver";
      hr = d2->QueryZonesStates(a.net);
    } else {
      hr = a.action == 0 ? driver->QueryDevStates(a.net) : driver->QueryCounters(a.net);
    }
    return com::Succeeded(hr) ? "sent" : hr_text(hr);
  } else if (a.verb == "clearall") {
    hr = driver->ClearAll();
    if (com::Failed(hr)) return hr_text(hr);
    // The driver keeps the site while connected; say what is left.
    com::ComPtr<IQMNets> nets;
    // The count stays -1 in the text when the collection or its count cannot be read.
    int32_t count = -1;
    if (com::Succeeded(driver->get_QMNets(nets.put())) && nets) nets->get_Count(&count);
    return "done, " + std::to_string(count) + " networks left";
  }
  // The command verbs end here. A failed call prints its HRESULT; otherwise the driver's boolean
  // result is printed.
  if (com::Failed(hr)) return hr_text(hr);
  return ok != com::VARIANT_FALSE ? "true" : "false";
}

}  // namespace kavrinctl
