// DES and frame protection speed, with OpenSSL's DES beside ours in the same
// run. Target: our DES at least as fast as OpenSSL's DES_ecb_encrypt.

#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/protection.h"
#include "tarvo/des.h"

namespace {

// OpenSSL 3 marks its DES interface deprecated; this file is its only user.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct OpensslDes {
  // The key schedule, expanded once in the constructor and reused by every block.
  DES_key_schedule schedule;
  explicit OpensslDes(const tarvo::DesKey& key) {
    DES_cblock k;
    std::memcpy(k, key.data(), 8);
    // The unchecked variant skips OpenSSL's parity and weak-key checks and always builds the
    // schedule.
    DES_set_key_unchecked(&k, &schedule);
  }
  // const_DES_cblock is not const in OpenSSL's headers, hence no const here.
  void Encrypt(std::uint8_t* in, std::uint8_t* out) {
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(in), reinterpret_cast<DES_cblock*>(out),
                    &schedule, DES_ENCRYPT);
  }
  void Decrypt(std::uint8_t* in, std::uint8_t* out) {
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(in), reinterpret_cast<DES_cblock*>(out),
                    &schedule, DES_DECRYPT);
  }
};
#pragma GCC diagnostic pop

// The same key serves both implementations, so their outputs can be compared byte for byte.
const tarvo::DesKey kKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
// Each ECB iteration processes 64 blocks, which is 512 bytes.
constexpr std::size_t kBatch = 64;

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  // Each byte keeps the low 8 bits of one generator output.
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

// Both implementations must agree before their speeds mean anything.
bool SameResults() {
  const tarvo::DesKeySchedule ours(kKey);
  OpensslDes theirs(kKey);
  // 8 KiB of seeded data, compared as 1 024 eight-byte blocks.
  auto blocks = RandomBytes(8 * 1024, 7);
  for (std::size_t at = 0; at < blocks.size(); at += 8) {
    std::uint8_t a[8], b[8];
    // Our DES works on a 64-bit value, so the block is loaded from bytes, encrypted and stored
    // back for the comparison.
    tarvo::StoreDesBlock(ours.Encrypt(tarvo::LoadDesBlock(blocks.data() + at)), a);
    theirs.Encrypt(blocks.data() + at, b);
    if (std::memcmp(a, b, 8) != 0) return false;
  }
  return true;
}

// One block after another, each the previous one's output (latency).
void BM_DesChain_Tarvo(benchmark::State& state) {
  const tarvo::DesKeySchedule s(kKey);
  std::array<std::uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    tarvo::StoreDesBlock(s.Encrypt(tarvo::LoadDesBlock(block.data())), block.data());
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DesChain_Tarvo);

void BM_DesChain_OpenSSL(benchmark::State& state) {
  // A disagreement skips this benchmark with an error instead of reporting a speed.
  if (!SameResults()) {
    state.SkipWithError("our DES and OpenSSL's disagree");
    return;
  }
  OpensslDes d(kKey);
  std::array<std::uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    // Input and output are the same buffer, so each block depends on the one before and the calls
    // cannot overlap.
    d.Encrypt(block.data(), block.data());
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DesChain_OpenSSL);

// Independent blocks, ECB over a buffer (throughput), both directions.
template <bool kDecrypt>
void BM_DesEcb_Tarvo(benchmark::State& state) {
  const tarvo::DesKeySchedule s(kKey);
  auto buf = RandomBytes(8 * kBatch, 1);
  for (auto _ : state) {
    for (std::size_t at = 0; at < buf.size(); at += 8) {
      const std::uint64_t in = tarvo::LoadDesBlock(buf.data() + at);
      tarvo::StoreDesBlock(kDecrypt ? s.Decrypt(in) : s.Encrypt(in), buf.data() + at);
    }
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  // Items are blocks and bytes are blocks × 8: each iteration adds 64 items and 512 bytes.
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * 8);
}
BENCHMARK(BM_DesEcb_Tarvo<false>)->Name("BM_DesEcbEncrypt_Tarvo");
BENCHMARK(BM_DesEcb_Tarvo<true>)->Name("BM_DesEcbDecrypt_Tarvo");

