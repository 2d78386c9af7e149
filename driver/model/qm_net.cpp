/*
 * Implements one network's driver-side life, with three locks for three kinds of state. Host-set
 * properties sit under the property lock. The link is swapped in and out under the link lock that
 * the anchor shares. Link reports (hardware options, multimaster words, received frames) are
 * stored under the state lock that the controllers share. Handlers() gives a link callbacks that
 * each hold a reference to the network, so the network lives while a link can still call back.
 * Master recompute and frame decoding reach the collection only while the weak reference still
 * locks. RemoveFromSite clears the link for good and drops master and slave.
 */
#include "driver/model/qm_net.h"

#include <exception>
#include <string>
#include <utility>

#include "driver/base/diagnostics.h"
#include "driver/base/settings.h"
#include "driver/command/command_builders.h"
#include "driver/model/controller_types.h"
#include "driver/model/qm_devices.h"
#include "driver/model/qm_nets.h"

namespace kavrin {
namespace {

// The identification answer of a line controller: longer than 14 bytes,
// byte 8 is 0x7E.
constexpr size_t kIdentificationMinSize = 15;
constexpr uint8_t kIdentificationMark = 0x7E;

}  // namespace

// devices_ is built from anchor_, which is declared before it and so is already initialized here.
// The collection is held weakly, so the network never keeps it alive.
TQMNet::TQMNet(int16_t addr, std::weak_ptr<NetworkList> list)
    : list_(std::move(list)), devices_(com::ComPtr<TQMDevices>::Attach(new TQMDevices(anchor_))) {
  // roster_ is a reference into the anchor. It starts as an empty roster so that Controllers() has
  // an object to return before any roster is set.
  roster_ = std::make_shared<EmptyControllerRoster>();
  props_.Addr = addr;
}

TQMNet::~TQMNet() {
  // The controllers hold the shared block; releasing them here breaks the
  // cycle. Their objects outlive this only while a host holds them.
  std::shared_ptr<ControllerRoster> controllers;
  {
    std::lock_guard lock(state_mutex_);
    // The roster is swapped out under the lock, so its destructor and the controllers it releases
    // run only after the lock is gone, when the local goes out of scope.
    controllers.swap(roster_);
  }
}

com::HRESULT TQMNet::QueryInterface(const com::IID& iid, void** object) {
  return com::QueryChain(this, iid, object,
                         {&IID_IQMNet, &IID_IQMNet2, &IID_IQMNet3, &IID_IQMNet4, &IID_IQMNet6});
}

// ---------------------------------------------------------------- helpers

void TQMNet::RecomputeMasters() {
  // With the collection gone, nothing is recomputed and Master() and Slave() stay as they were.
  if (const auto list = list_.lock()) list->RecomputeMasters();
}

int16_t TQMNet::addr() const {
  std::lock_guard lock(props_mutex_);
  return props_.Addr;
}

NetworkProperties TQMNet::Properties() const {
  std::lock_guard lock(props_mutex_);
  return props_;
}

NetworkTraits TQMNet::Traits() const {
  const NetworkProperties p = Properties();
  NetworkTraits t;
  t.addr = p.Addr;
  t.enabled = p.Enabled;
  t.is_qm_net = p.IsQMNet;
  t.is_qme_subnet = p.IsQMESubNet;
  t.vx_protocol = p.VXProtocol;
  t.subnet_no = p.SubNetNo;
  t.master_addr = p.MasterQMNetAddr;
  // DeviceMask takes the state lock only after Properties() has released the property lock, so the
  // two locks are never held together here.
  t.has_controllers = DeviceMask() != 0;
  return t;
}

com::ComPtr<TQMNet> TQMNet::Master() const {
  std::lock_guard lock(props_mutex_);
  return master_;
}

com::ComPtr<TQMNet> TQMNet::Slave() const {
  std::lock_guard lock(props_mutex_);
  return slave_;
}

void TQMNet::SetRelations(com::ComPtr<TQMNet> master, com::ComPtr<TQMNet> slave) {
  {
    std::lock_guard lock(props_mutex_);
    master_.swap(master);
    slave_.swap(slave);
  }
  // The previous references go here, outside the lock.
}

// ---------------------------------------------------------------- the link

std::shared_ptr<TBaseQMComm> TQMNet::Link() const {
  std::lock_guard lock(link_mutex_);
  return link_;
}

void TQMNet::AttachLink(std::shared_ptr<TBaseQMComm> link) {
  std::lock_guard lock(link_mutex_);
  // A network taken out of the site never gets a link again.
  if (removed_) return;
  // The reference left in `link` is released only after the lock is gone. That is the old link
  // after the swap, or the rejected one when the network was removed.
  link_.swap(link);
}

void TQMNet::RemoveFromSite() {
  std::shared_ptr<TBaseQMComm> link;
  {
    std::lock_guard lock(link_mutex_);
    // removed_ is set in the same locked step that takes the link. An AttachLink racing with this
    // either runs first, and its link is taken here, or it finds removed_ set.
    removed_ = true;
    link.swap(link_);
  }
  SetRelations(nullptr, nullptr);
  // The old link (if any) goes here, outside the lock.
}

bool TQMNet::RemovedFromSite() const {
  std::lock_guard lock(link_mutex_);
  return removed_;
}

std::shared_ptr<TBaseQMComm> TQMNet::DetachLink() {
  std::lock_guard lock(link_mutex_);
  // Unlike RemoveFromSite, this leaves removed_ alone, so a later AttachLink still installs a
  // link.
  return std::exchange(link_, nullptr);
}

bool TQMNet::LinkOnline() const {
  const auto link = Link();
  return link && link->IsOnline();
}

bool TQMNet::InitializationRunning() const {
  const auto link = Link();
  return link && link->IsInInit();
}

bool TQMNet::SendCommand(const command::CommandString& command) {
  const auto link = Link();
  // A missing or offline link gets nothing. Otherwise the result is whatever AddQMCommand returns.
  return link && link->IsOnline() && link->AddQMCommand(command);
}

void TQMNet::SendStateQueries(int16_t qm_addr) {
  // The cast keeps the bit pattern, so -1 becomes 0xFFFF. Both sends ignore their results, and
  // while offline neither command goes out.
  const auto addr = static_cast<uint16_t>(qm_addr);
  SendCommand(command::BuildQueryDeviceStates(addr));
  SendCommand(command::BuildQueryCounters(addr));
}

int16_t TQMNet::NetworkIconState() const {
  // Link() takes and releases the link lock before the state lock is taken.
  if (!LinkOnline()) return pstTrouble;
  std::lock_guard lock(state_mutex_);
  return qn_state_flag_ ? pstActive : pstAlarm;
}

// ---------------------------------------------------------------- controllers

std::shared_ptr<ControllerRoster> TQMNet::Controllers() const {
  std::lock_guard lock(state_mutex_);
  return roster_;
}

void TQMNet::SetControllerRoster(std::shared_ptr<ControllerRoster> roster) {
  // A null roster becomes an empty one, so Controllers() can always be dereferenced, as DeviceMask
  // does. The old roster is released with the parameter, after the lock.
  if (!roster) roster = std::make_shared<EmptyControllerRoster>();
  std::lock_guard lock(state_mutex_);
  roster_.swap(roster);
}

uint64_t TQMNet::DeviceMask() const { return DeviceMaskOf(Controllers()->EnabledControllers()); }

// ---------------------------------------------------------------- link handlers

LinkHandlers TQMNet::Handlers() {
  // Each lambda copies `self` and so holds its own reference to the network for as long as the
  // link keeps the handlers.
  const com::ComPtr<TQMNet> self(this);
  LinkHandlers h;
  h.received_frame = [self](std::span<const uint8_t> frame) { self->OnReceivedFrame(frame); };
  h.hardware_options = [self](const HardwareOptionsReport& r) { self->OnHardwareOptions(r); };
  h.qme_multimaster = [self](int16_t qm_addr, uint64_t word) {
    self->OnQmeMultimasterWord(qm_addr, word);
  };
  return h;
}

THWQMDeviceOpt TQMNet::OwnHardwareOptions() const {
  std::lock_guard lock(state_mutex_);
  return own_hw_options_;
}

void TQMNet::OnHardwareOptions(const HardwareOptionsReport& r) {
  // Traits() is read before the state lock is taken because it calls DeviceMask, which locks the
  // same non-recursive mutex.
  const bool ethernet_subnet = IsEthernetSubNet(Traits());
  THWQMDeviceOpt options{};
  options.IsRdFromHW = com::VARIANT_TRUE;
  options.VersionNo = static_cast<int16_t>(r.version);
  options.QMEVerionNo = static_cast<int16_t>(r.qme_version);
  options.XBType = r.xb_type;
  options.HWAddr = com::ToVariantBool(r.hw_addr);
  options.HWBAud = com::ToVariantBool(r.hw_baud);
  options.QMOK = com::ToVariantBool(r.qm_ok);
  options.XBOK = com::ToVariantBool(r.xb_ok);
  options.MAC = static_cast<int64_t>(r.mac);

  std::lock_guard lock(state_mutex_);
  // Address 0 is the network controller: its options are kept apart from the roster. A version
  // such as 521 clears the long-card capability, while 522 leaves it alone.
  if (r.addr == 0) {
    // The network controller itself: its type code is kept as reported.
    options.QMType = r.raw_type;
    own_hw_options_ = options;
    if (r.version < kQnVersionForCardSize6) card_size6_capable_ = false;
    return;
  }
  // For any other address the type is mapped and the options are stored in the roster. The join
  // check then runs with the state lock still held, as LockedControllerJoins requires.
  const MappedControllerType type = MapControllerType(r.raw_type, r.xb_type);
  options.QMType = type.qm_type;
  options.XBType = type.xb_type;
  roster_->StoreHardwareOptions(r.addr, options);
  LockedControllerJoins(type.qm_type, r.version, ethernet_subnet, r.qme_version);
}

void TQMNet::LockedControllerJoins(int16_t qm_type, uint16_t version, bool ethernet_subnet,
                                   uint16_t qme_version) {
  // This only ever clears the capability. Nothing in this file sets it back to true.
  if (!TakesLongCards(qm_type, version, ethernet_subnet, qme_version)) card_size6_capable_ = false;
}

void TQMNet::OnReceivedFrame(std::span<const uint8_t> frame) {
  // A line controller's identification answer tells its hardware options.
  // One that claims address 0 would pass for the network controller's own
  // and is not taken.
  if (frame.size() >= kIdentificationMinSize && frame[8] == kIdentificationMark && frame[2] != 0 &&
      !IsEthernetSubNet(Traits())) {
    HardwareOptionsReport r;
    r.addr = frame[2];
    // The top bit of byte 9 is dropped. For example, bytes 0x82 and 0x0A give 0x820A & 0x7FFF =
    // 0x020A = 522.
    r.version = static_cast<uint16_t>(((frame[9] * 256) & 0x7FFF) | frame[10]);
    r.mac = 0;
    r.xb_ok = true;
    r.qm_ok = true;
    r.hw_addr = (frame[12] & 0x01) != 0;
    r.hw_baud = (frame[12] & 0x02) != 0;
    // Byte 11 holds two fields: bits 4 to 6 are the XB type and bits 0 to 3 the raw type. For
    // example, 0x35 gives xb_type 3 and raw_type 5.
    r.xb_type = static_cast<int16_t>((frame[11] >> 4) & 0x07);
    r.raw_type = static_cast<int16_t>(frame[11] & 0x0F);
    r.qme_version = 0;
    // The identification answer takes the same path as a report from a link, including the state
    // lock taken inside.
    OnHardwareOptions(r);
  }
  // Every frame reaches the decoder, whether or not it was an identification answer.
  if (const auto list = list_.lock()) list->DecodeFrame(*this, frame);
}

void TQMNet::OnQmeMultimasterWord(int16_t qm_addr, uint64_t word) {
  std::lock_guard lock(state_mutex_);
  if (qm_addr == 0) {
    qme_mm_word_ = word;
  } else {
    roster_->StoreQmeMultimasterWord(qm_addr, word);
  }
}

void TQMNet::OnQnMultimasterWords(const std::array<uint64_t, 4>& words) {
  std::lock_guard lock(state_mutex_);
  qn_mm_words_ = words;
}

bool TQMNet::SetNetworkControllerState(bool active) {
  std::lock_guard lock(state_mutex_);
  // The return value compares the old flag with the new one. An old value of true with active
  // false returns true, meaning the state changed.
  return std::exchange(qn_state_flag_, active) != active;
}

bool TQMNet::CardSize6Capable() const {
  std::lock_guard lock(state_mutex_);
  return card_size6_capable_;
}

// ---------------------------------------------------------------- init error status

void TQMNet::SetInitErrorMark(InitPart part, bool failed) {
  std::lock_guard lock(net_mutex_);
  bool& mark = init_err_[static_cast<size_t>(part)];
  // The flag is raised only when a mark actually flips, and it stays raised until
  // TakeInitErrStatusChanged reads it.
  if (mark != failed) init_err_changed_ = true;
  mark = failed;
}

bool TQMNet::TakeInitErrStatusChanged() {
  std::lock_guard lock(net_mutex_);
  // Reading and clearing happen in one locked step, so a mark change between the two cannot be
  // lost.
  return std::exchange(init_err_changed_, false);
}

// ---------------------------------------------------------------- log

void TQMNet::WriteNetLog(std::string_view text) {
  // While logging is off, the text is dropped rather than buffered.
  if (CurrentSettings().EnableLog) log_.Add(text);
}

void TQMNet::SaveLog(int32_t srv_id) {
  try {
    // Any exception from saving is turned into a debug event, so SaveLog never throws.
    log_.Save(NetworkLogName(addr()), srv_id);
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TQMNet.SaveLog: ") + e.what(), EventType::Debug);
  }
}

}  // namespace kavrin
