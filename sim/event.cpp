/*
 * Turns a line of site-script text into an Event. The text is split into whitespace-separated
 * words, and the first word picks a branch that fills the kind and its fields. Small helpers read
 * numbers, which may be decimal or 0x-prefixed hex, and each is range-checked. The first failure
 * is kept as a message. A shared finishing step either reports that message or rejects leftover
 * words. Malformed input never throws: the parser returns nullopt and writes to `error` only when
 * a pointer is given.
 */
#include "sim/event.h"

#include <charconv>
#include <cstdlib>
#include <sstream>

namespace tarvo::sim {
namespace {

// Splits on any run of whitespace, so blank or all-space text yields no words, which ParseEvent
// reports as an empty event.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Reads the whole word as an unsigned 64-bit value, for example "0x1F" gives 31 and "31" gives 31;
// a sign, trailing text, overflow or an empty word gives nullopt.
std::optional<uint64_t> Number(const std::string& w) {
  uint64_t v = 0;
  const char* begin = w.data();
  const char* end = w.data() + w.size();
  int base = 10;
  // The hex prefix counts only when a digit follows; "0x" alone stays decimal, and its leftover
  // 'x' then makes the read fail.
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    begin += 2;
    base = 16;
  }
  auto [p, ec] = std::from_chars(begin, end, v, base);
  if (ec != std::errc() || p != end || begin == end) return std::nullopt;
  return v;
}

// Exact, case-sensitive match against the subject words of the extended form.
std::optional<SubjectKind> SubjectByName(std::string_view name) {
  struct Entry {
    const char* name;
    SubjectKind kind;
  };
  static constexpr Entry kNames[] = {
      {"input", SubjectKind::kInput},
      {"reader", SubjectKind::kReader},
      {"door", SubjectKind::kDoor},
      {"output", SubjectKind::kOutput},
      {"group", SubjectKind::kOutputGroup},
      {"partition", SubjectKind::kPartition},
      {"controller", SubjectKind::kController},
  };
  for (const auto& e : kNames)
    if (name == e.name) return e.kind;
  return std::nullopt;
}

}  // namespace

// The code is the name's position plus one, so "break" gives 1, "normal" gives 3 and "alarmdelay"
// gives 12; any other spelling gives nullopt.
std::optional<int> InputCodeByName(std::string_view name) {
  static constexpr const char* kNames[] = {"break",    "short",   "normal",        "notready",
                                           "armed",    "trouble", "retention",     "guardfault",
                                           "disarmed", "delay",   "delaynotready", "alarmdelay"};
  for (int i = 0; i < 12; ++i)
    if (name == kNames[i]) return i + 1;
  return std::nullopt;
}

