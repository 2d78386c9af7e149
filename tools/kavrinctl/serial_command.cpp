/*
 * Implements the serial subcommand, where RunSerial dispatches to list, map, unmap or a port
 * command. Port commands parse their flags into Options, create the registry's Comm object through
 * CreateComm, and let OpenPort apply the line settings, attach a PrintingSink if asked, and enable
 * the port. Mappings are symbolic links named COMN in the platform's map folder, pointing where
 * possible at an adapter's /dev/serial/by-id name. Loopback drives one Comm object from a writer
 * thread and a reading loop at the same time.
 */
#include "serial_command.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "com/runtime.h"
#include "com/server.h"
#include "pormix/pormix.h"
#include "tarvo/hex_dump.h"
#include "tarvo/platform/serial_device.h"

namespace kavrinctl {

namespace fs = std::filesystem;
using com::ComPtr;
using namespace pormix;

const char* SerialUsage() {
  return "  serial list          COM ports with their devices: free, busy or absent;\n"
         "                       USB adapters not mapped yet, by their stable names\n"
         "  serial map N DEVICE  make COMN lead to DEVICE; serial unmap N removes it\n"
         "  serial open N [--baud B] [--data 5-8] [--parity none|odd|even|mark|space]\n"
         "                [--stop 1|1.5|2] [--seconds S]\n"
         "                       open, print the state and each callback as a line\n"
         "  serial send N HEX... write the bytes\n"
         "  serial recv N [--bytes K] [--timeout MS]   read and print what comes\n"
         "  serial loopback N [--baud B] [--bytes K]  send through an echo and compare\n";
}

namespace {

// Inverts BaudRateOf by trying each enum value from cbr300 to cbr256000, so only rates listed
// there pass: 9600 is found, while 1000 gives nullopt and OpenPort rejects the settings.
std::optional<TCommBaudRate> RateOf(uint32_t baud) {
  for (int r = cbr300; r <= cbr256000; ++r)
    if (BaudRateOf(static_cast<TCommBaudRate>(r)) == baud) return static_cast<TCommBaudRate>(r);
  return std::nullopt;
}

std::string StateTextOf(IComm* comm) {
  com::BSTR text = nullptr;
  comm->get_StateStr(&text);
  std::string out = com::BstrToUtf8(text);
  com::SysFreeString(text);
  return out;
}

// Prints every callback as one line.
class PrintingSink final : public com::Object<ICommEvents> {
 public:
  com::HRESULT QueryInterface(const com::IID& iid, void** object) override {
    return com::QueryChain(this, iid, object, {&IID_ICommEvents});
  }
  com::HRESULT RxChar(const void* data, int32_t length) override {
    Print("rx " + std::to_string(length) + ": " +
          tarvo::HexDump({static_cast<const uint8_t*>(data), static_cast<size_t>(length)}));
    return com::S_OK;
  }
  com::HRESULT TxEmpty() override {
    Print("tx empty");
    return com::S_OK;
  }
  com::HRESULT ModemStatus(int32_t status) override {
    Print("modem status " + tarvo::HexNumber(static_cast<uint32_t>(status)));
    return com::S_OK;
  }
  com::HRESULT StateChanged(TCommState state) override {
    // Any state other than enabled or disabled prints as failed.
    Print(std::string("state ") + (state == csEnabled    ? "enabled"
                                   : state == csDisabled ? "disabled"
                                                         : "failed"));
    return com::S_OK;
  }

