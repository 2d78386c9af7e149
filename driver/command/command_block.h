#pragma once
// A list of command strings kept in one contiguous byte buffer with the end
// offset of each string. One card sent to thousands of controllers makes
// millions of strings; a heap string each would cost more than the strings.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "driver/command/command_packet.h"

namespace kavrin {

class CommandBlock {
 public:
  CommandBlock() = default;

  // Number of strings.
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Bytes held by all strings together.
  size_t byte_size() const { return bytes_.size(); }

  // String i; i must be below size().
  std::span<const uint8_t> operator[](size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return {bytes_.data() + begin, ends_[i] - begin};
  }
  std::span<const uint8_t> at(size_t i) const {
    if (i >= size()) throw std::out_of_range("command index out of range");
    return (*this)[i];
  }

  // Empty strings mean "nothing to send" and are not kept.
  void Append(const command::CommandString& command) {
    if (command.empty()) return;
    CheckRoom(command.size());
    command.AppendTo(bytes_);
    ends_.push_back(static_cast<uint32_t>(bytes_.size()));
  }
  void Append(std::span<const uint8_t> command) {
    if (command.empty()) return;
    CheckRoom(command.size());
    bytes_.insert(bytes_.end(), command.begin(), command.end());
    ends_.push_back(static_cast<uint32_t>(bytes_.size()));
  }
  void Append(const CommandBlock& other) {
    CheckRoom(other.bytes_.size());
    const auto base = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    ends_.reserve(ends_.size() + other.ends_.size());
    for (uint32_t end : other.ends_) ends_.push_back(base + end);
  }

  void Reserve(size_t commands, size_t bytes) {
    ends_.reserve(commands);
    bytes_.reserve(bytes);
  }
  // Drops every string and gives the memory back.
  void Clear() {
    std::vector<uint8_t>().swap(bytes_);
    std::vector<uint32_t>().swap(ends_);
  }

  friend bool operator==(const CommandBlock& a, const CommandBlock& b) {
    return a.bytes_ == b.bytes_ && a.ends_ == b.ends_;
  }

 private:
  // Offsets are 32-bit: a block stays far below 4 GiB (the links refuse new
  // work long before, at 150 000 000 queued bytes).
  void CheckRoom(size_t more) const {
    if (more > UINT32_MAX - bytes_.size()) throw std::length_error("command block too large");
  }

  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> ends_;
};

}  // namespace kavrin
