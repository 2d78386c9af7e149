// The exchange core of a network-controller link against a fuzzed network
// controller. The input is a script: each step the peer answers the last
// request (with the header fields, status block and areas the input gives,
// sealed under the link's key, in pieces), sends stray bytes, drops the
// connection, lets time pass, or the host queues control commands and
// initialization lists, suspends, asks for the clock, breaks an init.
//
// Properties: whatever the peer does, every request the core sends checks
// under the key and parses as a request of at most 800 data bytes; the core
// stays in a known state; frames handed on are not empty.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/command/command_packet.h"
#include "driver/qnframe/frame.h"
#include "driver/qnframe/protection.h"
#include "driver/qnlink/tcp_exchange.h"
#include "fuzz_check.h"
#include "tarvo/civil_time.h"

namespace {

using namespace kavrin::qnlink;
using Bytes = std::vector<uint8_t>;

// The longest command string the driver builds.
constexpr size_t kMaxCommandString = 89;

NonceSource CountingNonces() {
  auto n = std::make_shared<uint32_t>(0);
  return [n] {
    const uint32_t k = ++*n;
    return MakeNonce(k * 2654435761u, k + 3);
  };
}

Bytes CommandString(FuzzedDataProvider& in) {
  Bytes s = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, kMaxCommandString));
  // Mostly shaped like a command string, so that the checks let it through.
  if (s.size() >= 7 && in.ConsumeBool()) {
    s[0] = 0x91;
    s[1] = s[2] = 0;
  }
  return s;
}

std::vector<kavrin::command::CommandString> CommandStrings(FuzzedDataProvider& in) {
  std::vector<kavrin::command::CommandString> out(in.ConsumeIntegralInRange<size_t>(0, 12));
  for (auto& s : out) s = kavrin::command::CommandString(CommandString(in));
  return out;
}

class Session {
 public:
  explicit Session(FuzzedDataProvider& in)
      : in_(in),
        config_(Config(in)),
        key_(Key(in)),
        core_(config_, key_, CountingNonces()),
        peer_(key_) {
    LineParameters line;
    line.baud_rate = in.ConsumeIntegral<uint32_t>();
    line.device_mask = in.ConsumeIntegral<uint64_t>() & kAllControllers;
    line.max_err_count = in.ConsumeIntegral<uint8_t>();
    core_.SetLineParameters(line, in.ConsumeBool());
    if (config_.sub_link) {
      std::array<uint8_t, kSubnetTableSize> table{};
      for (auto& b : table) b = in.ConsumeIntegral<uint8_t>();
      core_.SetSubnet(table, in.ConsumeIntegral<uint16_t>(), line.device_mask);
    }
    core_.Open();
  }

