// DES blocks and password wrapping beside libcrypto's DES, measured in the same
// run. The *_VsLibcrypto benchmarks time both sides alternately inside one loop
// and report ns per block for each and their ratio (ours / libcrypto), so the
// ratio is not skewed by clock or load changes between separate benchmarks.
#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <chrono>
#include <cstring>

#include "wrap/des.h"
#include "wrap/password_wrap.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures DES block encryption and password wrapping, with the same key bytes for both DES
// implementations. The first benchmarks time each form alone, with key setup either done once
// before the loop or repeated for each block; compare then times both sides in turn within one
// iteration, and the last benchmark times a whole wrap. Blocks are encrypted in place, so each
// output is the next input and every call depends on the one before it.
constexpr uint8_t kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
// Many blocks between clock reads make the cost of reading the clock small in each block's share.
constexpr int kBlocksPerRound = 512;

struct OpensslKey {
    DES_key_schedule schedule;
    OpensslKey() {
        DES_cblock key;
        std::memcpy(key, kKey, 8);
        // The unchecked form does no parity or weak-key test, so where this call is timed the
        // figure holds schedule building alone.
        DES_set_key_unchecked(&key, &schedule);
    }
};

// ---- Each form on its own --------------------------------------------------------

void BM_OursScheduled(benchmark::State& state) {
    tvbase::DesKeySchedule schedule;
    // Built before the loop, so only the block cipher is timed.
    tvbase::desMakeSchedule(kKey, 0, &schedule);
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        tvbase::desCipherScheduled(&schedule, block, block);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_OursScheduled);

void BM_LibcryptoScheduled(benchmark::State& state) {
    OpensslKey key;
    DES_cblock block = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        DES_ecb_encrypt(&block, &block, &key.schedule, DES_ENCRYPT);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_LibcryptoScheduled);

void BM_OursOneShot(benchmark::State& state) {
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        tvbase::desCipherBlock(kKey, block, block, 0);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_OursOneShot);

void BM_LibcryptoSetKeyAndEncrypt(benchmark::State& state) {
    DES_cblock key;
    std::memcpy(key, kKey, 8);
    DES_cblock block = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        // Filled inside the loop so that key setup is part of the time, to match desCipherBlock,
        // which is given the key itself on each call.
        DES_key_schedule schedule;
        DES_set_key_unchecked(&key, &schedule);
        DES_ecb_encrypt(&block, &block, &schedule, DES_ENCRYPT);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_LibcryptoSetKeyAndEncrypt);

// ---- Side by side, alternating in one loop -----------------------------------------

template <typename Ours, typename Theirs>
void compare(benchmark::State& state, Ours ours, Theirs theirs) {
    double oursNs = 0;
    double theirsNs = 0;
    int64_t blocks = 0;
    for (auto _ : state) {
        // t1 closes one side and opens the other, so the two runs sit back to back and a slow
        // change in clock or load affects both.
        const auto t0 = Clock::now();
        for (int i = 0; i < kBlocksPerRound; ++i) ours();
        const auto t1 = Clock::now();
        for (int i = 0; i < kBlocksPerRound; ++i) theirs();
        const auto t2 = Clock::now();
        oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        theirsNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        blocks += kBlocksPerRound;
    }
    // blocks counts one side only: after 3 iterations it is 1536, and 153600 ns for a side is then
    // 100 ns a block.
    state.counters["ours_ns_per_block"] = oursNs / static_cast<double>(blocks);
    state.counters["libcrypto_ns_per_block"] = theirsNs / static_cast<double>(blocks);
    // Both sides ran the same number of blocks, so the totals can be divided directly; above 1,
    // ours took longer.
    state.counters["ratio"] = oursNs / theirsNs;
}

void BM_ScheduledVsLibcrypto(benchmark::State& state) {
    tvbase::DesKeySchedule schedule;
    tvbase::desMakeSchedule(kKey, 0, &schedule);
    OpensslKey key;
    // Each side has its own block, starting from the same bytes, so neither chain feeds the other.
    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DES_cblock b = {1, 2, 3, 4, 5, 6, 7, 8};
    compare(
        state,
        [&] {
            tvbase::desCipherScheduled(&schedule, a, a);
            benchmark::DoNotOptimize(a);
        },
        [&] {
            DES_ecb_encrypt(&b, &b, &key.schedule, DES_ENCRYPT);
            benchmark::DoNotOptimize(b);
        });
}
BENCHMARK(BM_ScheduledVsLibcrypto);

void BM_OneShotVsLibcryptoSetKey(benchmark::State& state) {
    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DES_cblock key;
    std::memcpy(key, kKey, 8);
    DES_cblock b = {1, 2, 3, 4, 5, 6, 7, 8};
    compare(
        state,
        [&] {
            tvbase::desCipherBlock(kKey, a, a, 0);
            benchmark::DoNotOptimize(a);
        },
        [&] {
            DES_key_schedule schedule;
            DES_set_key_unchecked(&key, &schedule);
            DES_ecb_encrypt(&b, &b, &schedule, DES_ENCRYPT);
            benchmark::DoNotOptimize(b);
        });
}
BENCHMARK(BM_OneShotVsLibcryptoSetKey);

// ---- Whole wraps ---------------------------------------------------------------------

void BM_WrapPassword(benchmark::State& state) {
    char keyText[13] = {};
    tvbase::deriveKeyText("Bench.Phrase1", keyText);
    char password[65] = {};
    // The buffer is zeroed first, so the text stays terminated as long as the argument is at most
    // 64.
    std::memset(password, 'p', static_cast<size_t>(state.range(0)));
    char out[89];
    for (auto _ : state) {
        tvbase::wrapPassword(keyText, password, out);
        benchmark::DoNotOptimize(out);
    }
    // A wrap is bound by its one-shot blocks (one per working byte); this puts it
    // beside the same number of libcrypto set-key-and-encrypt blocks.
    state.counters["blocks_per_wrap"] = static_cast<double>(state.range(0) + 2);
}
// Passwords of 8 and 50 characters, for which blocks_per_wrap reports 10 and 52.
BENCHMARK(BM_WrapPassword)->Arg(8)->Arg(50);

}  // namespace
