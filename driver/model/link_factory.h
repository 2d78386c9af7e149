#pragma once
// Where links come from. At Connect the networks decide which link each gets
// and with which parameters; a LinkFactory makes the links of the kinds that
// exist. A kind the factory does not make leaves its networks without a
// link.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/base/host_reports.h"
#include "driver/base/server_id.h"
#include "driver/model/base_qm_comm.h"
#include "driver/model/controller_roster.h"
#include "driver/qnframe/request_data.h"

namespace kavrin {

// A TCP link to the network controller of a line.
struct TcpLinkParams {
  int16_t net_addr = 0;
  std::string host;  // the network controller's address, "a.b.c.d"
  uint32_t ping_timeout_ms = 0;
  int16_t answer_timeout_ms = 0;    // TCPTmOut
  uint32_t offline_timeout_ms = 0;  // TCPOfflineTimeOut
  bool log_enabled = false;         // EnableTCPLog
  ServerId srv_id;
  qnlink::LineParameters line;
};

// The table of an Ethernet sub-network carried by its master's network
// controller: 64 entries of 4 bytes (first octet first), entry 0 the master
// network controller, entry a the controller of address a; unused entries
// are 0xFF.
using SubNetTable = std::array<uint8_t, 256>;

// A sub-link on the master network's TCP link.
struct QnSubLinkParams {
  int16_t net_addr = 0;
  uint32_t ping_timeout_ms = 0;
  int16_t answer_timeout_ms = 0;    // TCPTmOut
  uint32_t offline_timeout_ms = 0;  // TCPOfflineTimeOut of the sub-network
  bool log_enabled = false;         // EnableTCPLog
  ServerId srv_id;
  SubNetTable table{};
  uint16_t udp_port = 0;
  uint64_t device_mask = 0;
};

// A UDP (or TCP-mode) link to the Ethernet controllers of a sub-network.
struct UdpLinkParams {
  int16_t net_addr = 0;
  uint16_t port = 0;
  uint32_t answer_timeout_ms = 0;  // TCPOfflineTimeOut in TCP mode, else UDPAnswerTimeOut
  uint32_t ping_timeout_ms = 0;
  bool tcp_mode = false;  // VXProtocol is vxpTCP
  int16_t subnet_no = 0;
  bool log_enabled = false;  // EnableUDPLog
  ServerId srv_id;
  uint64_t pass = 0;
  int16_t debug_mode = 0;
  uint32_t debug_ip = 0;
  std::vector<ControllerAddress> controllers;  // the enabled controllers
  // The master network controller's address and mask when the sub-network
  // works through one; 0 otherwise.
  uint32_t master_ip = 0;
  uint32_t master_mask = 0;
  bool suspended = false;
  uint32_t bind_ip = 0;                 // QMEBindAddr, first octet lowest; 0 = every address
  uint16_t controller_tcp_port = 4004;  // TCP mode: where the controllers listen
};

// A serial link on a COM port of this computer.
struct SerialLinkParams {
  int16_t net_addr = 0;
  int16_t port_no = 0;
  qnlink::LineParameters line;
  bool log_enabled = false;  // EnableCommLog
  ServerId srv_id;
  bool suspended = false;
};

// Notifications of the TCP link list, installed by the networks at Connect.
// Each may be empty; all are called with no link lock held.
struct TcpListHandlers {
  std::function<void(int16_t net, std::span<const uint8_t> frame)> received_frame;
  std::function<void(int16_t net, bool connected)> connection;
  std::function<void(int16_t net, uint64_t online, uint64_t previous)> online_change;
  std::function<void(int16_t net, bool state_flag, const std::array<uint64_t, 4>& words)>
      qn_multimaster;
  std::function<void(int16_t net, int32_t list_id, uint64_t failed)> init_list_ended;
  // A network controller answered a discovery; `automatic`: Connect's own.
  std::function<void(const QNSearchAnswer& answer, bool automatic)> qn_search_answer;
  // The network download advanced (position, total, break, failure sets).
  std::function<void(const QNInitProgress& progress)> download_progress;
};

// The driver's one list of TCP links, served by one polling thread.
class TcpLinkList {
 public:
  virtual ~TcpLinkList() = default;
  // The driver's password, from which the frame key is derived.
  virtual void SetPass(uint64_t pass) = 0;
  virtual void SetSuspended(bool suspended) = 0;
  virtual void SetListHandlers(TcpListHandlers) {}
  // A new link, owned by the list; empty when refused (the list is open).
  virtual std::shared_ptr<TBaseQMComm> AddLink(const TcpLinkParams& params,
                                               LinkHandlers handlers) = 0;
  virtual std::shared_ptr<TBaseQMComm> AddSubLink(const QnSubLinkParams& params,
                                                  const std::shared_ptr<TBaseQMComm>& master,
                                                  LinkHandlers handlers) = 0;
  // Starts the discovery listener and the polling thread.
  virtual void Open() = 0;
  // Starts a discovery of the network controllers marked as automatic.
  virtual void StartAutomaticDiscovery() = 0;
  // The host's discoveries: a broadcast, or one controller by its address
  // (first octet lowest). False while the previous start waits to be taken
  // up or the list is not open.
  virtual bool StartQnSearch() { return false; }
  virtual bool StartQnSearchByIP(uint32_t) { return false; }
  // Tells the polling thread to stop, without waiting.
  virtual void SignalStop() = 0;
  // Frees the threads and every link.
  virtual void Close() = 0;
  // Runs on the log-flush thread, also while the list opens or closes.
  virtual void SaveLog() = 0;
  // True while any of its links runs an initialization or a download.
  virtual bool AnyInInit() = 0;
  // A firmware image for controller `target` behind network `net` (0: the
  // network controller) as the whole network download: false when no
  // network-controller link has that number, a download or initialization
  // runs, or the cutter refuses the image (nothing is sent then).
  virtual bool StartFirmwareDownload(int16_t, std::shared_ptr<const std::vector<uint8_t>>, int,
                                     uint16_t) {
    return false;
  }
  // Every running download ends at its next request, reported as broken.
  virtual void BreakNetworkDownload() {}
};

class LinkFactory {
 public:
  virtual ~LinkFactory() = default;
  // The TCP link list; null while network-controller links are not built.
  virtual TcpLinkList* TcpLinks() = 0;
  // A new link owned by its network; empty while that kind is not built.
  virtual std::shared_ptr<TBaseQMComm> CreateSerialLink(const SerialLinkParams& params,
                                                        LinkHandlers handlers) = 0;
  virtual std::shared_ptr<TBaseQMComm> CreateUdpLink(const UdpLinkParams& params,
                                                     LinkHandlers handlers) = 0;
};

}  // namespace kavrin
