/*
 * Opens, stops, flushes, suspends and closes the links of a site's networks. Open takes one
 * snapshot of the network list and plans a link kind per network from its traits. It then adds the
 * TCP links and the sub-links they carry to the factory's TCP link list, opens that list, creates
 * the serial and UDP links the networks own, and last starts the automatic discovery. Links a
 * network owns are stopped and closed one by one; TCP and sub-links go through the list as a
 * whole. The per-network loops keep going past a failing network and rethrow the first failure at
 * the end.
 */
#include "driver/model/network_links.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "driver/base/diagnostics.h"
#include "tarvo/ipv4.h"

namespace kavrin {
namespace {

// Only serial and UDP links are signalled, closed and asked about initialization one by one; TCP
// and sub-links are handled through the TCP link list.
bool OwnedByNetwork(const TBaseQMComm& link) {
  return link.Kind() == LinkKind::Serial || link.Kind() == LinkKind::Udp;
}

// The lowest byte of `ip` goes first: entry 2 fills bytes 8 ... 11, and byte 8 gets ip & 0xFF.
void PutIPv4(SubNetTable& table, size_t entry, uint32_t ip) {
  for (size_t i = 0; i < 4; ++i) table[entry * 4 + i] = static_cast<uint8_t>(ip >> (8 * i));
}

// Runs `action` for every network even when one fails; rethrows the first
// failure afterwards.
template <class Action>
void ForEachNetwork(const std::vector<com::ComPtr<TQMNet>>& nets, Action&& action) {
  // Only the first failure is kept; later ones are dropped once every network has had its turn.
  std::exception_ptr first;
  for (const auto& net : nets) {
    try {
      action(*net);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace

// The casts keep only the low 8 or 16 bits of the RS-485 values, and any nonzero Multimaster
// counts as true.
qnlink::LineParameters LineParametersOf(const NetworkProperties& p, uint64_t device_mask) {
  qnlink::LineParameters line;
  line.baud_rate = p.BaudRate;
  line.multimaster = p.Multimaster != 0;
  line.device_mask = device_mask;
  line.max_err_count = static_cast<uint8_t>(p.MaxErrCount485);
  line.delay_before_sending = static_cast<uint8_t>(p.DelayBeforeSending485);
  line.timeout_interval = static_cast<uint16_t>(p.TimeOutInterval485);
  line.timeout_total = static_cast<uint16_t>(p.TimeOutTotal485);
  return line;
}

// Every byte starts as 0xFF, so entries that are not written read as unused. Only addresses 1 ...
// 63 are written, because 64 entries of 4 bytes fill the 256 bytes. When two controllers share an
// address, the later one in the list overwrites the earlier.
SubNetTable MakeSubNetTable(uint32_t master_ip, const std::vector<ControllerAddress>& controllers) {
  SubNetTable table;
  table.fill(0xFF);
  PutIPv4(table, 0, master_ip);
  for (const ControllerAddress& c : controllers)
    if (c.addr >= 1 && c.addr <= 63) PutIPv4(table, static_cast<size_t>(c.addr), c.ip);
  return table;
}

NetworkSiteLinks::NetworkSiteLinks(std::shared_ptr<NetworkList> networks,
                                   std::unique_ptr<LinkFactory> factory,
                                   std::function<LinkEnvironment()> environment)
    : networks_(std::move(networks)),
      factory_(std::move(factory)),
      environment_(std::move(environment)) {}

// A destructor that lets an exception out would end the program, so a failing Close is only sent
// as a debug event.
NetworkSiteLinks::~NetworkSiteLinks() {
  try {
    Close();
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("NetworkSiteLinks.Close: ") + e.what(), EventType::Debug);
  }
}

void NetworkSiteLinks::Open(bool suspended) {
  // The environment is read once per Open, so values changed later take effect only at the next
  // Open.
  const LinkEnvironment env = environment_();
  const auto nets = networks_->Snapshot();
  std::vector<NetworkTraits> traits;
  traits.reserve(nets.size());
  for (const auto& net : nets) traits.push_back(net->Traits());
  // Plans are parallel to `nets`: plans[i] belongs to nets[i], and plans[i].master indexes the
  // same snapshot.
  const std::vector<LinkPlan> plans = PlanLinks(traits, env.base_udp_addr);

  TcpLinkList* tcp = factory_->TcpLinks();
  // Without a TCP link list, networks planned as TCP or sub-links stay without a link.
  if (tcp) {
    InstallTcpListHandlers(*tcp, env);
    tcp->SetPass(env.pass);
    tcp->SetSuspended(suspended);
    for (size_t i = 0; i < nets.size(); ++i)
      if (plans[i].kind == LinkKind::Tcp) OpenTcpLink(*nets[i], env, *tcp);
    // Sub-networks ride on their masters' links, so those exist first.
    for (size_t i = 0; i < nets.size(); ++i)
      if (plans[i].kind == LinkKind::QnSubLink)
        OpenQnSubLink(*nets[i], *nets[static_cast<size_t>(plans[i].master)], env, *tcp);
    // The list opens only after every TCP link and sub-link has been added.
    tcp->Open();
  }
  // Each of these skips a network that already holds a link.
  for (size_t i = 0; i < nets.size(); ++i) {
    if (plans[i].kind == LinkKind::Serial) OpenSerialLink(*nets[i], env, suspended);
    if (plans[i].kind == LinkKind::Udp) OpenUdpLink(*nets[i], env, suspended);
  }
  // Automatic discovery starts only after every kind of link has been opened.
  if (tcp) tcp->StartAutomaticDiscovery();
}

void NetworkSiteLinks::InstallTcpListHandlers(TcpLinkList& tcp, const LinkEnvironment& env) {
  // The list outlives no Close, and Close runs before the networks go.
  const std::weak_ptr<NetworkList> weak = networks_;
  TcpListHandlers h;
  // Each handler first locks the weak pointer and drops the notification when the list is gone or
  // no network has that address.
  h.received_frame = [weak](int16_t net, std::span<const uint8_t> frame) {
    if (const auto list = weak.lock()) list->ReceivedFrame(net, frame);
  };
  h.qn_multimaster = [weak, report = env.report_network_state](
                         int16_t net, bool state_flag, const std::array<uint64_t, 4>& words) {
    const auto list = weak.lock();
    const auto n = list ? list->ByAddr(net) : nullptr;
    if (!n) return;
    n->OnQnMultimasterWords(words);
    // The multimaster words are stored on every call. The network-state report goes out only when
    // SetNetworkControllerState returns true and a report function exists.
    if (n->SetNetworkControllerState(state_flag) && report) report(NetworkStateReport(*n));
  };
  // Left empty when the host gave no report function, which TcpListHandlers allows.
  if (env.report_qn_connection)
    h.connection = [weak, report = env.report_qn_connection](int16_t net, bool connected) {
      const auto list = weak.lock();
      if (const auto n = list ? list->ByAddr(net) : nullptr) report(*n, connected);
    };
  if (env.report_online_change)
    h.online_change = [weak, report = env.report_online_change](int16_t net, uint64_t online,
                                                                uint64_t previous) {
      const auto list = weak.lock();
      if (const auto n = list ? list->ByAddr(net) : nullptr) report(*n, online, previous);
    };
  // Every answer refreshes its network's hardware options; only the host's
  // own searches are reported to it.
  h.qn_search_answer = [weak, report = env.report_udp_search](const QNSearchAnswer& answer,
                                                              bool automatic) {
    // The answer arrives as a const reference, so it is copied before NetworkExists is set for the
    // host's report.
    QNSearchAnswer a = answer;
    const auto list = weak.lock();
    if (const auto n = list ? list->ByAddr(a.QMNetAddr) : nullptr) {
      a.NetworkExists = true;
      HardwareOptionsReport hw;
      hw.addr = 0;
      // VersionNo is narrowed to 16 bits.
      hw.version = static_cast<uint16_t>(a.VersionNo);
      hw.mac = a.MAC;
      n->OnHardwareOptions(hw);
    }
    // Answers to Connect's automatic discovery refresh the network but are not passed on to the
    // host.
    if (!automatic && report) report(a);
  };
  // Passed through as given, and may be empty.
  h.download_progress = env.report_download_progress;
  tcp.SetListHandlers(std::move(h));
}

void NetworkSiteLinks::OpenTcpLink(TQMNet& net, const LinkEnvironment& env, TcpLinkList& tcp) {
  const NetworkProperties p = net.Properties();
  TcpLinkParams params;
  params.net_addr = p.Addr;
  params.host = tarvo::FormatIPv4(p.IP);
  params.ping_timeout_ms = env.ping_timeout_ms;
  params.answer_timeout_ms = p.TCPTmOut;
  params.offline_timeout_ms = p.TCPOfflineTimeOut;
  params.log_enabled = env.enable_tcp_log;
  params.srv_id = env.srv_id;
  params.line = LineParametersOf(p, net.DeviceMask());
  LinkHandlers handlers;
  handlers.hardware_options = net.Handlers().hardware_options;
  // The TCP link receives only the hardware-options handler; the network hears the rest through
  // the list's handlers. A refused link leaves the network without one.
  if (auto link = tcp.AddLink(params, std::move(handlers))) net.AttachLink(std::move(link));
}

void NetworkSiteLinks::OpenQnSubLink(TQMNet& net, TQMNet& master, const LinkEnvironment& env,
                                     TcpLinkList& tcp) {
  const auto master_link = master.Link();
  // A sub-link rides on its master's TCP link. If the master got none, because it was refused or
  // has another kind, the sub-network stays without a link.
  if (!master_link || master_link->Kind() != LinkKind::Tcp) return;
  const NetworkProperties p = net.Properties();
  const auto controllers = net.Controllers()->EnabledControllers();
  QnSubLinkParams params;
  params.net_addr = p.Addr;
  params.ping_timeout_ms = env.ping_timeout_ms;
  params.answer_timeout_ms = p.TCPTmOut;
  params.offline_timeout_ms = p.TCPOfflineTimeOut;
  params.log_enabled = env.enable_tcp_log;
  params.srv_id = env.srv_id;
  // The table and the device mask come from the same list of enabled controllers.
  params.table = MakeSubNetTable(master.Properties().IP, controllers);
  params.udp_port = EthernetSubNetPort(env.base_udp_addr, p.SubNetNo);
  params.device_mask = DeviceMaskOf(controllers);
  LinkHandlers handlers;
  handlers.hardware_options = net.Handlers().hardware_options;
  if (auto link = tcp.AddSubLink(params, master_link, std::move(handlers)))
    net.AttachLink(std::move(link));
}

void NetworkSiteLinks::OpenSerialLink(TQMNet& net, const LinkEnvironment& env, bool suspended) {
  // A network that already holds a link keeps it; a repeated Open does not replace it.
  if (net.Link()) return;
  try {
    const NetworkProperties p = net.Properties();
    SerialLinkParams params;
    params.net_addr = p.Addr;
    params.port_no = p.PortNo;
    params.line = LineParametersOf(p, net.DeviceMask());
    params.log_enabled = env.enable_comm_log;
    params.srv_id = env.srv_id;
    params.suspended = suspended;
    LinkHandlers handlers = net.Handlers();
    // Every other handler of the network is copied unchanged.
    handlers.qme_multimaster = nullptr;  // a serial line has no Ethernet controllers
    auto link = factory_->CreateSerialLink(params, std::move(handlers));
    if (!link) return;
    // The link is attached before Start, so the network keeps it even when the port cannot be
    // opened. A link still offline after Start is written to the network log and reported to the
    // host.
    net.AttachLink(link);
    link->Start();
    if (!link->IsOnline()) {
      net.WriteNetLog("Невозможно открыть COM-порт");
      if (env.report_port_unavailable) env.report_port_unavailable(net);
    }
  } catch (const std::exception& e) {
    // The failure becomes a debug event and is not rethrown, so Open goes on with the other
    // networks.
    SendEvent(kLibrarySource, std::string("TQMNet.Get_Online:") + e.what(), EventType::Debug);
  }
}

void NetworkSiteLinks::OpenUdpLink(TQMNet& net, const LinkEnvironment& env, bool suspended) {
  if (net.Link()) return;
  const NetworkProperties p = net.Properties();
  try {
    const auto controllers = net.Controllers()->EnabledControllers();
    // A sub-network without enabled controllers gets no UDP link.
    if (DeviceMaskOf(controllers) == 0) return;
    UdpLinkParams params;
    params.net_addr = p.Addr;
    params.port = EthernetSubNetPort(env.base_udp_addr, p.SubNetNo);
    params.tcp_mode = p.VXProtocol == vxpTCP;
    // In TCP mode the controllers' answer wait is the TCP offline timeout; otherwise it is
    // UDPAnswerTimeOut.
    params.answer_timeout_ms = params.tcp_mode ? p.TCPOfflineTimeOut : p.UDPAnswerTimeOut;
    params.ping_timeout_ms = env.ping_timeout_ms;
    params.subnet_no = p.SubNetNo;
    params.log_enabled = env.enable_udp_log;
    params.srv_id = env.srv_id;
    params.pass = env.pass;
    params.debug_mode = env.udp_debug_mode;
    params.debug_ip = env.udp_debug_ip;
    params.controllers = controllers;
    // The master's address and mask are set only for a QM network that is a QME sub-network whose
    // master exists and is enabled. In every other case they stay 0.
    if (p.IsQMNet && p.IsQMESubNet) {
      if (const auto master = net.Master()) {
        const NetworkProperties m = master->Properties();
        if (m.Enabled) {
          params.master_ip = m.IP;
          params.master_mask = m.SubNetMask;
        }
      }
    }
    params.suspended = suspended;
    params.bind_ip = env.qme_bind_ip;
    auto link = factory_->CreateUdpLink(params, net.Handlers());
    if (!link) return;
    net.AttachLink(link);
    link->Start();
  } catch (const std::exception& e) {
    // The failure goes to the exception log with the network address and is not rethrown.
    WriteLog(kExceptionLog, env.srv_id.Get(),
             "TQMNet._OpenUDPClient Error + " + std::to_string(p.Addr) + e.what());
  }
}

void NetworkSiteLinks::SignalStop() {
  // Signals only the links a network owns and does not wait for them; TCP and sub-links stop
  // through the list's own SignalStop.
  ForEachNetwork(networks_->Snapshot(), [](TQMNet& net) {
    if (const auto link = net.Link(); link && OwnedByNetwork(*link)) link->SignalStop();
  });
  if (TcpLinkList* tcp = factory_->TcpLinks()) tcp->SignalStop();
}

void NetworkSiteLinks::FlushLogs() {
  // The id is taken from a fresh environment at each flush.
  const int32_t srv_id = environment_().srv_id.Get();
  if (TcpLinkList* tcp = factory_->TcpLinks()) tcp->SaveLog();
  ForEachNetwork(networks_->Snapshot(), [srv_id](TQMNet& net) {
    net.SaveLog(srv_id);
    if (const auto link = net.Link()) link->SaveLog();
  });
}

// Owned links are detached before they are closed, so their networks no longer hand them out
// during the close.
void NetworkSiteLinks::Close() {
  const auto nets = networks_->Snapshot();
  std::exception_ptr first;
  try {
    ForEachNetwork(nets, [](TQMNet& net) {
      const auto link = net.Link();
      if (!link || !OwnedByNetwork(*link)) return;
      net.DetachLink();
      link->Close();
    });
  } catch (...) {
    first = std::current_exception();
  }
  // The TCP list is closed even when a network's link failed to close.
  try {
    if (TcpLinkList* tcp = factory_->TcpLinks()) tcp->Close();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  // Whatever is left belongs to the TCP link list, which has let it go.
  for (const auto& net : nets) net->DetachLink();
  // The first failure from either stage is rethrown, but only after both stages and the detaching
  // have run.
  if (first) std::rethrow_exception(first);
}

void NetworkSiteLinks::SetSuspended(bool suspended) {
  if (TcpLinkList* tcp = factory_->TcpLinks()) tcp->SetSuspended(suspended);
  // Every attached link is told, including TCP and sub-links, after the list itself.
  ForEachNetwork(networks_->Snapshot(), [suspended](TQMNet& net) {
    if (const auto link = net.Link()) link->SetSuspended(suspended);
  });
}

bool NetworkSiteLinks::InInitProcess() {
  // The list answers for its TCP and sub-links, so the network loop asks only the links that
  // networks own.
  if (TcpLinkList* tcp = factory_->TcpLinks(); tcp && tcp->AnyInInit()) return true;
  for (const auto& net : networks_->Snapshot()) {
    const auto link = net->Link();
    if (link && OwnedByNetwork(*link) && link->IsInInit()) return true;
  }
  return false;
}

bool NetworkSiteLinks::StartFirmwareDownload(int16_t net,
                                             std::shared_ptr<const std::vector<uint8_t>> image,
                                             int mode, uint16_t target) {
  TcpLinkList* tcp = factory_->TcpLinks();
  // Without a TCP link list there is no network download, so the answer is false.
  return tcp && tcp->StartFirmwareDownload(net, std::move(image), mode, target);
}

void NetworkSiteLinks::BreakNetworkDownload() {
  if (TcpLinkList* tcp = factory_->TcpLinks()) tcp->BreakNetworkDownload();
}

bool NetworkSiteLinks::StartQnSearch() {
  TcpLinkList* tcp = factory_->TcpLinks();
  // The searches also report false when there is no TCP link list.
  return tcp && tcp->StartQnSearch();
}

bool NetworkSiteLinks::StartQnSearchByIP(uint32_t ip) {
  TcpLinkList* tcp = factory_->TcpLinks();
  return tcp && tcp->StartQnSearchByIP(ip);
}

}  // namespace kavrin
