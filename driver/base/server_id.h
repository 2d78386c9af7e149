#pragma once
// The server id of a driver object, part of every log path. It may change
// while links run (a SrvID put while connected), and every log written after
// the change goes under the new id: so the id lives in one shared cell, and
// whoever writes logs apart from the driver object (a link) holds a handle
// on that cell and reads it when it writes, never a copy of the value.

#include <atomic>
#include <cstdint>
#include <memory>

namespace kavrin {

// A handle on a shared id: copies read and write the same cell.
class ServerId {
 public:
  // A cell of its own, holding `id` (0 by default).
  ServerId() : ServerId(0) {}
  explicit ServerId(int32_t id) : cell_(std::make_shared<std::atomic<int32_t>>(id)) {}

  int32_t Get() const { return cell_->load(std::memory_order_relaxed); }
  void Set(int32_t id) { cell_->store(id, std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<int32_t>> cell_;
};

}  // namespace kavrin
