#pragma once
// TBaseQMComm: the link of one network, whatever its transport. The network
// and the driver talk to a serial line, an Ethernet sub-network or a network
// controller only through these operations.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/base/buffered_log.h"
#include "driver/base/server_id.h"
#include "driver/command/command_packet.h"
#include "driver/model/link_kind.h"
#include "tarvo/hex_dump.h"

namespace kavrin {

// An initialization list handed to a link (the link's StartInit).
struct InitListRequest {
  std::vector<command::CommandString> commands;
  bool burst = false;    // send the list without pacing
  bool defer = false;    // queue it; SetInInit starts it
  uint64_t devices = 0;  // bit a - 1 for controller address a
  int16_t kind = 0;      // 1 hardware, 2 anti-passback, 4 cards
  int16_t qm_addr = 0;
  int32_t list_id = 0;
};

// Hardware options a link learned about a controller (address 1 ... 63) or
// about the network controller itself (address 0).
struct HardwareOptionsReport {
  int16_t addr = 0;
  uint16_t version = 0;  // firmware version, high byte major
  uint64_t mac = 0;      // bits 0 ... 47; 0 when unknown
  bool xb_ok = false;
  bool qm_ok = false;
  bool hw_addr = false;
  bool hw_baud = false;
  int16_t xb_type = 0;
  int16_t raw_type = 0;      // the controller's own type code, not yet mapped
  uint16_t qme_version = 0;  // Ethernet-module version
};

// How a link's running initialization stands, after a command was answered
// or a controller's remaining commands were booked as failed.
struct LinkInitProgress {
  int64_t position = 0;  // commands done, over all controllers
  int64_t total = 0;
  bool item_finished = false;  // an init list ended with this step
  uint64_t item_devices = 0;
  uint64_t item_failed = 0;  // within item_devices
  int16_t item_kind = 0;
  bool all_items_complete = false;
  bool final = false;  // broken off
  int error_count = 0;
  uint64_t error_devices = 0;  // bit a - 1 for address a, bit 63 for 0
};

// What a link reports to its network. Installed by the network when the link
// is created; each handler keeps the network alive while the link holds it.
// Links call them with their own lock released. An empty handler is not
// called.
struct LinkHandlers {
  std::function<void(std::span<const uint8_t> frame)> received_frame;
  std::function<void(const HardwareOptionsReport&)> hardware_options;
  std::function<void(int16_t qm_addr, uint64_t word)> qme_multimaster;
  std::function<void(const LinkInitProgress&)> init_progress;
  // An init list ended: its id and the controllers that failed it.
  std::function<void(int32_t list_id, uint64_t failed)> init_item_done;
};

class TBaseQMComm {
 public:
  // `srv_id` is the driver object's id, read at every write of the log.
  TBaseQMComm(ServerId srv_id, bool log_enabled)
      : srv_id_(std::move(srv_id)), log_enabled_(log_enabled) {}
  virtual ~TBaseQMComm() = default;
  TBaseQMComm(const TBaseQMComm&) = delete;
  TBaseQMComm& operator=(const TBaseQMComm&) = delete;

  // ---- the fifteen operations, in slot order
  virtual bool IsOnline() = 0;  // 0
  virtual bool IsInInit() = 0;  // 1
  // True when the running initialization has no command left, or none runs.
  virtual bool GetInitFinished() = 0;             // 2
  virtual bool GetSuspended() = 0;                // 3
  virtual void SetSuspended(bool suspended) = 0;  // 4
  // When logging is on, buffers the text with the time suffix.
  virtual void WriteLogString(std::string_view text);  // 5
  // Buffers the hexadecimal dump of 1 ... 1023 bytes with the `secrets`
  // (PINs, keys: what the frame layer says) masked; other sizes are ignored.
  virtual void WriteLog(const uint8_t* data, size_t size,
                        std::span<const tarvo::ByteRange> secrets);  // 6
  // Writes the buffered lines to the link's log file. Runs on the log-flush
  // thread, also while the link starts or closes.
  virtual void SaveLog() = 0;  // 7
  // Size estimate of the queued initialization commands, in bytes.
  virtual int64_t GetInitCmdSize() = 0;                        // 8
  virtual bool StartInit(const InitListRequest& request) = 0;  // 9
  virtual void SetInInit() = 0;                                // 10
  virtual void BreakInit() = 0;                                // 11
  virtual bool IsDevOnline(int16_t qm_addr) = 0;               // 12
  // Queues one command; false when refused.
  virtual bool AddQMCommand(const command::CommandString& command) = 0;                 // 13
  virtual void AddQMCommands(const std::vector<command::CommandString>& commands) = 0;  // 14

  // ---- beyond the slots
  virtual LinkKind Kind() const = 0;
  // A serial or UDP link, owned by its network, is started after its
  // parameters are handed over, told to stop at Disconnect and closed after
  // the logs are flushed. Links of the TCP link list leave these to the list.
  virtual void Start() {}
  virtual void SignalStop() {}
  virtual void Close() {}
  // The network controller's MAC address (TCP links); 0 for the others.
  virtual uint64_t QnMac() { return 0; }

  int32_t srv_id() const { return srv_id_.Get(); }
  bool log_enabled() const { return log_enabled_; }
  // The buffered lines not yet saved (tests, diagnostics).
  std::vector<std::string> BufferedLog() const { return log_.Lines(); }

 protected:
  // SaveLog of a link writing one file.
  void SaveLogTo(std::string_view file_name) { log_.Save(file_name, srv_id_.Get()); }

 private:
  const ServerId srv_id_;
  const bool log_enabled_;
  kavrin::BufferedLog log_{"", "TBaseQMComm"};
};

}  // namespace kavrin
