#pragma once
// TTarvoQM: the link of a network on a serial port, the shell around
// SerialLineCore. The port is the Comm object of the serial-port component,
// created through the component runtime; one worker (TMonitoryThread) does
// all line traffic. Reports reach the network through its LinkHandlers on
// the worker, with no lock of the line held.

#include <atomic>
#include <memory>
#include <string>

#include "com/comptr.h"
#include "driver/base/worker_thread.h"
#include "driver/model/link_factory.h"
#include "driver/serial/line_core.h"
#include "pormix/pormix.h"

namespace kavrin {

// The source the serial line names in its diagnostic events.
inline constexpr std::string_view kSerialLineSource = "Kavrin.Dll";

// The line settings of a network's line parameters.
serial::LineSettings SerialLineSettings(const qnlink::LineParameters& line);

class TTarvoQM final : public TBaseQMComm, private serial::LineSink {
 public:
  // `owner` marks the worker as the driver object's.
  TTarvoQM(const SerialLinkParams& params, LinkHandlers handlers, const void* owner = nullptr);
  ~TTarvoQM() override;

  // ---- slots
  bool IsOnline() override { return core_.opened(); }
  bool IsInInit() override { return core_.InitRunning(); }
  bool GetInitFinished() override { return !core_.InitRunning(); }
  bool GetSuspended() override { return core_.suspended(); }
  void SetSuspended(bool suspended) override { core_.SetSuspended(suspended); }
  void SaveLog() override;
  int64_t GetInitCmdSize() override { return core_.InitCommandCount(); }
  bool StartInit(const InitListRequest& request) override;
  void SetInInit() override { core_.SetInInit(); }
  void BreakInit() override;
  bool IsDevOnline(int16_t qm_addr) override { return core_.IsDevOnline(qm_addr); }
  bool AddQMCommand(const command::CommandString& command) override;
  void AddQMCommands(const std::vector<command::CommandString>& commands) override;
  LinkKind Kind() const override { return LinkKind::Serial; }
  void Start() override;
  void SignalStop() override;
  void Close() override;

  // ---- beyond the slots
  void SetCommSettings(const serial::LineSettings& settings) { core_.SetCommSettings(settings); }
  bool GetSettingsApplied() const { return core_.settings_applied(); }

 private:
  class CommPort;

  // serial::LineSink, on the worker
  void LinkMessage(std::span<const std::uint8_t> bytes) override;
  void DeviceInfo(const HardwareOptionsReport& report) override;
  void Log(std::string_view text) override;
  void Error(std::string_view text) override;
  void InitProgress(const LinkInitProgress& progress) override;
  void InitItemDone(int32_t list_id, uint64_t failed) override;

  void Run(WorkerThread& thread);

  const int16_t port_no_;
  const LinkHandlers handlers_;
  const void* const owner_;
  std::unique_ptr<CommPort> port_;
  serial::SerialLineCore core_;
  std::unique_ptr<WorkerThread> thread_;
  std::atomic<bool> started_{false};
};

}  // namespace kavrin
