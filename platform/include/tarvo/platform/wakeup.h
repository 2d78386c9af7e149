#pragma once
// A descriptor that turns readable when another thread calls Signal(), so
// a thread waiting in poll() for its sockets can be woken for other work.

#include "tarvo/platform/socket.h"

namespace tarvo::platform {

class WakeupFd {
 public:
  // Throws std::system_error when the descriptor cannot be made.
  WakeupFd();
  // Any thread; signals that come before Drain() count as one.
  void Signal();
  // Makes the descriptor unreadable again.
  void Drain();
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

}  // namespace tarvo::platform
