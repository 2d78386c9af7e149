/*
 * Builds the ordered command list of a download. Each DownloadCommand is a short header, then a
 * body span into a shared buffer kept alive by the command's keep pointer, then a run of fill
 * bytes. DownloadList starts with Begin, then appends network settings, cards, partition tables
 * and firmware, and cuts large tables into pieces that fit one command. Free helpers build OPS
 * update records, pack them into blocks and cut firmware images. NetworkSettingsChecksum chains
 * CRC-16/ARC over the settings blocks and closes the settings sequence.
 */
#include "driver/qnlink/download_list.h"

#include <algorithm>

#include "tarvo/crc16.h"

namespace kavrin::qnlink {
namespace {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

// Every block header starts with two of these bytes, followed by the block's kind.
constexpr std::uint8_t kBlockMark = 0xFF;
// A piece of the peer table or the OPS update closes when its data plus the
// next entry plus this margin would pass the largest data.
constexpr std::size_t kPeerMargin = 22;
constexpr std::size_t kOpsMargin = 10;
// The peer table holds 256 entries of 12 bytes each.
constexpr std::size_t kPeerEntry = 12;
constexpr std::size_t kPeerEntries = 256;
// Only the first 384 bytes of the zone table enter the checksum.
constexpr std::size_t kZoneChecked = 384;
// Card pieces hold as many whole records as fit in 797 bytes.
constexpr std::size_t kCardsRoom = 797;
constexpr std::size_t kIndicationRoom = 792;
constexpr std::size_t kIndicationRecord = 258;
constexpr std::size_t kIndicationTable = 256;
// The cap of 512 bytes gives one bit each to at most 4096 partitions.
constexpr std::size_t kMaxReaderBitmap = 512;

namespace kind {
constexpr std::uint8_t kEthernetOptions = 1, kEthernetIp = 2, kEthernetZone = 3,
                       kEthernetSubnet = 4, kPartitionsStart = 5, kPartitions = 6,
                       kControlReader = 7, kOpsGroupItems = 8, kOpsUsers = 9, kOpsMarker = 10,
                       kPartItems = 11, kPcnOutputs = 12, kOutputLinks = 13, kGroupLinks = 15,
                       kOpsUpdate = 16, kIndicationTable = 17, kIndicationDevices = 18,
                       kTablesEnd = 31, kDiagnostics = 64;
}  // namespace kind

// Writes a command header byte by byte. Le16 and Le32 are little-endian, so Le32(0x12345678)
// writes 78 56 34 12. Body takes an owner along with the span, so the span stays valid as long as
// the command lives.
class CommandBuilder {
 public:
  explicit CommandBuilder(std::uint8_t id) { c_.id = id; }
  CommandBuilder& Byte(std::uint8_t b) {
    c_.header[c_.header_size++] = b;
    return *this;
  }
  CommandBuilder& Le16(std::uint32_t v) { return Byte(v & 0xFF).Byte((v >> 8) & 0xFF); }
  CommandBuilder& Le32(std::uint32_t v) { return Le16(v & 0xFFFF).Le16(v >> 16); }
  CommandBuilder& Body(std::span<const std::uint8_t> body, std::shared_ptr<const void> keep) {
    c_.body = body;
    c_.keep = std::move(keep);
    return *this;
  }
  CommandBuilder& Fill(std::size_t count, std::uint8_t byte) {
    c_.fill = static_cast<std::uint16_t>(count);
    c_.fill_byte = byte;
    return *this;
  }
  // Moves the command out; the builder is not used after this.
  DownloadCommand Done() { return std::move(c_); }

