#pragma once
// Base of the driver's worker threads: a named thread with a terminate flag,
// an interruptible sleep and a wake-up call. Each worker marks itself as belonging to its
// driver object, so that object can tell when it is released on one of its
// own threads.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kavrin {

class WorkerThread {
 public:
  WorkerThread(std::string name, const void* owner) : name_(std::move(name)), owner_(owner) {}
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts the thread running `body`; it should loop until Terminated().
  void Start(std::function<void(WorkerThread&)> body);
  // Asks the thread to stop and wakes it from SleepFor.
  void Terminate();
  // Terminates and waits for the thread to end. Must not be called on the
  // thread itself.
  void Stop();

  bool Terminated() const;
  bool Running() const { return thread_.joinable(); }
  bool IsCurrentThread() const { return thread_.get_id() == std::this_thread::get_id(); }
  // Sleeps up to `d`; returns false when woken by Terminate. Wake does not
  // end this sleep.
  bool SleepFor(std::chrono::milliseconds d);
  // Any thread: ends the thread's WaitForWake, or the next one.
  void Wake();
  // Sleeps until Wake (also one that came before), Terminate or the limit
  // (none: no limit); takes the wake-up. Returns false when terminated.
  bool WaitForWake(std::optional<std::chrono::milliseconds> limit);
  const std::string& name() const { return name_; }

  // The driver object owning the calling thread, or null for other threads.
  static const void* CurrentOwner();

 private:
  std::string name_;
  const void* owner_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool terminated_ = false;
  bool woken_ = false;
};

}  // namespace kavrin
