// Writes the seed corpora of the fuzz targets (fuzz/corpus/<name>/) from the
// known answers of the tests: frames and records built with the frame codec
// and the emulator's encoders, laid out as each target reads its input.
//
//   cmake --build --preset fuzz --target fuzz_seeds && build/fuzz/bin/fuzz_seeds fuzz/corpus
//
// The site files (sim_site, kavrinctl_site) are copies of sim/sites/ and of
// the emulator's site test, kept as files.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "driver/command/command_builders.h"
#include "driver/command/command_serial.h"
#include "driver/qnframe/frame.h"
#include "driver/qnframe/protection.h"
#include "driver/qnframe/request_data.h"
#include "sim/records.h"

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
namespace q = kavrin::qnlink;
namespace sim = tarvo::sim;
namespace cb = kavrin::command;

// Base directory for every corpus file; main sets it from its one argument before any Write call.
fs::path root;

// Creates root/target if needed and writes the bytes unchanged, in binary mode, to
// root/target/name, replacing any file of that name.
void Write(const std::string& target, const std::string& name, const Bytes& b) {
  fs::create_directories(root / target);
  std::ofstream(root / target / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// FuzzedDataProvider's layout: bytes from the front, integers from the back
// (most significant byte first, counted from the end).
struct Seed {
  // front holds what the target takes with ConsumeBytes, in order. back holds integer bytes in the
  // order the target consumes them; File reverses back.
  Bytes front, back;
  Seed& Raw(uint64_t raw, int n) {
    // Pushes n bytes, most significant first. Example: Raw(0x1234, 2) pushes 0x12, 0x34, and File
    // puts them at the end as 0x34, 0x12, so the byte read first from the end is 0x12.
    for (int i = n - 1; i >= 0; --i) back.push_back(static_cast<uint8_t>(raw >> (8 * i)));
    return *this;
  }
  // ConsumeIntegralInRange(min, max) = v
  Seed& In(int64_t v, int64_t min, int64_t max) {
    // The byte count follows ConsumeIntegralInRange: it reads bytes while the range still has bits
    // above them. In(1, 0, 2) gives range 2 and one byte, 0x01. In(20000, 0, 30000) gives range
    // 0x7530 and two bytes, 0x4E 0x20. v - min must lie within the range, or the target's modulo
    // changes it.
    const uint64_t range = static_cast<uint64_t>(max - min);
    int n = 0;
    while (n < 8 && (range >> (8 * n)) > 0) ++n;
    return Raw(static_cast<uint64_t>(v - min), n);
  }
  Seed& U8(uint8_t v) { return Raw(v, 1); }
  // ConsumeBool keeps the low bit of one consumed byte, so a bool costs exactly one byte.
  Seed& Bool(bool v) { return Raw(v ? 1 : 0, 1); }
  Seed& U16(uint16_t v) { return Raw(v, 2); }
  // ConsumeIntegral of a signed type is min plus the raw value, so the raw value is v + 32768.
  // I16(1) gives 0x8001.
  Seed& I16(int16_t v) { return Raw(static_cast<uint64_t>(int64_t{v} + 32768), 2); }
  Seed& U32(uint32_t v) { return Raw(v, 4); }
  // Same offset for 32 bits: I32(42) gives raw 2147483690.
  Seed& I32(int32_t v) { return Raw(static_cast<uint64_t>(int64_t{v} + 2147483648LL), 4); }
  Seed& U64(uint64_t v) { return Raw(v, 8); }
  Seed& Front(std::span<const uint8_t> b) {
    front.insert(front.end(), b.begin(), b.end());
    return *this;
  }
  // The first value pushed to back ends up as the file's last bytes. It is the first integer the
  // target reads.
  Bytes File() const {
    Bytes out = front;
    out.insert(out.end(), back.rbegin(), back.rend());
    return out;
  }
};

// An answer header with result 1, msg_id 1, cmd_no 130 and a fixed MAC. The status block gets byte
// 0 = 13, the devices mask little-endian at offset 2 and the online mask at offset 10.
q::AnswerHeader Header(uint8_t cmd, uint64_t online, uint64_t devices) {
  q::AnswerHeader h;
  h.a_cmd_id = cmd;
  h.cmd_result = 1;
  h.msg_id = 1;
  h.cmd_no = 130;
  h.mac = {1, 2, 3, 4, 5, 6};
  h.status.bytes[0] = 13;
  q::WriteLe64(h.status.bytes, 2, devices);
  q::WriteLe64(h.status.bytes, 10, online);
  return h;
}

// Zero-filled. Four 64-bit words sit at offsets 45, 53, 61 and 69, each a pattern shifted by its
// index (0x01..01, 0x02..02, 0x04..04, 0x08..08), so at least 77 bytes are needed. Sizes of 85 and
// 89 add the fields that follow.
Bytes QnOnlineData(size_t size) {
  Bytes d(size, 0);
  for (size_t w = 0; w < 4; ++w) q::WriteLe64(d, 45 + 8 * w, 0x0101010101010101ull << w);
  if (size >= 85) q::WriteLe64(d, 77, 0x55);
  if (size >= 89) {
    d[85] = 2;
    q::WriteLe16(d, 86, 522);
  }
  return d;
}

// Sub-network status: controller 1 with a MAC, reachable, firmware 2.
Bytes SubnetStatusData() {
  // 64 entries of 12 bytes, 768 bytes in all; entry n starts at 12 * n, so controller 1's entry
  // starts at byte 12.
  Bytes d(64 * 12, 0);
  d[12 + 0] = 1;
  d[12 + 6] = 1;
  d[12 + 10] = 2;
  return d;
}

// Every encoder below gets this same time, so events and records built at different places carry
// identical timestamps.
tarvo::CivilTime When() { return {2026, 12, 13, 11, 30, 15}; }

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds CORPUS_DIR\n");
    return 2;
  }
  root = argv[1];
  // Reused as the messages area in several qnframe seeds, in the answer_areas seed and in round 2
  // of each tcp_exchange session.
  const Bytes message = {0x91, 0x01, 0x02, 0x00, 0x05, 0x05, 0x06, 0x07, 0x81};
  // The bare encoded event with no leading byte; the online_decoder qn_event seed adds 0xFE in
  // front of the same encoding.
  const Bytes qn_records = [] {
    const auto e = sim::EncodeQnEvent(14, When());
    Bytes b(e.begin(), e.end());
    return b;
  }();
  const Bytes long_records = [] {
    const auto r = sim::EncodeQnAccessRecord(0xD0, When(), 2, 1, 0xABCDEF);
    // One leading byte of 1 comes before the access record. In the online_decoder seeds the same
    // record follows 0xFD instead.
    Bytes b{1};
    b.insert(b.end(), r.begin(), r.end());
    return b;
  }();

  // ---- qnframe: plain frames (mode 0: a last byte 0) and one sealed stream (mode 1).
  std::vector<std::pair<std::string, Bytes>> frames = {
      {"answer_poll", q::EncodeAnswer(Header(0, 0b101, 0b111), {}, {}, {})},
      {"answer_status77", q::EncodeAnswer(Header(27, 0b101, 0b111), QnOnlineData(77), {}, {})},
      {"answer_status89", q::EncodeAnswer(Header(27, 0b101, 0b111), QnOnlineData(89), {}, {})},
      {"answer_messages", q::EncodeAnswer(Header(0, 1, 1), {}, message, {})},
      {"answer_qn_records",
       [&] {
         auto h = Header(0, 1, 1);
         h.qn_msg_count = 1;
         return q::EncodeAnswer(h, {}, message, qn_records);
       }()},
      {"answer_qn_long_records", q::EncodeAnswer(Header(0, 1, 1), {}, {}, long_records)},
      {"answer_init_progress",
       q::EncodeAnswer(Header(4, 1, 1), Bytes{5, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}, {},
                       {})},
      {"answer_subnet_status", q::EncodeAnswer(Header(27 | 0x80, 1, 1), SubnetStatusData(), {}, {})},
      {"answer_address_scan",
       [] {
         Bytes d{2, 0};
         for (int i = 0; i < 16; ++i) d.push_back(static_cast<uint8_t>(i));
         return q::EncodeAnswer(Header(9, 0, 0), d, {}, {});
       }()},
      {"request_poll", q::EncodeRequest({255, 0, 129, 2}, {})},
      {"request_setup",
       [] {
         const auto setup = q::EncodeQnSetup({});
         return q::EncodeRequest({255, 1, 130, 2}, setup);
       }()},
  };
  // Each frame goes out plain with one trailing 0. As the last byte of the file, that 0 is the
  // first integer the qnframe target consumes.
  for (auto& [name, f] : frames) {
    Bytes seed = f;
    seed.push_back(0);  // mode 0
    Write("qnframe", name, seed);
  }
  {
    const q::FrameCipher cipher(q::DeriveFrameKey(q::kFactoryPass, q::kFactoryPass));
    Bytes stream;
    for (uint32_t i = 0; i < 3; ++i) {
      // The first three frames, answer_poll, answer_status77 and answer_status89, are sealed. Each
      // gets its own nonce: i = 0 gives MakeNonce(0, 17) and i = 1 gives MakeNonce(2654435761,
      // 18).
      Bytes f = frames[i].second;
      // Seal works on the copy f, so the plain seeds already written stay as they were.
      cipher.Seal(f, q::MakeNonce(i * 2654435761u, i + 17));
      stream.insert(stream.end(), f.begin(), f.end());
    }
    Seed s;
    s.Front(stream);
    // mode 1 (read first, from the end), key, kind, split
    s.In(1, 0, 2).U64(q::kFactoryPass).Bool(true).Bool(true).U16(0);
    Write("qnframe", "sealed_answer_stream", s.File());
  }

  // ---- command_serial: strings with trailers, packing known answers (+2 bytes).
  std::vector<std::pair<std::string, Bytes>> strings = {
      {"reset_with_trailer", {0x91, 0x00, 0x00, 0x00, 0x11, 0x00, 0x05, 0x4F, 0x10, 0xC1}},
      {"pack_known_answer", {0x81, 0x02, 0xFF, 0x04, 0x05, 0x06, 0x87, 0x88}},
      {"packed_known_answer", {0x01, 0x02, 0x7F, 0x04, 0x05, 0x06, 0x07, 0x45, 0x08, 0x01}},
      {"access_level",
       [] {
         const auto c = cb::BuildAccessLevel(4, 1000, {0x2ABC, 0x1234, 5, 0});
         return Bytes(c.begin(), c.end());
       }()},
  };
  for (auto& [name, b] : strings) {
    Bytes seed = b;
    // The two trailer bytes, 0 then 3, go after the string.
    seed.push_back(0);
    seed.push_back(3);
    Write("command_serial", name, seed);
  }

  // ---- online_decoder: one message (the tests' records) on network 1.
  {
    // Every classic event comes from controller 2 at When(); only class, code, subject and
    // optional state differ between seeds.
    auto classic = [](uint8_t cls, uint8_t code, uint8_t subject, std::optional<uint8_t> state) {
      sim::ClassicEvent e;
      e.address = 2;
      e.time = When();
      e.event_class = cls;
      e.code = code;
      e.subject = subject;
      e.state = state;
      return sim::EncodeClassicEvent(e);
    };
    // Every extended event fixes address 2 and partition_state 3; number reaches 32767 in
    // extended_output_last.
    auto extended = [](sim::SubjectKind kind, int number, uint8_t code, uint8_t state,
                       uint8_t partition) {
      sim::ExtendedEvent x;
      x.address = 2;
      x.time = When();
      x.kind = kind;
      x.number = number;
      x.code = code;
      x.state = state;
      x.partition = partition;
      x.partition_state = 3;
      return sim::EncodeExtendedEvent(x);
    };
    sim::AllStates all;
    all.address = 2;
    all.inputs[0] = 2;
    all.doors[0] = 1;
    sim::DeviceStates dev;
    dev.address = 2;
    dev.controller = 0x0C;
    dev.channels = {1, 2, 3, 4};
    sim::ObjectStates obj;
    obj.address = 3;
    obj.kind = 1;
    obj.first = 1;
    obj.values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    sim::Counters counters;
    counters.address = 2;
    counters.cards = 100;
    const sim::PartitionState parts[] = {{100, 5}, {101, 1}};
    std::vector<std::pair<std::string, Bytes>> messages = {
        {"connection_lost", {0x55, 0x00, 0x02, 0x10, 0x7F, 0, 0, 0, 0, 0, 0}},
        {"connection_back", {0xAA, 0x00, 0x02, 0x10, 0x7F, 0, 0, 0, 0, 0, 0}},
        {"classic_input", classic(0xF8, 6, 0, 7)},
        {"classic_reader_arm", classic(0xF8, 0x13, 0x48, std::nullopt)},
        {"classic_door_object", classic(0xF8, 1, 0x50, 3)},
        {"classic_controller_reset", classic(0xF8, 3, 255, 0)},
        {"classic_card", sim::EncodeClassicEvent(sim::CardEvent(2, When(), 0xD0, 1, 0xABCDEF))},
        {"classic_passage", sim::EncodeClassicEvent(sim::CardEvent(2, When(), 0x08, 1, 0xABCDEF))},
        {"extended_input", extended(sim::SubjectKind::kInput, 2, 6, 7, 2)},
        {"extended_door", extended(sim::SubjectKind::kDoor, 1, 1, 127, 255)},
        {"extended_reader", extended(sim::SubjectKind::kReader, 2, 3, 0, 255)},
        {"extended_output_wide", extended(sim::SubjectKind::kOutput, 20000, 1, 0, 255)},
        // The highest subject the host can be told of; one bit more is 32768.
        {"extended_output_last", extended(sim::SubjectKind::kOutput, 32767, 1, 0, 255)},
        {"extended_controller", extended(sim::SubjectKind::kController, 1, 8, 0x0C, 255)},
        {"all_states", sim::EncodeAllStates(all)},
        {"device_states", sim::EncodeDeviceStates(dev)},
        {"object_states", sim::EncodeObjectStates(obj)},
        {"counters", sim::EncodeCounters(counters)},
        {"partition_states", sim::EncodePartitionStates(parts)},
        {"qn_event",
         [] {
           const auto e = sim::EncodeQnEvent(14, When());
           Bytes b{0xFE};
           b.insert(b.end(), e.begin(), e.end());
           return b;
         }()},
        {"qn_partition_record",
         [] {
           const auto r = sim::EncodeQnPartitionRecord(5, When(), 100, 0, 5);
           Bytes b{0xFD};
           b.insert(b.end(), r.begin(), r.end());
           return b;
         }()},
        {"qn_access_record",
         [] {
           const auto r = sim::EncodeQnAccessRecord(0xD0, When(), 2, 1, 0xABCDEF);
           Bytes b{0xFD};
           b.insert(b.end(), r.begin(), r.end());
           return b;
         }()},
        {"identification", {0x91, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7E, 0x04, 0x44,
                            0x12, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81}},
    };
    for (auto& [name, m] : messages) {
      Seed s;
      s.Front(m);
      // card size 6, ack mode, link online, controllers reachable, card size code 3,
      // no card tables, no ITarvoEvents4, network 1, one message
      s.Bool(false).Bool(false).Bool(true).Bool(true).In(1, 0, 2).Bool(false).Bool(false);
      s.Bool(false).In(0, 0, 1).Bool(true);
      Write("online_decoder", name, s.File());
    }
    // The receive path: an answer's two areas.
    Seed s;
    // The first area is the message followed by one classic event. long_records is placed in front
    // after it, as the second area.
    Bytes area = message;
    const Bytes c = classic(0xF8, 6, 0, 7);
    area.insert(area.end(), c.begin(), c.end());
    s.Front(area).Front(long_records);
    s.Bool(false).Bool(false).Bool(true).Bool(true).In(1, 0, 2).Bool(false).Bool(false);
    // Unlike the message seeds, the last bool here is false. Two more values follow: In(0, 0, 3),
    // then the first area's length (9 message bytes plus the classic event), which marks where the
    // first area ends.
    s.Bool(false).In(0, 0, 1).Bool(false).In(0, 0, 3).U16(static_cast<uint16_t>(area.size()));
    Write("online_decoder", "answer_areas", s.File());
  }

  // ---- tcp_exchange: sessions of a network controller answering every request.
  auto session = [&](bool sub_link, bool with_commands) {
    // Values follow the order Session's constructor consumes them: addr 3, sub_link, master_addr
    // 1, an offline timeout of 20000 and log on. Then come the pass, baud rate 9600, device mask
    // 0b111, max_err_count 7 and a final bool false.
    Seed s;
    s.I16(3).Bool(sub_link).I16(1).In(20000, 0, 30000).Bool(true);  // config
    s.U64(q::kFactoryPass);                                         // key
    s.U32(9600).U64(0b111).U8(7).Bool(false);                       // line
    // Table entry 1 is set to 1. The table and 3001 are written only for sub-links, matching the
    // constructor, which reads them only when sub_link is set.
    std::array<uint8_t, q::kSubnetTableSize> table{};
    table[1] = 1;
    if (sub_link) {
      for (const uint8_t b : table) s.U8(b);
      s.U16(3001);
    }
    // In(4, 0, 11) picks Run's time step, ms is how far time advances, and the closing false is
    // the bool Step consumes for core_.Step.
    auto step = [&](int64_t ms) { s.In(4, 0, 11).In(ms, 0, 40000).Bool(false); };
    auto answer = [&](const Bytes& data, const Bytes& messages, const Bytes& qn, uint16_t qn_count,
                      bool status) {
      // Selector 0 makes Run call Answer. In(0, 0, 7) twice keeps last_.cmd_id and last_.cmd_no,
      // because only 7 replaces them. After that come cmd_result 1, msg_id 5, msg_count 0 and
      // qn_msg_count.
      s.In(0, 0, 11);
      s.In(0, 0, 7).In(0, 0, 7).In(1, 0, 2).U8(5).U16(0).In(qn_count, 0, 3);
      for (int i = 0; i < 6; ++i) s.U8(static_cast<uint8_t>(i + 1));
      // The status block is replaced only when this bool is true. Otherwise the previous block is
      // repeated, so the round-0 block carries into every later answer.
      s.Bool(status);
      if (status) {
        // The line (or sub-network) as configured: no setup command due.
        q::StatusBlock block;
        q::WriteLe64(block.bytes, 2, 0b111);
        q::WriteLe64(block.bytes, 10, 0b111);
        if (sub_link) {
          q::WriteLe16(block.bytes, 18, 3001);
          q::WriteLe32(block.bytes, 20, q::SubnetTableChecksum(table));
        } else {
          block.bytes[0] = q::LineSpeedCode(9600);
          block.bytes[18] = 7;
        }
        for (const uint8_t b : block.bytes) s.U8(b);
      }
      // Each area's length is bounded by what earlier areas left of kMaxAnswerBodySize, the same
      // budget Answer keeps.
      size_t room = q::kMaxAnswerBodySize;
      for (const Bytes* area : {&data, &messages, &qn}) {
        s.In(static_cast<int64_t>(area->size()), 0, static_cast<int64_t>(room));
        s.Front(*area);
        room -= area->size();
      }
      // Eight nonce bytes: 1, 8, 15 and so on up to 50.
      for (int i = 0; i < 8; ++i) s.U8(static_cast<uint8_t>(7 * i + 1));
      // Delivered in one piece.
      const size_t size = q::kAnswerHeaderSize + data.size() + messages.size() + qn.size();
      // Deliver's piece size is drawn from 1 to size + 1, and here it is size. After that come a 1
      // ms delay and Step's bool, false.
      s.In(static_cast<int64_t>(size), 1, static_cast<int64_t>(size + 1)).In(1, 0, 50).Bool(false);
    };
    const Bytes status_data = sub_link ? SubnetStatusData() : QnOnlineData(89);
    // Seven rounds, each a 1 ms step, an answer, then a 200 ms step. Round 0 sends the status
    // block, round 2 messages, round 3 one qn record with qn_msg_count 1, and round 4 the status
    // data area.
    for (int round = 0; round < 7; ++round) {
      step(1);
      const bool first = round == 0;
      answer(round == 4 ? status_data : Bytes{}, round == 2 ? message : Bytes{},
             round == 3 ? qn_records : Bytes{}, round == 3 ? 1 : 0, first);
      step(200);
      if (with_commands && round == 1) {
        // A control command for controller 1 and an init list of two strings.
        const auto reset = cb::BuildReset(1);
        // Selector 6 is AddControlCommand. Its string's length lies in 1..89, as CommandString
        // draws it, and the string's bytes are taken from front.
        s.In(6, 0, 11).In(static_cast<int64_t>(reset.size()), 1, 89).Front(reset.bytes());
        s.Bool(false);
        const auto clear = cb::BuildClear(2);
        // Selector 8 is StartInit with two strings. Then come burst false, defer false, devices
        // 0b11, kind 1, qm_addr 0 and list_id 42, and a final true that calls SetInInit.
        s.In(8, 0, 11).In(2, 0, 12);
        for (const auto& c : {reset, clear})
          s.In(static_cast<int64_t>(c.size()), 1, 89).Front(c.bytes()).Bool(false);
        s.Bool(false).Bool(false).U64(0b11).I16(1).I16(0).I32(42).Bool(true);
      }
    }
    return s.File();
  };
  Write("tcp_exchange", "qn_link_session", session(false, false));
  Write("tcp_exchange", "qn_link_commands", session(false, true));
  Write("tcp_exchange", "sub_link_session", session(true, false));

  // ---- sim_qn: a driver's requests to the emulated network controller.
  {
    struct Request {
      uint8_t cmd_id;
      Bytes data;                              // for commands without strings
      std::vector<cb::CommandString> strings;  // for control and init commands
    };
    // Mirrors one pass of sim_qn_fuzz's loop: cmd_id, then In(0, 0, 7) = 0 so that the header is
    // not forged, then Data's values, then the nonce and the timing.
    auto requests = [](const std::vector<Request>& list) {
      Seed s;
      for (const Request& r : list) {
        s.U8(r.cmd_id).In(0, 0, 7);
        const bool packed = r.cmd_id == q::cmd::kControl ||
                            (r.cmd_id >= q::cmd::kInitNext && r.cmd_id <= q::cmd::kInitFirst);
        size_t size = r.data.size();
        if (packed) {
          // Data's own In(0, 0, 7) must not be 7, or the strings would be read as raw bytes.
          // Init-type commands then take one leading byte of 0 from In(0, 0, 1).
          s.In(0, 0, 7);
          size = 0;
          if (r.cmd_id != q::cmd::kControl) {
            s.In(0, 0, 1);
            size = 1;
          }
          s.In(static_cast<int64_t>(r.strings.size()), 0, 8);
          for (const auto& c : r.strings) {
            // Data adds the 0x91 start byte itself, so only the bytes after each string's first
            // byte go to front. size still counts the full string.
            s.In(static_cast<int64_t>(c.size() - 1), 1, 40).Front(c.bytes().subspan(1));
            size += c.size();
          }
        } else {
          s.In(static_cast<int64_t>(r.data.size()), 0, q::kMaxRequestDataSize).Front(r.data);
        }
        // Eight nonce bytes: 1, 4, 7 and so on up to 22.
        for (int i = 0; i < 8; ++i) s.U8(static_cast<uint8_t>(3 * i + 1));
        const auto wire = static_cast<int64_t>(q::PaddedFrameSize(q::kRequestHeaderSize + size));
        // The piece drawn from 1..wire equals wire, so the request is fed in one piece. Then come
        // 1 ms, a 200 ms wait before Tick, and In(0, 0, 15) = 0 so there is no reconnect.
        s.In(wire, 1, wire).In(1, 0, 3).In(200, 0, 5000).In(0, 0, 15);
      }
      return s.File();
    };
    const tarvo::CivilTime t{2025, 3, 9, 14, 5, 0};
    // Six polls with command 27 in sixth place.
    Write("sim_qn", "polls",
          requests({{0, {}, {}},
                    {0, {}, {}},
                    {0, {}, {}},
                    {0, {}, {}},
                    {0, {}, {}},
                    {27, {}, {}},
                    {0, {}, {}}}));
    Write("sim_qn", "control",
          requests(
              {{0, {}, {}},
               {q::cmd::kControl,
                {},
                {cb::BuildReset(1), cb::BuildSetDateTime(1, t),
                 cb::BuildSetDateTime(cb::kBroadcastAddress, t), cb::BuildPassageControl(1, 1, 0),
                 cb::BuildSetBaudRate(cb::kBroadcastAddress, 9600)}},
               {0, {}, {}}}));
    const auto setup = q::EncodeQnSetup({});
    const auto clock = q::EncodeClock({0, 5, 14, 9, 3, 2025, 1});
    Write("sim_qn", "setup_and_clock",
          requests({{q::cmd::kLineSetup, Bytes(setup.begin(), setup.end()), {}},
                    {q::cmd::kClock, Bytes(clock.begin(), clock.end()), {}},
                    {0, {}, {}}}));
    Write("sim_qn", "init_list",
          requests({{q::cmd::kInitFirst, {}, {cb::BuildClear(1), cb::BuildReset(2)}},
                    {q::cmd::kInitEnd, {}, {}},
                    {0, {}, {}}}));
  }

  // ---- ini_file: section, key, value names (backslash-terminated), then text.
  auto ini = [](const std::string& names, const std::string& text) {
    std::string s = names + text;
    return Bytes(s.begin(), s.end());
  };
  // The text covers a comment line, a CRLF line end, spaces around key and value, a quoted value,
  // and the same key in a second section.
  Write("ini_file", "settings",
        ini("Common Settings\\ EnableLog\\ 1\\ ",
            "; comment\n[Common Settings]\r\n  EnableLog = 1 \nLogPath=\"/var/log/tarvo\"\n"
            "[other]\nEnableLog=0\n"));
  // The text has a key before any section, sections that differ only in letter case, and keys that
  // repeat under them.
  Write("ini_file", "duplicates",
        ini("beta\\ a\\ 0x1F\\ ",
            "top=0\n[Beta]\nb=1\nA=2\n[alpha]\nx=3\n[BETA]\na=4\nc=5\nB=6\n[Alpha]\n"));
  // The values are a negative number, 0x and $ hex, true and FALSE, and a number followed by
  // letters.
  Write("ini_file", "numbers",
        ini("s\\ n\\ $FF\\ ", "[s]\nn=-5\nm=0x1F\nk=$FF\nt=true\nf=FALSE\nbad=12abc\n"));
  return 0;
}
