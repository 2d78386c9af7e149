/*
 * Runs WorkerThread on one mutex that guards the terminate and wake flags, plus one condition
 * variable shared by Terminate and Wake. At start, the thread stores its owner in a thread-local
 * pointer, so CurrentOwner can tell which driver object the calling thread belongs to.
 */
#include "driver/base/worker_thread.h"

#include <pthread.h>

#include <cassert>

namespace kavrin {
namespace {
thread_local const void* tls_owner = nullptr;
}

WorkerThread::~WorkerThread() { Stop(); }

const void* WorkerThread::CurrentOwner() { return tls_owner; }

void WorkerThread::Start(std::function<void(WorkerThread&)> body) {
  {
    std::lock_guard lock(mutex_);
    // Clearing the flag lets a worker be started again after a Stop.
    terminated_ = false;
  }
  thread_ = std::thread([this, body = std::move(body)] {
    tls_owner = owner_;
    ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
    body(*this);
  });
}

void WorkerThread::Terminate() {
  {
    std::lock_guard lock(mutex_);
    terminated_ = true;
  }
  wake_.notify_all();
}

void WorkerThread::Stop() {
  Terminate();
  if (!thread_.joinable()) return;
  assert(!IsCurrentThread() && "a worker thread cannot wait for itself");
  thread_.join();
}

bool WorkerThread::Terminated() const {
  std::lock_guard lock(mutex_);
  return terminated_;
}

bool WorkerThread::SleepFor(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate returns the predicate's value, so true here means terminated. woken_
  // is not in the predicate, so Wake does not end this sleep.
  return !wake_.wait_for(lock, d, [this] { return terminated_; });
}

void WorkerThread::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

bool WorkerThread::WaitForWake(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  const auto done = [this] { return terminated_ || woken_; };
  if (limit)
    wake_.wait_for(lock, *limit, done);
  else
    wake_.wait(lock, done);
  // The wake-up is consumed even after a timeout or Terminate, so a Wake that came before this
  // call satisfies exactly one wait.
  woken_ = false;
  return !terminated_;
}

}  // namespace kavrin