 private:
  void Print(const std::string& line) {
    // The lock keeps one callback's line and flush from interleaving with another's when callbacks
    // run concurrently.
    std::lock_guard lock(mu_);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  std::mutex mu_;
};

// Defaults apply when a flag is absent: 9600 baud, 8N1, 10 seconds open and a 1000 ms read
// timeout. A bytes value of 0 means the command's own default.
struct Options {
  int port = 0;
  uint32_t baud = 9600;
  int data = 8;
  std::string parity = "none", stop = "1";
  int seconds = 10, bytes = 0, timeout_ms = 1000;
  std::vector<std::string> rest;
};

// The first word that is not a flag becomes the port, and later words go to rest. A flag given
// last, without its value, or any unknown --word fails the whole parse. Numbers go through atoi,
// so a non-numeric port stays 0 and is rejected below. For example, {"open","3","--baud","19200"}
// read from 1 gives port 3 and baud 19200.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, size_t from) {
  Options o;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--baud" && has_value)
      o.baud = static_cast<uint32_t>(std::atoi(args[++i].c_str()));
    else if (a == "--data" && has_value)
      o.data = std::atoi(args[++i].c_str());
    else if (a == "--parity" && has_value)
      o.parity = args[++i];
    else if (a == "--stop" && has_value)
      o.stop = args[++i];
    else if (a == "--seconds" && has_value)
      o.seconds = std::atoi(args[++i].c_str());
    else if (a == "--bytes" && has_value)
      o.bytes = std::atoi(args[++i].c_str());
    else if (a == "--timeout" && has_value)
      o.timeout_ms = std::atoi(args[++i].c_str());
    else if (a.rfind("--", 0) == 0)
      return std::nullopt;
    else if (o.port == 0)
      o.port = std::atoi(a.c_str());
    else
      o.rest.push_back(a);
  }
  if (o.port < 1) return std::nullopt;
  return o;
}

ComPtr<IComm> CreateComm() {
  ComPtr<IComm> comm;
  // On failure the HRESULT is printed and the empty pointer is returned; every caller tests for
  // it.
  const com::HRESULT hr = com::CoCreateInstance(CLSID_Comm, nullptr, IID_IComm, comm.put_void());
  if (com::Failed(hr))
    std::fprintf(stderr, "kavrinctl: cannot create Pormix.Comm (0x%08X)\n",
                 static_cast<unsigned>(hr));
  return comm;
}

// Creates, sets up and opens port o.port; prints the state when it fails.
ComPtr<IComm> OpenPort(const Options& o, ICommEvents* sink = nullptr) {
  auto comm = CreateComm();
  if (!comm) return comm;
  const auto rate = RateOf(o.baud);
  static const std::map<std::string, TCommParity> kParity = {
      {"none", cpNone}, {"odd", cpOdd}, {"even", cpEven}, {"mark", cpMark}, {"space", cpSpace}};
  static const std::map<std::string, TCommStopBits> kStop = {
      {"1", csbOne}, {"1.5", csbOnePointFive}, {"2", csbTwo}};
  // Every setting is checked before any is applied, so an unsupported value leaves the port
  // untouched.
  if (!rate || !kParity.count(o.parity) || !kStop.count(o.stop) || o.data < 5 || o.data > 8) {
    std::fprintf(stderr, "kavrinctl: unsupported line settings\n");
    return nullptr;
  }
  comm->put_Port(o.port);
  comm->put_BaudRate(*rate);
  // Data bits map by subtracting four: 8 becomes 4 and 5 becomes 1.
  comm->put_DataBits(static_cast<TCommDataBits>(o.data - 4));
  comm->put_Parity(kParity.at(o.parity));
  comm->put_StopBits(kStop.at(o.stop));
  if (sink) {
    // Events are set up before Enabled, so the sink is in place when the port opens.
    comm->put_Events(sink);
    comm->put_EventsEnabled(kTrue);
  }
  comm->put_Enabled(kTrue);
  TCommState state;
  comm->get_State(&state);
  // With a sink, the port is returned even when it is not enabled, and Open prints its state text.
  // Without a sink, a failed open prints the text here and returns null.
  if (state != csEnabled && !sink) {
    std::fprintf(stderr, "kavrinctl: %s\n", StateTextOf(comm.get()).c_str());
    return nullptr;
  }
  return comm;
}

// Collects the canonical targets of COM1..max_port that resolve, so List can hide by-id adapters
// that are already reached through a COM mapping.
std::set<fs::path> MappedTargets(int max_port) {
  std::set<fs::path> out;
  std::error_code ec;
  for (int n = 1; n <= max_port; ++n) {
    const auto p = tarvo::platform::ComPortPath(n);
    const auto target = fs::canonical(p, ec);
    if (!ec) out.insert(target);
  }
  return out;
}

int List() {
  constexpr int kMaxPort = 256;
  int shown = 0;
  for (int n = 1; n <= kMaxPort; ++n) {
    const fs::path path = tarvo::platform::ComPortPath(n);
    std::error_code ec;
    // symlink_status does not follow the link, so a mapping whose device is unplugged is still
    // listed.
    if (!fs::exists(fs::symlink_status(path, ec))) continue;
    const bool mapped = fs::is_symlink(fs::symlink_status(path, ec));
    // Unmapped standard ports only where a UART answers; the kernel keeps
    // nodes for more than exist.
    auto comm = CreateComm();
    if (!comm) return 1;
    // The port is opened only long enough to read its state and text, then disabled again.
    comm->put_Port(n);
    comm->put_Enabled(kTrue);
    TCommState state;
    comm->get_State(&state);
    const std::string text = StateTextOf(comm.get());
    comm->put_Enabled(kFalse);
    // A failed open is sorted by searching its state text for two fixed phrases, which give busy
    // or absent. Any other text is shown as it is.
    std::string status = state == csEnabled                              ? "free"
                         : text.find("занят") != std::string::npos       ? "busy"
                         : text.find("отсутствует") != std::string::npos ? "absent"
                                                                         : text;
    // Unmapped ports appear only when free or busy; mapped ones always appear.
    if (!mapped && status != "free" && status != "busy") continue;
    const auto target = fs::canonical(path, ec);
    std::printf("COM%-4d %s%s%s  %s\n", n, path.c_str(), mapped ? " -> " : "",
                mapped ? fs::read_symlink(path, ec).c_str() : "", status.c_str());
    ++shown;
  }
  // USB adapters without a COM number, by their names that survive a replug.
  const auto mapped = MappedTargets(kMaxPort);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev/serial/by-id", ec)) {
    const auto target = fs::canonical(e.path(), ec);
    if (ec || mapped.count(target)) continue;
    std::printf("unmapped %s (%s)\n", target.c_str(), e.path().c_str());
    ++shown;
  }
  if (shown == 0) std::printf("no serial ports\n");
  return 0;
}

