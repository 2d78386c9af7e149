/*
 * Test doubles for the driver's links, TCP link list, link factory and controller roster, each
 * keeping what the network code hands it so a test can inspect it afterwards. Every fake built
 * with the same Journal appends one text line per notable call, so a test can check the order of
 * calls across links and the TCP list together. FakeLinkFactory gives out FakeLinks and the
 * FakeTcpList that lives in a shared FactoryState. Public atomic flags on the fakes let a test
 * steer outcomes, such as whether a link comes online or whether the list refuses new links.
 */
#pragma once
// Stand-ins for the links, the TCP link list, the link factory and a
// network's controllers: they record what the networks hand them.

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/model/link_factory.h"
#include "driver/model/qm_nets.h"

namespace nettest {

using namespace kavrin;

// Everything the fakes were asked, in order ("start 3", "tcp.open", ...).
class Journal {
 public:
  // Appends under mutex_, so callers on any thread add without races, and entries keep the order
  // in which the lock was taken.
  void Add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Returns a copy taken under the lock, so a test can read it while fakes keep appending.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  // Mutable so that the const Calls() can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Link whose state sits in public atomics that a test sets directly. Start, SignalStop, Close,
// SetSuspended and SaveLog each write a journal line, while the init calls do nothing and report
// no init work.
class FakeLink final : public TBaseQMComm {
 public:
  FakeLink(LinkKind kind, int16_t net_addr, ServerId srv_id, bool log_enabled,
           std::shared_ptr<Journal> journal, LinkHandlers handlers)
      : TBaseQMComm(std::move(srv_id), log_enabled),
        kind_(kind),
        net_addr_(net_addr),
        journal_(std::move(journal)),
        handlers_(std::move(handlers)) {}

  bool IsOnline() override { return online.load(); }
  bool IsInInit() override { return in_init.load(); }
  // Init counts as finished exactly when in_init is false, so this query and IsInInit always
  // disagree.
  bool GetInitFinished() override { return !in_init.load(); }
  bool GetSuspended() override { return suspended.load(); }
  void SetSuspended(bool s) override {
    suspended = s;
    Note(s ? "suspend" : "resume");
  }
  void SaveLog() override {
    Note("save");
    // Also writes the base log to a file named after the net address, e.g. address 3 gives
    // fake_link_3.log.
    SaveLogTo("fake_link_" + std::to_string(net_addr_) + ".log");
  }
  int64_t GetInitCmdSize() override { return 0; }
  // Always refuses init and always reports devices offline, so code under test sees no device and
  // no init progress.
  bool StartInit(const InitListRequest&) override { return false; }
  void SetInInit() override {}
  void BreakInit() override {}
  bool IsDevOnline(int16_t) override { return false; }
  // Every command is recorded and accepted whatever the online state, so any dropping of commands
  // while offline must happen in the caller.
  bool AddQMCommand(const command::CommandString& c) override {
    std::lock_guard lock(mutex_);
    commands_.push_back(c);
    return true;
  }
  void AddQMCommands(const std::vector<command::CommandString>& cs) override {
    for (const auto& c : cs) AddQMCommand(c);
  }
  LinkKind Kind() const override { return kind_; }
  void Start() override {
    Note("start");
    // Comes online only while online_after_start is set; the factory clears it for serial links
    // when FactoryState::serial_online is false.
    if (online_after_start) online = true;
  }
  void SignalStop() override { Note("stop"); }
  void Close() override {
    Note("close");
    // Close takes the link offline, while SignalStop only logs and leaves it online.
    online = false;
  }
  uint64_t QnMac() override { return mac; }

  const LinkHandlers& handlers() const { return handlers_; }
  std::vector<command::CommandString> Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

  std::atomic<bool> online{false}, in_init{false}, suspended{false};
  std::atomic<bool> online_after_start{true};
  std::atomic<uint64_t> mac{0};

