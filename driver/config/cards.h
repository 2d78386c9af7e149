#pragma once
// Card containers: the site's cards (TCards) and the intrusion-alarm users
// (TOPSUsers), both kept sorted by card number under a card-size key.
//
// A site may hold a million cards, and every card event asks for a short
// card number's full form. The full numbers are kept in one contiguous array
// ordered by key and searched under the key mask, so a hit is the answer
// without touching the items. Above it sit levels of sampled keys (every 16th
// key, every 16th of those, ...), small enough to stay in cache, so a search
// reads one 128-byte block per level and a single block of the big array,
// instead of some twenty scattered probes. A load sorts
// the host's array once and folds duplicates in order instead of inserting
// card by card. A container that is being read by other threads is never
// changed: a new one is built and swapped in (SnapshotStore below).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "driver/base/host_array.h"
#include "kavrin/records.h"

namespace kavrin::config {

// Card-size codes: how many low bytes of a card number identify the card.
enum class CardSize : int16_t { Two = 2, Three = 3, Six = 6 };

// The sort key of a card number. Size 2 keeps the low 16 bits, size 3 the
// low 24; size 6 keeps the whole number and orders it with the high 32 bits
// signed and the low 32 unsigned, which is the number's order as an int64:
// flipping the sign bit turns that into plain unsigned order.
constexpr uint64_t CardKey(uint64_t number, CardSize size) {
  switch (size) {
    case CardSize::Two:
      return number & 0xFFFFu;
    case CardSize::Three:
      return number & 0xFFFFFFu;
    case CardSize::Six:
      break;
  }
  return number ^ 0x8000000000000000ull;
}

// The card size of loaded cards: 6 when the driver's card-size code is 6,
// otherwise 3 with UseSites, otherwise 2.
CardSize CardSizeForCards(bool use_sites, int16_t configured);
// The card size of loaded intrusion-alarm users: 6 or 3.
CardSize CardSizeForOPSUsers(int16_t configured);

struct TCard {
  uint64_t CardNo = 0;
  uint64_t PinCode = 0;
  int32_t AccLevNo = 0;
  int32_t ProfID = 0;
  int32_t PassID = 0;
  int16_t NoAPB = 0;
  int16_t IsTempCard = 0;
  int16_t BeginDay = 0, BeginMonth = 0, BeginYear = 0;
  int16_t EndDay = 0, EndMonth = 0, EndYear = 0;
  bool Changed = false;  // set by the comparison of an incremental update

  static TCard FromRecord(const TCardData& r);
  static TCard Bare(uint64_t number) {
    TCard c;
    c.CardNo = number;
    return c;
  }
};

struct TOPSUser {
  uint64_t CardNo = 0;
  int32_t GroupID = 0;

  static TOPSUser FromRecord(const TOPSUserData& r) { return {r.CardNo, r.GroupID}; }
  static TOPSUser Bare(uint64_t number) { return {number, 0}; }
};

struct CardTraits {
  using Item = TCard;
  using Record = TCardData;
  static constexpr const char* kName = "TCards";
};
struct OPSUserTraits {
  using Item = TOPSUser;
  using Record = TOPSUserData;
  static constexpr const char* kName = "TOPSUsers";
};

// The sorted container shared by TCards and TOPSUsers.
template <class Traits>
class CardKeyedList {
 public:
  using Item = typename Traits::Item;
  using Record = typename Traits::Record;

  explicit CardKeyedList(CardSize size = CardSize::Three);
  CardKeyedList(const CardKeyedList& other);
  CardKeyedList& operator=(const CardKeyedList& other);
  CardKeyedList(CardKeyedList&&) noexcept = default;
  CardKeyedList& operator=(CardKeyedList&&) noexcept = default;

  CardSize card_size() const { return size_; }
  // Set when a number longer than the card size was added (sizes 2 and 3):
  // card events then need their short numbers widened.
  bool long_numbers() const { return long_numbers_; }
  size_t Count() const { return numbers_.size(); }
  std::span<const Item> Items() const { return items_; }
  // The full numbers in list order (ascending by key).
  std::span<const uint64_t> Numbers() const { return numbers_; }

  // The binary search: whether the key of `number` is present, and the index
  // where it is or would be inserted.
  struct Position {
    bool found;
    size_t index;
  };
  Position Find(uint64_t number) const;