template <bool kDecrypt>
void BM_DesEcb_OpenSSL(benchmark::State& state) {
  OpensslDes d(kKey);
  auto buf = RandomBytes(8 * kBatch, 1);
  for (auto _ : state) {
    for (std::size_t at = 0; at < buf.size(); at += 8) {
      if (kDecrypt)
        d.Decrypt(buf.data() + at, buf.data() + at);
      else
        d.Encrypt(buf.data() + at, buf.data() + at);
    }
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * 8);
}
BENCHMARK(BM_DesEcb_OpenSSL<false>)->Name("BM_DesEcbEncrypt_OpenSSL");
BENCHMARK(BM_DesEcb_OpenSSL<true>)->Name("BM_DesEcbDecrypt_OpenSSL");

void BM_DesKeySchedule(benchmark::State& state) {
  tarvo::DesKey key = kKey;
  for (auto _ : state) {
    // Toggling bit 1 of the first byte, which is not a DES parity bit, alternates between two
    // different keys, so the schedule is recomputed every iteration.
    key[0] ^= 2;
    benchmark::DoNotOptimize(tarvo::DesKeySchedule(key));
  }
}
BENCHMARK(BM_DesKeySchedule);

// ---- Frame protection ----

using kavrin::qnlink::FrameCipher;

// Fixed arguments, so every frame benchmark seals and checks with the same key.
FrameCipher BenchCipher() { return FrameCipher(kavrin::qnlink::DeriveFrameKey(12345, 0)); }

std::vector<std::uint8_t> PlainPoll() {
  kavrin::qnlink::RequestHeader h;
  h.cmd_no = 129;
  return kavrin::qnlink::EncodeRequest(h, {});  // 23 bytes, 25 once padded
}

std::vector<std::uint8_t> PlainAnswer861() {
  kavrin::qnlink::AnswerHeader h;
  h.cmd_result = 1;
  // The body is as large as an answer may carry, filled with seeded random bytes.
  const auto data = RandomBytes(kavrin::qnlink::kMaxAnswerBodySize, 3);
  return kavrin::qnlink::EncodeAnswer(h, data, {}, {});
}

// Encode-free: pad (23 → 25) and seal a copy of the plain poll.
void BM_ProtectPoll25(benchmark::State& state) {
  const auto cipher = BenchCipher();
  const auto poll = PlainPoll();
  std::uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    // A different nonce every iteration, built from the counter n and n × 7.
    auto sent = cipher.Protect(poll, kavrin::qnlink::MakeNonce(n, n * 7));
    benchmark::DoNotOptimize(sent.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 25);
}
BENCHMARK(BM_ProtectPoll25);

// Check (and restore) a received 25-byte poll; the copy back into the buffer
// is part of the measured time.
void BM_CheckPoll25(benchmark::State& state) {
  const auto cipher = BenchCipher();
  // The poll is sealed once, outside the timing.
  const auto wire = cipher.Protect(PlainPoll(), kavrin::qnlink::MakeNonce(1, 2));
  auto buf = wire;
  for (auto _ : state) {
    // Check works on the buffer in place, so the sealed bytes are copied back before each check.
    std::memcpy(buf.data(), wire.data(), wire.size());
    if (!cipher.Check(buf)) state.SkipWithError("check failed");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 25);
}
BENCHMARK(BM_CheckPoll25);

void BM_SealAnswer861(benchmark::State& state) {
  const auto cipher = BenchCipher();
  const auto plain = PlainAnswer861();
  auto buf = plain;
  std::uint32_t n = 0;
  for (auto _ : state) {
    // Seal overwrites the buffer, so the plain answer is copied back first.
    std::memcpy(buf.data(), plain.data(), plain.size());
    ++n;
    cipher.Seal(buf, kavrin::qnlink::MakeNonce(n, n * 3));
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations());
  // The byte counter assumes 861 bytes per answer.
  state.SetBytesProcessed(state.iterations() * 861);
}
BENCHMARK(BM_SealAnswer861);

void BM_CheckAnswer861(benchmark::State& state) {
  const auto cipher = BenchCipher();
  auto wire = PlainAnswer861();
  // Sealed in place once, with a fixed nonce, before the timing.
  cipher.Seal(wire, kavrin::qnlink::MakeNonce(5, 6));
  auto buf = wire;
  for (auto _ : state) {
    std::memcpy(buf.data(), wire.data(), wire.size());
    if (!cipher.Check(buf)) state.SkipWithError("check failed");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 861);
}
BENCHMARK(BM_CheckAnswer861);

void BM_SystemNonce(benchmark::State& state) {
  // Times drawing one nonce from DrawSystemNonce.
  for (auto _ : state) benchmark::DoNotOptimize(kavrin::qnlink::DrawSystemNonce());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SystemNonce);

}  // namespace

BENCHMARK_MAIN();
