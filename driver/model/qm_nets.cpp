/*
 * NetworkList keeps the site's networks in a vector guarded by mutex_, finds them by index or
 * number, and after each add relinks every network to its master and slave. TQMNets owns one
 * NetworkList through a shared_ptr and serves all four host interface generations through three
 * templated helpers that run inside GuardedResult. The card-size code and the frame decoder have
 * their own atomics and mutexes, so reading them never waits on the list lock. Each network holds
 * the list only through a weak pointer.
 */
#include "driver/model/qm_nets.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "driver/base/guard.h"

namespace kavrin {

// ---------------------------------------------------------------- NetworkList

NetworkList::~NetworkList() {
  for (const auto& net : items_) net->SetRelations(nullptr, nullptr);
}

// The search and the insert share one lock, so two callers adding the same number at the same
// moment get the same network, not two.
com::ComPtr<TQMNet> NetworkList::AddWithNumber(int16_t addr) {
  com::ComPtr<TQMNet> net;
  {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
      if (item->addr() == addr) {
        net = item;
        break;
      }
    }
    if (!net) {
      // weak_from_this needs the list to be owned by a shared_ptr, which TQMNets' make_shared
      // provides, and the network gets only a weak reference to it.
      net = com::ComPtr<TQMNet>::Attach(new TQMNet(addr, weak_from_this()));
      items_.push_back(net);
    }
  }
  // This runs after the scoped lock is released, because RecomputeMasters takes mutex_ itself and
  // a std::mutex cannot be locked twice by one thread.
  RecomputeMasters();
  return net;
}

int32_t NetworkList::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(items_.size());
}