 private:
  DownloadCommand c_;
};

CommandBuilder Block(std::uint8_t k) {
  CommandBuilder b(cmd::kDownloadBlock);
  b.Byte(kBlockMark).Byte(kBlockMark).Byte(k);
  return b;
}

void PutLe32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Writes the card number's six low bytes, least significant first.
void PutCard(Bytes& out, std::uint64_t card) {
  for (int i = 0; i < 6; ++i) out.push_back(static_cast<std::uint8_t>(card >> (8 * i)));
}

// A fixed-record table in pieces of at most `per_piece` records.
enum class PieceHeader : std::uint8_t { kIndex16, kIndex32, kCountOnly };
// Bytes past the last whole record are ignored, and an empty table adds nothing. Each header is 1,
// then the first index (16-bit, 32-bit or none), then the count, plus the record size for
// kIndex32. For example, 200 records at 79 per piece give pieces at 0, 79 and 158 holding 79, 79
// and 42 records.
void AddPieces(std::vector<DownloadCommand>& out, std::uint8_t k, const SharedBytes& table,
               std::size_t record, std::size_t per_piece, PieceHeader form) {
  const std::size_t count = table->size() / record;
  for (std::size_t first = 0; first < count; first += per_piece) {
    const std::size_t n = std::min(per_piece, count - first);
    auto b = Block(k);
    b.Byte(1);
    if (form == PieceHeader::kIndex16) b.Le16(static_cast<std::uint32_t>(first));
    if (form == PieceHeader::kIndex32) b.Le32(static_cast<std::uint32_t>(first));
    b.Byte(static_cast<std::uint8_t>(n));
    if (form == PieceHeader::kIndex32) b.Byte(static_cast<std::uint8_t>(record));
    b.Body(std::span(*table).subspan(first * record, n * record), table);
    out.push_back(b.Done());
  }
}

// Copies the table into a shared buffer that the pieces then keep alive.
SharedBytes Share(const Bytes& bytes) { return std::make_shared<const Bytes>(bytes); }

// A record is its type, 1, its payload length, then the payload. The payloads built below are at
// most 10 bytes, so the length byte holds them.
std::vector<std::uint8_t> OpsRecord(std::uint8_t type, const Bytes& payload) {
  // Sized once and filled: growing a three-byte vector trips GCC 12's
  // -Warray-bounds at -O3 (a false positive in its inlined move).
  Bytes r(3 + payload.size());
  r[0] = type;
  r[1] = 1;
  r[2] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), r.begin() + 3);
  return r;
}

}  // namespace

// The order on the wire is header, body, then fill.
void DownloadCommand::AppendData(std::vector<std::uint8_t>& out) const {
  out.insert(out.end(), header.begin(), header.begin() + header_size);
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), fill, fill_byte);
}

std::vector<std::uint8_t> DownloadCommand::Data() const {
  std::vector<std::uint8_t> out;
  out.reserve(size());
  AppendData(out);
  return out;
}

// Each CRC seeds the next in a fixed order, so reordering the calls changes the result. The
// Ethernet blocks and the diagnostics are not covered.
std::uint16_t NetworkSettingsChecksum(const QnSettingsBlocks& b) {
  std::uint16_t crc = tarvo::Crc16Arc(b.udp_settings);
  crc = tarvo::Crc16Arc(b.network_bitmap, crc);
  crc = tarvo::Crc16Arc(b.peer_table, crc);
  crc = tarvo::Crc16Arc(std::span(b.zone_table).first(kZoneChecked), crc);
  return tarvo::Crc16Arc(b.subnet_table, crc);
}

namespace ops_record {
std::vector<std::uint8_t> DeletedUser(std::uint64_t card) {
  Bytes p;
  PutCard(p, card);
  return OpsRecord(1, p);
}
std::vector<std::uint8_t> ChangedGroup(std::uint32_t group) {
  Bytes p;
  PutLe32(p, group);
  return OpsRecord(2, p);
}
std::vector<std::uint8_t> GroupItem(std::uint32_t group, std::uint32_t part, bool can_arm,
                                    bool can_disarm) {
  Bytes p;
  PutLe32(p, group);
  PutLe32(p, part);
  // Bit 0 means the user may arm and bit 1 that the user may disarm.
  p.push_back(static_cast<std::uint8_t>((can_arm ? 1 : 0) | (can_disarm ? 2 : 0)));
  return OpsRecord(3, p);
}
std::vector<std::uint8_t> User(std::uint64_t card, std::uint32_t group) {
  Bytes p;
  PutCard(p, card);
  PutLe32(p, group);
  return OpsRecord(4, p);
}
std::vector<std::uint8_t> DeletedGroup(std::uint32_t group) {
  Bytes p;
  PutLe32(p, group);
  return OpsRecord(5, p);
}
}  // namespace ops_record

// Records go into blocks whole, and no records give no commands. data starts at 3 to count the
// block header. The first record of a block always goes in, so a record too large for the limit
// gets a block of its own. Each block's body ends with a zero byte.
std::vector<DownloadCommand> PackOpsUpdate(const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<DownloadCommand> out;
  std::size_t at = 0;
  while (at < records.size()) {
    auto buffer = std::make_shared<Bytes>();
    std::size_t data = 3;
    for (; at < records.size(); ++at) {
      // The test is made before appending: the block closes when this record plus the margin would
      // pass kMaxDownloadData.
      if (!buffer->empty() && data + records[at].size() + kOpsMargin > kMaxDownloadData) break;
      buffer->insert(buffer->end(), records[at].begin(), records[at].end());
      data += records[at].size();
    }
    buffer->push_back(0);
    out.push_back(Block(kind::kOpsUpdate).Body(*buffer, buffer).Done());
  }
  return out;
}

