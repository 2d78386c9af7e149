#pragma once
// What the command-list bookkeeping needs from the rest of the driver: the
// state of networks and their links, the regeneration of a controller's
// commands from the configuration, the start of a list on a link, and the
// per-controller change marks of the site model.
//
// Lock order: the members in the first group are called with the
// command-list lock held (they are steps of the bookkeeping); they may take
// the configuration, network and link locks, but must not call back into
// the bookkeeper. The members in the second group are called with no
// bookkeeping lock held.

#include <cstdint>

#include "driver/cmdlists/cmd_lists.h"
#include "driver/command/command_block.h"

namespace kavrin {

struct CmdListNetworkState {
  bool exists = false;
  bool has_link = false;      // a link object is open for the network
  bool link_running = false;  // and its worker runs
  bool online = false;
  bool link_in_init = false;  // the link works through an initialization
  // Ethernet controllers reached through a network controller: their lists
  // are always started per controller.
  bool qme_via_qn = false;
  uint64_t devices = 0;             // controllers of the network, bit a − 1
  uint64_t init_error_devices = 0;  // controllers with an initialization error
  uint64_t out_of_service = 0;      // controllers with an initialization error or disabled
};

class CmdListSite {
 public:
  virtual ~CmdListSite() = default;

  // Bytes the links hold queued, all together (with or without the lock).
  virtual uint64_t QueuedBytes() = 0;

  // ---- called with the command-list lock held
  // True while a configuration change is being applied.
  virtual bool ConfigChangeInProgress() = 0;
  // `net_addr` is a network number (never with the OPS flag).
  virtual CmdListNetworkState Network(uint16_t net_addr) = 0;
  // The commands of `series` for one controller (or address 0), generated
  // again from its change records and the current configuration.
  virtual CommandBlock RestoreQMCmdList(const TSysCmdList& series, uint16_t list_net_addr,
                                        uint8_t qm_addr) = 0;
  // Hands a list to the network's link as an initialization list of the
  // update kind, `repeated` when it is sent again after its controller came
  // back; true when the link took it.
  virtual bool StartInitCmdList(uint16_t list_net_addr, uint8_t qm_addr, int32_t cmd_list_id,
                                uint64_t devices, CommandBlock commands, bool repeated) = 0;

  // ---- called with no bookkeeping lock held
  // The controller has changes waiting; `cmd_list_id` is the first series
  // they belong to.
  virtual void MarkPendingChanges(uint16_t net_addr, uint8_t qm_addr, int32_t cmd_list_id) = 0;
  // Nothing is pending any more for these controllers.
  virtual void ClearPendingChanges(uint16_t net_addr, uint64_t devices) = 0;
  // Changes for these controllers were given up.
  virtual void MarkFailedChanges(uint16_t net_addr, uint64_t devices) = 0;
  // An initialization list ended (its series are settled already): `ok`
  // and `failed` are the controllers that took it and those that did not.
  virtual void InitListFinished(const TCmdListEvent& event, uint64_t ok, uint64_t failed) = 0;
};

// A site without networks: every network is absent, nothing is queued.
class NoCmdListSite final : public CmdListSite {
 public:
  uint64_t QueuedBytes() override { return 0; }
  bool ConfigChangeInProgress() override { return false; }
  CmdListNetworkState Network(uint16_t) override { return {}; }
  CommandBlock RestoreQMCmdList(const TSysCmdList&, uint16_t, uint8_t) override { return {}; }
  bool StartInitCmdList(uint16_t, uint8_t, int32_t, uint64_t, CommandBlock, bool) override {
    return false;
  }
  void MarkPendingChanges(uint16_t, uint8_t, int32_t) override {}
  void ClearPendingChanges(uint16_t, uint64_t) override {}
  void MarkFailedChanges(uint16_t, uint64_t) override {}
  void InitListFinished(const TCmdListEvent&, uint64_t, uint64_t) override {}
};

}  // namespace kavrin
