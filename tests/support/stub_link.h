#pragma once
// A link that does nothing on the wire: the test sets what it reports
// (online, controllers reachable, initializing, init data queued) and counts
// the commands it is handed. Derive to capture or refuse commands.

#include <atomic>
#include <cstdint>
#include <vector>

#include "driver/model/base_qm_comm.h"

namespace testsupport {

class StubLink : public kavrin::TBaseQMComm {
 public:
  // With `log_enabled` the link keeps its traffic-log lines (BufferedLog()).
  explicit StubLink(bool log_enabled = false) : TBaseQMComm(kavrin::ServerId(), log_enabled) {}
  bool IsOnline() override { return online.load(); }
  bool IsInInit() override { return in_init.load(); }
  bool GetInitFinished() override { return true; }
  bool GetSuspended() override { return false; }
  void SetSuspended(bool) override {}
  void SaveLog() override {}
  int64_t GetInitCmdSize() override { return init_bytes.load(); }
  bool StartInit(const kavrin::InitListRequest&) override { return false; }
  void SetInInit() override {}
  void BreakInit() override {}
  bool IsDevOnline(int16_t) override { return devices_online.load(); }
  bool AddQMCommand(const kavrin::command::CommandString&) override {
    ++commands;
    return true;
  }
  void AddQMCommands(const std::vector<kavrin::command::CommandString>&) override {}
  kavrin::LinkKind Kind() const override { return kavrin::LinkKind::Tcp; }

  std::atomic<bool> online{true}, devices_online{true}, in_init{false};
  std::atomic<int64_t> init_bytes{0};
  std::atomic<int> commands{0};
};

}  // namespace testsupport
