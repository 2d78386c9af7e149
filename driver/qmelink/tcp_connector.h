#pragma once
// How the link reaches one Ethernet controller in TCP mode, without sockets
// or clocks: probe it, connect, and after a failure leave it alone for 2 s
// (that controller only; the others go on). The shell does what Poll asks
// and reports back how it went.
//
// The probe is an ICMP echo where this process may send one; otherwise the
// connect itself, bounded by the ping time-out, is the probe. A ping
// time-out of 0 connects without probing.

#include <cstdint>
#include <optional>

#include "driver/qmelink/panel.h"

namespace kavrin::qmelink {

inline constexpr Micros kFailedProbeHold = 2'000'000;
// After an established connection closes, the next try waits this long.
inline constexpr Micros kReconnectPause = 100'000;
// A connect not probed by itself is given this long.
inline constexpr Micros kConnectTimeout = 2'000'000;

enum class Probe : std::uint8_t {
  kNone,     // connect at once
  kEcho,     // ICMP echo, then connect
  kConnect,  // the bounded connect is the probe
};

class TcpConnector {
 public:
  enum class State : std::uint8_t { kIdle, kEchoing, kConnecting, kConnected };
  enum class Start : std::uint8_t {
    kNothing,
    kEcho,     // send an echo request
    kConnect,  // start a non-blocking connect
    kAbandon,  // the echo or connect in progress ran out of time: drop it
  };

  TcpConnector(Probe probe, Micros probe_timeout);

  Start Poll(Micros now);
  void EchoReplied(Micros now);
  void Connected() { state_ = State::kConnected; }
  // The echo or the connect failed.
  void Failed(Micros now);
  // An established connection closed.
  void Dropped(Micros now);

  State state() const { return state_; }
  // When Poll next has something to do; empty while connected.
  std::optional<Micros> NextDue() const;

 private:
  void Hold(Micros until);

  Probe probe_;
  Micros probe_timeout_;
  State state_ = State::kIdle;
  Micros due_ = 0;  // kIdle: the next try; kEchoing, kConnecting: the deadline
  bool echo_answered_ = false;
};

}  // namespace kavrin::qmelink
