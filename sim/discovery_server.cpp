/*
 * Runs the discovery responders behind real UDP sockets on one background thread. The constructor
 * binds one socket per responder, in step, plus an optional shared socket. Run polls every socket
 * and passes each datagram to its own responder, or to all of them for the shared socket. Answers
 * go to `pending_` with a due time and are sent later from the answering responder's socket.
 * Responders and `pending_` are only touched under `mu_`; sending and trace output happen outside
 * it.
 */
#include "sim/discovery_server.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "sim/site.h"

namespace tarvo::sim {
namespace {

// The longest the loop waits before it looks for a stop again.
constexpr int kLoopWaitMs = 20;

void CheckLoopback(uint32_t address, bool allowed) {
  if (!IsLoopbackAddress(address) && !allowed)
    throw std::invalid_argument(platform::FormatIPv4(address) +
                                " is outside 127.0.0.0/8 and serving it was not allowed");
}

}  // namespace

DiscoveryServer::DiscoveryServer(std::vector<DiscoveryIdentity> controllers,
                                 DiscoveryServerOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &platform::SteadyClock::Instance()) {
  // Sockets and responders are pushed in step, so socket i belongs to responder i; the shared
  // socket comes last, so any index ≥ `responders_.size()` marks it.
  for (const auto& id : controllers) {
    CheckLoopback(id.address, options_.allow_non_loopback);
    sockets_.push_back(
        std::make_unique<platform::UdpSocket>(id.address, options_.port, false, false));
    responders_.emplace_back(id);
  }
  if (options_.shared_address != 0) {
    CheckLoopback(options_.shared_address, options_.allow_non_loopback);
    sockets_.push_back(std::make_unique<platform::UdpSocket>(options_.shared_address, options_.port,
                                                             false, false));
  }
}

DiscoveryServer::~DiscoveryServer() { Stop(); }

void DiscoveryServer::Start() {
  // A second Start while running does nothing; resetting `stop_` lets a Start after Stop run
  // again.
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void DiscoveryServer::Stop() {
  // The loop sees the flag within about `kLoopWaitMs`, since poll never waits longer.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void DiscoveryServer::SetFaults(size_t controller, const DiscoveryFaults& faults) {
  std::lock_guard lock(mu_);
  responders_.at(controller).SetFaults(faults);
}

std::vector<DiscoveryRecord> DiscoveryServer::Records(size_t controller) {
  std::lock_guard lock(mu_);
  return responders_.at(controller).records();
}

void DiscoveryServer::Serve(size_t socket_index, platform::Millis now) {
  std::array<uint8_t, 2048> buf{};
  std::vector<std::string> lines;
  // Drains the socket until ReceiveFrom reports nothing, so one poll wakeup handles every queued
  // datagram.
  for (;;) {
    const auto d = sockets_[socket_index]->ReceiveFrom(buf, 0);
    if (!d) break;
    // A datagram reported as longer than the 2048-byte buffer is cut to the buffer.
    const std::span<const uint8_t> datagram(buf.data(), std::min(d->size, buf.size()));
    const bool shared = socket_index >= responders_.size();
    std::lock_guard lock(mu_);
    const size_t first = shared ? 0 : socket_index;
    const size_t end = shared ? responders_.size() : socket_index + 1;
    for (size_t i = first; i < end; ++i) {
      auto answer = responders_[i].Receive(datagram, d->address, d->port, shared, now);
      if (options_.trace) {
        const auto& r = responders_[i].records().back();
        lines.push_back("network " + std::to_string(responders_[i].identity().network) +
                        ": discovery type " + std::to_string(r.type) + " from " +
                        platform::FormatIPv4(d->address) + ": " +
                        (answer ? "answered" : DiscoveryRefusalName(r.refusal)));
      }
      if (answer) pending_.emplace_back(i, std::move(*answer));
    }
  }
  // Trace runs after the lock is released.
  for (const auto& line : lines) options_.trace(line);
}

void DiscoveryServer::Run() {
  std::vector<pollfd> fds(sockets_.size());
  for (size_t i = 0; i < sockets_.size(); ++i) fds[i] = {sockets_[i]->fd(), POLLIN, 0};
  while (!stop_) {
    const platform::Millis now = clock_->Now();
    std::vector<std::pair<size_t, DiscoveryAnswer>> due;
    int wait = kLoopWaitMs;
    {
      std::lock_guard lock(mu_);
      // Keeps answers not yet due at the front in their order; the due ones are moved out and sent
      // without the lock.
      auto it = std::stable_partition(pending_.begin(), pending_.end(),
                                      [&](const auto& p) { return p.second.due > now; });
      due.assign(std::make_move_iterator(it), std::make_move_iterator(pending_.end()));
      pending_.erase(it, pending_.end());
      // Poll waits only until the earliest pending answer: one due in 7 ms gives 7 instead of 20,
      // an overdue one 0.
      for (const auto& p : pending_)
        wait = std::min<int>(wait,
                             static_cast<int>(std::max<platform::Millis>(p.second.due - now, 0)));
    }
    for (const auto& [i, a] : due) sockets_[i]->SendTo(a.bytes, a.address, a.port);
    if (::poll(fds.data(), fds.size(), wait) <= 0) continue;
    const platform::Millis received = clock_->Now();
    for (size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents & POLLIN) Serve(i, received);
  }
}

}  // namespace tarvo::sim
