#pragma once
// The one reader of record arrays handed over by the host.
//
// The host passes an address and a count; records are packed and may sit at
// any alignment, so each is copied out with memcpy. The array is checked
// before any use: a negative count, a null address with a positive count, or
// a byte size that does not fit is an error, and nothing is read.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace kavrin {

template <class Record>
class HostArray {
  static_assert(std::is_trivially_copyable_v<Record>);

 public:
  // `what` names the parameter in the error text.
  HostArray(const void* address, int32_t count, const char* what)
      : base_(static_cast<const unsigned char*>(address)) {
    if (count < 0)
      throw std::invalid_argument(std::string(what) + ": negative count " + std::to_string(count));
    if (count > 0 && !address)
      throw std::invalid_argument(std::string(what) + ": null address for " +
                                  std::to_string(count) + " records");
    const auto bytes = static_cast<uint64_t>(count) * sizeof(Record);
    const auto start = reinterpret_cast<uintptr_t>(address);
    if (bytes > std::numeric_limits<size_t>::max() ||
        start > std::numeric_limits<uintptr_t>::max() - bytes)
      throw std::invalid_argument(std::string(what) + ": array does not fit in memory");
    count_ = static_cast<size_t>(count);
  }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // A copy of record i (i < size()).
  Record operator[](size_t i) const {
    Record r;
    std::memcpy(&r, base_ + i * sizeof(Record), sizeof(Record));
    return r;
  }

  class Iterator {
   public:
    Iterator(const HostArray* a, size_t i) : a_(a), i_(i) {}
    Record operator*() const { return (*a_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    const HostArray* a_;
    size_t i_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, count_}; }

 private:
  const unsigned char* base_;
  size_t count_ = 0;
};

}  // namespace kavrin