std::vector<DownloadCommand> CutFirmware(std::shared_ptr<const std::vector<std::uint8_t>> image,
                                         int mode, std::uint16_t target) {
  std::vector<DownloadCommand> out;
  const std::size_t size = image->size();
  std::uint16_t a = target;
  // Sizes that are not a multiple of 32 are taken as 287-byte records, and only the listed sizes
  // are accepted. Each is a whole number of records, for example 8323 = 29 × 287. Mode sets bit 7
  // of the target word, and each piece ends with one zero fill byte.
  if (size % 32 != 0) {
    constexpr std::size_t kRecord = 287;
    const bool accepted = mode != 0 ? (size == 64575 || size == 142639)
                                    : (size == 8323 || size == 32431 || size == 142639);
    if (!accepted) return {};
    if (mode != 0) a |= 0x80;
    for (std::size_t i = 0; i < size / kRecord; ++i)
      out.push_back(CommandBuilder(cmd::kFirmwarePiece)
                        .Le16(static_cast<std::uint32_t>(i))
                        .Le16(a)
                        .Body(std::span(*image).subspan(i * kRecord, kRecord), image)
                        .Fill(1, 0)
                        .Done());
  } else {
    // The network controller takes pieces of 768 bytes, a controller behind
    // it pieces of 256.
    const std::size_t piece = target == 0 ? 768 : 256;
    const std::uint8_t pad = target == 0 ? 0xFF : 0x00;
    // The header is the piece index's low byte, its high byte plus 2, the target word, a zero, and
    // the offset, with 1 added on the last piece. For example, 1600 bytes to target 0 give pieces
    // at 0, 768 and 1536. The last piece holds 64 bytes padded with 192 bytes of 0xFF to 256, and
    // its offset field is 1537.
    for (std::size_t i = 0, offset = 0; offset < size; ++i, offset += piece) {
      const std::size_t r = std::min(piece, size - offset);
      const bool last = offset + r == size;
      std::size_t sent = piece;
      // Pieces for a controller behind the network controller are always padded to 256 with zeros.
      // Only the last piece to the network controller may be shortened, to 256, 512 or 768.
      if (last && target == 0) sent = r < 256 ? 256 : r < 512 ? 512 : 768;
      out.push_back(CommandBuilder(cmd::kFirmwarePiece)
                        .Byte(static_cast<std::uint8_t>(i & 0xFF))
                        .Byte(static_cast<std::uint8_t>((i >> 8) + 2))
                        .Le16(a)
                        .Byte(0)
                        .Le32(static_cast<std::uint32_t>(offset + (last ? 1 : 0)))
                        .Body(std::span(*image).subspan(offset, r), image)
                        .Fill(sent - r, pad)
                        .Done());
    }
  }
  // The end command follows only real pieces, so a rejected image yields an empty list.
  if (!out.empty()) out.push_back(CommandBuilder(cmd::kFirmwareEnd).Le16(a).Done());
  return out;
}

void DownloadList::Begin(bool sub_link) {
  commands_.clear();
  // A sub link's list has no begin command.
  if (!sub_link) commands_.push_back(CommandBuilder(cmd::kDownloadBegin).Byte(0).Done());
}

