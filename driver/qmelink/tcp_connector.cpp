/*
 * Runs one controller's TCP reach attempts. Poll starts an echo or a connect once due_ has come;
 * if it is still in progress at its deadline, Poll abandons it and holds off for 2 s. EchoReplied
 * lets the connect start at once, and Failed and Dropped set when the next try comes.
 */
#include "driver/qmelink/tcp_connector.h"

namespace kavrin::qmelink {

TcpConnector::TcpConnector(Probe probe, Micros probe_timeout)
    : probe_(probe_timeout > 0 ? probe : Probe::kNone), probe_timeout_(probe_timeout) {}

TcpConnector::Start TcpConnector::Poll(Micros now) {
  if (now < due_) return Start::kNothing;
  switch (state_) {
    case State::kIdle:
      if (probe_ == Probe::kEcho && !echo_answered_) {
        state_ = State::kEchoing;
        due_ = now + probe_timeout_;
        return Start::kEcho;
      }
      echo_answered_ = false;
      state_ = State::kConnecting;
      // A connect that is itself the probe gets the probe time-out; any other connect gets 2 s.
      due_ = now + (probe_ == Probe::kConnect ? probe_timeout_ : kConnectTimeout);
      return Start::kConnect;
    case State::kEchoing:
    case State::kConnecting:
      Failed(now);
      return Start::kAbandon;
    case State::kConnected:
      break;
  }
  return Start::kNothing;
}

void TcpConnector::EchoReplied(Micros now) {
  if (state_ != State::kEchoing) return;
  echo_answered_ = true;
  state_ = State::kIdle;
  due_ = now;
}

void TcpConnector::Failed(Micros now) { Hold(now + kFailedProbeHold); }

void TcpConnector::Dropped(Micros now) { Hold(now + kReconnectPause); }

void TcpConnector::Hold(Micros until) {
  state_ = State::kIdle;
  due_ = until;
  // Clearing the echo answer makes every new try probe again.
  echo_answered_ = false;
}

std::optional<Micros> TcpConnector::NextDue() const {
  if (state_ == State::kConnected) return std::nullopt;
  return due_;
}

}  // namespace kavrin::qmelink