com::ComPtr<TQMNet> NetworkList::At(int32_t index) const {
  std::lock_guard lock(mutex_);
  // A negative or past-the-end index gives an empty pointer here, and ItemAt turns that into an
  // out_of_range error.
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

com::ComPtr<TQMNet> NetworkList::ByAddr(int16_t addr) const {
  std::lock_guard lock(mutex_);
  for (const auto& item : items_)
    if (item->addr() == addr) return item;
  return nullptr;
}

std::vector<com::ComPtr<TQMNet>> NetworkList::Snapshot() const {
  std::lock_guard lock(mutex_);
  // A copy is returned, so callers can walk the networks without holding mutex_, and each copied
  // ComPtr keeps its network alive.
  return items_;
}

void NetworkList::RecomputeMasters() {
  // Under the list lock, so concurrent recomputations cannot interleave and
  // leave a mix of two results.
  std::lock_guard lock(mutex_);
  std::vector<NetworkTraits> traits;
  traits.reserve(items_.size());
  // traits[i] belongs to items_[i], so the indices ResolveMasters returns point into items_.
  for (const auto& item : items_) traits.push_back(item->Traits());
  const MasterRelations relations = ResolveMasters(traits);
  for (size_t i = 0; i < items_.size(); ++i) {
    // -1 means no relation. For example, master[2] == 0 makes items_[0] the master of items_[2].
    const int m = relations.master[i], s = relations.slave[i];
    items_[i]->SetRelations(m < 0 ? nullptr : items_[static_cast<size_t>(m)],
                            s < 0 ? nullptr : items_[static_cast<size_t>(s)]);
  }
}

void NetworkList::SetUseSites(bool use_sites) {
  // The flag is stored before the recompute, so the recompute reads the new value.
  use_sites_ = use_sites;
  RecomputeCardSizeCode();
}

std::vector<com::ComPtr<TQMNet>> NetworkList::RemoveAll() {
  std::vector<com::ComPtr<TQMNet>> removed;
  {
    std::lock_guard lock(mutex_);
    // The swap empties items_ in one step. RemoveFromSite then runs on each network with mutex_
    // released.
    removed.swap(items_);
  }
  for (const auto& net : removed) net->RemoveFromSite();
  RecomputeCardSizeCode();
  return removed;
}

void NetworkList::RecomputeCardSizeCode() {
  std::lock_guard lock(card_size_mutex_);
  // With UseSites true and networks of CardSize 3 and 6 the code is 6. With only CardSize 3 it
  // stays 3. With UseSites false it is 2 and no network is scanned.
  int16_t code = 3;
  try {
    if (!use_sites_) {
      code = 2;
    } else {
      // Snapshot takes mutex_ while card_size_mutex_ is held, so the lock order is always
      // card_size_mutex_ first, then mutex_.
      for (const auto& net : Snapshot())
        if (net->Properties().CardSize == 6) code = 6;
    }
  } catch (...) {
    code = 3;  // a failed scan falls back to the default code
  }
  card_size_code_ = code;
}

void NetworkList::SetFrameDecoder(FrameDecoder decoder) {
  std::lock_guard lock(decoder_mutex_);
  decoder_ = std::move(decoder);
}

void NetworkList::DecodeFrame(TQMNet& network, std::span<const uint8_t> frame) const {
  FrameDecoder decoder;
  {
    std::lock_guard lock(decoder_mutex_);
    // The decoder is copied under the lock and called outside it. A decoder that calls
    // SetFrameDecoder therefore does not deadlock, and a concurrent replacement cannot destroy the
    // function while it runs.
    decoder = decoder_;
  }
  if (decoder) decoder(network, frame);
}

void NetworkList::ReceivedFrame(int16_t net_addr, std::span<const uint8_t> frame) const {
  if (const auto net = ByAddr(net_addr)) net->OnReceivedFrame(frame);
}

// ---------------------------------------------------------------- TQMNets

namespace {

// Hands a network to the host through the interface of the caller's
// generation, with the reference the host owns.
template <class I>
I* ForHost(const com::ComPtr<TQMNet>& net) {
  return com::ComPtr<I>(static_cast<I*>(net.get())).Detach();
}

template <class I>
com::HRESULT ItemAt(const char* name, const NetworkList& list, int32_t index, I** out) {
  return GuardedResult(name, out, static_cast<I*>(nullptr), [&](I*& v) {
    // GuardedResult receives the out_of_range thrown here, together with `name`.
    const auto net = list.At(index);
    if (!net) throw std::out_of_range("index " + std::to_string(index) + " out of range");
    v = ForHost<I>(net);
  });
}

template <class I>
com::HRESULT ItemByAddr(const char* name, const NetworkList& list, int16_t addr, I** out) {
  // An unknown number is not an error: ByAddr returns empty, so the host gets a null pointer.
  return GuardedResult(name, out, static_cast<I*>(nullptr),
                       [&](I*& v) { v = ForHost<I>(list.ByAddr(addr)); });
}

template <class I>
com::HRESULT Add(const char* name, NetworkList& list, int16_t addr, I** out) {
  return GuardedResult(name, out, static_cast<I*>(nullptr),
                       [&](I*& v) { v = ForHost<I>(list.AddWithNumber(addr)); });
}

}  // namespace

// make_shared is what lets NetworkList::AddWithNumber hand each new network a weak_from_this.
TQMNets::TQMNets() : list_(std::make_shared<NetworkList>()) {}

com::HRESULT TQMNets::QueryInterface(const com::IID& iid, void** object) {
  // All four IQMNets generations resolve to this one object.
  return com::QueryChain(this, iid, object,
                         {&IID_IQMNets, &IID_IQMNets2, &IID_IQMNets3, &IID_IQMNets4});
}

com::HRESULT TQMNets::get_Count(int32_t* Value) {
  return GuardedResult("TQMNets.Get_Count", Value, int32_t{0},
                       [&](int32_t& v) { v = list_->Count(); });
}

// The generations differ only in the interface type handed out and the name passed to
// GuardedResult. All of them read the same list_.
com::HRESULT TQMNets::get_Items(int32_t Index, IQMNet** Value) {
  return ItemAt("TQMNets.Get_Items", *list_, Index, Value);
}
com::HRESULT TQMNets::get_Items2(int32_t Index, IQMNet2** Value) {
  return ItemAt("TQMNets.Get_Items2", *list_, Index, Value);
}
com::HRESULT TQMNets::get_Items3(int32_t Index, IQMNet3** Value) {
  return ItemAt("TQMNets.Get_Items3", *list_, Index, Value);
}
com::HRESULT TQMNets::get_Items4(int32_t Index, IQMNet4** Value) {
  return ItemAt("TQMNets.Get_Items4", *list_, Index, Value);
}

com::HRESULT TQMNets::get_ItemByAddr(int16_t Addr, IQMNet** Value) {
  return ItemByAddr("TQMNets.Get_ItemByAddr", *list_, Addr, Value);
}
com::HRESULT TQMNets::get_ItemByAddr2(int16_t Addr, IQMNet2** Value) {
  return ItemByAddr("TQMNets.Get_ItemByAddr2", *list_, Addr, Value);
}
com::HRESULT TQMNets::get_ItemByAddr3(int16_t Addr, IQMNet3** Value) {
  return ItemByAddr("TQMNets.Get_ItemByAddr3", *list_, Addr, Value);
}
com::HRESULT TQMNets::get_ItemByAddr4(int16_t Addr, IQMNet4** Value) {
  return ItemByAddr("TQMNets.Get_ItemByAddr4", *list_, Addr, Value);
}

// Adding a number that already exists returns the existing network rather than a duplicate.
com::HRESULT TQMNets::AddWithNumber(int16_t Addr, IQMNet** Result) {
  return Add("TQMNets.AddWithNumber", *list_, Addr, Result);
}
com::HRESULT TQMNets::AddWithNumber2(int16_t Addr, IQMNet2** Result) {
  return Add("TQMNets.AddWithNumber2", *list_, Addr, Result);
}
com::HRESULT TQMNets::AddWithNumber3(int16_t Addr, IQMNet3** Result) {
  return Add("TQMNets.AddWithNumber3", *list_, Addr, Result);
}
com::HRESULT TQMNets::AddWithNumber4(int16_t Addr, IQMNet4** Result) {
  return Add("TQMNets.AddWithNumber4", *list_, Addr, Result);
}

}  // namespace kavrin
