/*
 * Builds the site's links over the driver's network list with the given factory and a callback
 * that assembles a LinkEnvironment. The environment's report callbacks pass link events back to
 * the driver. Controller connections and online-mask changes go to its online events, through the
 * dispatch where needed. Device states, search answers and download progress go straight to the
 * dispatch.
 */
#include "driver/sca/driver_links.h"

#include "driver/base/local_time.h"
#include "driver/base/settings.h"
#include "driver/model/network_links.h"
#include "driver/sca/tarvo_sca.h"
#include "tarvo/ipv4.h"

namespace kavrin {

std::unique_ptr<SiteLinks> MakeSiteLinks(TTarvoSCA& driver, std::unique_ptr<LinkFactory> factory) {
  // The lambda and every report callback capture the driver by reference, so the driver must
  // outlive the returned links.
  return std::make_unique<NetworkSiteLinks>(driver.network_list(), std::move(factory), [&driver] {
    // The settings are read inside the lambda, so each call picks up the values current at that
    // moment, not those at construction.
    const DriverSettings settings = CurrentSettings();
    LinkEnvironment env;
    env.srv_id = driver.server_id();
    env.pass = driver.pass();
    env.base_udp_addr = driver.base_udp_addr();
    env.ping_timeout_ms = driver.ping_timeout();
    env.udp_debug_mode = settings.UDP_DbgMode;
    env.udp_debug_ip = tarvo::IPv4OrNone(settings.UDP_DbgIPAddr);
    env.qme_bind_ip = tarvo::IPv4OrNone(settings.QMEBindAddr);
    env.enable_tcp_log = settings.EnableTCPLog;
    env.enable_udp_log = settings.EnableUDPLog;
    env.enable_comm_log = settings.EnableCommLog;
    // A network controller's link came online or was lost: the host hears
    // of it at once (no link lock is held here).
    env.report_qn_connection = [&driver](TQMNet& net, bool connected) {
      const NetworkProperties p = net.Properties();
      driver.Dispatch().NetworkControllerConnection(
          p.Addr, p.IsQMNet, p.IsQMESubNet, connected, net.NetworkIconState(), tarvo::LocalNow(),
          [&driver](int16_t net_key, int16_t qm_addr, bool online) {
            driver.OnlineEvents().ChangeQMOnlineEvent(net_key, qm_addr, online);
          });
    };
    env.report_online_change = [&driver](TQMNet& net, uint64_t online, uint64_t previous) {
      driver.OnlineEvents().OnlineMaskChanged(net, online, previous);
    };
    env.report_network_state = [&driver](const DevStateReport& r) {
      driver.Dispatch().NewDevState(r.net, r.qm_addr, r.dev_type, r.dev_addr, r.state,
                                    r.zone_state);
    };
    env.report_udp_search = [&driver](const QNSearchAnswer& a) { driver.Dispatch().UDPSearch(a); };
    env.report_download_progress = [&driver](const QNInitProgress& p) {
      driver.Dispatch().QNInitProgressEvent(p);
    };
    return env;
  });
}

}  // namespace kavrin
