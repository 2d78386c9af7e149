/*
 * Decodes the answer data of particular controller commands and tracks the status of one
 * sub-network. Each record decoder checks counts and sizes against the data before reading. It
 * then returns spans that point into the caller's data, so that data must outlive the result.
 * SubnetStatusTracker::Accept compares each decoded status entry with the one last stored for its
 * address. It turns the differences into connection messages and hardware reports.
 */
#include "driver/qnframe/answer_data.h"

#include <algorithm>
#include <string>

namespace kavrin::qnlink {
namespace {

FrameFault Malformed(std::string text) {
  return {FaultKind::kMalformedAnswerData, std::move(text)};
}

// Callers first check that count records of size bytes fit from at. Each span views data without
// copying it.
std::vector<std::span<const std::uint8_t>> Records(std::span<const std::uint8_t> data,
                                                   std::size_t at, std::size_t count,
                                                   std::size_t size) {
  std::vector<std::span<const std::uint8_t>> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(data.subspan(at + i * size, size));
  return out;
}

ConnectionMessage MakeConnectionMessage(std::uint8_t code, std::uint8_t address) {
  return {code, 0x00, address, 0x10, 0x7F, 0, 0, 0, 0, 0, 0};
}

}  // namespace

std::optional<InitCommandAnswer> DecodeInitCommandAnswer(std::span<const std::uint8_t> data) {
  // At least 16 bytes are needed because bytes 0 … 15 are read; 15 or fewer give no value.
  if (data.size() <= 15) return std::nullopt;
  return InitCommandAnswer{ReadLe32(data, 0), ReadLe32(data, 4), ReadLe64(data, 8)};
}

std::optional<QnOnline> DecodeQnOnline(std::span<const std::uint8_t> data) {
  // Only these three sizes are accepted, so 77 bytes leave qme_word and firmware_version empty.
  if (data.size() != 77 && data.size() != 85 && data.size() != 89) return std::nullopt;
  QnOnline q;
  for (std::size_t i = 0; i < 4; ++i) q.words[i] = ReadLe64(data, 45 + 8 * i);
  if (data.size() >= 85) q.qme_word = ReadLe64(data, 77);
  if (data.size() == 89) {
    const std::uint8_t flags = data[85];
    q.state_flag = (flags & 1) == 0;
    if (flags & 2) q.firmware_version = ReadLe16(data, 86);
  }
  return q;
}

Decoded<AddressScanAnswer> DecodeAddressScan(std::span<const std::uint8_t> data) {
  Decoded<AddressScanAnswer> d;
  if (data.size() < 2) {
    d.faults.push_back(
        Malformed("address scan answer of " + std::to_string(data.size()) + " bytes has no count"));
    return d;
  }
  const std::size_t count = ReadLe16(data, 0);
  // Capping count at 64 before multiplying keeps the product small. For example, count 3 needs 2 +
  // 3 × 8 = 26 bytes.
  if (count > kMaxScanEntries || 2 + count * kScanEntrySize > data.size()) {
    d.faults.push_back(Malformed("address scan count " + std::to_string(count) + " does not fit " +
                                 std::to_string(data.size()) + " bytes"));
    return d;
  }
  d.value =
      AddressScanAnswer{static_cast<std::uint16_t>(count), Records(data, 2, count, kScanEntrySize)};
  return d;
}

Decoded<SerialSearchAnswer> DecodeSerialSearch(std::span<const std::uint8_t> data) {
  Decoded<SerialSearchAnswer> d;
  // Bytes beyond 776 are ignored, so at most (776 − 8) / 32 = 24 records fit.
  const auto used = data.first(std::min(data.size(), kSerialAnswerLimit));
  if (used.size() < 8) {
    d.faults.push_back(Malformed("serial-number search answer of " + std::to_string(data.size()) +
                                 " bytes has no header"));
    return d;
  }
  const std::size_t count = ReadLe16(used, 4);
  if (8 + count * kSerialRecordSize > used.size()) {
    d.faults.push_back(Malformed("serial-number search count " + std::to_string(count) +
                                 " does not fit " + std::to_string(used.size()) + " bytes"));
    return d;
  }
  d.value = SerialSearchAnswer{used[6], used[7], Records(used, 8, count, kSerialRecordSize)};
  return d;
}

Decoded<SubLinkSearchAnswer> DecodeSubLinkSearch(std::span<const std::uint8_t> data) {
  Decoded<SubLinkSearchAnswer> d;
  if (data.size() < 4) {
    d.faults.push_back(Malformed("sub-link search answer of " + std::to_string(data.size()) +
                                 " bytes has no header"));
    return d;
  }
  const std::size_t record_size = ReadLe16(data, 2);
  const std::size_t body = data.size() - 4;
  // For example, 70 bytes give a body of 66 bytes, which is 2 records. 4 bytes give no records and
  // still decode. More than 16 records (528 bytes) is rejected.
  if (record_size != kSubLinkRecordSize || body % kSubLinkRecordSize != 0 ||
      body / kSubLinkRecordSize > kSubLinkGroupSize) {
    d.faults.push_back(Malformed("sub-link search answer: record size " +
                                 std::to_string(record_size) + ", " + std::to_string(body) +
                                 " bytes of records"));
    return d;
  }
  d.value = SubLinkSearchAnswer{ReadLe16(data, 0),
                                Records(data, 4, body / kSubLinkRecordSize, kSubLinkRecordSize)};
  return d;
}

Decoded<SubnetStatus> DecodeSubnetStatus(std::span<const std::uint8_t> data) {
  Decoded<SubnetStatus> d;
  constexpr std::size_t kSize = kSubnetStatusEntries * kSubnetStatusEntrySize;
  // Needs 64 × 12 = 768 bytes; any bytes past these are ignored.
  if (data.size() < kSize) {
    d.faults.push_back(Malformed("sub-network status of " + std::to_string(data.size()) +
                                 " bytes, " + std::to_string(kSize) + " expected"));
    return d;
  }
  SubnetStatus status;
  for (std::size_t a = 0; a < kSubnetStatusEntries; ++a) {
    const auto entry = data.subspan(a * kSubnetStatusEntrySize, kSubnetStatusEntrySize);
    status[a].value = ReadLe48(entry, 0);
    std::copy_n(entry.begin() + 6, 6, status[a].state.begin());
  }
  d.value = status;
  return d;
}

SubnetChanges SubnetStatusTracker::Accept(const SubnetStatus& status, std::uint64_t online_mask) {
  SubnetChanges changes;
  for (std::size_t a = 0; a < kSubnetStatusEntries; ++a) {
    const SubnetEntry& entry = status[a];
    const bool no_state =
        std::all_of(entry.state.begin(), entry.state.end(), [](std::uint8_t s) { return s == 0; });
    // Skipped entries are not stored, so a later entry is compared with the last one that counted.
    if (entry.value == 0 || no_state || entry == stored_[a]) continue;
    const auto address = static_cast<std::uint8_t>(a);
    const std::uint8_t s0 = entry.state[0];
    const std::uint8_t old_s0 = stored_[a].state[0];
    // Address 0 is stored but never yields messages or reports.
    if (s0 != old_s0 && a >= 1) {
      // Bit 0 changing either way gives a message; bit 1 gives one only when it becomes set.
      if ((s0 ^ old_s0) & 1)
        changes.connection_messages.push_back(MakeConnectionMessage(s0 & 1 ? 0xAB : 0xAC, address));
      if ((s0 ^ old_s0) & 2 && s0 & 2)
        changes.connection_messages.push_back(MakeConnectionMessage(0xAD, address));
    }
    // The entry is stored before the report check. An unreachable address with a changed entry
    // therefore stays recorded and gives no report until its entry changes again.
    stored_[a] = entry;
    // Bit a − 1 of the mask belongs to address a, e.g. address 5 reads bit 4.
    const bool reachable = a >= 1 && ((online_mask >> (a - 1)) & 1) && (s0 & 3) == 0;
    const auto& s = entry.state;
    // For the firmware version, S4 2 and S3 10 give 2 × 256 + 10 = 522.
    if (s[4] != 0 && reachable)
      changes.hardware.push_back(HardwareReport{
          address, static_cast<std::uint16_t>(s[4] * 256 + s[3]), entry.value,
          static_cast<std::uint8_t>(s[5] >> 4), static_cast<std::uint8_t>(s[5] & 0x0F),
          static_cast<std::uint16_t>(s[2] * 256 + s[1])});
  }
  return changes;
}

}  // namespace kavrin::qnlink
