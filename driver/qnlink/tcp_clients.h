#pragma once
// The TCP links to network controllers: TcpLinkPool, the driver's one set
// of them, served by one polling thread (TThrQMNets), and
// TTarvoTCPCLient, the link of one QN line or of an Ethernet sub-network
// whose traffic a QN carries (a sub-link, which takes turns on its master's
// connection). The exchange itself is TcpExchangeCore; this is its shell:
// sockets, the thread, the clock, the locks and the handlers.
//
// Locks: per link an I/O lock (the socket; taken first) and the link lock
// (the exchange state). Handlers are called with neither held.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/base/buffered_log.h"
#include "driver/base/worker_thread.h"
#include "driver/model/link_factory.h"
#include "driver/model/network_controller_ops.h"
#include "driver/qnlink/discovery_listener.h"
#include "driver/qnlink/tcp_exchange.h"
#include "tarvo/platform/clock.h"
#include "tarvo/platform/socket.h"
#include "tarvo/platform/wakeup.h"

namespace kavrin {

class TcpLinkPool;

// The frame key of a link's password, against the DefaultPass setting.
qnlink::FrameKey LinkFrameKey(uint64_t pass);

class TTarvoTCPCLient final : public TBaseQMComm, public NetworkControllerOps {
 public:
  // A QN link.
  TTarvoTCPCLient(TcpLinkPool& owner, const TcpLinkParams& params, LinkHandlers handlers);
  // A sub-link on `master`'s connection.
  TTarvoTCPCLient(TcpLinkPool& owner, const QnSubLinkParams& params,
                  const std::shared_ptr<TTarvoTCPCLient>& master, LinkHandlers handlers);

  // ---- slots
  bool IsOnline() override;
  // ---- the download list (the link lock inside)
  bool DownloadRunning();
  template <class F>
  decltype(auto) WithDownload(F&& f) {
    std::lock_guard lock(mutex_);
    return f(core_);
  }
  bool IsInInit() override;
  bool GetInitFinished() override;
  bool GetSuspended() override { return false; }  // the list holds the flag
  void SetSuspended(bool) override {}
  void SaveLog() override;
  int64_t GetInitCmdSize() override;
  bool StartInit(const InitListRequest& request) override;
  void SetInInit() override;
  void BreakInit() override;
  bool IsDevOnline(int16_t qm_addr) override;
  bool AddQMCommand(const command::CommandString& command) override;
  void AddQMCommands(const std::vector<command::CommandString>& commands) override;
  LinkKind Kind() const override { return sub_link_ ? LinkKind::QnSubLink : LinkKind::Tcp; }
  uint64_t QnMac() override;

  // ---- beyond the slots
  int16_t Addr() const { return addr_; }
  bool is_sub_link() const { return sub_link_; }
  void SetLineParameters(const qnlink::LineParameters& line);

  // ---- the network controller's own operations
  // No frame of the exchange carries a reset or a clear of the network
  // controller: both are refused, and the diagnostic log says why.
  bool ResetNetworkController() override {
    return RefuseNetworkControllerAction("ResetNetworkController", "reset");
  }
  bool ClearNetworkController() override {
    return RefuseNetworkControllerAction("ClearNetworkController", "cleared");
  }
  // New line parameters go out with the next line setup (not on a sub-link).
  bool ChangeLineParameters(const qnlink::LineParameters& line) override;
  // `SetDateAndTime`: the next request carries the clock (not on a sub-link).
  bool SetDateAndTime(const tarvo::CivilTime& clock);
  // A synchronous exchange for maintenance operations: sends `request` (a
  // plain request frame) and waits for the answer with the same CmdNo and
  // A_CmdId. Returns the answer's size (copied to `answer`, cut to its
  // size), 0 when the last read failed its check, -1 when nothing came.
  int TCPCommuniq(std::span<const uint8_t> request, std::span<uint8_t> answer);

  // ---- for the polling thread
  // What the polling thread waits for before serving a QN link (and its
  // child) again: a time, and the socket turning readable (an answer is
  // awaited) or writable (a connect is under way).
  enum class SocketWait : uint8_t { kNone, kReadable, kWritable };
  struct Wait {
    std::optional<qnlink::Millis> due;  // empty: only a wake-up or the socket
    // The latest it may be served, so that one wake-up serves links due
    // close together; at or after `due`.
    std::optional<qnlink::Millis> latest;
    int fd = -1;
    SocketWait socket = SocketWait::kNone;
    void Add(qnlink::Millis at, qnlink::Millis by) {
      due = due ? std::min(*due, at) : at;
      latest = latest ? std::min(*latest, by) : by;
    }
  };
  // Serves a QN link and its child: connects, then steps whichever holds the
  // turn while a step is due.
  Wait Serve();
  // The same Wait without serving, after work came in from another thread.
  Wait NextWait();
  // Starts a connect when none is under way and the reconnect wait is over,
  // or continues one, waiting up to `wait_ms`.
  void PollConnect(int wait_ms);
  // One exchange step (TCPExchange).
  void Exchange();
  // The polling thread ends: not connected, offline.
  void MarkStopped();
  void AwaitFirstStatus();
  qnlink::ExchangeState State();
  bool WorkPending();
  std::shared_ptr<TTarvoTCPCLient> Child() const { return child_.lock(); }
  bool child_turn = false;  // polling thread only