  void Run() {
    for (int step = 0; step < 400 && in_.remaining_bytes() > 0; ++step) {
      switch (in_.ConsumeIntegralInRange<int>(0, 11)) {
        case 0:
        case 1:
        case 2:
          Answer();
          break;
        case 3:
          Deliver(in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange<size_t>(0, 128)));
          break;
        case 4:
          now_ += in_.ConsumeIntegralInRange<Millis>(0, 40000);
          Step({});
          break;
        case 5:
          connected_ = !connected_;
          if (in_.ConsumeBool()) core_.RequestReconnect();
          Step({});
          break;
        case 6:
          (void)core_.AddControlCommand(CommandString(in_));
          break;
        case 7:
          (void)core_.AddControlCommands(CommandStrings(in_));
          break;
        case 8: {
          const auto strings = CommandStrings(in_);
          const bool burst = in_.ConsumeBool();
          const bool defer = in_.ConsumeBool();
          const auto devices = in_.ConsumeIntegral<uint64_t>();
          const auto kind = in_.ConsumeIntegral<int16_t>();
          const auto qm_addr = in_.ConsumeIntegral<int16_t>();
          const auto list_id = in_.ConsumeIntegral<int32_t>();
          (void)core_.StartInit(strings, burst, defer, devices, kind, qm_addr, list_id);
          if (in_.ConsumeBool()) core_.SetInInit();
          break;
        }
        case 9:
          if (in_.ConsumeBool()) (void)core_.BreakInit();
          core_.SetSuspended(in_.ConsumeBool());
          break;
        case 10: {
          tarvo::CivilTime c;
          c.second = in_.ConsumeIntegral<uint16_t>();
          c.year = in_.ConsumeIntegral<uint16_t>();
          c.day = in_.ConsumeIntegral<uint8_t>();
          core_.RequestClock(c);
          core_.SetAnswerTimeouts(in_.ConsumeIntegralInRange<uint32_t>(0, 30000));
          break;
        }
        default:
          if (in_.ConsumeBool()) {
            core_.Stop();
          } else {
            core_.Open();
          }
          break;
      }
      FUZZ_CHECK(core_.InitCmdSize() >= 0);
      (void)core_.InitFinished();
      for (int16_t a = 0; a <= 64; ++a) (void)core_.IsDevOnline(a);
    }
  }

 private:
  static ExchangeConfig Config(FuzzedDataProvider& in) {
    ExchangeConfig c;
    c.addr = in.ConsumeIntegral<int16_t>();
    c.sub_link = in.ConsumeBool();
    c.master_addr = in.ConsumeIntegral<int16_t>();
    c.offline_timeout_ms = in.ConsumeIntegralInRange<uint32_t>(0, 30000);
    c.log_enabled = in.ConsumeBool();
    return c;
  }
  static FrameKey Key(FuzzedDataProvider& in) {
    const auto pass = in.ConsumeIntegral<uint64_t>();
    return DeriveFrameKey(pass, kFactoryPass);
  }

  void Step(std::span<const uint8_t> received) {
    const ExchangeActions a = core_.Step(now_, connected_, received, in_.ConsumeBool());
    if (!a.send.empty()) {
      Bytes sent = a.send;
      FUZZ_CHECK(peer_.Check(sent));
      const auto request = ParseRequest(sent);
      FUZZ_CHECK(request.has_value());
      FUZZ_CHECK(request->data.size() <= kMaxRequestDataSize);
      FUZZ_CHECK(core_.state() == ExchangeState::kWaiting);
      last_ = request->header;
    }
    for (const Bytes& frame : a.frames) FUZZ_CHECK(!frame.empty());
    FUZZ_CHECK(core_.state() == ExchangeState::kIdle || core_.state() == ExchangeState::kWaiting ||
               core_.state() == ExchangeState::kPacing);
  }

  // Bytes from the peer, in as many reads as the input says.
  void Deliver(std::span<const uint8_t> bytes) {
    size_t at = 0;
    do {
      const size_t piece =
          std::min(bytes.size() - at, in_.ConsumeIntegralInRange<size_t>(1, bytes.size() + 1));
      now_ += in_.ConsumeIntegralInRange<Millis>(0, 50);
      Step(bytes.subspan(at, piece));
      at += piece;
    } while (at < bytes.size());
  }

  // The peer's answer to the last request, mostly matching it.
  void Answer() {
    AnswerHeader h;
    h.a_cmd_id =
        in_.ConsumeIntegralInRange<int>(0, 7) == 7 ? in_.ConsumeIntegral<uint8_t>() : last_.cmd_id;
    h.cmd_no =
        in_.ConsumeIntegralInRange<int>(0, 7) == 7 ? in_.ConsumeIntegral<uint8_t>() : last_.cmd_no;
    h.cmd_result = in_.ConsumeIntegralInRange<uint8_t>(0, 2);
    h.msg_id = in_.ConsumeIntegral<uint8_t>();
    h.msg_count = in_.ConsumeIntegral<uint16_t>();
    h.qn_msg_count = in_.ConsumeIntegralInRange<uint16_t>(0, 3);
    for (auto& b : h.mac) b = in_.ConsumeIntegral<uint8_t>();
    // Status blocks repeat more often than not.
    if (in_.ConsumeBool())
      for (auto& b : status_.bytes) b = in_.ConsumeIntegral<uint8_t>();
    h.status = status_;
    size_t room = kMaxAnswerBodySize;
    Bytes areas[3];
    for (Bytes& area : areas) {
      area = in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange<size_t>(0, room));
      room -= area.size();
    }
    Bytes frame = EncodeAnswer(h, areas[0], areas[1], areas[2]);
    Nonce nonce;
    for (auto& b : nonce) b = in_.ConsumeIntegral<uint8_t>();
    peer_.Seal(frame, nonce);
    Deliver(frame);
  }

  FuzzedDataProvider& in_;
  ExchangeConfig config_;
  FrameKey key_;
  TcpExchangeCore core_;
  FrameCipher peer_;
  Millis now_ = 0;
  bool connected_ = true;
  RequestHeader last_;
  StatusBlock status_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Session(in).Run();
  return 0;
}
