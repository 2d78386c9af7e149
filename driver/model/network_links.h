#pragma once
// The links of a site, opened and closed over its networks: what the driver
// object's Connect and Disconnect do to them.

#include <cstdint>
#include <functional>
#include <memory>

#include "driver/base/server_id.h"
#include "driver/model/link_factory.h"
#include "driver/model/qm_nets.h"
#include "driver/model/site_links.h"
#include "driver/model/site_states.h"

namespace kavrin {

// The driver values the links are opened with, taken at Connect.
struct LinkEnvironment {
  // The driver object's id, shared: links read it when they write.
  ServerId srv_id;
  uint64_t pass = 0;
  uint16_t base_udp_addr = 4096;
  uint32_t ping_timeout_ms = 3000;
  int16_t udp_debug_mode = 0;
  uint32_t udp_debug_ip = 0;
  uint32_t qme_bind_ip = 0;  // QMEBindAddr
  bool enable_tcp_log = false;
  bool enable_udp_log = false;
  bool enable_comm_log = false;
  // Tells the host that a serial network's port could not be opened (event
  // dispatch); may be empty.
  std::function<void(TQMNet& network)> report_port_unavailable;
  // A network controller's link came online or went offline, and the set of
  // controllers it sees changed (event dispatch); may be empty.
  std::function<void(TQMNet& network, bool connected)> report_qn_connection;
  std::function<void(TQMNet& network, uint64_t online, uint64_t previous)> report_online_change;
  // A network controller's status answer changed its state flag: the host
  // hears the network's new icon state (event dispatch); may be empty.
  std::function<void(const DevStateReport& report)> report_network_state;
  // A network controller answered the host's discovery (event dispatch);
  // may be empty.
  std::function<void(const QNSearchAnswer& answer)> report_udp_search;
  // The network download advanced (event dispatch); may be empty.
  std::function<void(const QNInitProgress& progress)> report_download_progress;
};

class NetworkSiteLinks final : public SiteLinks {
 public:
  NetworkSiteLinks(std::shared_ptr<NetworkList> networks, std::unique_ptr<LinkFactory> factory,
                   std::function<LinkEnvironment()> environment);
  // Closes what is still open: a link and its network hold each other until
  // the link is closed.
  ~NetworkSiteLinks() override;

  // Connect: the TCP links (network controller lines, then the sub-networks
  // they carry), then in list order a serial link per serial line and a UDP
  // link per Ethernet sub-network, then the automatic discovery.
  void Open(bool suspended) override;
  void SignalStop() override;
  void FlushLogs() override;
  void Close() override;
  void SetSuspended(bool suspended) override;
  bool InInitProcess() override;
  bool StartFirmwareDownload(int16_t net, std::shared_ptr<const std::vector<uint8_t>> image,
                             int mode, uint16_t target) override;
  void BreakNetworkDownload() override;
  bool StartQnSearch() override;
  bool StartQnSearchByIP(uint32_t ip) override;

 private:
  void InstallTcpListHandlers(TcpLinkList& tcp, const LinkEnvironment& env);
  void OpenTcpLink(TQMNet& net, const LinkEnvironment& env, TcpLinkList& tcp);
  void OpenQnSubLink(TQMNet& net, TQMNet& master, const LinkEnvironment& env, TcpLinkList& tcp);
  void OpenSerialLink(TQMNet& net, const LinkEnvironment& env, bool suspended);
  void OpenUdpLink(TQMNet& net, const LinkEnvironment& env, bool suspended);

  const std::shared_ptr<NetworkList> networks_;
  const std::unique_ptr<LinkFactory> factory_;
  const std::function<LinkEnvironment()> environment_;
};

// Parameters the networks hand their links (pure; used by NetworkSiteLinks).
qnlink::LineParameters LineParametersOf(const NetworkProperties& p, uint64_t device_mask);
// The table of a sub-network carried by `master_ip`'s network controller.
SubNetTable MakeSubNetTable(uint32_t master_ip, const std::vector<ControllerAddress>& controllers);

}  // namespace kavrin
