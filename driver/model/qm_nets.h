#pragma once
// The networks of a site: NetworkList holds them (shared by the collection
// object and, weakly, by each network), TQMNets is the collection the host
// sees through IQMNets ... IQMNets4.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "com/server.h"
#include "driver/model/qm_net.h"
#include "kavrin/interfaces.h"

namespace kavrin {

class NetworkList : public std::enable_shared_from_this<NetworkList> {
 public:
  NetworkList() = default;
  // Breaks the master/slave references, so networks the host still holds
  // keep no other network alive.
  ~NetworkList();
  NetworkList(const NetworkList&) = delete;
  NetworkList& operator=(const NetworkList&) = delete;

  // The network with that number, created and appended when missing; then
  // master and slave references are recomputed.
  com::ComPtr<TQMNet> AddWithNumber(int16_t addr);
  int32_t Count() const;
  // Empty when out of range.
  com::ComPtr<TQMNet> At(int32_t index) const;
  // The first network in list order with that number, or empty.
  com::ComPtr<TQMNet> ByAddr(int16_t addr) const;
  // The networks in list order.
  std::vector<com::ComPtr<TQMNet>> Snapshot() const;

  // Takes every network out of the list (ClearAll) and out of the site
  // (TQMNet::RemoveFromSite); returns them so the caller releases them with
  // no lock held. Networks a host still holds stay valid.
  std::vector<com::ComPtr<TQMNet>> RemoveAll();

  // Derives every network's master and slave from the properties.
  void RecomputeMasters();

  // The driver's card-size code: 2 when UseSites is false, otherwise 6 when
  // any network has CardSize 6, else 3. Recomputed when UseSites or a
  // network's CardSize is set.
  void SetUseSites(bool use_sites);
  bool UseSites() const { return use_sites_.load(); }
  int16_t CardSizeCode() const { return card_size_code_.load(); }
  void RecomputeCardSizeCode();

  // The online-event decoder that received frames go to. Until one is
  // installed frames end with their identification answers.
  using FrameDecoder = std::function<void(TQMNet& network, std::span<const uint8_t> frame)>;
  void SetFrameDecoder(FrameDecoder decoder);
  void DecodeFrame(TQMNet& network, std::span<const uint8_t> frame) const;
  // A frame the TCP link list received for network `net_addr`: handled by
  // that network like one from its own link; ignored for an unknown number.
  void ReceivedFrame(int16_t net_addr, std::span<const uint8_t> frame) const;

 private:
  mutable std::mutex mutex_;  // guards items_ and serializes recomputation
  std::vector<com::ComPtr<TQMNet>> items_;

  std::mutex card_size_mutex_;  // serializes card-size recomputation
  std::atomic<bool> use_sites_{true};
  std::atomic<int16_t> card_size_code_{3};

  mutable std::mutex decoder_mutex_;
  FrameDecoder decoder_;
};

class TQMNets final : public com::Object<IQMNets4> {
 public:
  TQMNets();

  com::HRESULT QueryInterface(const com::IID& iid, void** object) override;

  const std::shared_ptr<NetworkList>& list() const { return list_; }

  // IQMNets
  com::HRESULT get_Items(int32_t Index, IQMNet** Value) override;
  com::HRESULT get_ItemByAddr(int16_t Addr, IQMNet** Value) override;
  com::HRESULT get_Count(int32_t* Value) override;
  com::HRESULT AddWithNumber(int16_t Addr, IQMNet** Result) override;
  // IQMNets2
  com::HRESULT get_Items2(int32_t Index, IQMNet2** Value) override;
  com::HRESULT get_ItemByAddr2(int16_t Addr, IQMNet2** Value) override;
  com::HRESULT AddWithNumber2(int16_t Addr, IQMNet2** Result) override;
  // IQMNets3
  com::HRESULT get_Items3(int32_t Index, IQMNet3** Value) override;
  com::HRESULT get_ItemByAddr3(int16_t Addr, IQMNet3** Value) override;
  com::HRESULT AddWithNumber3(int16_t Addr, IQMNet3** Result) override;
  // IQMNets4
  com::HRESULT get_Items4(int32_t Index, IQMNet4** Value) override;
  com::HRESULT get_ItemByAddr4(int16_t Addr, IQMNet4** Value) override;
  com::HRESULT AddWithNumber4(int16_t Addr, IQMNet4** Result) override;

 private:
  const std::shared_ptr<NetworkList> list_;
};

}  // namespace kavrin
