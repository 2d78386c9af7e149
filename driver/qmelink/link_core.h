#pragma once
// The link to the Ethernet controllers of one sub-network, without sockets,
// threads or clocks: its panels, their queues, the initialization running
// over them and the checks on received datagrams. The shell holds it under
// its link lock, steps the panels that are due, hands it what the sockets
// read, and carries out the returned actions: sends with the lock held
// (they never wait), reports with it released.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "driver/model/base_qm_comm.h"
#include "driver/qmelink/panel.h"
#include "driver/qnframe/protection.h"

namespace kavrin::qmelink {

// Controllers listen on the sub-network's UDP port; in TCP mode on this one.
inline constexpr std::uint16_t kControllerTcpPort = 4004;
// GetInitCmdSize counts this much per queued init command.
inline constexpr std::int64_t kInitCommandSizeEstimate = 310;
inline constexpr std::size_t kMaxControlBody = 25;

struct LinkConfig {
  bool tcp_mode = false;
  Micros answer_timeout = 1'000'000;
  std::uint8_t debug_mode = 0;
  std::uint32_t debug_ip = 0;
  std::uint32_t master_ip = 0;  // the master network controller, 0: none
  std::uint32_t master_mask = 0;
};

using InitProgressReport = LinkInitProgress;

struct LinkActions {
  struct Send {
    std::size_t panel = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> plain;  // for the log
  };
  std::vector<Send> sends;
  std::vector<std::size_t> close_connections;     // TCP mode
  std::vector<std::vector<std::uint8_t>> frames;  // OnLinkMessage, in order
  std::vector<HardwareOptionsReport> device_infos;
  std::vector<std::pair<std::uint16_t, std::uint64_t>> online_maps;  // address, map
  std::vector<InitItemEnd> items_done;
  std::vector<InitProgressReport> progress;
  std::vector<std::string> log;
  bool empty() const {
    return sends.empty() && close_connections.empty() && frames.empty() && device_infos.empty() &&
           online_maps.empty() && items_done.empty() && progress.empty() && log.empty();
  }
  void Append(LinkActions&& other);
};

enum class Receipt : std::uint8_t { kTaken, kBadLength, kUndecrypted, kNoPanel, kNotAwaited };

class QmeLinkCore {
 public:
  QmeLinkCore(LinkConfig config, const qnlink::FrameKey& key, qnlink::NonceSource nonces);

  // Only while closed; false otherwise.
  bool AddPanel(std::uint16_t addr, std::uint32_t ip);
  void SetKey(const qnlink::FrameKey& key) { cipher_ = qnlink::FrameCipher(key); }
  const qnlink::FrameCipher& cipher() const { return cipher_; }
  void Open();
  void Close() { opened_ = false; }
  bool opened() const { return opened_; }

  // Runs the exchange step of every panel that is due at `now`; a queued
  // set-clock command sent now carries `wall_clock`.
  LinkActions Step(Micros now, std::optional<tarvo::CivilTime> wall_clock = std::nullopt);
  // When a panel is next due; empty when only a datagram or new work can
  // make one due.
  std::optional<Micros> NextDue(Micros now) const;
  // A datagram from `source_ip`: checked in place, then handed to its panel.
  Receipt Receive(std::span<std::uint8_t> datagram, std::uint32_t source_ip);
  // TCP mode: a frame the reassembler cut from `panel`'s connection,
  // checked and plain.
  Receipt ReceiveFrom(std::size_t panel, std::span<const std::uint8_t> plain);
  // TCP mode: the state of a controller's connection.
  void SetConnected(std::size_t panel, bool connected);
  void RequestDisconnect(std::size_t panel) { panels_.at(panel)->RequestDisconnect(); }

  // ---- the host's operations
  bool IsDevOnline(std::int16_t addr) const;
  bool AddQMCommand(std::span<const std::uint8_t> body);
  bool StartInit(std::span<const command::CommandString> commands, bool defer,
                 std::uint64_t devices, std::int16_t kind, std::int32_t extra);
  void SetInInit();
  LinkActions BreakInit();
  bool InitFinished() const;
  std::int64_t InitCmdSize() const;
  bool StartDLInit(std::span<const std::uint8_t> image, int mode, std::int16_t addr);
  void SetSuspended(bool suspended) { suspended_ = suspended; }
  bool suspended() const { return suspended_; }
  bool init_running() const { return init_running_; }
  // A controller's record, for its settings init.
  void SetPanelSettings(const PanelSettings& settings);

  std::size_t panel_count() const { return panels_.size(); }
  const QmePanel& panel(std::size_t i) const { return *panels_.at(i); }
  const QmePanel* FindPanel(std::uint16_t addr) const;
  std::uint64_t bytes_received() const { return bytes_received_; }
  int init_errors() const { return init_errors_; }
  std::uint64_t error_devices() const { return error_devices_; }

 private:
  LinkView View(std::size_t panel) const;
  void StepPanel(std::size_t i, Micros now, LinkActions& out);
  void SetFirstInitCmds();
  // Books and reports the init progress after `panel` moved it on.
  // `ended`: the items the panel's step finished.
  void InitProgress(bool book_panel, bool book_all, std::size_t panel,
                    std::vector<InitItemEnd> ended, LinkActions& out);
  void Book(std::size_t panel, LinkActions& out);
  void ClearInitLists();

  LinkConfig config_;
  qnlink::FrameCipher cipher_;
  qnlink::NonceSource nonces_;
  std::vector<std::unique_ptr<QmePanel>> panels_;
  std::vector<bool> connected_;
  bool opened_ = false;
  bool suspended_ = false;
  bool init_running_ = false;
  bool breaking_ = false;
  std::optional<tarvo::CivilTime> wall_clock_;
  std::int64_t total_init_ = 0;
  int init_errors_ = 0;
  std::uint64_t error_devices_ = 0;
  std::uint64_t bytes_received_ = 0;
};

}  // namespace kavrin::qmelink