 private:
  // A call of Note("start") on a link at address 3 logs "start ", then LinkKindName of the kind,
  // then " 3".
  void Note(const std::string& what) {
    journal_->Add(what + " " + LinkKindName(kind_) + " " + std::to_string(net_addr_));
  }
  const LinkKind kind_;
  const int16_t net_addr_;
  std::shared_ptr<Journal> journal_;
  LinkHandlers handlers_;
  mutable std::mutex mutex_;
  std::vector<command::CommandString> commands_;
};

// TCP list that builds FakeLinks on request, records each request's parameters and refuses new
// links once opened.
class FakeTcpList final : public TcpLinkList {
 public:
  explicit FakeTcpList(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  void SetListHandlers(TcpListHandlers h) override {
    std::lock_guard lock(mutex_);
    handlers = std::move(h);
  }
  void SetPass(uint64_t p) override {
    pass = p;
    journal_->Add("tcp.pass");
  }
  void SetSuspended(bool s) override {
    suspended = s;
    journal_->Add(s ? "tcp.suspend" : "tcp.resume");
  }
  std::shared_ptr<TBaseQMComm> AddLink(const TcpLinkParams& p, LinkHandlers h) override {
    std::lock_guard lock(mutex_);
    // A null result is the refusal: it comes after Open until Close, or whenever refuse is set.
    // TCP links start online at once, while sub-links below stay offline.
    if (opened || refuse) return nullptr;
    tcp_params.push_back(p);
    auto link = std::make_shared<FakeLink>(LinkKind::Tcp, p.net_addr, p.srv_id, p.log_enabled,
                                           journal_, std::move(h));
    link->online = true;
    links.push_back(link);
    journal_->Add("tcp.add " + std::to_string(p.net_addr));
    return link;
  }
  std::shared_ptr<TBaseQMComm> AddSubLink(const QnSubLinkParams& p,
                                          const std::shared_ptr<TBaseQMComm>& master,
                                          LinkHandlers h) override {
    std::lock_guard lock(mutex_);
    // A sub-link also needs a non-null master, which is kept in sub_masters so a test can check
    // which link it was hung under.
    if (opened || refuse || !master) return nullptr;
    sub_params.push_back(p);
    sub_masters.push_back(master);
    auto link = std::make_shared<FakeLink>(LinkKind::QnSubLink, p.net_addr, p.srv_id, p.log_enabled,
                                           journal_, std::move(h));
    links.push_back(link);
    journal_->Add("tcp.addsub " + std::to_string(p.net_addr));
    return link;
  }
  void Open() override {
    opened = true;
    journal_->Add("tcp.open");
  }
  void StartAutomaticDiscovery() override { journal_->Add("tcp.discovery"); }
  void SignalStop() override { journal_->Add("tcp.stop"); }
  // Drops the links and masters and clears opened, so adds work again. tcp_params and sub_params
  // survive, so a test can still read what was requested.
  void Close() override {
    {
      std::lock_guard lock(mutex_);
      links.clear();
      sub_masters.clear();
      opened = false;
    }
    journal_->Add("tcp.close");
  }
  void SaveLog() override { journal_->Add("tcp.save"); }
  bool AnyInInit() override { return any_in_init.load(); }

  // AddLink, AddSubLink, SetListHandlers and Close change the vectors and handlers under this
  // lock.
  std::mutex mutex_;
  std::vector<TcpLinkParams> tcp_params;
  std::vector<QnSubLinkParams> sub_params;
  std::vector<std::shared_ptr<TBaseQMComm>> sub_masters;
  std::vector<std::shared_ptr<FakeLink>> links;
  TcpListHandlers handlers;  // as the networks installed them
  std::atomic<bool> opened{false}, refuse{false}, suspended{false}, any_in_init{false};
  std::atomic<uint64_t> pass{0};

 private:
  std::shared_ptr<Journal> journal_;
};

// Makes the kinds it is told to; records every request. The state lives in
// a shared part, so a test can inspect it after the factory went to the
// driver.
struct FactoryState {
  // The TCP list gets the same journal, so factory links and list calls land in one ordered
  // record.
  explicit FactoryState(std::shared_ptr<Journal> j) : journal(j), tcp(j) {}
  std::shared_ptr<Journal> journal;
  FakeTcpList tcp;
  // Clearing a flag makes the factory return nullptr for that kind; for TCP, TcpLinks returns no
  // list at all.
  bool build_tcp = true, build_serial = true, build_udp = true;
  bool serial_online = true;
  std::string udp_failure;  // non-empty: CreateUdpLink throws this
  std::mutex mutex;
  std::vector<SerialLinkParams> serial_params;
  std::vector<UdpLinkParams> udp_params;
  // Keeps serial and UDP links alive and reachable for tests; TCP links are held in tcp.links
  // instead.
  std::vector<std::shared_ptr<FakeLink>> owned;
};

class FakeLinkFactory final : public LinkFactory {
 public:
  explicit FakeLinkFactory(std::shared_ptr<FactoryState> s) : s_(std::move(s)) {}
  // Points into the shared state, so the list stays valid as long as the FactoryState does.
  TcpLinkList* TcpLinks() override { return s_->build_tcp ? &s_->tcp : nullptr; }
  std::shared_ptr<TBaseQMComm> CreateSerialLink(const SerialLinkParams& p,
                                                LinkHandlers h) override {
    if (!s_->build_serial) return nullptr;
    auto link = std::make_shared<FakeLink>(LinkKind::Serial, p.net_addr, p.srv_id, p.log_enabled,
                                           s_->journal, std::move(h));
    link->online_after_start = s_->serial_online;
    std::lock_guard lock(s_->mutex);
    s_->serial_params.push_back(p);
    s_->owned.push_back(link);
    return link;
  }
  std::shared_ptr<TBaseQMComm> CreateUdpLink(const UdpLinkParams& p, LinkHandlers h) override {
    if (!s_->build_udp) return nullptr;
    // Throws before anything is recorded, so a failed request never appears in udp_params or
    // owned.
    if (!s_->udp_failure.empty()) throw std::runtime_error(s_->udp_failure);
    auto link = std::make_shared<FakeLink>(LinkKind::Udp, p.net_addr, p.srv_id, p.log_enabled,
                                           s_->journal, std::move(h));
    std::lock_guard lock(s_->mutex);
    s_->udp_params.push_back(p);
    s_->owned.push_back(link);
    return link;
  }