// Every command keeps b alive. The UDP settings bytes go into the header and the network bitmap is
// the body.
void DownloadList::AddNetworkSettings(std::shared_ptr<const QnSettingsBlocks> b) {
  auto& out = commands_;
  CommandBuilder settings(cmd::kDownloadUdpSettings);
  for (const std::uint8_t byte : b->udp_settings) settings.Byte(byte);
  out.push_back(settings.Body(b->network_bitmap, b).Done());
  out.push_back(Block(kind::kEthernetOptions).Body(b->ethernet_options, b).Done());
  out.push_back(Block(kind::kEthernetIp).Body(b->ethernet_ip_table, b).Done());
  out.push_back(Block(kind::kEthernetZone).Body(b->ethernet_zone_table, b).Done());
  out.push_back(Block(kind::kEthernetSubnet).Body(b->ethernet_subnet_table, b).Done());
  out.push_back(Block(kind::kDiagnostics).Body(b->diagnostics, b).Done());
  const std::size_t per_piece = (kMaxDownloadData - 2 - kPeerMargin) / kPeerEntry + 1;  // 65
  // Peer pieces carry only their first entry and count, without a block mark. For example, with
  // the shown 65 per piece, the 256 entries go as 65, 65, 65 and 61.
  for (std::size_t first = 0; first < kPeerEntries; first += per_piece) {
    const std::size_t n = std::min(per_piece, kPeerEntries - first);
    out.push_back(CommandBuilder(cmd::kDownloadBlock)
                      .Byte(static_cast<std::uint8_t>(first))
                      .Byte(static_cast<std::uint8_t>(n))
                      .Body(std::span(b->peer_table).subspan(first * kPeerEntry, n * kPeerEntry), b)
                      .Done());
  }
  out.push_back(CommandBuilder(cmd::kDownloadZoneTable).Body(b->zone_table, b).Done());
  out.push_back(CommandBuilder(cmd::kDownloadSubnetTable).Body(b->subnet_table, b).Done());
  // An empty card piece: a count of 0 and a record size of 3, laid out like the pieces of
  // AddCards.
  out.push_back(CommandBuilder(cmd::kDownloadCards).Byte(0).Byte(0).Byte(3).Done());
  const std::uint16_t crc = NetworkSettingsChecksum(*b);
  // The checksum command comes last and covers the blocks listed in NetworkSettingsChecksum.
  out.push_back(CommandBuilder(cmd::kDownloadChecksum).Le16(crc).Done());
}

void DownloadList::AddCards(std::shared_ptr<const std::vector<std::uint8_t>> cards,
                            std::size_t record_size) {
  // The begin command always goes in; with a record size of 0 nothing follows it. Bytes past the
  // last whole record are ignored. For example, 10-byte records give 79 per piece.
  commands_.push_back(CommandBuilder(cmd::kDownloadCardsBegin).Done());
  if (record_size == 0) return;
  const std::size_t per_piece = kCardsRoom / record_size;
  const std::size_t count = cards->size() / record_size;
  for (std::size_t first = 0; first < count; first += per_piece) {
    const std::size_t n = std::min(per_piece, count - first);
    commands_.push_back(
        CommandBuilder(cmd::kDownloadCards)
            .Le16(static_cast<std::uint32_t>(n))
            .Byte(static_cast<std::uint8_t>(record_size))
            .Body(std::span(*cards).subspan(first * record_size, n * record_size), cards)
            .Done());
  }
}