 private:
  friend class TcpLinkPool;
  TTarvoTCPCLient& IoOwner();
  void OnSocketError(int error);
  // The connection (this link's socket) is gone for every link on it.
  void LoseConnection();
  // Makes `child` this master's sub-link.
  void AttachChild(const std::shared_ptr<TTarvoTCPCLient>& child);
  bool RefuseNetworkControllerAction(const char* member, const char* action);
  void CloseStream();
  void Deliver(qnlink::ExchangeActions& actions);
  std::vector<uint8_t> ReadAvailable();
  // Adds when this link's next step is due on a connection in that state; a
  // waiting link with its traffic log on also logs the silence every
  // TCPTmOut.
  void AddStepDue(Wait& wait, qnlink::Millis now, bool connected);

  TcpLinkPool& owner_;
  const int16_t addr_;
  const bool sub_link_;
  const LinkHandlers handlers_;
  const std::weak_ptr<TTarvoTCPCLient> master_;
  std::weak_ptr<TTarvoTCPCLient> child_;
  const int answer_wait_ms_;  // TCPTmOut

  // The socket: the polling thread's and TCPCommuniq's.
  std::mutex io_mutex_;
  tarvo::platform::TcpStream stream_;
  uint32_t remote_ip_ = 0;  // host order; 0 when the address is unusable
  bool connect_started_ = false;
  qnlink::Millis reconnect_at_ = 0;  // no connect before this time

  mutable std::mutex mutex_;  // the link lock
  qnlink::TcpExchangeCore core_;
  qnlink::Millis last_step_at_ = 0;
};

class TcpLinkPool final : public TcpLinkList {
 public:
  static constexpr uint16_t kDefaultPort = 4001;

  // `port` is the controllers' port (tests use their own); `owner` marks
  // the polling thread as the driver object's.
  explicit TcpLinkPool(
      const void* owner = nullptr, uint16_t port = kDefaultPort,
      const tarvo::platform::Clock& clock = tarvo::platform::SteadyClock::Instance(),
      qnlink::NonceSource nonces = qnlink::DrawSystemNonce);
  ~TcpLinkPool() override;

  void SetListHandlers(TcpListHandlers handlers) override;

  // ---- TcpLinkList
  void SetPass(uint64_t pass) override;
  void SetSuspended(bool suspended) override { suspended_ = suspended; }
  std::shared_ptr<TBaseQMComm> AddLink(const TcpLinkParams& params, LinkHandlers handlers) override;
  std::shared_ptr<TBaseQMComm> AddSubLink(const QnSubLinkParams& params,
                                          const std::shared_ptr<TBaseQMComm>& master,
                                          LinkHandlers handlers) override;
  void Open() override;
  void StartAutomaticDiscovery() override;
  bool StartQnSearch() override;
  bool StartQnSearchByIP(uint32_t ip) override;
  DiscoveryListener& discovery() { return discovery_; }
  void SignalStop() override;
  void Close() override;
  void SaveLog() override;
  bool AnyInInit() override;
  bool StartFirmwareDownload(int16_t net, std::shared_ptr<const std::vector<uint8_t>> image,
                             int mode, uint16_t target) override;
  void BreakNetworkDownload() override;
  // No link runs an initialization or a download (GetCanQNInit).
  bool CanStartDownload();
  // Starts every filled list as one network download; false (and every
  // list emptied) when it cannot start or no list holds a command.
  bool StartNetworkDownload();
  // A link's step report, with its link lock released.
  void OnDownloadStep(int16_t net, const qnlink::DownloadStep& step);
  std::array<uint64_t, 4> download_failures() const;

  bool opened() const { return opened_; }
  bool suspended() const { return suspended_; }
  bool terminated() const;
  uint16_t port() const { return port_; }
  qnlink::FrameKey key() const;
  const tarvo::platform::Clock& clock() const { return clock_; }
  const qnlink::NonceSource& nonces() const { return nonces_; }
  TcpListHandlers handlers() const;
  std::vector<std::shared_ptr<TTarvoTCPCLient>> Links() const;

  // The multimaster log of one status answer: "QM-Net № <net>:", the dump
  // of the four words, the dump of the QME word when present, a blank line.
  void WriteMultimasterLog(int16_t net, const qnlink::QnOnline& online);
  std::vector<std::string> BufferedMultimasterLog() const { return mm_log_.Lines(); }

  // Wakes the polling thread to look again at when its links are due (work
  // queued, an init started, a stop).
  void Wake() { wakeup_.Signal(); }

 private:
  void Run(WorkerThread& thread);
  void OpenDiscovery();

  const void* const owner_;
  const uint16_t port_;
  const tarvo::platform::Clock& clock_;
  const qnlink::NonceSource nonces_;

  mutable std::mutex mutex_;  // guards the fields below
  std::vector<std::shared_ptr<TTarvoTCPCLient>> links_;
  qnlink::FrameKey key_{};
  TcpListHandlers handlers_;
  std::unique_ptr<WorkerThread> thread_;
  tarvo::platform::WakeupFd wakeup_;
  BufferedLog mm_log_;

  // The network download: its total and its failure sets (mutex_).
  uint32_t download_total_ = 0;
  std::array<uint64_t, 4> download_failed_{};

  // TUDPThr; outlives the links' handlers only while open.
  DiscoveryListener discovery_;

  std::atomic<bool> opened_{false};
  std::atomic<bool> suspended_{false};
  std::atomic<bool> stopping_{false};
};

}  // namespace kavrin
