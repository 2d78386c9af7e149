// tarvo-sim: emulated network controllers and their lines of controllers,
// served on loopback addresses from a site file, so the driver and its hosts
// run without hardware.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sim/discovery_server.h"
#include "sim/serial_echo.h"
#include "sim/serial_network.h"
#include "sim/server.h"
#include "sim/site.h"

namespace {

// Set only by OnSignal and polled by the main loop every 100 ms, so a SIGINT or SIGTERM ends the
// run within about one sleep.
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

// Returns exit status 2, so every argument error can simply be `return Usage();`.
int Usage() {
  std::fprintf(stderr,
               "usage: tarvo-sim SITE.ini [--verbose] [--seconds N] [--port P]\n"
               "                 [--allow-non-loopback]\n"
               "Serves every network-controller line of the site file on its IP address,\n"
               "every Ethernet controller on its own (UDP or TCP, loopback only),\n"
               "and every serial network and [Serial N] echo port on a pseudo-terminal\n"
               "(127.0.0.0/8 only, unless --allow-non-loopback) until SIGINT or SIGTERM,\n"
               "or for N seconds. --verbose prints every request and answer.\n");
  return 2;
}

// Type 4 counts as a gate, type 22 as a turnstile and any other type as a door. Kinds with a zero
// count are left out, so {1, 4, 4, 22} gives "1 door, 2 gates, 1 turnstile".
std::string DoorList(const std::vector<int>& types) {
  int doors = 0, gates = 0, turnstiles = 0;
  for (const int t : types) (t == 4 ? gates : t == 22 ? turnstiles : doors)++;
  std::string out;
  auto add = [&](int n, const char* one, const char* many) {
    if (n == 0) return;
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + (n == 1 ? one : many);
  };
  add(doors, "door", "doors");
  add(gates, "gate", "gates");
  add(turnstiles, "turnstile", "turnstiles");
  return out;
}

std::string Count(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Builds the one-line summary printed under each line, such as "controller 3 (type 7): 2 doors, 4
// readers [offline]". Zero counts are omitted, and a controller with nothing to list gets no
// colon.
std::string Describe(const tarvo::sim::ControllerConfig& c) {
  std::string out =
      "controller " + std::to_string(c.address) + " (type " + std::to_string(c.type) + ")";
  std::vector<std::string> parts;
  if (!c.doors.empty()) parts.push_back(DoorList(c.doors));
  if (c.readers) parts.push_back(Count(c.readers, "reader", "readers"));
  if (c.inputs) parts.push_back(Count(c.inputs, "input", "inputs"));
  if (c.outputs) parts.push_back(Count(c.outputs, "output", "outputs"));
  if (c.partitions) parts.push_back(Count(c.partitions, "partition", "partitions"));
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? ": " : ", ") + parts[i];
  if (!c.online) out += " [offline]";
  return out;
}

// %g drops trailing zeros: 2.5 prints as "2.5" and 10.0 as "10".
std::string Rate(double per_second) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", per_second);
  return buf;
}

}  // namespace

