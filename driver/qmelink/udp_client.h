#pragma once
// TTarvoUDPCLient: the link of an Ethernet sub-network, the shell around
// QmeLinkCore. One worker runs every panel and reads the link's UDP socket
// (in TCP mode: each controller's connection, and the echo socket probing
// the ones not connected), sleeping until data comes, the nearest deadline,
// or new work from the host. Host calls take the link lock only to change
// the core; reports go to the LinkHandlers with it released. The
// connections belong to the worker alone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/base/buffered_log.h"
#include "driver/base/worker_thread.h"
#include "driver/model/link_factory.h"
#include "driver/qmelink/link_core.h"
#include "driver/qmelink/tcp_connector.h"
#include "driver/qnframe/reassembler.h"
#include "tarvo/platform/icmp_echo.h"
#include "tarvo/platform/socket.h"
#include "tarvo/platform/wakeup.h"

namespace kavrin {

// A failed bind is tried again after this long.
inline constexpr int kQmeBindRetryMs = 5000;

class TTarvoUDPCLient final : public TBaseQMComm {
 public:
  // `owner` marks the worker as the driver object's.
  TTarvoUDPCLient(const UdpLinkParams& params, LinkHandlers handlers, const void* owner = nullptr,
                  qnlink::NonceSource nonces = qnlink::DrawSystemNonce);
  ~TTarvoUDPCLient() override;

  // ---- slots
  bool IsOnline() override;
  bool IsInInit() override;
  bool GetInitFinished() override;
  bool GetSuspended() override { return suspended_; }
  void SetSuspended(bool suspended) override;
  void SaveLog() override;
  int64_t GetInitCmdSize() override;
  bool StartInit(const InitListRequest& request) override;
  void SetInInit() override;
  void BreakInit() override;
  bool IsDevOnline(int16_t qm_addr) override;
  bool AddQMCommand(const command::CommandString& command) override;
  void AddQMCommands(const std::vector<command::CommandString>& commands) override;
  LinkKind Kind() const override { return LinkKind::Udp; }
  void Start() override;
  void SignalStop() override;
  void Close() override;

  // ---- beyond the slots
  bool StartDLInit(std::span<const uint8_t> image, int mode, int16_t addr);
  void SetPanelSettings(const qmelink::PanelSettings& settings);
  uint16_t port() const { return port_; }

 private:
  void Run(WorkerThread& thread);
  // One pass: step the panels, send, report, wait for work.
  void RunOnce(WorkerThread& thread);
  bool TryBind();
  // Sends what a step produced; with the link lock held (sends never wait).
  void SendAll(const qmelink::LinkActions& actions);
  void Deliver(qmelink::LinkActions& actions);
  void ReadDatagrams();
  // Logs a received datagram or frame, its secrets masked.
  void LogReceived(std::span<const uint8_t> bytes, uint16_t addr);
  void Diagnostic(const std::string& text, bool error);

  // ---- TCP mode (worker only)
  struct Connection {
    Connection(qmelink::TcpConnector c, uint32_t address) : connector(c), ip(address) {}
    tarvo::platform::TcpStream stream;
    qnlink::FrameReassembler rx{qnlink::FrameKind::kQmeAnswer};
    qmelink::TcpConnector connector;
    uint32_t ip;  // host order
  };
  void OpenConnections();
  // Probes and connects the controllers due; the earliest next deadline.
  std::optional<qmelink::Micros> TendConnections(qmelink::Micros now);
  void ConnectDone(std::size_t panel, qmelink::Micros now);
  void ReadConnection(std::size_t panel, qmelink::Micros now);
  void ReadEchoReplies(qmelink::Micros now);
  // Closes a connection and makes its panel lose the controller; with the
  // link lock held.
  void DropConnection(std::size_t panel, qmelink::Micros now, int error);
  void SendTcp(std::size_t panel, const std::vector<uint8_t>& bytes);
  // The file descriptors to wait on, and what each is.
  void WaitForWork(qmelink::Micros wait);

  const int16_t net_addr_;
  const int16_t subnet_no_;
  const uint16_t port_;
  const uint32_t bind_ip_;  // first octet lowest; 0 = any
  const LinkHandlers handlers_;
  const void* const owner_;

  mutable std::mutex mutex_;  // the link lock
  qmelink::QmeLinkCore core_;
  std::optional<tarvo::platform::UdpSocket> socket_;
  std::vector<qmelink::LinkActions> pending_;  // reports made by host calls
  const bool tcp_mode_;
  const uint16_t tcp_port_;
  const uint32_t ping_timeout_ms_;
  std::vector<Connection> connections_;
  std::optional<tarvo::platform::IcmpEchoSocket> echo_;
  uint16_t echo_sequence_ = 0;

  std::unique_ptr<WorkerThread> thread_;
  tarvo::platform::WakeupFd wakeup_;
  std::atomic<bool> opened_{false};
  std::atomic<bool> bound_{false};
  std::atomic<bool> suspended_{false};
  std::atomic<uint64_t> bytes_sent_{0};
  // The controllers' online maps as they come (its own lock).
  kavrin::BufferedLog online_log_{"", "TTarvoUDPCLient"};
};

}  // namespace kavrin