 private:
  std::shared_ptr<FactoryState> s_;
};

// A network's controllers, as the controllers model will provide them.
class FakeRoster final : public ControllerRoster {
 public:
  // addr has no default, so {2} means address 2 with ip 0 and enabled.
  struct Controller {
    int16_t addr;
    uint32_t ip = 0;
    bool enabled = true;
  };
  explicit FakeRoster(std::vector<Controller> controllers) : controllers_(std::move(controllers)) {}

  // Disabled controllers are left out here but still count in Has.
  std::vector<ControllerAddress> EnabledControllers() const override {
    std::lock_guard lock(mutex_);
    std::vector<ControllerAddress> out;
    for (const auto& c : controllers_)
      if (c.enabled) out.push_back({c.addr, c.ip});
    return out;
  }
  bool StoreHardwareOptions(int16_t addr, const THWQMDeviceOpt& o) override {
    std::lock_guard lock(mutex_);
    // Unknown addresses are refused and store nothing.
    if (!Has(addr)) return false;
    hw_[addr] = o;
    return true;
  }
  std::optional<THWQMDeviceOpt> HardwareOptions(int16_t addr) const override {
    std::lock_guard lock(mutex_);
    if (!Has(addr)) return std::nullopt;
    const auto it = hw_.find(addr);
    // A known address with nothing stored gives a value-initialized record, while an unknown one
    // gives nullopt.
    return it == hw_.end() ? THWQMDeviceOpt{} : it->second;
  }
  bool StoreQmeMultimasterWord(int16_t addr, uint64_t w) override {
    std::lock_guard lock(mutex_);
    if (!Has(addr)) return false;
    words_[addr] = w;
    return true;
  }
  std::optional<uint64_t> QmeMultimasterWord(int16_t addr) const override {
    std::lock_guard lock(mutex_);
    if (!Has(addr)) return std::nullopt;
    const auto it = words_.find(addr);
    // Same rule as HardwareOptions: a known address reads 0 until a word is stored.
    return it == words_.end() ? 0 : it->second;
  }
  // Always empty.
  std::span<const com::ComPtr<TQMDevice>> Devices() const override { return {}; }

 private:
  // Matches on address alone, disabled controllers included.
  bool Has(int16_t addr) const {
    return std::any_of(controllers_.begin(), controllers_.end(),
                       [&](const Controller& c) { return c.addr == addr; });
  }
  mutable std::mutex mutex_;
  std::vector<Controller> controllers_;
  std::map<int16_t, THWQMDeviceOpt> hw_;
  std::map<int16_t, uint64_t> words_;
};

}  // namespace nettest
