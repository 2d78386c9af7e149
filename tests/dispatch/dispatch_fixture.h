#pragma once
// A driver object with a host callback object of a chosen generation, whose
// callbacks are recorded (and may be given extra behaviour per test).

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "host_message.h"
#include "hostkit/callback_sink.h"

struct HostCall {
  hostkit::CallbackRecord record;
  std::thread::id thread;
};

class HostDouble {
 public:
  // Runs before a call is recorded; its result is the callback's result.
  using Behaviour = std::function<com::HRESULT(const hostkit::CallbackRecord&)>;

  explicit HostDouble(int generation = 5) {
    sink_ = com::ComPtr<hostkit::CallbackSink>::Attach(new hostkit::CallbackSink(
        [this](const hostkit::CallbackRecord& r) {
          Behaviour b;
          {
            std::lock_guard lock(mutex_);
            calls_.push_back({r, std::this_thread::get_id()});
            b = behaviour_;
          }
          return b ? b(r) : com::S_OK;
        },
        generation));
  }
  void SetBehaviour(Behaviour b) {
    std::lock_guard lock(mutex_);
    behaviour_ = std::move(b);
  }
  std::vector<HostCall> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& c : Calls()) names.push_back(c.record.name);
    return names;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  kavrin::ITarvoEvents* sink() const { return sink_.get(); }

 private:
  com::ComPtr<hostkit::CallbackSink> sink_;
  mutable std::mutex mutex_;
  std::vector<HostCall> calls_;
  Behaviour behaviour_;
};

// A message told apart by its network (sender) and message code (sequence).
inline kavrin::TTarvoMessage Msg(int16_t sender, int32_t seq) {
  return testsupport::HostMessage(sender, 1, seq);
}
inline int Seq(const HostCall& c) { return std::stoi(c.record.Arg("MessageCode")); }
inline int Sender(const HostCall& c) { return std::stoi(c.record.Arg("QMNetAddr")); }