// Each branch records the first bad word in `why` and then calls `parsed` with the number of words
// its form allows, so a bad value and surplus words are both reported. Fields the form does not
// mention keep the Event defaults, for example state -1.
std::optional<Event> ParseEvent(std::string_view text, std::string* error) {
  const auto w = Words(text);
  std::string why;
  Event e;
  // Reads word i as a number within [low, high].
  auto num = [&](size_t i, uint64_t low, uint64_t high) -> std::optional<uint64_t> {
    // w[i - 1] is always present here, because every call uses i of at least 1 and the verb word
    // exists.
    if (i >= w.size()) {
      why = "missing value after \"" + w[i - 1] + "\"";
      return std::nullopt;
    }
    const auto v = Number(w[i]);
    if (!v || *v < low || *v > high) {
      why = "\"" + w[i] + "\" is not a number from " + std::to_string(low) + " to " +
            std::to_string(high);
      return std::nullopt;
    }
    return v;
  };
  // A missing trailing card is fine and leaves card 0. The low 24 bits go to `card` and the full
  // value goes to `qn_card`, so a 48-bit QN card such as 0x1000000 leaves card 0.
  auto optional_card = [&](size_t i, uint64_t high) -> bool {
    if (i >= w.size()) return true;
    const auto v = num(i, 0, high);
    if (!v) return false;
    e.card = static_cast<uint32_t>(*v & 0xFFFFFF);
    e.qn_card = *v;
    return true;
  };
  // A recorded number error takes precedence over the word-count check, so the reported message
  // names the first bad value.
  auto parsed = [&](size_t words) -> std::optional<Event> {
    if (!why.empty()) {
      if (error) *error = why;
      return std::nullopt;
    }
    if (w.size() > words) {
      if (error) *error = "unexpected \"" + w[words] + "\"";
      return std::nullopt;
    }
    return e;
  };
  auto fail = [&](std::string text_) -> std::optional<Event> {
    if (error) *error = std::move(text_);
    return std::nullopt;
  };

  if (w.empty()) return fail("empty event");
  const std::string& verb = w[0];
  if (verb == "passage") {
    e.kind = EventKind::kPassage;
    if (auto d = num(1, 1, 4)) e.device = static_cast<int>(*d);
    // If the door is bad, parsed(0) returns the recorded number error before the direction is
    // checked.
    if (!why.empty()) return parsed(0);
    if (w.size() < 3 || (w[2] != "in" && w[2] != "out")) return fail("passage needs in or out");
    e.exit = w[2] == "out";
    optional_card(3, 0xFFFFFF);
    // With a card the form has four words, and without one it has three; a fifth word is rejected
    // as unexpected.
    return parsed(w.size() > 3 ? 4 : 3);
  }
  if (verb == "granted" || verb == "denied") {
    e.kind = verb == "granted" ? EventKind::kGranted : EventKind::kDenied;
    if (auto r = num(1, 1, 4)) e.device = static_cast<int>(*r);
    if (why.empty()) optional_card(2, 0xFFFFFF);
    return parsed(w.size() > 2 ? 3 : 2);
  }
  if (verb == "forced" || verb == "held" || verb == "opened" || verb == "closed") {
    e.kind = verb == "forced"   ? EventKind::kForced
             : verb == "held"   ? EventKind::kHeld
             : verb == "opened" ? EventKind::kOpened
                                : EventKind::kClosed;
    if (auto d = num(1, 1, 4)) e.device = static_cast<int>(*d);
    return parsed(2);
  }
  if (verb == "input") {
    e.kind = EventKind::kInput;
    if (auto n = num(1, 1, 21)) e.device = static_cast<int>(*n);
    if (!why.empty()) return parsed(0);
    if (w.size() < 3) return fail("input needs a code");
    // A name is tried before a number, so both "normal" and "3" give code 3; anything else fails
    // the 1…12 range check.
    if (auto c = InputCodeByName(w[2])) {
      e.code = *c;
    } else if (auto v = num(2, 1, 12)) {
      e.code = static_cast<int>(*v);
    }
    return parsed(3);
  }
  if (verb == "output") {
    e.kind = EventKind::kOutput;
    if (auto n = num(1, 1, 18)) e.device = static_cast<int>(*n);
    if (!why.empty()) return parsed(0);
    if (w.size() < 3 || (w[2] != "on" && w[2] != "off")) return fail("output needs on or off");
    e.state = w[2] == "on" ? 1 : 0;
    return parsed(3);
  }
  if (verb == "partition") {
    e.kind = EventKind::kPartition;
    if (auto n = num(1, 1, 8)) e.device = static_cast<int>(*n);
    // Later reads are skipped once `why` is set, so only the first failing word is reported.
    if (auto c = why.empty() ? num(2, 1, 6) : std::nullopt) e.code = static_cast<int>(*c);
    if (auto s = why.empty() ? num(3, 0, 7) : std::nullopt) e.state = static_cast<int>(*s);
    return parsed(4);
  }
  if (verb == "extended") {
    e.kind = EventKind::kExtended;
    if (w.size() < 2) return fail("extended needs a subject kind");
    const auto kind = SubjectByName(w[1]);
    if (!kind) return fail("unknown subject kind \"" + w[1] + "\"");
    e.subject = *kind;
    if (auto n = num(2, 1, 0x8000)) e.device = static_cast<int>(*n);
    if (auto c = why.empty() ? num(3, 0, 127) : std::nullopt) e.code = static_cast<int>(*c);
    if (auto s = why.empty() ? num(4, 0, 127) : std::nullopt) e.state = static_cast<int>(*s);
    // A sixth word makes the partition pair mandatory, so "extended ... 5" with no PSTATE fails on
    // the missing value after it.
    if (why.empty() && w.size() > 5) {
      if (auto p = num(5, 0, 255)) e.partition = static_cast<int>(*p);
      if (auto s = why.empty() ? num(6, 0, 63) : std::nullopt)
        e.partition_state = static_cast<int>(*s);
      return parsed(7);
    }
    return parsed(5);
  }
  if (verb == "case" || verb == "power") {
    if (w.size() < 2) return fail(verb + " needs a state");
    const std::string& s = w[1];
    // The state word must belong to its own verb, so "case fail" or "power open" is rejected.
    if (verb == "case" && (s == "open" || s == "closed"))
      e.kind = s == "open" ? EventKind::kCaseOpen : EventKind::kCaseClosed;
    else if (verb == "power" && (s == "fail" || s == "ok"))
      e.kind = s == "fail" ? EventKind::kPowerFail : EventKind::kPowerOk;
    else
      return fail("unknown " + verb + " state \"" + s + "\"");
    return parsed(2);
  }
  if (verb == "offline" || verb == "online") {
    e.kind = verb == "offline" ? EventKind::kOffline : EventKind::kOnline;
    return parsed(1);
  }
  if (verb == "qn") {
    e.kind = EventKind::kQnEvent;
    if (auto c = num(1, 0, 255)) e.code = static_cast<int>(*c);
    return parsed(2);
  }
  if (verb == "qnpartition") {
    e.kind = EventKind::kQnPartition;
    if (auto id = num(1, 0, 0xFFFFFFFF)) e.part_id = static_cast<uint32_t>(*id);
    if (auto c = why.empty() ? num(2, 0, 255) : std::nullopt) e.code = static_cast<int>(*c);
    if (auto s = why.empty() ? num(3, 0, 255) : std::nullopt) e.state = static_cast<int>(*s);
    // QN cards may use the full 48 bits, and only their low 24 bits reach `card`.
    if (why.empty()) optional_card(4, 0xFFFFFFFFFFFF);
    return parsed(w.size() > 4 ? 5 : 4);
  }
  if (verb == "qnaccess") {
    e.kind = EventKind::kQnAccess;
    if (auto c = num(1, 0, 255)) e.event_class = static_cast<uint8_t>(*c);
    if (auto a = why.empty() ? num(2, 1, 127) : std::nullopt) e.controller = static_cast<int>(*a);
    if (auto r = why.empty() ? num(3, 1, 4) : std::nullopt) e.device = static_cast<int>(*r);
    if (why.empty()) optional_card(4, 0xFFFFFFFFFFFF);
    return parsed(w.size() > 4 ? 5 : 4);
  }
  if (verb == "raw") {
    e.kind = EventKind::kRaw;
    // Every word after "raw" must be exactly two hex digits in either case, for example "0a" or
    // "FF". The bytes are kept in their given order.
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i].size() != 2) return fail("raw bytes are two hex digits each: \"" + w[i] + "\"");
      uint8_t b = 0;
      auto [p, ec] = std::from_chars(w[i].data(), w[i].data() + 2, b, 16);
      if (ec != std::errc() || p != w[i].data() + 2)
        return fail("not a hex byte: \"" + w[i] + "\"");
      e.raw.push_back(b);
    }
    if (e.raw.empty()) return fail("raw needs bytes");
    // All words have been consumed here, so the surplus check in `parsed` is not needed.
    return e;
  }
  return fail("unknown event \"" + verb + "\"");
}

}  // namespace tarvo::sim
