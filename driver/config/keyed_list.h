#pragma once
// The list the configuration containers are built on: items in the order
// they were first named, found by key through a hash index and by position
// with a logged miss. A container describes its items with a traits struct:
//
//   struct Traits {
//     using Item = ...;
//     static constexpr const char* kName = "TName";  // "TName.GetItems: ..." on a miss
//     using Key = ...;                               // optional: no key, no index
//     static Key KeyOf(const Item&);
//     static Item Make(Key);                         // optional: else Item{key}
//   };
//
// KeyedBy<"TName", &Item::Field> writes that struct for a key that is a field
// or an accessor of the item, KeyedByFields<"TName", &Item::A, &Item::B> for
// a key made of several fields.
//
// Pointers and references to items stay valid until an item is added or
// deleted. The card containers (cards.h) keep their own sorted layout.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavrin::config {

// Logs "<container>.GetItems: index i out of range (count n)".
void LogIndexError(const char* container, int64_t index, size_t count);

// The item at `index`, or none (logged as a miss of `container`).
template <class T>
const T* ItemAt(std::span<const T> items, int64_t index, const char* container) {
  if (index < 0 || static_cast<uint64_t>(index) >= items.size()) {
    LogIndexError(container, index, items.size());
    return nullptr;
  }
  return &items[static_cast<size_t>(index)];
}

// The key type of a list without keys.
struct NoKey {};

template <class Traits>
struct KeyOfList {
  using type = NoKey;
};
template <class Traits>
requires requires { typename Traits::Key; }
struct KeyOfList<Traits> {
  using type = typename Traits::Key;
};

// A container's name as a template argument.
template <size_t N>
struct ListName {
  constexpr ListName(const char (&text)[N]) { std::copy_n(text, N, chars); }
  char chars[N];
};

template <class MemberPointer>
struct MemberOf;
template <class T, class Class>
struct MemberOf<T Class::*> {
  using Item = Class;
  using Type = T;
};

// Traits of a list keyed by a field or an accessor (`key`) of its items.
template <ListName kListName, auto key>
struct KeyedBy {
  using Item = typename MemberOf<decltype(key)>::Item;
  using Key = std::remove_cvref_t<std::invoke_result_t<decltype(key), const Item&>>;
  static constexpr const char* kName = kListName.chars;
  static Key KeyOf(const Item& item) { return std::invoke(key, item); }
};

// Traits of a list keyed by up to four small fields of its items together
// (16 bits each); Make fills those fields of a value-initialised item.
template <ListName kListName, auto... fields>
requires(sizeof...(fields) >= 1 && sizeof...(fields) <= 4) struct KeyedByFields {
  using Item = typename MemberOf<std::tuple_element_t<0, std::tuple<decltype(fields)...>>>::Item;
  using Key = uint64_t;
  static constexpr const char* kName = kListName.chars;

  static Key KeyOf(typename MemberOf<decltype(fields)>::Type... values) {
    Key key = 0;
    int shift = 0;
    ((key |= Key{static_cast<uint16_t>(values)} << shift, shift += 16), ...);
    return key;
  }
  static Key KeyOf(const Item& item) { return KeyOf(item.*fields...); }
  static Item Make(Key key) {
    Item item{};
    int shift = 0;
    ((item.*fields = static_cast<typename MemberOf<decltype(fields)>::Type>(
          static_cast<uint16_t>(key >> shift)),
      shift += 16),
     ...);
    return item;
  }
};

template <class Traits>
class KeyedList {
 public:
  using Item = typename Traits::Item;
  using Key = typename KeyOfList<Traits>::type;
  static constexpr bool kKeyed = !std::is_same_v<Key, NoKey>;

  size_t Count() const { return items_.size(); }
  std::span<const Item> Items() const { return items_; }
  const Item* GetItems(int64_t index) const { return ItemAt(Items(), index, Traits::kName); }

  // The first item with that key, or none.
  const Item* Find(Key key) const requires kKeyed {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second];
  }
  Item* Find(Key key) requires kKeyed {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second];
  }
  // The item with that key, appended when absent.
  Item& FindOrCreate(Key key) requires kKeyed {
    if (Item* found = Find(key)) return *found;
    if constexpr (requires { Traits::Make(key); })
      return Append(Traits::Make(key));
    else
      return Append(Item{key});
  }
  // Appends `item`; an earlier item with the same key stays the one found.
  Item& Append(Item item) {
    items_.push_back(std::move(item));
    if constexpr (kKeyed) {
      try {
        index_.try_emplace(Traits::KeyOf(items_.back()), static_cast<uint32_t>(items_.size() - 1));
      } catch (...) {
        items_.pop_back();
        throw;
      }
    }
    return items_.back();
  }
  // Removes the item found by `key`; the others keep their order. False when
  // absent.
  bool Delete(Key key) requires kKeyed {
    const auto it = index_.find(key);
    if (it == index_.end()) return false;
    const uint32_t pos = it->second;
    index_.erase(it);
    items_.erase(items_.begin() + pos);
    for (auto& [k, p] : index_)
      if (p > pos) --p;
    // A later item with the same key becomes the one found.
    for (size_t i = pos; i < items_.size(); ++i)
      if (Traits::KeyOf(items_[i]) == key) {
        index_.emplace(key, static_cast<uint32_t>(i));
        break;
      }
    return true;
  }
  void Reserve(size_t count) {
    items_.reserve(count);
    if constexpr (kKeyed) index_.reserve(count);
  }
  void Clear() {
    items_.clear();
    if constexpr (kKeyed) index_.clear();
  }

 private:
  using Index = std::conditional_t<kKeyed, std::unordered_map<Key, uint32_t>, NoKey>;

  std::vector<Item> items_;
  [[no_unique_address]] Index index_;
};

}  // namespace kavrin::config