  const Item* GetCardByNumber(uint64_t number) const;
  Item* GetCardByNumber(uint64_t number);
  bool CardExist(uint64_t number) const { return Find(number).found; }
  // The item at `index`, or none (logged as "<Name>.GetItems: ...").
  const Item* GetItems(int64_t index) const;

  // Updates the item with the record's key in place (every field), or inserts
  // a new one at its sorted position. Returns its index, -1 on error.
  int32_t _Add(const Record& record);
  // Inserts a bare item with that number when its key is absent; returns the
  // new item or none.
  Item* _AddInt64(uint64_t number);
  // Removes the item with the key of `number`; false when absent.
  bool Delete(uint64_t number);
  void Clear();

  // The full number of the item whose key equals the key of `short_number`,
  // else `short_number` unchanged.
  uint64_t GetFullCardNo_By_ShortCardNo(uint64_t short_number) const;
  // The full number of the first item (in list order) whose low 24 bits equal
  // `short_number`; numbers with a non-zero high half, and misses, come back
  // unchanged. Served by an index built on first use.
  uint64_t GetFullCardNo_By_ShortCardNo_2(uint64_t short_number) const;

  // Replaces the content with the host's records: sets the card size, clears
  // the long-number flag, then adds every record in order (a later record
  // with the same key replaces the earlier one, with a warning when the
  // numbers differ). Sorts once; the container is not usable meanwhile.
  void LoadSorted(const HostArray<Record>& records, CardSize size);

 protected:
  void NoteNumber(uint64_t number);
  void ReportCollision(uint64_t kept, uint64_t replacing) const;
  // Call after every change of numbers_: rebuilds the sampled keys and drops
  // the index of the linear variant.
  void Reindex();

  static constexpr size_t kBlock = 16;  // entries per sampled key

  CardSize size_;
  bool long_numbers_ = false;
  std::vector<uint64_t> numbers_;  // ascending by key, keys unique
  std::vector<Item> items_;        // items_[i].CardNo == numbers_[i]
  // sampled_[0][j] = key of numbers_[kBlock * j]; sampled_[l + 1][j] =
  // sampled_[l][kBlock * j]; the last level has at most kBlock * kBlock keys.
  std::vector<std::vector<uint64_t>> sampled_;

 private:
  struct Low24Index;
  // Built on first use; each list has its own (copies start a fresh one).
  mutable std::shared_ptr<Low24Index> low24_;
};

extern template class CardKeyedList<CardTraits>;
extern template class CardKeyedList<OPSUserTraits>;

// The site's cards.
class TCards : public CardKeyedList<CardTraits> {
 public:
  using CardKeyedList::CardKeyedList;

  // Linear search on PassID.
  const TCard* GetCardByPass(int32_t pass_id) const;
  // Load as the driver does it: card size from UseSites and the driver's
  // card-size code.
  void Load(const HostArray<TCardData>& records, bool use_sites, int16_t configured_size) {
    LoadSorted(records, CardSizeForCards(use_sites, configured_size));
  }
};

// Intrusion-alarm users, keyed by card number like cards.
class TOPSUsers : public CardKeyedList<OPSUserTraits> {
 public:
  using CardKeyedList::CardKeyedList;

  void _LoadAll(const HostArray<TOPSUserData>& records, int16_t configured_size) {
    LoadSorted(records, CardSizeForOPSUsers(configured_size));
  }
};

// Holds the current version of a container that readers on other threads
// use: readers take a snapshot (a reference to an immutable version) and
// search it without any lock; writers build a new version and swap it in.
// The mutex here is the only lock involved and is held for the swap alone.
template <class Set>
class SnapshotStore {
 public:
  SnapshotStore() : current_(std::make_shared<const Set>()) {}

  std::shared_ptr<const Set> Snapshot() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  // Installs `next` and hands back the previous version, so the caller frees
  // it after the lock is gone.
  std::shared_ptr<const Set> Replace(std::shared_ptr<const Set> next) {
    std::lock_guard lock(mutex_);
    current_.swap(next);
    return next;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Set> current_;
};

// The branchless lower bound the containers search with; exposed for tests
// and benchmarks.
size_t LowerBound(std::span<const uint64_t> keys, uint64_t key);

}  // namespace kavrin::config