// The stable name of a USB adapter, when it has one.
fs::path StableName(const fs::path& device) {
  std::error_code ec;
  const auto target = fs::canonical(device, ec);
  if (ec) return device;
  // Returns the first by-id entry that resolves to the same device, so the mapping names the
  // adapter rather than its current device node. A path that does not resolve, or has no by-id
  // entry, comes back unchanged.
  for (const auto& e : fs::directory_iterator("/dev/serial/by-id", ec))
    if (fs::canonical(e.path(), ec) == target) return e.path();
  return device;
}

int Map(int n, const std::string& device) {
  const fs::path dir = tarvo::platform::ComPortMapDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path link = dir / ("COM" + std::to_string(n));
  // The link is built under a temporary name and renamed over COMN, so an existing mapping is
  // replaced in one step. A leftover temporary link is removed first, because create_symlink fails
  // when the name already exists.
  const fs::path temp = dir / (".COM" + std::to_string(n) + ".new");
  fs::remove(temp, ec);
  fs::create_symlink(StableName(device), temp, ec);
  if (!ec) fs::rename(temp, link, ec);
  if (ec) {
    std::fprintf(stderr, "kavrinctl: cannot map %s: %s\n", link.c_str(), ec.message().c_str());
    return 1;
  }
  std::printf("COM%d -> %s (%s)\n", n, fs::read_symlink(link, ec).c_str(), link.c_str());
  return 0;
}

