/*
 * Implements the sorted card containers. Find descends the sampled key levels to one block of
 * numbers_. Insertions, deletions, clears and loads change numbers_ and items_ in step and then
 * call Reindex, which rebuilds the levels and discards the low-24-bit index so the next
 * GetFullCardNo_By_ShortCardNo_2 call rebuilds it. Key collisions are reported as warnings through
 * SendEvent. The templates are defined here and instantiated for cards and intrusion-alarm users.
 */
#include "driver/config/cards.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "driver/base/diagnostics.h"
#include "driver/config/keyed_list.h"

namespace kavrin::config {
namespace {

// A load reports at most this many key collisions one by one, then a count.
constexpr size_t kCollisionReports = 20;

// `kept` is the earlier record's number and `replacing` the later one, which wins; the size prints
// as its code 2, 3 or 6.
std::string CollisionText(const char* name, uint64_t kept, uint64_t replacing, CardSize size) {
  return std::string(name) + ": card numbers " + std::to_string(kept) + " and " +
         std::to_string(replacing) + " share one key at card size " +
         std::to_string(static_cast<int>(size)) + "; " + std::to_string(replacing) + " replaces " +
         std::to_string(kept);
}

}  // namespace

// Code 6 takes precedence over UseSites; any other code, such as 3, leaves the choice to UseSites.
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

// Returns the first index whose value is not below `key`, or keys.size() when all are below. Each
// round keeps the half that must hold it, without a branch. E.g. {1, 3, 5, 7} with key 5:
// base[2]=5 is not below, so base stays; base[1]=3 is below, so base moves to 1; the final 3 < 5
// adds one, giving 2.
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

// The copy starts its own empty low-24 index instead of sharing the source's, so each list builds
// it from its own numbers.
template <class Traits>
CardKeyedList<Traits>::CardKeyedList(const CardKeyedList& other)
    : size_(other.size_),
      long_numbers_(other.long_numbers_),
      numbers_(other.numbers_),
      items_(other.items_),
      sampled_(other.sampled_),
      low24_(std::make_shared<Low24Index>()) {}

template <class Traits>
CardKeyedList<Traits>& CardKeyedList<Traits>::operator=(const CardKeyedList& other) {
  // Copying first and then moving means a copy that throws leaves *this unchanged.
  if (this != &other) {
    CardKeyedList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

template <class Traits>
void CardKeyedList<Traits>::Reindex() {
  sampled_.clear();
  // With 16 numbers or fewer no levels exist and Find scans them all. Otherwise levels are added
  // until the top has at most 256 keys; e.g. 100,000 numbers give 6,250, then 391, then 25 keys,
  // which is three levels.
  if (numbers_.size() > kBlock) {
    std::vector<uint64_t> level;
    level.reserve((numbers_.size() + kBlock - 1) / kBlock);
    for (size_t i = 0; i < numbers_.size(); i += kBlock)
      level.push_back(CardKey(numbers_[i], size_));
    sampled_.push_back(std::move(level));
    while (sampled_.back().size() > kBlock * kBlock) {
      const std::vector<uint64_t>& below = sampled_.back();
      std::vector<uint64_t> above;
      above.reserve((below.size() + kBlock - 1) / kBlock);
      for (size_t i = 0; i < below.size(); i += kBlock) above.push_back(below[i]);
      sampled_.push_back(std::move(above));
    }
  }
  // The index holds positions and low bits of numbers that any change may have shifted; a fresh,
  // unbuilt one replaces it instead of rebuilding now.
  low24_ = std::make_shared<Low24Index>();
}

template <class Traits>
typename CardKeyedList<Traits>::Position CardKeyedList<Traits>::Find(uint64_t number) const {
  const uint64_t key = CardKey(number, size_);
  // Descend the sampled levels keeping `block`: the last entry whose key is
  // not above the key. Each level's entry stands for kBlock entries below.
  size_t block = 0;
  if (!sampled_.empty()) {
    const std::vector<uint64_t>& top = sampled_.back();
    // not_above counts the top keys not above the key; for UINT64_MAX that is all of them, since
    // key + 1 would wrap to 0.
    const size_t not_above = key == UINT64_MAX ? top.size() : LowerBound(top, key + 1);
    if (not_above == 0) return {false, 0};  // below every key
    block = not_above - 1;
    for (size_t level = sampled_.size() - 1; level-- > 0;) {
      const std::vector<uint64_t>& keys = sampled_[level];
      const size_t begin = block * kBlock;
      const size_t end = std::min(begin + kBlock, keys.size());
      size_t count = 0;  // entries not above the key; the first one is not
      for (size_t j = begin; j < end; ++j) count += keys[j] <= key ? 1 : 0;
      // The block's first entry is the key chosen one level up, which is not above the key, so
      // count is at least 1 and the subtraction cannot wrap.
      block = begin + count - 1;
    }
  }
  // The final block of full numbers: count the keys below the key.
  const size_t begin = block * kBlock;
  const size_t end = std::min(begin + kBlock, numbers_.size());
  const uint64_t* base = numbers_.data();
  size_t below = 0;
  for (size_t j = begin; j < end; ++j) below += CardKey(base[j], size_) < key ? 1 : 0;
  const size_t i = begin + below;
  // i is the found or insertion index. When every key of the block is below, it is the next
  // block's start, whose key is above, so the position is still right.
  return {i < numbers_.size() && CardKey(numbers_[i], size_) == key, i};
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
  return ItemAt(Items(), index, Traits::kName);
}

template <class Traits>
void CardKeyedList<Traits>::NoteNumber(uint64_t number) {
  // Once set, the flag stays until LoadSorted clears it; size Six never sets it. E.g. size Two
  // with 0x12345: low exceeds 0xFFFF, so the flag is set.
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
      // Equal keys leave the sampled levels valid, but under size Two the full numbers may differ
      // in bits 16 to 23, which the low-24 index holds, so a changed number reindexes.
      const bool moved = items_[p.index].CardNo != item.CardNo;
      items_[p.index] = item;
      numbers_[p.index] = item.CardNo;
      if (moved) Reindex();
    } else {
      numbers_.insert(numbers_.begin() + static_cast<ptrdiff_t>(p.index), item.CardNo);
      items_.insert(items_.begin() + static_cast<ptrdiff_t>(p.index), item);
      Reindex();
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
  // The returned pointer lives in items_ and is invalidated by the next insertion, deletion or
  // load.
  if (p.found) return nullptr;
  numbers_.insert(numbers_.begin() + static_cast<ptrdiff_t>(p.index), number);
  items_.insert(items_.begin() + static_cast<ptrdiff_t>(p.index), Item::Bare(number));
  Reindex();
  return &items_[p.index];
}

template <class Traits>
bool CardKeyedList<Traits>::Delete(uint64_t number) {
  const Position p = Find(number);
  if (!p.found) return false;
  numbers_.erase(numbers_.begin() + static_cast<ptrdiff_t>(p.index));
  items_.erase(items_.begin() + static_cast<ptrdiff_t>(p.index));
  Reindex();
  return true;
}

template <class Traits>
void CardKeyedList<Traits>::Clear() {
  numbers_.clear();
  items_.clear();
  Reindex();
}

template <class Traits>
uint64_t CardKeyedList<Traits>::GetFullCardNo_By_ShortCardNo(uint64_t short_number) const {
  const Position p = Find(short_number);
  return p.found ? numbers_[p.index] : short_number;
}

template <class Traits>
uint64_t CardKeyedList<Traits>::GetFullCardNo_By_ShortCardNo_2(uint64_t short_number) const {
  if (short_number > 0xFFFFFFu) return short_number;  // no low 24 bits can equal it
  // Under size Three the key is exactly the low 24 bits and keys are unique, so the keyed search
  // finds the only match.
  if (size_ == CardSize::Three) return GetFullCardNo_By_ShortCardNo(short_number);
  const std::shared_ptr<Low24Index> index = low24_;
  if (!index) {  // a moved-from list: search the slow way
    for (const uint64_t n : numbers_)
      if ((n & 0xFFFFFFu) == short_number) return n;
    return short_number;
  }
  // call_once builds the entries a single time even when several threads look up at once.
  std::call_once(index->built, [&] {
    index->entries.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i)
      index->entries.push_back((numbers_[i] & 0xFFFFFFu) << 32 | static_cast<uint32_t>(i));
    std::sort(index->entries.begin(), index->entries.end());
  });
  // Entries sort by low bits, then position, so the lower bound of short_number << 32 is that
  // value's earliest item. E.g. numbers at positions 0 and 1 that both have low bits 5 give
  // 5<<32|0 and 5<<32|1, and 5 finds position 0.
  const size_t i = LowerBound(index->entries, short_number << 32);
  if (i < index->entries.size() && (index->entries[i] >> 32) == short_number)
    return numbers_[static_cast<uint32_t>(index->entries[i])];
  return short_number;
}

template <class Traits>
void CardKeyedList<Traits>::LoadSorted(const HostArray<Record>& records, CardSize size) {
  // Positions are held in 32 bits, both in the sort pairs and in the low-24 index.
  if (records.size() > UINT32_MAX) throw std::length_error("too many records");
  size_ = size;
  long_numbers_ = false;
  numbers_.clear();
  items_.clear();
  sampled_.clear();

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
  numbers_.reserve(unique);
  items_.reserve(unique);

  size_t collisions = 0;
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    while (end < n && order[end].first == order[i].first) ++end;
    // Every later record replaces the earlier one: the last one stays.
    for (size_t j = i + 1; j < end; ++j) {
      const uint64_t kept = Item::FromRecord(records[order[j - 1].second]).CardNo;
      const uint64_t replacing = Item::FromRecord(records[order[j].second]).CardNo;
      // Every neighbouring pair with differing numbers is counted, but only the first 20 are
      // reported. E.g. size Two records 0x10005, 0x20005, 0x10005 share key 5: two warnings, and
      // the third record is kept.
      if (kept != replacing && collisions++ < kCollisionReports) ReportCollision(kept, replacing);
    }
    items_.push_back(Item::FromRecord(records[order[end - 1].second]));
    numbers_.push_back(items_.back().CardNo);
    i = end;
  }
  order = {};  // free the sort pairs before building the sampled keys
  Reindex();
  if (collisions > kCollisionReports)
    SendEvent(kLibrarySource,
              std::string(Traits::kName) + ": " + std::to_string(collisions - kCollisionReports) +
                  " more card numbers shared a key with an earlier one",
              EventType::Warning);
}

// The member definitions live in this file, so these two are the only instantiations that can be
// used.
template class CardKeyedList<CardTraits>;
template class CardKeyedList<OPSUserTraits>;

// ---------------------------------------------------------------- TCards

const TCard* TCards::GetCardByPass(int32_t pass_id) const {
  // Scans in key order and returns the first match, or null.
  for (const TCard& c : items_)
    if (c.PassID == pass_id) return &c;
  return nullptr;
}

}  // namespace kavrin::config
