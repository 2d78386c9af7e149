/*
 * Wraps one EmulatedQn in a TCP server thread. The constructor checks the address and binds, Start
 * runs Run, and Stop joins it. Each turn Run ticks the core, writes its due outputs, traces and
 * honours a drop request. It then accepts or reads, with a wait bounded by the next due time. mu_
 * guards qn_ and the trace counters, and stream_ is touched by the thread alone.
 */
#include "sim/server.h"

#include <algorithm>
#include <stdexcept>

#include "sim/site.h"

namespace tarvo::sim {
namespace {

// The longest the loop waits before it looks for a new connection, a stop
// or a drop request again.
constexpr int kLoopWaitMs = 20;
constexpr int kWriteTimeoutMs = 1000;

uint32_t CheckedAddress(const ServerOptions& o) {
  // Called in listener_'s initializer, so a refused address throws before any socket is bound.
  if (!IsLoopbackAddress(o.address) && !o.allow_non_loopback)
    throw std::invalid_argument(platform::FormatIPv4(o.address) +
                                " is outside 127.0.0.0/8 and serving it was not allowed");
  return o.address;
}

QnOptions WithStart(QnOptions qn, platform::Millis now) {
  qn.start = now;
  return qn;
}

}  // namespace

QnServer::QnServer(QnOptions qn, ServerOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &platform::SteadyClock::Instance()),
      listener_(CheckedAddress(options_), options_.port),
      qn_(WithStart(std::move(qn), clock_->Now())) {}

QnServer::~QnServer() { Stop(); }

void QnServer::Start() {
  // A second Start while running is ignored. After Stop the thread is no longer joinable, so Start
  // runs it again.
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void QnServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string QnServer::Inject(int address, const Event& event) {
  const platform::Millis now = Now();
  std::lock_guard lock(mu_);
  return qn_.Inject(address, event, now);
}

void QnServer::InjectAfter(platform::Millis delay_ms, int address, const Event& event) {
  const platform::Millis now = Now();
  std::lock_guard lock(mu_);
  qn_.Schedule(now + delay_ms, address, event);
}

void QnServer::SetFaults(const Faults& faults) {
  std::lock_guard lock(mu_);
  qn_.SetFaults(faults);
}

std::vector<Violation> QnServer::Violations() {
  std::lock_guard lock(mu_);
  return qn_.violations();
}

QnStats QnServer::Stats() {
  std::lock_guard lock(mu_);
  return qn_.stats();
}

void QnServer::CloseConnection(platform::Millis now) {
  stream_.Close();
  connected_ = false;
  std::lock_guard lock(mu_);
  qn_.Disconnect(now);
}

void QnServer::Trace() {
  if (!options_.trace) return;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mu_);
    const std::string net = "network " + std::to_string(qn_.options().network) + ": ";
    for (const auto& e : qn_.exchanges()) {
      // Only exchanges whose seq is above the highest traced so far are printed.
      if (e.seq <= traced_exchanges_) continue;
      traced_exchanges_ = e.seq;
      lines.push_back(net + "request " + EmulatedQn::Describe(e.request, e.request_data_size));
      lines.push_back(net + (e.answer ? "answer " + EmulatedQn::Describe(*e.answer)
                                      : std::string("no answer")));
    }
    const auto& v = qn_.violations();
    for (; traced_violations_ < v.size(); ++traced_violations_)
      lines.push_back(net + "violation (" + ViolationName(v[traced_violations_].kind) +
                      "): " + v[traced_violations_].detail);
  }
  for (const auto& line : lines) options_.trace(line);
}

void QnServer::Run() {
  std::vector<uint8_t> buffer(4096);
  while (!stop_) {
    platform::Millis now = Now();
    std::vector<EmulatedQn::Output> due;
    std::optional<platform::Millis> next;
    {
      std::lock_guard lock(mu_);
      qn_.Tick(now);
      due = qn_.TakeDue(now);
      next = qn_.NextDue();
    }
    // Outputs go out in order. A close or a failed write ends the connection, and the rest of this
    // turn's outputs are not written.
    for (auto& out : due) {
      if (!stream_.connected()) break;
      if (out.kind == EmulatedQn::Output::Kind::kClose) {
        CloseConnection(now);
        break;
      }
      if (stream_.SendAll(out.bytes, kWriteTimeoutMs).status != platform::IoStatus::kOk) {
        CloseConnection(now);
        break;
      }
    }
    Trace();
    // The request is cleared even with no connection, so it never applies to a later one.
    if (drop_requested_.exchange(false) && stream_.connected()) CloseConnection(now);

    int wait = kLoopWaitMs;
    // If the next output is due in 7 ms the loop waits 7 ms, if it is overdue it waits 0, and with
    // none due or one further off it waits 20 ms.
    if (next) wait = static_cast<int>(std::clamp<platform::Millis>(*next - now, 0, kLoopWaitMs));
    // While connected, Accept does not wait and leaves the wait to Receive. A new connection
    // replaces stream_ and skips reading this turn.
    if (auto accepted = listener_.Accept(stream_.connected() ? 0 : wait)) {
      stream_ = std::move(*accepted);
      connected_ = true;
      std::lock_guard lock(mu_);
      qn_.Connect(Now());
      continue;
    }
    if (!stream_.connected()) continue;
    const auto r = stream_.Receive(buffer, wait);
    if (r.status == platform::IoStatus::kOk) {
      // Feed gets the time after the wait, not the time the turn started.
      now = Now();
      std::lock_guard lock(mu_);
      qn_.Feed(std::span(buffer.data(), r.bytes), now);
    } else if (r.status != platform::IoStatus::kWouldBlock) {
      CloseConnection(Now());
    }
  }
  if (stream_.connected()) CloseConnection(Now());
  Trace();
}

}  // namespace tarvo::sim