int Unmap(int n) {
  const fs::path link = tarvo::platform::ComPortMapDir() / ("COM" + std::to_string(n));
  std::error_code ec;
  // remove returns false both when there was no link and on error, and both are reported as not
  // mapped.
  if (!fs::remove(link, ec)) {
    std::fprintf(stderr, "kavrinctl: COM%d is not mapped in %s\n", n, link.parent_path().c_str());
    return 1;
  }
  std::printf("COM%d unmapped\n", n);
  return 0;
}

int Open(const Options& o) {
  auto sink = ComPtr<PrintingSink>::Attach(new PrintingSink);
  auto comm = OpenPort(o, sink.get());
  if (!comm) return 1;
  std::printf("COM%d: %s\n", o.port, StateTextOf(comm.get()).c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  // The port is disabled and its events detached before returning, so the sink is no longer in use
  // when it is released.
  comm->put_Enabled(kFalse);
  comm->put_Events(nullptr);
  return 0;
}

std::optional<std::vector<uint8_t>> ParseHex(const std::vector<std::string>& words) {
  std::vector<uint8_t> out;
  for (const auto& w : words) {
    // Each word must have an even number of digits and is split into pairs. "0A0B" gives 0x0A and
    // 0x0B, while "ABC", or a pair such as "G1" that strtol stops at, fails the whole list.
    if (w.size() % 2 != 0) return std::nullopt;
    for (size_t i = 0; i < w.size(); i += 2) {
      char* end = nullptr;
      const std::string pair = w.substr(i, 2);
      const long v = std::strtol(pair.c_str(), &end, 16);
      if (*end) return std::nullopt;
      out.push_back(static_cast<uint8_t>(v));
    }
  }
  return out;
}

int Send(const Options& o) {
  const auto bytes = ParseHex(o.rest);
  if (!bytes || bytes->empty()) {
    std::fprintf(stderr, "kavrinctl: serial send N HEX...: bytes as hexadecimal pairs\n");
    return 2;
  }
  auto comm = OpenPort(o);
  if (!comm) return 1;
  BOOL ok = kFalse;
  comm->Write(bytes->data(), static_cast<int32_t>(bytes->size()), &ok);
  std::printf("%s%s\n", FromBool(ok) ? "sent " : "not sent ", tarvo::HexDump(*bytes).c_str());
  return FromBool(ok) ? 0 : 1;
}

int Receive(const Options& o) {
  auto comm = OpenPort(o);
  if (!comm) return 1;
  ComPtr<ICommTimeOuts> t;
  comm->get_TimeOuts(t.put());
  t->put_ReadInterval(0);
  t->put_ReadTotalConstant(o.timeout_ms);
  // Without --bytes, up to 4096 bytes are asked for, and the exit code is 0 whatever Read reports.
  // With --bytes, a read not reported ok exits 1.
  const int want = o.bytes > 0 ? o.bytes : 4096;
  std::vector<uint8_t> buf(static_cast<size_t>(want));
  int32_t got = 0;
  BOOL ok = kFalse;
  comm->Read(buf.data(), want, &got, &ok);
  buf.resize(static_cast<size_t>(got));
  std::printf("received %d: %s\n", got, tarvo::HexDump(buf).c_str());
  return o.bytes > 0 && !FromBool(ok) ? 1 : 0;
}

int Loopback(const Options& o) {
  auto comm = OpenPort(o);
  if (!comm) return 1;
  const int total = o.bytes > 0 ? o.bytes : 4096;
  std::vector<uint8_t> out(static_cast<size_t>(total));
  // The pattern is i*7 + i/256, truncated to a byte. For example, i=1 gives 07, i=37 gives 259 ->
  // 03, and i=256 gives 1793 -> 01. Each 256-byte block is the previous one plus one, so a dropped
  // or repeated block shows up as a difference.
  for (int i = 0; i < total; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 256);
  ComPtr<ICommTimeOuts> t;
  comm->get_TimeOuts(t.put());
  t->put_ReadInterval(0);
  // The 1000 ms total read timeout is what the "a second without echo" break below relies on.
  t->put_ReadTotalConstant(1000);
  constexpr int kChunk = 256;
  std::atomic<bool> write_failed{false};
  const auto start = std::chrono::steady_clock::now();
  // The writer keeps the line busy while the reader takes the echo back.
  std::thread writer([&] {
    // A rejected chunk is retried every 2 ms while the output queue still holds data. If the queue
    // is empty, write_failed is set and the writer stops.
    for (int sent = 0; sent < total && !write_failed;) {
      const int n = std::min(kChunk, total - sent);
      BOOL ok = kFalse;
      comm->Write(out.data() + sent, n, &ok);
      if (FromBool(ok)) {
        sent += n;
      } else {
        int32_t queued = 0;
        comm->get_OutQue(&queued);
        if (queued == 0) write_failed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  });
  std::vector<uint8_t> back;
  back.reserve(out.size());
  int last_percent = -1;
  while (static_cast<int>(back.size()) < total) {
    uint8_t buf[kChunk];
    int32_t got = 0;
    BOOL ok = kFalse;
    const int want = std::min<int>(kChunk, total - static_cast<int>(back.size()));
    comm->Read(buf, want, &got, &ok);
    if (got == 0) break;  // a second without echo
    back.insert(back.end(), buf, buf + got);
    const int percent = static_cast<int>(back.size() * 100 / out.size());
    // The 50-character bar (2% per mark) redraws only when percent/2 changes. last_percent starts
    // at -1, which divides to 0, so the first draw comes at 2%.
    if (percent / 2 != last_percent / 2) {
      std::printf("\r[%-50s] %3d%%", std::string(static_cast<size_t>(percent / 2), '#').c_str(),
                  percent);
      std::fflush(stdout);
      last_percent = percent;
    }
  }
  writer.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Counts ten line bits per byte: 9600 baud gives 960 B/s.
  const double line_rate = o.baud / 10.0;
  const double rate = back.size() / seconds;
  std::printf("\n%zu of %d bytes back in %.2f s: %.0f B/s, %.1f%% of the line rate (%.0f B/s)\n",
              back.size(), total, seconds, rate, 100.0 * rate / line_rate, line_rate);
  // Only the bytes that came back are compared; an echo that stops early but matches is reported
  // separately below.
  for (size_t i = 0; i < back.size(); ++i) {
    if (back[i] != out[i]) {
      std::printf("first difference at offset %zu: sent %02X, got %02X\n", i, out[i], back[i]);
      return 1;
    }
  }
  if (static_cast<int>(back.size()) < total) {
    std::printf("echo stopped after %zu bytes\n", back.size());
    return 1;
  }
  std::printf("all bytes equal\n");
  return 0;
}

}  // namespace

int RunSerial(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  const std::string& sub = args[0];
  // list, map and unmap need exact word counts and take no flags. The other commands go through
  // ParseOptions, and only send accepts extra words.
  if (sub == "list" && args.size() == 1) return List();
  if (sub == "map" && args.size() == 3) return Map(std::atoi(args[1].c_str()), args[2]);
  if (sub == "unmap" && args.size() == 2) return Unmap(std::atoi(args[1].c_str()));
  const auto o = ParseOptions(args, 1);
  if (!o) return 2;
  if (sub == "open" && o->rest.empty()) return Open(*o);
  if (sub == "send") return Send(*o);
  if (sub == "recv" && o->rest.empty()) return Receive(*o);
  if (sub == "loopback" && o->rest.empty()) return Loopback(*o);
  return 2;
}

}  // namespace kavrinctl
