#pragma once
// A tiny network controller on a loopback address for the link shell tests:
// accepts connections, reads requests with the codec's reassembler and
// answers each as the test's script says. Everything it saw is recorded.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/qnframe/reassembler.h"
#include "qn_wire.h"
#include "tarvo/platform/socket.h"

namespace tcplink_test {

class FakeQn {
 public:
  // What to send back for one request: chunks, each written separately
  // (a split answer), or several answers in one chunk (coalesced). Returning
  // no chunks sends nothing; `close` drops the connection afterwards.
  struct Reply {
    std::vector<std::vector<std::uint8_t>> chunks;
    bool close = false;
  };
  using Script = std::function<Reply(const testsupport::Request& request, int connection)>;

  FakeQn(std::uint32_t loopback_host_order, Script script, std::uint16_t port = 0,
         const kavrin::qnlink::FrameKey& key = testsupport::FrameKeyFor(testsupport::kTestPass))
      : listener_(loopback_host_order, port),
        cipher_(key),
        script_(std::move(script)),
        thread_([this] { Run(); }) {}
  ~FakeQn() {
    stop_ = true;
    thread_.join();
  }

  std::uint16_t port() const { return listener_.port(); }
  int connections() const { return connections_.load(); }
  std::vector<testsupport::Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  const kavrin::qnlink::FrameCipher& cipher() const { return cipher_; }

 private:
  void Run() {
    while (!stop_) {
      auto stream = listener_.Accept(20);
      if (!stream) continue;
      const int connection = ++connections_;
      Serve(*stream, connection);
    }
  }

  void Serve(tarvo::platform::TcpStream& stream, int connection) {
    kavrin::qnlink::FrameReassembler rx(kavrin::qnlink::FrameKind::kRequest);
    std::vector<std::uint8_t> buf(2048);
    while (!stop_) {
      auto r = stream.Receive(buf, 20);
      if (r.status == tarvo::platform::IoStatus::kClosed ||
          r.status == tarvo::platform::IoStatus::kError)
        return;
      if (r.status != tarvo::platform::IoStatus::kOk) continue;
      rx.Feed(std::span<const std::uint8_t>(buf.data(), r.bytes));
      for (;;) {
        auto f = rx.Next(cipher_);
        if (f.status == kavrin::qnlink::FrameReassembler::Status::kNeedMore) break;
        if (f.status != kavrin::qnlink::FrameReassembler::Status::kFrame) continue;
        const auto request = testsupport::ReadRequest(f.frame);
        if (!request) continue;
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(*request);
        }
        const Reply reply = script_(*request, connection);
        for (size_t i = 0; i < reply.chunks.size(); ++i) {
          // Let the link read the first piece on its own.
          if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(15));
          stream.SendAll(reply.chunks[i], 1000);
        }
        if (reply.close) {
          stream.Close();
          return;
        }
      }
    }
  }

  tarvo::platform::TcpListener listener_;
  kavrin::qnlink::FrameCipher cipher_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<testsupport::Request> requests_;
  std::thread thread_;
};

}  // namespace tcplink_test
