/*
 * Answers discovery datagrams for one emulated network controller. Receive checks the sealed
 * length, opens the datagram with the controller's own key, and validates its form in Check. It
 * records every outcome and, unless a refusal or the silence fault stops it, builds a sealed
 * answer from the identity. A valid UDP-mode request only stores its byte and is counted; it is
 * never answered. The key comes from the identity's two passwords, so SetPassword rebuilds the
 * cipher and every later request must open under the new key.
 */
#include "sim/qn_discovery.h"

#include <algorithm>

#include "driver/qnframe/discovery.h"
#include "driver/qnframe/frame.h"

namespace tarvo::sim {
namespace {

namespace qnlink = kavrin::qnlink;

// Offset of the payload: the named address in a directed request and the mode byte in a UDP-mode
// request.
constexpr size_t kPayloadAt = 9;
constexpr size_t kBroadcastSize = 9;
constexpr size_t kDirectedSize = 17;
constexpr size_t kUdpModeSize = 10;
// Padded to 1 + 8k bytes.
constexpr size_t kUdpModeSealedSize = 17;
// A short answer keeps a whole block less than the shortest answer read.
constexpr size_t kShortAnswerSize = 33;

// The answer's addresses keep the first octet lowest.
uint32_t WireOrder(uint32_t host_order) { return __builtin_bswap32(host_order); }

qnlink::FrameKey OwnKey(const DiscoveryIdentity& id) {
  return qnlink::DeriveFrameKey(id.password, id.default_password);
}

// True when every byte from `from` onward is zero; a `from` past the end gives an empty range,
// which counts as true.
bool ZeroFrom(std::span<const uint8_t> d, size_t from) {
  return std::all_of(d.begin() + static_cast<std::ptrdiff_t>(std::min(from, d.size())), d.end(),
                     [](uint8_t b) { return b == 0; });
}

}  // namespace

const char* DiscoveryRefusalName(DiscoveryRefusal refusal) {
  switch (refusal) {
    case DiscoveryRefusal::kNone:
      return "taken";
    case DiscoveryRefusal::kUnopened:
      return "sealed with another key";
    case DiscoveryRefusal::kBadLength:
      return "length of no request form";
    case DiscoveryRefusal::kBadPadding:
      return "padding not zero";
    case DiscoveryRefusal::kOtherTarget:
      return "directed to another controller";
    case DiscoveryRefusal::kUnknownType:
      return "not a network-controller request";
    case DiscoveryRefusal::kSilent:
      return "silence fault";
  }
  return "?";
}

// cipher_ is built from identity_, which works only because identity_ is declared before cipher_
// in the class.
DiscoveryResponder::DiscoveryResponder(DiscoveryIdentity identity)
    : identity_(identity), cipher_(OwnKey(identity_)) {}

void DiscoveryResponder::SetPassword(uint64_t password) {
  identity_.password = password;
  cipher_ = qnlink::FrameCipher(OwnKey(identity_));
}

// Checks an opened datagram against the form its first byte names. A request must be exactly 9
// bytes, or 17 for a directed one. In a directed request, the 4-byte address at offset 9 must be
// followed only by zeros and must equal this controller's address in wire order, with padding
// checked first. A UDP-mode request arrives padded to 17 bytes; only its first 10 count, and the
// rest must be zero.
DiscoveryRefusal DiscoveryResponder::Check(std::span<const uint8_t> plain,
                                           size_t& form_size) const {
  switch (plain[0]) {
    case qnlink::discovery_type::kQnRequest:
      if (plain.size() != kBroadcastSize && plain.size() != kDirectedSize)
        return DiscoveryRefusal::kBadLength;
      form_size = plain.size();
      if (form_size == kDirectedSize) {
        const uint32_t named = qnlink::ReadLe32(plain, kPayloadAt);
        if (!ZeroFrom(plain, kPayloadAt + 4)) return DiscoveryRefusal::kBadPadding;
        if (named != WireOrder(identity_.address)) return DiscoveryRefusal::kOtherTarget;
      }
      return DiscoveryRefusal::kNone;
    case qnlink::discovery_type::kUdpMode:
      if (plain.size() != kUdpModeSealedSize) return DiscoveryRefusal::kBadLength;
      form_size = kUdpModeSize;
      return ZeroFrom(plain, kUdpModeSize) ? DiscoveryRefusal::kNone
                                           : DiscoveryRefusal::kBadPadding;
    default:
      return DiscoveryRefusal::kUnknownType;
  }
}

std::optional<DiscoveryAnswer> DiscoveryResponder::Receive(std::span<const uint8_t> datagram,
                                                           uint32_t source, uint16_t port,
                                                           bool shared, platform::Millis now) {
  DiscoveryRecord record;
  record.at = now;
  record.size = datagram.size();
  record.source = source;
  record.shared = shared;
  std::vector<uint8_t> plain(datagram.begin(), datagram.end());
  // Sealed datagrams are 1 + 8k bytes and at least 9 long: 17 passes, while 16 or 5 is refused
  // before any opening is tried.
  if (plain.size() < kBroadcastSize || (plain.size() - 1) % 8 != 0) {
    record.refusal = DiscoveryRefusal::kBadLength;
    records_.push_back(record);
    return std::nullopt;
  }
  // Only datagrams the own key opens get their type and key recorded; the others keep type 0 and
  // kNone.
  if (!cipher_.CheckDiscovery(plain)) {
    record.refusal = DiscoveryRefusal::kUnopened;
    records_.push_back(record);
    return std::nullopt;
  }
  record.key = DiscoveryKey::kOwn;
  record.type = plain[0];
  size_t form_size = 0;
  record.refusal = Check(plain, form_size);
  // A valid UDP-mode request is recorded as taken but left unanswered, even under the silence
  // fault.
  if (record.refusal == DiscoveryRefusal::kNone &&
      record.type == qnlink::discovery_type::kUdpMode) {
    udp_mode_ = plain[kPayloadAt];
    ++udp_mode_requests_;
    records_.push_back(record);
    return std::nullopt;
  }
  // The silence fault is applied only to valid requests, so the records still show the real
  // refusal for bad ones.
  if (record.refusal == DiscoveryRefusal::kNone && faults_.silent)
    record.refusal = DiscoveryRefusal::kSilent;
  records_.push_back(record);
  if (record.refusal != DiscoveryRefusal::kNone) return std::nullopt;

  qnlink::QnDiscoveryAnswer a;
  a.ip = WireOrder(identity_.address);
  // The six MAC bytes are packed with mac[0] in the lowest byte.
  for (size_t i = 0; i < 6; ++i) a.mac |= static_cast<uint64_t>(identity_.mac[i]) << (8 * i);
  a.mask = WireOrder(identity_.mask);
  a.gateway = WireOrder(identity_.gateway);
  a.net_addr = static_cast<int16_t>(identity_.network);
  a.version = identity_.version;
  a.hw_type = identity_.hw_type;
  a.client_ip = WireOrder(source);
  auto plain_answer = qnlink::EncodeQnAnswer(a);
  // The answer is cut to 33 bytes before sealing.
  if (faults_.short_answer) plain_answer.resize(kShortAnswerSize);
  DiscoveryAnswer answer;
  answer.due = now + faults_.delay;
  answer.address = source;
  answer.port = port;
  if (faults_.wrong_key) {
    // The inverted password gives a different password under the same default.
    const qnlink::FrameCipher other(
        qnlink::DeriveFrameKey(~identity_.password, identity_.default_password));
    answer.bytes = other.ProtectDiscovery(std::move(plain_answer));
  } else {
    answer.bytes = cipher_.ProtectDiscovery(std::move(plain_answer));
  }
  // Every answer built here is counted, including those altered by a fault.
  ++answered_;
  return answer;
}

}  // namespace tarvo::sim
