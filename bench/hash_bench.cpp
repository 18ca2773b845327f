// The sample table on a plugin's hot path: storing a read of /proc/net/dev-like
// counters and reading them back as values, fields and rates.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "hash/hash.h"

// Times storing and reading in the sample table, with each benchmark filling its own table before
// the loop and destroying it afterwards. The first two walk round a set of generated interface
// keys, so that successive operations hit different entries, while the others repeat one lookup of
// a named column or of a rate.
static std::vector<std::string> make_keys(int n)
{
    std::vector<std::string> keys;
    for (int i = 0; i < n; i++)
        keys.push_back("eth" + std::to_string(i) + ".rx_bytes");
    return keys;
}

static void BM_PutDeltaExisting(benchmark::State &state)
{
    HASH h;
    hash_create(&h);
    std::vector<std::string> keys = make_keys((int)state.range(0));
    for (const auto &k : keys)
        hash_put_delta(&h, k.c_str(), "123456789");
    hash_get(&h, keys[0].c_str(), nullptr);  // sorted once
    size_t i = 0;
    for (auto _ : state) {
        // The key already exists, so the loop times adding a sample to an entry and not creating
        // one.
        hash_put_delta(&h, keys[i].c_str(), "123456790");
        if (++i == keys.size())
            i = 0;
    }
    hash_destroy(&h);
}
BENCHMARK(BM_PutDeltaExisting)->Arg(16)->Arg(256);

static void BM_GetSorted(benchmark::State &state)
{
    HASH h;
    hash_create(&h);
    std::vector<std::string> keys = make_keys((int)state.range(0));
    for (const auto &k : keys)
        hash_put(&h, k.c_str(), "1 2 3 4");
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hash_get(&h, keys[i].c_str(), nullptr));
        if (++i == keys.size())
            i = 0;
    }
    hash_destroy(&h);
}
BENCHMARK(BM_GetSorted)->Arg(16)->Arg(256);

static void BM_GetColumn(benchmark::State &state)
{
    HASH h;
    hash_create(&h);
    hash_set_column(&h, 1, "bytes");
    hash_set_column(&h, 2, "packets");
    hash_put(&h, "eth0", "eth0: 123456789 4567 0 0 0 0 0 0 987654 321");
    for (auto _ : state)
        benchmark::DoNotOptimize(hash_get(&h, "eth0", "packets"));
    hash_destroy(&h);
}
BENCHMARK(BM_GetColumn);

static void BM_GetDeltaFullRing(benchmark::State &state)
{
    struct timeval start = {1000, 0};
    // Set before the first sample is stored, so that the samples are spaced by the fake clock and
    // not by how fast the loop runs.
    clock_fake(&start);
    HASH h;
    hash_create(&h);
    for (int i = 0; i < HASH_SLOTS; i++) {
        // The value grows by 100 every 100 ms, a steady 1000 per second.
        hash_put_delta(&h, "cpu", std::to_string(i * 100).c_str());
        clock_advance(100);
    }
    // The clock stands still here, so every iteration asks the same question of the same samples.
    for (auto _ : state)
        benchmark::DoNotOptimize(hash_get_delta(&h, "cpu", nullptr, (int)state.range(0)));
    hash_destroy(&h);
    clock_fake(nullptr);
}
BENCHMARK(BM_GetDeltaFullRing)->Arg(500)->Arg(100000);
