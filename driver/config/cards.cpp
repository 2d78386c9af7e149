#include "driver/config/cards.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "driver/config/config_log.h"
#include "driver/core/diagnostics.h"

namespace kavrin::config {
namespace {

// A load reports at most this many key collisions one by one, then a count.
constexpr size_t kCollisionReports = 20;

std::string CollisionText(const char* name, uint64_t kept, uint64_t replacing, CardSize size) {
  return std::string(name) + ": card numbers " + std::to_string(kept) + " and " +
         std::to_string(replacing) + " share one key at card size " +
         std::to_string(static_cast<int>(size)) + "; " + std::to_string(replacing) + " replaces " +
         std::to_string(kept);
}

}  // namespace

CardSize CardSizeForCards(bool use_sites, int16_t configured) {
  if (configured == 6) return CardSize::Six;
  return use_sites ? CardSize::Three : CardSize::Two;
}

CardSize CardSizeForOPSUsers(int16_t configured) {
  return configured == 6 ? CardSize::Six : CardSize::Three;
}

TCard TCard::FromRecord(const TCardData& r) {
  TCard c;
  c.CardNo = r.CardNo;
  c.PinCode = r.PinCode;
  c.AccLevNo = r.AccLevNo;
  c.ProfID = r.ProfID;
  c.PassID = r.PassID;
  c.NoAPB = r.NoAPB;
  c.IsTempCard = r.IsTempCard;
  c.BeginDay = r.BeginDay;
  c.BeginMonth = r.BeginMonth;
  c.BeginYear = r.BeginYear;
  c.EndDay = r.EndDay;
  c.EndMonth = r.EndMonth;
  c.EndYear = r.EndYear;
  return c;
}

size_t LowerBound(std::span<const uint64_t> keys, uint64_t key) {
  const uint64_t* base = keys.data();
  size_t n = keys.size();
  if (n == 0) return 0;
  while (n > 1) {
    const size_t half = n / 2;
    // Fetch both possible next probes while this one resolves.
    __builtin_prefetch(base + half / 2);
    __builtin_prefetch(base + half + half / 2);
    base = base[half] < key ? base + half : base;
    n -= half;
  }
  return static_cast<size_t>(base - keys.data()) + (*base < key ? 1 : 0);
}

// ---------------------------------------------------------------- CardKeyedList

template <class Traits>
struct CardKeyedList<Traits>::Low24Index {
  std::once_flag built;
  // (low 24 bits << 32 | position), ascending: the first entry of a run is
  // the first item in list order.
  std::vector<uint64_t> entries;
};

template <class Traits>
CardKeyedList<Traits>::CardKeyedList(CardSize size)
    : size_(size), low24_(std::make_shared<Low24Index>()) {}

template <class Traits>
CardKeyedList<Traits>::CardKeyedList(const CardKeyedList& other)
    : size_(other.size_),
      long_numbers_(other.long_numbers_),
      keys_(other.keys_),
      items_(other.items_),
      low24_(std::make_shared<Low24Index>()) {}

template <class Traits>
CardKeyedList<Traits>& CardKeyedList<Traits>::operator=(const CardKeyedList& other) {
  if (this != &other) {
    CardKeyedList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

template <class Traits>
void CardKeyedList<Traits>::InvalidateIndex() {
  low24_ = std::make_shared<Low24Index>();
}

template <class Traits>
typename CardKeyedList<Traits>::Position CardKeyedList<Traits>::Find(uint64_t number) const {
  const uint64_t key = CardKey(number, size_);
  const size_t i = LowerBound(keys_, key);
  return {i < keys_.size() && keys_[i] == key, i};
}

template <class Traits>
auto CardKeyedList<Traits>::GetCardByNumber(uint64_t number) const -> const Item* {
  const Position p = Find(number);
  return p.found ? &items_[p.index] : nullptr;
}

template <class Traits>
auto CardKeyedList<Traits>::GetCardByNumber(uint64_t number) -> Item* {
  const Position p = Find(number);
  return p.found ? &items_[p.index] : nullptr;
}

template <class Traits>
auto CardKeyedList<Traits>::GetItems(int64_t index) const -> const Item* {
  if (index < 0 || static_cast<uint64_t>(index) >= items_.size()) {
    LogIndexError((std::string(Traits::kName) + ".GetItems").c_str(), index, items_.size());
    return nullptr;
  }
  return &items_[static_cast<size_t>(index)];
}

template <class Traits>
void CardKeyedList<Traits>::NoteNumber(uint64_t number) {
  if (long_numbers_) return;
  const uint32_t high = static_cast<uint32_t>(number >> 32);
  const uint32_t low = static_cast<uint32_t>(number);
  if (size_ == CardSize::Three)
    long_numbers_ = high != 0 || low > 0xFFFFFFu;
  else if (size_ == CardSize::Two)
    long_numbers_ = high != 0 || low > 0xFFFFu;
}

template <class Traits>
void CardKeyedList<Traits>::ReportCollision(uint64_t kept, uint64_t replacing) const {
  SendEvent(kLibrarySource, CollisionText(Traits::kName, kept, replacing, size_),
            EventType::Warning);
}

template <class Traits>
int32_t CardKeyedList<Traits>::_Add(const Record& record) {
  try {
    const Item item = Item::FromRecord(record);
    const Position p = Find(item.CardNo);
    if (p.found) {
      if (items_[p.index].CardNo != item.CardNo)
        ReportCollision(items_[p.index].CardNo, item.CardNo);
      const bool moved = items_[p.index].CardNo != item.CardNo;
      items_[p.index] = item;
      if (moved) InvalidateIndex();
    } else {
      keys_.insert(keys_.begin() + static_cast<ptrdiff_t>(p.index), CardKey(item.CardNo, size_));
      items_.insert(items_.begin() + static_cast<ptrdiff_t>(p.index), item);
      InvalidateIndex();
    }
    NoteNumber(item.CardNo);
    return static_cast<int32_t>(p.index);
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string(Traits::kName) + "._Add: " + e.what(), EventType::Debug);
    return -1;
  }
}

template <class Traits>
auto CardKeyedList<Traits>::_AddInt64(uint64_t number) -> Item* {
  const Position p = Find(number);
  if (p.found) return nullptr;
  keys_.insert(keys_.begin() + static_cast<ptrdiff_t>(p.index), CardKey(number, size_));
  items_.insert(items_.begin() + static_cast<ptrdiff_t>(p.index), Item::Bare(number));
  InvalidateIndex();
  return &items_[p.index];
}

template <class Traits>
bool CardKeyedList<Traits>::Delete(uint64_t number) {
  const Position p = Find(number);
  if (!p.found) return false;
  keys_.erase(keys_.begin() + static_cast<ptrdiff_t>(p.index));
  items_.erase(items_.begin() + static_cast<ptrdiff_t>(p.index));
  InvalidateIndex();
  return true;
}

template <class Traits>
void CardKeyedList<Traits>::Clear() {
  keys_.clear();
  items_.clear();
  InvalidateIndex();
}

template <class Traits>
uint64_t CardKeyedList<Traits>::GetFullCardNo_By_ShortCardNo(uint64_t short_number) const {
  const Position p = Find(short_number);
  return p.found ? items_[p.index].CardNo : short_number;
}

template <class Traits>
uint64_t CardKeyedList<Traits>::GetFullCardNo_By_ShortCardNo_2(uint64_t short_number) const {
  if (short_number > 0xFFFFFFu) return short_number;  // no low 24 bits can equal it
  if (size_ == CardSize::Three) return GetFullCardNo_By_ShortCardNo(short_number);
  const std::shared_ptr<Low24Index> index = low24_;
  if (!index) {  // a moved-from list: search the slow way
    for (const Item& item : items_)
      if ((item.CardNo & 0xFFFFFFu) == short_number) return item.CardNo;
    return short_number;
  }
  std::call_once(index->built, [&] {
    index->entries.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i)
      index->entries.push_back((items_[i].CardNo & 0xFFFFFFu) << 32 | static_cast<uint32_t>(i));
    std::sort(index->entries.begin(), index->entries.end());
  });
  const size_t i = LowerBound(index->entries, short_number << 32);
  if (i < index->entries.size() && (index->entries[i] >> 32) == short_number)
    return items_[static_cast<uint32_t>(index->entries[i])].CardNo;
  return short_number;
}

template <class Traits>
void CardKeyedList<Traits>::LoadSorted(const HostArray<Record>& records, CardSize size) {
  if (records.size() > UINT32_MAX) throw std::length_error("too many records");
  size_ = size;
  long_numbers_ = false;
  keys_.clear();
  items_.clear();
  InvalidateIndex();

  const size_t n = records.size();
  // (key, position): sorting these pairs orders by key and, within one key,
  // by arrival, so the fold below sees duplicates in the host's order.
  std::vector<std::pair<uint64_t, uint32_t>> order(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t number = Item::FromRecord(records[i]).CardNo;
    NoteNumber(number);
    order[i] = {CardKey(number, size_), static_cast<uint32_t>(i)};
  }
  std::sort(order.begin(), order.end());

  size_t unique = 0;
  for (size_t i = 0; i < n; ++i) unique += i + 1 == n || order[i + 1].first != order[i].first;
  keys_.reserve(unique);
  items_.reserve(unique);

  size_t collisions = 0;
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    while (end < n && order[end].first == order[i].first) ++end;
    // Every later record replaces the earlier one: the last one stays.
    for (size_t j = i + 1; j < end; ++j) {
      const uint64_t kept = Item::FromRecord(records[order[j - 1].second]).CardNo;
      const uint64_t replacing = Item::FromRecord(records[order[j].second]).CardNo;
      if (kept != replacing && collisions++ < kCollisionReports) ReportCollision(kept, replacing);
    }
    keys_.push_back(order[i].first);
    items_.push_back(Item::FromRecord(records[order[end - 1].second]));
    i = end;
  }
  if (collisions > kCollisionReports)
    SendEvent(kLibrarySource,
              std::string(Traits::kName) + ": " + std::to_string(collisions - kCollisionReports) +
                  " more card numbers shared a key with an earlier one",
              EventType::Warning);
}

template class CardKeyedList<CardTraits>;
template class CardKeyedList<OPSUserTraits>;

// ---------------------------------------------------------------- TCards

const TCard* TCards::GetCardByPass(int32_t pass_id) const {
  for (const TCard& c : items_)
    if (c.PassID == pass_id) return &c;
  return nullptr;
}

}  // namespace kavrin::config