// Parses the arguments, loads the site, builds every server (exiting with 1 on the first failure),
// starts them, runs scripted Ethernet events until a signal or the deadline, then stops everything
// and prints per-server counts.
int main(int argc, char** argv) {
  std::string site_path;
  bool verbose = false;
  bool allow_non_loopback = false;
  long seconds = -1;
  long port = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--verbose") {
      verbose = true;
    } else if (a == "--allow-non-loopback") {
      allow_non_loopback = true;
    } else if ((a == "--seconds" || a == "--port") && i + 1 < argc) {
      // The whole argument must be a number; a trailing character, a negative value or a port
      // outside 1..65535 is a usage error. A flag given as the last argument has no value, falls
      // through to the final else and also ends in Usage.
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || v < 0 || (a == "--port" && (v < 1 || v > 65535))) return Usage();
      (a == "--seconds" ? seconds : port) = v;
    } else if (!a.empty() && a[0] != '-' && site_path.empty()) {
      // Only the first bare argument becomes the site path; a second one reaches the else below
      // and is rejected.
      site_path = a;
    } else {
      return Usage();
    }
  }
  if (site_path.empty()) return Usage();

  tarvo::sim::Site site;
  try {
    // Any exception from loading, such as a parse error, is reported with the path and ends the
    // run with status 1.
    site = tarvo::sim::LoadSite(site_path, tarvo::sim::LocalCivilSecondsAtSteadyZero());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvo-sim: %s: %s\n", site_path.c_str(), e.what());
    return 1;
  }
  // The site must give at least one thing to serve: a network-controller line, an echo port, a
  // serial network or an Ethernet controller.
  if (site.networks.empty() && site.serial_ports.empty() && site.serial_networks.empty() &&
      site.qmes.empty()) {
    std::fprintf(stderr, "tarvo-sim: %s has no network-controller line or serial port to serve\n",
                 site_path.c_str());
    return 1;
  }
  // port stays -1 unless --port was given. The override applies to every network-controller
  // server; Ethernet controllers keep their own q.port.
  if (port > 0) site.port = static_cast<uint16_t>(port);

  // print is handed to the servers as their trace callback, so it can run on their threads. The
  // mutex keeps lines whole, and the flush makes each line appear at once when stdout is a pipe.
  std::mutex print_lock;
  auto print = [&](const std::string& line) {
    std::lock_guard lock(print_lock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };

  // Discovery answers at every network controller's address (and the shared
  // address), before the networks' options move into their servers.
  std::unique_ptr<tarvo::sim::DiscoveryServer> discovery;
  // Identities are collected in site order, so discovery index i refers to site.networks[i], and
  // SetFaults uses that same index.
  if (!site.networks.empty()) {
    std::vector<tarvo::sim::DiscoveryIdentity> identities;
    for (const auto& net : site.networks)
      identities.push_back(tarvo::sim::DiscoveryIdentityOf(net));
    tarvo::sim::DiscoveryServerOptions options;
    options.port = site.discovery_port;
    options.shared_address = site.discovery_address;
    options.allow_non_loopback = allow_non_loopback;
    if (verbose) options.trace = print;
    try {
      discovery = std::make_unique<tarvo::sim::DiscoveryServer>(std::move(identities), options);
      for (size_t i = 0; i < site.networks.size(); ++i)
        discovery->SetFaults(i, site.networks[i].discovery_faults);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tarvo-sim: discovery on port %u: %s\n", site.discovery_port, e.what());
      return 1;
    }
    // The shared address is shown only when the site set one (nonzero).
    print("discovery on port " + std::to_string(site.discovery_port) +
          (site.discovery_address != 0
               ? ", shared address " + tarvo::platform::FormatIPv4(site.discovery_address)
               : std::string()));
  }

  std::vector<std::unique_ptr<tarvo::sim::QnServer>> servers;
  for (auto& net : site.networks) {
    const std::string where =
        tarvo::platform::FormatIPv4(net.address) + ":" + std::to_string(site.port);
    // The loopback rule is checked here, before a socket is opened, so a site with an outside
    // address fails with a hint about the flag.
    if (!tarvo::sim::IsLoopbackAddress(net.address) && !allow_non_loopback) {
      std::fprintf(stderr,
                   "tarvo-sim: network %d: %s is outside 127.0.0.0/8; pass --allow-non-loopback "
                   "to serve it\n",
                   net.options.network, where.c_str());
      return 1;
    }
    tarvo::sim::ServerOptions options;
    options.address = net.address;
    options.port = site.port;
    options.allow_non_loopback = allow_non_loopback;
    if (verbose) options.trace = print;
    // net.options is moved into the server just below, so this copy supplies the network number
    // for an error message and the MAC, firmware, rate, script and controllers for the summary.
    const auto qn = net.options;
    try {
      servers.push_back(std::make_unique<tarvo::sim::QnServer>(std::move(net.options), options));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tarvo-sim: network %d on %s: %s\n", qn.network, where.c_str(),
                   e.what());
      return 1;
    }
    // "XX:XX:XX:XX:XX:XX" is 17 characters plus the terminating NUL.
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", qn.mac[0], qn.mac[1], qn.mac[2],
                  qn.mac[3], qn.mac[4], qn.mac[5]);
    print("network " + std::to_string(qn.network) + ": network controller on " + where + ", MAC " +
          mac + ", firmware " + std::to_string(qn.firmware_version) +
          (qn.event_rate > 0 ? ", " + Rate(qn.event_rate) + " random events/s" : "") +
          (qn.script.empty() ? ""
                             : ", " + Count(static_cast<int>(qn.script.size()), "scripted event",
                                            "scripted events")));
    for (const auto& c : qn.controllers) print("  " + Describe(c));
  }

  // Ethernet controllers, each on its own address (UDP or TCP).
  std::vector<std::unique_ptr<tarvo::sim::QmeServer>> qme_udp;
  std::vector<std::unique_ptr<tarvo::sim::QmeTcpServer>> qme_tcp;
  // Scripts run by the main loop: (UDP?, index in its list, script).
  std::vector<std::tuple<bool, size_t, tarvo::sim::QmeScript>> qme_scripts;
  // The script and the controller description are taken before q.options and q.script are moved
  // away.
  for (auto& q : site.qmes) {
    // The index is the target list's size before the push, which becomes this server's position
    // after it. A failed construction exits at once, so no script is left pointing past the list.
    if (!q.script.empty())
      qme_scripts.emplace_back(q.tcp, q.tcp ? qme_tcp.size() : qme_udp.size(), std::move(q.script));
    const std::string where = tarvo::platform::FormatIPv4(q.address) + ":" +
                              std::to_string(q.port) + (q.tcp ? " (TCP)" : " (UDP)");
    const auto described = Describe(q.options.controller);
    try {
      if (q.tcp)
        qme_tcp.push_back(
            std::make_unique<tarvo::sim::QmeTcpServer>(std::move(q.options), q.address, q.port));
      else
        qme_udp.push_back(
            std::make_unique<tarvo::sim::QmeServer>(std::move(q.options), q.address, q.port));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tarvo-sim: network %d: Ethernet controller on %s: %s\n", q.network,
                   where.c_str(), e.what());
      return 1;
    }
    print("network " + std::to_string(q.network) + ": Ethernet controller on " + where + ", " +
          described);
  }

  std::vector<std::unique_ptr<tarvo::sim::SerialEchoPort>> echo_ports;
  std::vector<std::unique_ptr<tarvo::sim::SerialNetworkServer>> serial_lines;
  if (!site.serial_ports.empty() || !site.serial_networks.empty()) {
    // The directory for the COMn links comes from the site's [Sim] PortDir, otherwise from a
    // non-empty PORMIX_PORT_DIR; without either there is nowhere to put the links.
    std::filesystem::path dir = site.port_dir;
    if (dir.empty())
      if (const char* env = std::getenv("PORMIX_PORT_DIR"); env && *env) dir = env;
    if (dir.empty()) {
      std::fprintf(stderr, "tarvo-sim: serial ports need [Sim] PortDir or PORMIX_PORT_DIR\n");
      return 1;
    }
    for (const auto& line : site.serial_networks) {
      try {
        serial_lines.push_back(std::make_unique<tarvo::sim::SerialNetworkServer>(dir, line, print));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvo-sim: network %d on COM%d: %s\n", line.network, line.port_no,
                     e.what());
        return 1;
      }
      print("network " + std::to_string(line.network) + ": serial line on COM" +
            std::to_string(line.port_no) + " at " + std::to_string(line.baud) + " baud" +
            (line.multimaster ? ", multimaster" : "") + ", " +
            serial_lines.back()->pty().link().string() + " -> " +
            serial_lines.back()->pty().device().string());
      for (const auto& c : line.controllers) print("  " + Describe(c));
    }
    for (const auto& p : site.serial_ports) {
      try {
        echo_ports.push_back(std::make_unique<tarvo::sim::SerialEchoPort>(dir, p, print));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvo-sim: COM%d: %s\n", p.number, e.what());
        return 1;
      }
      print("COM" + std::to_string(p.number) + ": echo port at " + std::to_string(p.baud) +
            " baud, " + echo_ports.back()->pty().link().string() + " -> " +
            echo_ports.back()->pty().device().string());
    }
  }

  // The handler only sets g_stop. Installing it after all construction means an interrupt during
  // setup still ends the process in the default way.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // Servers start only once every one of them is built. The Ethernet starts are wrapped because a
  // TCP server opens its listener in Start, which can throw.
  for (auto& s : servers) s->Start();
  try {
    for (auto& q : qme_udp) q->Start();
    for (auto& q : qme_tcp) q->Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvo-sim: Ethernet controller: %s\n", e.what());
    return 1;
  }
  if (discovery) discovery->Start();
  // When seconds is -1 this deadline lies in the past, but the loop condition ignores it because
  // seconds < 0.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const auto started = std::chrono::steady_clock::now();
  while (!g_stop && (seconds < 0 || std::chrono::steady_clock::now() < until)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const tarvo::sim::Millis now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count();
    for (auto& [tcp, index, script] : qme_scripts)
      for (const auto& event : script.Due(now)) {
        // Events are injected through the server's With, which holds it while the emulated
        // controller changes; a non-empty result is the reason the event was not applied, and it
        // is printed.
        const auto inject = [&](tarvo::sim::EmulatedQme& q) { return q.Inject(event, now); };
        const std::string why = tcp ? qme_tcp[index]->With(inject) : qme_udp[index]->With(inject);
        if (!why.empty()) print("Ethernet controller script: " + why);
      }
  }
  // Shutdown order: network-controller servers and discovery stop first, then each Ethernet server
  // is stopped before its statistics are read, so no thread is still changing them.
  for (auto& s : servers) s->Stop();
  if (discovery) discovery->Stop();
  const auto report_qme = [&](auto& server) {
    server->Stop();
    server->With([&](tarvo::sim::EmulatedQme& q) {
      const auto& st = q.stats();
      print("Ethernet controller " + std::to_string(q.address()) + ": " +
            std::to_string(st.requests) + " requests, " + std::to_string(st.answers) +
            " answers, " + std::to_string(st.messages_delivered) + " messages delivered, " +
            std::to_string(st.check_failures) + " requests not understood, " +
            std::to_string(q.violations().size()) + " violations");
    });
  };
  for (auto& q : qme_udp) report_qme(q);
  for (auto& q : qme_tcp) report_qme(q);
  // echo_ports[i] belongs to site.serial_ports[i] because both were filled in the same order and
  // any failed construction ended the run.
  for (size_t i = 0; i < echo_ports.size(); ++i)
    print("COM" + std::to_string(site.serial_ports[i].number) + ": " +
          std::to_string(echo_ports[i]->echoed()) + " bytes echoed, " +
          std::to_string(echo_ports[i]->violations()) + " violations");
  // The echo ports are destroyed right after their counts are printed, and the serial lines after
  // theirs.
  echo_ports.clear();
  for (const auto& line : serial_lines) {
    const auto st = line->Stats();
    print("network " + std::to_string(line->config().network) + ": " + std::to_string(st.frames) +
          " frames, " + std::to_string(st.events_acknowledged) + " events delivered, " +
          std::to_string(st.garbled_chunks) + " garbled writes, " +
          std::to_string(st.violations.size()) + " violations");
  }
  serial_lines.clear();

  // The network number is read from the emulator through With, because the server took ownership
  // of the options that held it.
  for (auto& s : servers) {
    const auto st = s->Stats();
    const int network = s->With([](tarvo::sim::EmulatedQn& qn) { return qn.options().network; });
    print("network " + std::to_string(network) + ": " + std::to_string(st.connections) +
          " connections, " + std::to_string(st.requests) + " requests, " +
          std::to_string(st.answers) + " answers, " + std::to_string(st.messages_delivered) +
          " messages delivered, " + std::to_string(st.check_failures) +
          " requests not understood, " + std::to_string(st.violations) + " violations");
  }
  return 0;
}
