#pragma once
// A stand-in for the host's logger: listens on a Unix-domain stream socket,
// accepts every connection and cuts the byte stream into framed records
// (4 zero bytes, 32-bit little-endian length, text). Records and connection
// counts are kept for the test to inspect.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class FakeLogger {
 public:
  struct Record {
    int connection = 0;  // 1, 2, ... in order of acceptance
    std::string bytes;   // the whole record as it arrived, header included
    std::string text;    // the text after the header
  };

  explicit FakeLogger(std::filesystem::path path) : path_(std::move(path)) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path_.string();
    if (listen_fd_ < 0 || p.size() >= sizeof addr.sun_path)
      throw std::runtime_error("fake logger: no socket");
    std::memcpy(addr.sun_path, p.data(), p.size());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("fake logger: cannot listen on " + p);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("fake logger: no pipe");
    thread_ = std::thread([this] { Run(); });
  }

  ~FakeLogger() {
    const char c = 'q';
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
    for (auto& [fd, conn] : conns_) ::close(fd);
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

  // Waits (bounded) until at least `n` records arrived; returns all so far.
  std::vector<Record> WaitForRecords(size_t n,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return records_.size() >= n; });
    return records_;
  }
  // Waits (bounded) until at least `n` connections have been closed by
  // their clients.
  int WaitForClosed(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return closed_ >= n; });
    return closed_;
  }
  int accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  std::vector<std::string> framing_errors() const {
    std::lock_guard lock(mutex_);
    return framing_errors_;
  }
  // Closes every accepted connection, as a restarting logger would.
  void DropConnections() {
    const char c = 'd';
    (void)!::write(wake_[1], &c, 1);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return drops_done_ > drops_seen_; });
    drops_seen_ = drops_done_;
  }

 private:
  struct Conn {
    int id = 0;
    std::string buffer;
  };

  void Run() {
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      for (auto& [fd, conn] : conns_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) {
        char c = 0;
        (void)!::read(wake_[0], &c, 1);
        if (c == 'q') return;
        for (auto& [fd, conn] : conns_) ::close(fd);
        conns_.clear();
        std::lock_guard lock(mutex_);
        ++drops_done_;
        changed_.notify_all();
        continue;
      }
      if (fds[1].revents) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          std::lock_guard lock(mutex_);
          conns_[fd].id = ++accepted_;
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        char buf[65536];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(fds[i].fd);
          conns_.erase(fds[i].fd);
          std::lock_guard lock(mutex_);
          ++closed_;
          changed_.notify_all();
          continue;
        }
        Conn& c = conns_[fds[i].fd];
        c.buffer.append(buf, static_cast<size_t>(n));
        Cut(c);
      }
    }
  }

  void Cut(Conn& c) {
    while (c.buffer.size() >= 8) {
      std::lock_guard lock(mutex_);
      if (c.buffer.compare(0, 4, std::string(4, '\0')) != 0) {
        framing_errors_.push_back("record does not start with 4 zero bytes");
        c.buffer.clear();
        return;
      }
      uint32_t len = 0;
      for (int i = 0; i < 4; ++i) len |= uint32_t{static_cast<uint8_t>(c.buffer[4 + i])} << (8 * i);
      if (c.buffer.size() < 8 + size_t{len}) return;
      records_.push_back({c.id, c.buffer.substr(0, 8 + len), c.buffer.substr(8, len)});
      c.buffer.erase(0, 8 + len);
      changed_.notify_all();
    }
  }

  std::filesystem::path path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::map<int, Conn> conns_;  // only the server thread touches it

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Record> records_;
  std::vector<std::string> framing_errors_;
  int accepted_ = 0;
  int closed_ = 0;
  int drops_done_ = 0;
  int drops_seen_ = 0;
};