std::vector<std::string> DownloadList::AddPartitionTables(const QnPartitionTables& t) {
  std::vector<std::string> log;
  auto& out = commands_;
  // The start block always goes in; with no partitions the list stops here, without the closing
  // kinds.
  out.push_back(Block(kind::kPartitionsStart).Byte(0).Done());
  if (t.parts.empty()) return log;

  auto parts = std::make_shared<Bytes>();
  for (const TQNPart& p : t.parts) {
    PutLe32(*parts, p.PartID);
    PutLe32(*parts, static_cast<std::uint32_t>(p.PartNo));
    parts->push_back(p.qm_addr);
    // Each partition record is 10 bytes: ID, number, controller address and the controller's
    // partition address, which is sent as 0 when the controller address is 0 or 255.
    parts->push_back(p.qm_addr == 0 || p.qm_addr == 255 ? 0 : p.qm_part_addr);
  }
  AddPieces(out, kind::kPartitions, parts, 10, 79, PieceHeader::kIndex16);

  const TQNParts index(t.parts);
  // One bit per partition, capped by kMaxReaderBitmap; for example, 20 partitions give 3 bytes.
  const std::size_t bitmap_bytes = std::min((t.parts.size() + 7) / 8, kMaxReaderBitmap);
  for (std::size_t r = 0; r < t.readers.size(); ++r) {
    const QnControlReader& reader = t.readers[r];
    std::uint8_t flags = 0;
    // The bitmap starts all ones, and a cleared bit selects the partition at that index.
    auto bitmap = std::make_shared<Bytes>(bitmap_bytes, 0xFF);
    for (const std::int64_t id : reader.part_ids) {
      // An ID of -1 sets flag bit 0 and an ID of 0 sets bit 1. IDs of 0 or less never reach the
      // bitmap, and IDs that are not in the index are skipped silently.
      if (id == -1) flags |= 1;
      if (id == 0) flags |= 2;
      if (id <= 0) continue;
      const std::int32_t at = index.IndexOf(static_cast<std::uint32_t>(id));
      if (at < 0) continue;
      if (static_cast<std::size_t>(at) / 8 >= bitmap_bytes) {
        log.push_back("control reader " + std::to_string(reader.reader_addr) + " of controller " +
                      std::to_string(reader.qm_addr) + ": partition index " + std::to_string(at) +
                      " is beyond its bitmap and left out");
        continue;
      }
      (*bitmap)[static_cast<std::size_t>(at) / 8] &= static_cast<std::uint8_t>(~(1u << (at % 8)));
    }
    const bool all = (flags & 1) != 0;
    // With flag bit 0 set the bitmap is left out and its length is sent as 0.
    const std::size_t b = all ? 0 : bitmap_bytes;
    auto cmd = Block(kind::kControlReader);
    // b + 9 is the length of what follows the length field: three 16-bit words and three bytes,
    // plus the bitmap.
    cmd.Byte(1)
        .Le16(static_cast<std::uint32_t>(b + 9))
        .Le16(static_cast<std::uint32_t>(r))
        .Le16(0)
        .Le16(static_cast<std::uint32_t>(b))
        .Byte(reader.qm_addr)
        .Byte(reader.reader_addr)
        .Byte(flags);
    if (!all) cmd.Body(*bitmap, bitmap);
    out.push_back(cmd.Done());
  }

  // Records per piece times record size gives bodies of 792, 777, 791 and 790 bytes.
  AddPieces(out, kind::kPcnOutputs, Share(t.pcn_outputs), 9, 88, PieceHeader::kIndex16);
  AddPieces(out, kind::kOutputLinks, Share(t.output_links), 21, 37, PieceHeader::kIndex32);
  AddPieces(out, kind::kPartItems, Share(t.part_items), 7, 113, PieceHeader::kIndex16);
  AddPieces(out, kind::kGroupLinks, Share(t.group_links), 21, 37, PieceHeader::kIndex32);
  // The indication table is sent only when it is exactly 256 bytes; any other size is dropped
  // without a log line.
  if (t.indication_table.size() == kIndicationTable) {
    const auto table = Share(t.indication_table);
    out.push_back(Block(kind::kIndicationTable).Byte(1).Body(*table, table).Done());
  }
  if (!t.indication_devices.empty() && t.indication_devices.size() % kIndicationRecord == 0) {
    // Each device as its number, its count and its identifiers.
    auto packed = std::make_shared<Bytes>();
    std::vector<std::pair<std::size_t, std::size_t>> devices;  // offset, size in packed
    // Each 258-byte record holds the device number, a count n and n four-byte identifiers. Only 2
    // + 4n bytes are kept, so n = 3 keeps 14 bytes; counts above 64 do not fit and are logged.
    for (std::size_t at = 0; at < t.indication_devices.size(); at += kIndicationRecord) {
      const std::uint8_t n = t.indication_devices[at + 1];
      const std::size_t size = 2 + 4 * std::size_t{n};
      if (size > kIndicationRecord) {
        log.push_back("indication device " + std::to_string(t.indication_devices[at]) + ": " +
                      std::to_string(n) + " partitions do not fit its record; left out");
        continue;
      }
      devices.emplace_back(packed->size(), size);
      packed->insert(packed->end(), t.indication_devices.begin() + static_cast<std::ptrdiff_t>(at),
                     t.indication_devices.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    // Consecutive devices share a block while the total stays within 792 bytes. Each device is at
    // most 258 bytes, so every block takes at least one and the loop always advances.
    for (std::size_t d = 0; d < devices.size();) {
      const std::size_t begin = devices[d].first;
      std::size_t end = begin;
      while (d < devices.size() && end - begin + devices[d].second <= kIndicationRoom)
        end += devices[d++].second;
      out.push_back(Block(kind::kIndicationDevices)
                        .Byte(1)
                        .Body(std::span(*packed).subspan(begin, end - begin), packed)
                        .Done());
    }
  }
  // After this marker, the OPS tables go in pieces that carry only a count, and kTablesEnd closes
  // the list.
  out.push_back(Block(kind::kOpsMarker).Done());
  AddPieces(out, kind::kOpsGroupItems, Share(t.ops_group_items), 9, 88, PieceHeader::kCountOnly);
  AddPieces(out, kind::kOpsUsers, Share(t.ops_users), 10, 79, PieceHeader::kCountOnly);
  out.push_back(Block(kind::kTablesEnd).Done());
  return log;
}

bool DownloadList::AddFirmware(std::shared_ptr<const std::vector<std::uint8_t>> image, int mode,
                               std::uint16_t target) {
  auto cut = CutFirmware(std::move(image), mode, target);
  // A rejected image leaves the list unchanged.
  if (cut.empty()) return false;
  commands_.insert(commands_.end(), std::make_move_iterator(cut.begin()),
                   std::make_move_iterator(cut.end()));
  return true;
}

}  // namespace kavrin::qnlink
