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
#include "hostkit/callback_sink.h"
#include "hostkit/driver_host.h"
#include "kavrin/kavrin.h"
#include "site_command.h"

namespace {

std::atomic<bool> g_interrupted{false};

void OnSignal(int) { g_interrupted = true; }

int Usage() {
  std::fprintf(stderr,
               "usage: kavrinctl [--library PATH] COMMAND\n"
               "commands:\n"
               "  info                 print the driver object's properties\n"
               "  connect [--site FILE] [--seconds N]\n"
               "                       describe the site in FILE (when given), connect,\n"
               "                       print every callback, disconnect\n"
               "  site FILE            describe the site in FILE (INI, one [Network N]\n"
               "                       section per network) and list each network with\n"
               "                       the link it would get at Connect\n"
               "  register             register the driver library\n"
               "  unregister           remove the driver library's registration\n");
  return 2;
}

std::string Hr(com::HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

template <class Getter>
std::string Prop(Getter get) {
  auto [hr, text] = get();
  return com::Succeeded(hr) ? text : "(failed " + Hr(hr) + ")";
}

int Info(const hostkit::CreatedDriver& created) {
  using namespace kavrin;
  auto d6 = created.driver.As<ITarvoSCA6>();
  std::printf("class        TarvoSCA%s\n",
              created.generation == 1 ? "" : std::to_string(created.generation).c_str());
  std::printf("interfaces   ");
  const com::IID* ids[] = {&IID_ITarvoSCA,  &IID_ITarvoSCA2, &IID_ITarvoSCA3,
                           &IID_ITarvoSCA4, &IID_ITarvoSCA5, &IID_ITarvoSCA6};
  for (int g = 0; g < 6; ++g) {
    com::ComPtr<com::IUnknown> p;
    if (com::Succeeded(created.driver->QueryInterface(*ids[g], p.put_void())))
      std::printf("ITarvoSCA%s ", g == 0 ? "" : std::to_string(g + 1).c_str());
  }
  std::printf("\n");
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
                                     if (com::Succeeded(hr) && nets) hr = nets->get_Count(&n);
                                     return std::pair{hr, std::to_string(n)};
                                   }).c_str());
  return 0;
}

int ConnectAndWatch(const hostkit::CreatedDriver& created, int seconds,
                    const std::filesystem::path& site) {
  if (!site.empty() && kavrinctl::DescribeSite(created.driver, site) != 0) return 1;
  using namespace kavrin;
  std::atomic<size_t> callbacks{0};
  auto sink = com::ComPtr<hostkit::CallbackSink>::Attach(
      new hostkit::CallbackSink([&](const hostkit::CallbackRecord& r) {
        ++callbacks;
        std::printf("%s\n", r.ToString().c_str());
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
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!g_interrupted && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  hr = created.driver->Disconnect();
  created.driver->SetEvents(nullptr);
  std::printf("disconnected; %zu callbacks received\n", callbacks.load());
  return com::Succeeded(hr) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path library = hostkit::DefaultDriverLibrary();
  int seconds = 5;
  std::string command, operand;
  std::filesystem::path site;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--library" && i + 1 < args.size()) {
      library = args[++i];
    } else if (args[i] == "--site" && i + 1 < args.size()) {
      site = args[++i];
    } else if (args[i] == "--seconds" && i + 1 < args.size()) {
      seconds = std::atoi(args[++i].c_str());
    } else if (command.empty() && args[i].rfind("--", 0) != 0) {
      command = args[i];
    } else if (command == "site" && operand.empty() && args[i].rfind("--", 0) != 0) {
      operand = args[i];
    } else {
      return Usage();
    }
  }
  if (command.empty() || (command == "site") != !operand.empty()) return Usage();
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  if (command == "register" || command == "unregister") {
    const auto hr = command == "register" ? com::RegisterServerLibrary(library)
                                          : com::UnregisterServerLibrary(library);
    std::printf("%s %s: %s\n", command.c_str(), library.c_str(),
                com::Succeeded(hr) ? "ok" : Hr(hr).c_str());
    return com::Succeeded(hr) ? 0 : 1;
  }

  std::string error;
  if (hostkit::EnsureDriverRegistered(library, &error))
    std::printf("registered %s in %s\n", library.c_str(), com::RegistryPath().c_str());
  else if (!error.empty())
    std::fprintf(stderr, "kavrinctl: %s\n", error.c_str());
  const auto created = hostkit::CreateNewestDriver();
  if (!created.driver) {
    std::fprintf(stderr, "kavrinctl: cannot create the driver: %s\n", Hr(created.hr).c_str());
    return 1;
  }
  if (command == "info") return Info(created);
  if (command == "connect") return ConnectAndWatch(created, seconds, site);
  if (command == "site") return kavrinctl::DescribeSite(created.driver, operand);
  return Usage();
}
