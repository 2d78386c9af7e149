// kavrinctl: drives the Kavrin driver from a shell, through the same
// component interfaces a security platform uses.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "com/comptr.h"
#include "com/runtime.h"
#include "control_command.h"
#include "discover_command.h"
#include "download_command.h"
#include "ethernet_report.h"
#include "hostkit/callback_sink.h"
#include "hostkit/driver_host.h"
#include "hw_versions.h"
#include "kavrin/kavrin.h"
#include "pormix/pormix.h"
#include "serial_command.h"
#include "site_command.h"
#include "watch.h"

namespace {

// Set by the SIGINT and SIGTERM handler and polled by every waiting loop, here and in RunDiscover
// and RunDownload, so Ctrl-C ends a wait instead of the process. It is atomic because the handler
// writes it asynchronously.
std::atomic<bool> g_interrupted{false};

// From the point the handlers are installed, a signal only sets the flag.
void OnSignal(int) { g_interrupted = true; }

// Prints the full usage, including the serial and --do sections supplied by their own modules. It
// returns 2 so callers can return it directly as the exit code.
int Usage() {
  std::fprintf(stderr,
               "usage: kavrinctl [--library PATH] [--pormix-library PATH] COMMAND\n"
               "commands:\n"
               "  info                 print the driver object's properties\n"
               "  connect [--site FILE] [--seconds N] [--do ACTION]...\n"
               "                       describe the site in FILE (when given), connect,\n"
               "                       run the actions, print every callback, disconnect\n"
               "  site FILE            describe the site in FILE (INI, one [Network N]\n"
               "                       section per network) and list each network with\n"
               "                       the link it would get at Connect\n"
               "  discover [--site FILE] [--target A]... [--ip A] [--seconds N]\n"
               "                       search the network controllers (broadcast to the\n"
               "                       targets, default DiscoveryTargets, or one address)\n"
               "                       and list every answer\n"
               "  download --site FILE NET ADDR IMAGE [--version V]\n"
               "                       download a firmware image into controller ADDR of\n"
               "                       network NET (0: the network controller) with a\n"
               "                       progress bar; Ctrl-C breaks it\n"
               "  hwversions           print the firmware versions the driver supports\n"
               "                       for each hardware type\n"
               "  register             register the driver and serial-port libraries\n"
               "  unregister           remove both libraries' registrations\n"
               "%s"
               "options of connect:\n"
               "%s",
               kavrinctl::SerialUsage(), kavrinctl::ControlUsage());
  return 2;
}

// Eight hex digits with leading zeros: 1 becomes "0x00000001".
std::string Hr(com::HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// The getter returns the HRESULT and the text. A failure replaces the text with "(failed 0x…)", so
// one bad property does not stop the listing.
template <class Getter>
std::string Prop(Getter get) {
  auto [hr, text] = get();
  return com::Succeeded(hr) ? text : "(failed " + Hr(hr) + ")";
}

int Info(const hostkit::CreatedDriver& created) {
  using namespace kavrin;
  auto d6 = created.driver.As<ITarvoSCA6>();
  // Generation 1 prints "TarvoSCA" and generation 3 prints "TarvoSCA3".
  std::printf("class        TarvoSCA%s\n",
              created.generation == 1 ? "" : std::to_string(created.generation).c_str());
  std::printf("interfaces   ");
  const com::IID* ids[] = {&IID_ITarvoSCA,  &IID_ITarvoSCA2, &IID_ITarvoSCA3,
                           &IID_ITarvoSCA4, &IID_ITarvoSCA5, &IID_ITarvoSCA6};
  // Each of the six interfaces is probed with QueryInterface and listed when the driver answers
  // it.
  for (int g = 0; g < 6; ++g) {
    com::ComPtr<com::IUnknown> p;
    if (com::Succeeded(created.driver->QueryInterface(*ids[g], p.put_void())))
      std::printf("ITarvoSCA%s ", g == 0 ? "" : std::to_string(g + 1).c_str());
  }
  std::printf("\n");
  // The properties need ITarvoSCA6; without it only the class and interfaces are shown, and the
  // exit code is still 0.
  if (!d6) return 0;
  std::printf("SrvID        %s\n", Prop([&] {
                                     int32_t v = 0;
                                     auto hr = d6->get_SrvID(&v);
                                     return std::pair{hr, std::to_string(v)};
                                   }).c_str());
  std::printf("Suspended    %s\n", Prop([&] {
                                     com::VARIANT_BOOL v = 0;
                                     auto hr = d6->get_Suspended(&v);
                                     return std::pair{hr, std::string(v ? "true" : "false")};
                                   }).c_str());
  std::printf("PingTimeOut  %s\n", Prop([&] {
                                     uint32_t v = 0;
                                     auto hr = d6->get_PingTimeOut(&v);
                                     return std::pair{hr, std::to_string(v)};
                                   }).c_str());
  std::printf("BaseUDPAddr  %s\n", Prop([&] {
                                     uint16_t v = 0;
                                     auto hr = d6->get_BaseUDPAddr(&v);
                                     return std::pair{hr, std::to_string(v)};
                                   }).c_str());
  std::printf("UseSites     %s\n", Prop([&] {
                                     com::VARIANT_BOOL v = 0;
                                     auto hr = d6->get_UseSites(&v);
                                     return std::pair{hr, std::string(v ? "true" : "false")};
                                   }).c_str());
  std::printf("InInit       %s\n", Prop([&] {
                                     com::VARIANT_BOOL v = 0;
                                     auto hr = d6->get_InInitProcess(&v);
                                     return std::pair{hr, std::string(v ? "true" : "false")};
                                   }).c_str());
  std::printf("Networks     %s\n", Prop([&] {
                                     com::ComPtr<IQMNets4> nets;
                                     auto hr = d6->get_QMNets4(nets.put());
                                     int32_t n = 0;
                                     // The count's HRESULT replaces the collection's, so either
                                     // failure shows as failed. A null collection returned with
                                     // success prints 0.
                                     if (com::Succeeded(hr) && nets) hr = nets->get_Count(&n);
                                     return std::pair{hr, std::to_string(n)};
                                   }).c_str());
  return 0;
}

// Whether controller `ctrl` of network `net` is online; waits until
// `until` for it.
bool AwaitOnline(const com::ComPtr<kavrin::ITarvoSCA>& driver, int16_t net, int16_t ctrl,
                 std::chrono::steady_clock::time_point until) {
  using namespace kavrin;
  // Each pass walks from the networks down to the controller again, so a controller that goes
  // online later is seen.
  for (;;) {
    com::ComPtr<IQMNets> nets;
    com::ComPtr<IQMNet> network;
    com::ComPtr<IQMDevices> devices;
    com::ComPtr<IQMDevice> device;
    com::VARIANT_BOOL online = com::VARIANT_FALSE;
    if (com::Succeeded(driver->get_QMNets(nets.put())) && nets &&
        com::Succeeded(nets->get_ItemByAddr(net, network.put())) && network &&
        com::Succeeded(network->get_QMDevices(devices.put())) && devices &&
        com::Succeeded(devices->get_ItemByAddr(ctrl, device.put())) && device &&
        com::Succeeded(device->get_Online(&online)) && online != com::VARIANT_FALSE)
      return true;
    // A network that exists without this controller ends the wait at once. A missing network keeps
    // the loop waiting until the deadline.
    if (!device && network) return false;  // no such controller: nothing to wait for
    // Ctrl-C or the deadline makes the result false.
    if (g_interrupted || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Describes the site if one is given, attaches a sink that prints each callback through Watch, and
// connects. It then runs the actions in order, watches until the deadline or Ctrl-C, prints the
// Ethernet report, disconnects and prints Watch's summary. The exit code follows Disconnect's
// result.
int ConnectAndWatch(const hostkit::CreatedDriver& created, int seconds,
                    const std::filesystem::path& site,
                    const std::vector<kavrinctl::ControlAction>& actions) {
  // A site that cannot be described ends the command with 1 before any sink is attached.
  if (!site.empty() && kavrinctl::DescribeSite(created.driver, site) != 0) return 1;
  using namespace kavrin;
  kavrinctl::Watch watch;
  auto sink = com::ComPtr<hostkit::CallbackSink>::Attach(
      new hostkit::CallbackSink([&](const hostkit::CallbackRecord& r) {
        const std::string line = watch.Line(r);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return com::S_OK;
      }));
  com::HRESULT hr = created.driver->SetEvents(sink.get());
  if (com::Failed(hr)) {
    std::fprintf(stderr, "kavrinctl: SetEvents failed: %s\n", Hr(hr).c_str());
    return 1;
  }
  hr = created.driver->Connect();
  if (com::Failed(hr)) {
    std::fprintf(stderr, "kavrinctl: Connect failed: %s\n", Hr(hr).c_str());
    return 1;
  }
  std::printf("connected; watching for %d s (Ctrl-C stops)\n", seconds);
  std::fflush(stdout);
  // One deadline covers both the actions' waits for their controllers and the watching, so a slow
  // controller shortens the watch.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (const auto& action : actions) {
    // ControllerOf gives 0 for actions that need no controller. An action whose controller is not
    // online still runs after the notice.
    if (const int16_t ctrl = kavrinctl::ControllerOf(action))
      if (!AwaitOnline(created.driver, action.net, ctrl, until))
        std::printf("do %s: controller %d of network %d is not online\n", action.text.c_str(), ctrl,
                    action.net);
    std::printf("do %s: %s\n", action.text.c_str(),
                kavrinctl::RunControlAction(created.driver, action).c_str());
    std::fflush(stdout);
  }
  // Polled every 50 ms so Ctrl-C ends the watch quickly.
  while (!g_interrupted && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Read before Disconnect, while the driver is still connected.
  std::fputs(kavrinctl::EthernetControllersReport(*created.driver).c_str(), stdout);
  hr = created.driver->Disconnect();
  created.driver->SetEvents(nullptr);
  std::printf("disconnected\n%s\n", watch.Summary().c_str());
  return com::Succeeded(hr) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Both library paths start at the host's defaults. They can be overridden before "serial", or
  // anywhere among the general options.
  std::filesystem::path library = hostkit::DefaultDriverLibrary();
  std::filesystem::path pormix_library = hostkit::DefaultPormixLibrary();
  // --library PATH and --pormix-library PATH may come first; the serial
  // commands take everything after "serial".
  size_t first = 0;
  // Only these two options are taken before the command word, so "serial" must come right after
  // them to reach the serial commands.
  while (first + 1 < args.size() &&
         (args[first] == "--library" || args[first] == "--pormix-library")) {
    (args[first] == "--library" ? library : pormix_library) = args[first + 1];
    first += 2;
  }
  // Serial commands skip the rest of the parsing and never create the driver; only the serial-port
  // library is registered.
  if (first < args.size() && args[first] == "serial") {
    std::string error;
    // A true result is reported as a new registration; false with no error prints nothing.
    if (hostkit::EnsureRegistered(pormix_library, pormix::CLSID_Comm, &error))
      std::printf("registered %s in %s\n", pormix_library.c_str(), com::RegistryPath().c_str());
    else if (!error.empty())
      std::fprintf(stderr, "kavrinctl: %s\n", error.c_str());
    const int rc =
        kavrinctl::RunSerial(std::vector<std::string>(args.begin() + first + 1, args.end()));
    // RunSerial's 2 means bad arguments, and the usage is shown.
    return rc == 2 ? Usage() : rc;
  }
  // The default watch time for connect; discover and download keep their own defaults unless
  // --seconds is given.
  int seconds = 5;
  std::string command, operand;
  std::filesystem::path site;
  std::vector<kavrinctl::ControlAction> actions;
  kavrinctl::DiscoverOptions discover;
  kavrinctl::DownloadOptions download;
  std::vector<std::string> download_operands;
  bool seconds_given = false;
  // Command-specific options are recognised only after their command word: "discover --ip A"
  // works, but "--ip A discover" ends in the usage.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--library" && i + 1 < args.size()) {
      library = args[++i];
    } else if (args[i] == "--pormix-library" && i + 1 < args.size()) {
      pormix_library = args[++i];
    } else if (args[i] == "--site" && i + 1 < args.size()) {
      site = args[++i];
    } else if (args[i] == "--do" && i + 1 < args.size()) {
      std::string error;
      auto action = kavrinctl::ParseControlAction(args[++i], error);
      if (!action) {
        std::fprintf(stderr, "kavrinctl: --do \"%s\": %s\n", args[i].c_str(), error.c_str());
        return 2;
      }
      actions.push_back(*action);
    } else if (args[i] == "--seconds" && i + 1 < args.size()) {
      // atoi gives 0 for a non-number, which makes a wait end at once.
      seconds = std::atoi(args[++i].c_str());
      seconds_given = true;
    } else if (command == "discover" && args[i] == "--target" && i + 1 < args.size()) {
      discover.targets.push_back(args[++i]);
    } else if (command == "discover" && args[i] == "--ip" && i + 1 < args.size()) {
      discover.ip = args[++i];
    } else if (command == "download" && args[i] == "--version" && i + 1 < args.size()) {
      download.version = static_cast<int16_t>(std::atoi(args[++i].c_str()));
    } else if (command == "download" && args[i].rfind("--", 0) != 0) {
      download_operands.push_back(args[i]);
    } else if (command.empty() && args[i].rfind("--", 0) != 0) {
      command = args[i];
    } else if (command == "site" && operand.empty() && args[i].rfind("--", 0) != 0) {
      operand = args[i];
    } else {
      return Usage();
    }
  }
  // "site" needs exactly one operand, and no other command can have one.
  if (command.empty() || (command == "site") != !operand.empty()) return Usage();
  // --do actions are accepted only with "connect".
  if (!actions.empty() && command != "connect") return Usage();
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  if (command == "register" || command == "unregister") {
    bool all_ok = true;
    // Both libraries are processed even when the first fails; any failure makes the exit code 1.
    for (const auto& lib : {library, pormix_library}) {
      const auto hr = command == "register" ? com::RegisterServerLibrary(lib)
                                            : com::UnregisterServerLibrary(lib);
      std::printf("%s %s: %s\n", command.c_str(), lib.c_str(),
                  com::Succeeded(hr) ? "ok" : Hr(hr).c_str());
      all_ok = all_ok && com::Succeeded(hr);
    }
    return all_ok ? 0 : 1;
  }

  std::string error;
  // The driver library is registered before every remaining command, since each of them creates
  // the driver.
  if (hostkit::EnsureRegistered(library, kavrin::CLSID_TarvoSCA, &error))
    std::printf("registered %s in %s\n", library.c_str(), com::RegistryPath().c_str());
  else if (!error.empty())
    std::fprintf(stderr, "kavrinctl: %s\n", error.c_str());
  // The newest driver generation available is created; "info" shows which generation it is.
  const auto created = hostkit::CreateNewestDriver();
  if (!created.driver) {
    std::fprintf(stderr, "kavrinctl: cannot create the driver: %s\n", Hr(created.hr).c_str());
    return 1;
  }
  if (command == "info") return Info(created);
  if (command == "hwversions") {
    std::fputs(kavrinctl::HardwareVersionsText(created.driver).c_str(), stdout);
    return 0;
  }
  if (command == "download") {
    // "download" needs exactly NET, ADDR and IMAGE plus --site; --seconds overrides the 600 s
    // timeout.
    if (download_operands.size() != 3 || site.empty()) return Usage();
    download.site = site;
    download.net = static_cast<int16_t>(std::atoi(download_operands[0].c_str()));
    download.addr = static_cast<int16_t>(std::atoi(download_operands[1].c_str()));
    download.image = download_operands[2];
    if (seconds_given) download.timeout_seconds = seconds;
    return kavrinctl::RunDownload(created.driver, download, g_interrupted);
  }
  if (command == "discover") {
    discover.site = site;
    discover.library = library;
    if (seconds_given) discover.seconds = seconds;
    return kavrinctl::RunDiscover(created.driver, discover, g_interrupted);
  }
  if (command == "connect") {
    // The driver opens serial lines through the serial-port component.
    error.clear();
    // A failed registration is reported but does not stop the connect.
    if (hostkit::EnsureRegistered(pormix_library, pormix::CLSID_Comm, &error))
      std::printf("registered %s in %s\n", pormix_library.c_str(), com::RegistryPath().c_str());
    else if (!error.empty())
      std::fprintf(stderr, "kavrinctl: %s\n", error.c_str());
    return ConnectAndWatch(created, seconds, site, actions);
  }
  // The exit code is DescribeSite's own result.
  if (command == "site") return kavrinctl::DescribeSite(created.driver, operand);
  return Usage();
}
