/*
 * Drives the controller panels of one link. It owns each panel, feeds it received datagrams, steps
 * the panels whose time has come and gathers their output into LinkActions; sends and connection
 * closes are returned for the caller to carry out. Panels must be added before Open, and
 * connected_ is indexed in step with panels_. StartInit and StartDLInit queue init runs into the
 * panels, panel steps advance them through InitProgress, and a run ends when every panel has
 * finished or BreakInit books the rest as failed.
 */
#include "driver/qmelink/link_core.h"

#include <algorithm>
#include <iterator>

#include "driver/command/command_packet.h"

namespace kavrin::qmelink {

namespace {

std::uint64_t AddressBit(std::uint16_t addr) {
  // Address n in 1..64 is bit n-1 (3 gives 0x4) and address 0 is bit 63; higher addresses get no
  // bit, so a device mask never selects them.
  if (addr == 0) return std::uint64_t{1} << 63;
  return addr <= 64 ? std::uint64_t{1} << (addr - 1) : 0;
}

template <typename T>
void MoveAppend(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Each list is concatenated in order, so actions from successive steps keep their sequence.
void LinkActions::Append(LinkActions&& o) {
  MoveAppend(sends, std::move(o.sends));
  MoveAppend(close_connections, std::move(o.close_connections));
  MoveAppend(frames, std::move(o.frames));
  MoveAppend(device_infos, std::move(o.device_infos));
  MoveAppend(online_maps, std::move(o.online_maps));
  MoveAppend(items_done, std::move(o.items_done));
  MoveAppend(progress, std::move(o.progress));
  MoveAppend(log, std::move(o.log));
}

QmeLinkCore::QmeLinkCore(LinkConfig config, const qnlink::FrameKey& key, qnlink::NonceSource nonces)
    : config_(config), cipher_(key), nonces_(std::move(nonces)) {}

bool QmeLinkCore::AddPanel(std::uint16_t addr, std::uint32_t ip) {
  if (opened_) return false;
  panels_.push_back(std::make_unique<QmePanel>(addr, ip));
  connected_.push_back(false);
  return true;
}

void QmeLinkCore::Open() {
  // Open on an open core does nothing; otherwise every panel is reset and the init and break flags
  // are cleared.
  if (opened_) return;
  init_running_ = false;
  breaking_ = false;
  for (auto& p : panels_) p->Reset();
  opened_ = true;
}

LinkView QmeLinkCore::View(std::size_t i) const {
  LinkView v;
  v.tcp_mode = config_.tcp_mode;
  // Outside TCP mode every panel counts as connected.
  v.connected = !config_.tcp_mode || connected_[i];
  v.suspended = suspended_;
  v.init_running = init_running_;
  v.breaking = breaking_;
  v.answer_timeout = config_.answer_timeout;
  v.wall_clock = wall_clock_;
  return v;
}

void QmeLinkCore::SetConnected(std::size_t panel, bool connected) {
  // Reconnected runs only on a change from false to true, not on a repeated true.
  if (connected && !connected_.at(panel)) panels_[panel]->Reconnected();
  connected_.at(panel) = connected;
}

Receipt QmeLinkCore::ReceiveFrom(std::size_t panel, std::span<const std::uint8_t> plain) {
  // Plain bytes from a panel's own connection get no cipher check and no IP match, only the length
  // limits; received bytes are counted only when the length passes.
  if (plain.size() < kAnswerHeaderSize || plain.size() > kMaxDatagramSize)
    return Receipt::kBadLength;
  bytes_received_ += plain.size();
  return panels_.at(panel)->Deliver(plain) ? Receipt::kTaken : Receipt::kNotAwaited;
}

LinkActions QmeLinkCore::Step(Micros now, std::optional<tarvo::CivilTime> wall_clock) {
  LinkActions out;
  if (!opened_) return out;
  wall_clock_ = wall_clock;
  for (std::size_t i = 0; i < panels_.size(); ++i) {
    const auto due = panels_[i]->NextDue(now, View(i));
    // Only panels whose due time has been reached are stepped; View carries the wall clock stored
    // just above.
    if (due && *due <= now) StepPanel(i, now, out);
  }
  return out;
}

std::optional<Micros> QmeLinkCore::NextDue(Micros now) const {
  std::optional<Micros> next;
  if (!opened_) return next;
  for (std::size_t i = 0; i < panels_.size(); ++i)
    if (const auto due = panels_[i]->NextDue(now, View(i)); due && (!next || *due < *next))
      next = due;
  return next;
}

void QmeLinkCore::StepPanel(std::size_t i, Micros now, LinkActions& out) {
  QmePanel& p = *panels_[i];
  PanelActions a = p.Step(now, View(i), cipher_, nonces_);
  if (!a.send.empty()) out.sends.push_back({i, std::move(a.send), std::move(a.sent_plain)});
  if (a.close_connection) out.close_connections.push_back(i);
  MoveAppend(out.frames, std::move(a.frames));
  if (a.device_info) out.device_infos.push_back(*a.device_info);
  if (a.online_map) out.online_maps.emplace_back(p.addr(), *a.online_map);
  MoveAppend(out.log, std::move(a.log));
  // Outside an init run or while breaking, the items ended by a progress or failure move are
  // dropped; a failure also books the panel's remaining items as failed.
  switch (a.init) {
    case InitMove::kNone:
      MoveAppend(out.items_done, std::move(a.items_done));
      break;
    case InitMove::kProgress:
      if (init_running_ && !breaking_) InitProgress(false, false, i, std::move(a.items_done), out);
      break;
    case InitMove::kFailed:
    case InitMove::kFailedOffline:
      if (init_running_ && !breaking_) InitProgress(true, false, i, std::move(a.items_done), out);
      break;
  }
}

Receipt QmeLinkCore::Receive(std::span<std::uint8_t> d, std::uint32_t source_ip) {
  // The length is checked first, then the cipher, then the sender is matched by IP to the first
  // panel with that address.
  if (d.size() < kAnswerHeaderSize || d.size() > kMaxDatagramSize) return Receipt::kBadLength;
  if (!cipher_.Check(d)) return Receipt::kUndecrypted;
  const auto it = std::find_if(panels_.begin(), panels_.end(),
                               [&](const auto& p) { return p->ip() == source_ip; });
  if (it == panels_.end()) return Receipt::kNoPanel;
  bytes_received_ += d.size();
  return (*it)->Deliver(d) ? Receipt::kTaken : Receipt::kNotAwaited;
}

const QmePanel* QmeLinkCore::FindPanel(std::uint16_t addr) const {
  for (const auto& p : panels_)
    if (p->addr() == addr) return p.get();
  return nullptr;
}

bool QmeLinkCore::IsDevOnline(std::int16_t addr) const {
  const QmePanel* p = FindPanel(static_cast<std::uint16_t>(addr));
  return p && p->FullyOnline();
}

bool QmeLinkCore::AddQMCommand(std::span<const std::uint8_t> b) {
  if (b.size() > kMaxControlBody) return false;
  // The address-less broadcast forms go to every controller.
  if (command::IsShortBroadcast(b)) {
    bool queued = false;
    // True when any panel queued it; every panel is offered the body even after one accepts it.
    for (auto& p : panels_) queued = p->AddControl(b, true) || queued;
    return queued;
  }
  if (b.size() < 7 || b[0] != 0x91 || b[1] != 0x00 || b[2] != 0x00) return false;
  // Byte 5 being zero, with byte 6 the address of an online panel whose flag_a and flag_b are set,
  // aims at that panel; 0x7F 0x7F aims at all, and anything else is refused. In both accepted
  // cases every panel is offered the body.
  const bool to_one = b[5] == 0 && [&] {
    const QmePanel* p = FindPanel(b[6]);
    return p && p->online() && p->flag_a() && p->flag_b();
  }();
  if (!to_one && !(b[5] == 0x7F && b[6] == 0x7F)) return false;
  for (auto& p : panels_) p->AddControl(b);
  return true;
}

void QmeLinkCore::ClearInitLists() {
  for (auto& p : panels_) p->ClearInit();
}

void QmeLinkCore::SetPanelSettings(const PanelSettings& settings) {
  for (auto& p : panels_)
    if (p->addr() == settings.addr) {
      p->settings() = settings;
      // The panel keeps its own IP whatever the settings carry; settings for an unknown address
      // are ignored.
      p->settings().ip = p->ip();
    }
}

bool QmeLinkCore::StartInit(std::span<const command::CommandString> commands, bool defer,
                            std::uint64_t devices, std::int16_t kind, std::int32_t extra) {
  // No init is started or extended while a break is being processed.
  if (breaking_) return false;
  const bool none_ran = !init_running_;
  // The first call of a run resets the error tallies; a deferred first call keeps the queued lists
  // and total, so earlier deferred work survives.
  if (none_ran) {
    error_devices_ = 0;
    init_errors_ = 0;
    if (!defer) {
      total_init_ = 0;
      ClearInitLists();
    }
  }
  // Kind bits 0 and 1 ask for settings commands; each selected panel's settings are built against
  // the settings of the whole subnetwork.
  if ((kind & 0x3) != 0) {
    SubNetwork net{config_.master_ip, config_.master_mask, {}};
    for (const auto& p : panels_) net.panels.push_back(p->settings());
    for (auto& p : panels_) {
      if ((devices & AddressBit(p->addr())) == 0) continue;
      const auto settings = SettingsInit(p->settings(), net, config_.debug_mode, config_.debug_ip);
      p->AddInitCommands(settings, kind, extra, devices);
      total_init_ += static_cast<std::int64_t>(settings.size());
    }
  }
  for (auto& p : panels_)
    total_init_ +=
        static_cast<std::int64_t>(p->AddInitBodies(commands, none_ran, kind, extra, devices));
  // A deferred call only queues; SetInInit later sets the gates and marks the run started.
  if (defer) return true;
  // The init gates are set only when a run begins, not when work is added to a running one.
  if (none_ran) SetFirstInitCmds();
  init_running_ = true;
  return true;
}

void QmeLinkCore::SetFirstInitCmds() {
  for (auto& p : panels_) p->SetInitGate();
}

void QmeLinkCore::SetInInit() {
  if (!init_running_) SetFirstInitCmds();
  init_running_ = true;
}

bool QmeLinkCore::InitFinished() const {
  if (!init_running_) return true;
  return std::all_of(panels_.begin(), panels_.end(),
                     [](const auto& p) { return p->InitFinished(); });
}

std::int64_t QmeLinkCore::InitCmdSize() const {
  std::int64_t count = 0;
  for (const auto& p : panels_) count += static_cast<std::int64_t>(p->InitCount());
  // The result is an estimate in bytes: the queued items times kInitCommandSizeEstimate.
  return count * kInitCommandSizeEstimate;
}

void QmeLinkCore::Book(std::size_t i, LinkActions& out) {
  QmePanel& p = *panels_[i];
  const int before = init_errors_;
  MoveAppend(out.items_done, p.BookRemainingFailed(init_errors_));
  // A panel that added to the error count is marked in the error mask.
  if (init_errors_ != before) error_devices_ |= AddressBit(p.addr());
}

void QmeLinkCore::InitProgress(bool book_panel, bool book_all, std::size_t i,
                               std::vector<InitItemEnd> ended, LinkActions& out) {
  // Items ended in this call start at first_done, and the report describes the last of them.
  const std::size_t first_done = out.items_done.size();
  MoveAppend(out.items_done, std::move(ended));
  if (book_panel) Book(i, out);
  if (book_all)
    for (std::size_t k = 0; k < panels_.size(); ++k) {
      Book(k, out);
      panels_[k]->AskStatus();
    }
  InitProgressReport r;
  bool all_done = true;
  r.all_items_complete = true;
  for (const auto& p : panels_) {
    r.position += static_cast<std::int64_t>(p->InitPosition());
    r.all_items_complete = r.all_items_complete && p->AllItemsComplete();
    all_done = all_done && p->InitFinished();
  }
  r.total = total_init_;
  if (out.items_done.size() > first_done) {
    const InitItemEnd& item = out.items_done.back();
    r.item_finished = true;
    r.item_devices = item.devices;
    r.item_failed = item.failed & item.devices;
    r.item_kind = item.kind;
  }
  // Once every panel has finished, the run ends and its lists and total are cleared.
  if (all_done) {
    init_running_ = false;
    ClearInitLists();
    total_init_ = 0;
  }
  r.final = book_all;
  r.error_count = init_errors_;
  r.error_devices = error_devices_;
  out.progress.push_back(r);
}

LinkActions QmeLinkCore::BreakInit() {
  LinkActions out;
  if (!init_running_) return out;
  // While breaking_ is set, every panel's remaining items are booked as failed and each panel is
  // asked for status; the index 0 is not booked separately, because book_panel is false.
  breaking_ = true;
  if (!panels_.empty()) InitProgress(false, true, 0, {}, out);
  init_running_ = false;
  breaking_ = false;
  return out;
}

bool QmeLinkCore::StartDLInit(std::span<const std::uint8_t> image, int mode, std::int16_t addr) {
  // An empty image, a break in progress or an address no panel has is refused.
  if (image.empty() || breaking_) return false;
  auto it = std::find_if(panels_.begin(), panels_.end(),
                         [&](const auto& p) { return p->addr() == addr; });
  if (it == panels_.end()) return false;
  QmePanel& p = **it;
  const bool none_ran = !init_running_;
  std::optional<std::vector<CommandData>> commands;
  // An image whose size is not a multiple of 32 is prepared from the mode and address; one of,
  // say, 4096 bytes is built using the low_nibble of the panel's identification. Either path may
  // fail.
  if (image.size() % 32 != 0)
    commands = PreparedFirmware(image, mode, p.addr());
  else
    commands = BuiltFirmware(image, p.identification().low_nibble);
  if (!commands) return false;
  if (none_ran) {
    error_devices_ = 0;
    init_errors_ = 0;
    total_init_ = 0;
    ClearInitLists();
  }
  constexpr std::int16_t kFirmwareKind = 32;
  // Kind 32 items are addressed to this panel's bit only.
  p.AddInitCommands(*commands, kFirmwareKind, 0, AddressBit(p.addr()));
  total_init_ += static_cast<std::int64_t>(commands->size());
  if (none_ran) SetFirstInitCmds();
  init_running_ = true;
  return true;
}

}  // namespace kavrin::qmelink
