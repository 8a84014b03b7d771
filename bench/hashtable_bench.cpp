// Hash tables against std::unordered_map on the same work: integer keys
// (node-keyed entry table and the small integer table) and symbol interning.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "datatypes/symbol.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"

using namespace zav;
namespace ht = zav::hashtable;

namespace {

// Keys come from a fixed seed (42), so every benchmark gets the same key sequence at a given size
// and the two tables are compared on identical input.
std::vector<u32> keys(size_t n) {
    std::mt19937 rng(42);
    std::vector<u32> k(n);
    // Clearing the low four bits makes every key a multiple of 16. For example, a draw of
    // 0x12345677 becomes 0x12345670.
    for (auto& v : k) v = rng() & ~15u;  // node-like: 16-byte aligned
    return k;
}

std::vector<std::string> names(size_t n) {
    std::vector<std::string> v(n);
    // The sequence is the same on every run, and each number is below 1000003. For example, i = 0
    // gives "word-0".
    for (size_t i = 0; i < n; i++) v[i] = "word-" + std::to_string(i * 2654435761u % 1000003);
    return v;
}

// memory::init runs only on the first call. Every call, including the first, then frees all
// memory, so each caller starts from an empty arena.
void fresh_arena() {
    static bool reserved = false;
    if (!reserved) {
        memory::init();
        reserved = true;
    }
    free_all_memory();
}

void Insert_hashtable(benchmark::State& state) {
    auto k = keys(state.range(0));
    for (auto _ : state) {
        // The arena reset is left out of the timing. It also discards the previous iteration's
        // table, which is never freed explicitly.
        state.PauseTiming();
        fresh_arena();
        state.ResumeTiming();
        node_t t = ht::init(0, nullptr, ht::KIND_INT_KEY, 1);
        // Each entry stores its own key in data2, as the std::unordered_map version stores key to
        // key.
        for (u32 key : k) ht::put_int_key(t, key)->data2 = key;
    }
    // Counting one item per key per iteration makes the reported rate per key.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Insert_std_unordered_map(benchmark::State& state) {
    auto k = keys(state.range(0));
    for (auto _ : state) {
        std::unordered_map<u32, u32> m;
        for (u32 key : k) m[key] = key;
        // Without this, the compiler could drop the map and the insertions that only fill it.
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Lookup_hashtable(benchmark::State& state) {
    auto k = keys(state.range(0));
    // The table is built once, outside the timed loop, so only the lookups are measured.
    fresh_arena();
    node_t t = ht::init(0, nullptr, ht::KIND_INT_KEY, 1);
    for (u32 key : k) ht::put_int_key(t, key)->data2 = key;
    for (auto _ : state) {
        u32 sum = 0;
        // Summing the stored values gives each lookup a result that DoNotOptimize keeps alive.
        for (u32 key : k) sum += ht::get_int_key(t, key)->data2;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Lookup_std_unordered_map(benchmark::State& state) {
    auto k = keys(state.range(0));
    std::unordered_map<u32, u32> m;
    for (u32 key : k) m[key] = key;
    for (auto _ : state) {
        u32 sum = 0;
        for (u32 key : k) sum += m.find(key)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void IntTableInsertLookup_hashtable(benchmark::State& state) {
    auto k = keys(state.range(0));
    for (auto _ : state) {
        ht::IntTable* t = ht::make_int(0);
        for (u32 key : k) ht::put_int(t, key, key);
        u32 sum = 0;
        for (u32 key : k) sum += *ht::get_int(t, key);
        benchmark::DoNotOptimize(sum);
        // Freeing happens inside the timed loop. This matches the map version, whose map is
        // destroyed at the end of each iteration.
        ht::free_int(t);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void IntTableInsertLookup_std_unordered_map(benchmark::State& state) {
    auto k = keys(state.range(0));
    for (auto _ : state) {
        std::unordered_map<u32, u32> m;
        for (u32 key : k) m[key] = key;
        u32 sum = 0;
        for (u32 key : k) sum += m.find(key)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Interning each name twice: the second pass finds them all.
void Intern_hashtable(benchmark::State& state) {
    auto n = names(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        fresh_arena();
        state.ResumeTiming();
        // The symbol table is set up again on each fresh arena, with the same 4000 as the map
        // version's reserve count, which is 8000.
        symbol::init(4000);
        i32 sum = 0;
        for (int pass = 0; pass < 2; pass++)
            for (auto& s : n) sum += symbol::make(s.c_str());
        benchmark::DoNotOptimize(sum);
    }
    // Both passes are counted, so each name counts twice.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void Intern_std_unordered_map(benchmark::State& state) {
    auto n = names(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::string, i32> m;
        m.reserve(8000);
        i32 sum = 0;
        for (int pass = 0; pass < 2; pass++)
            for (auto& s : n) sum += m.try_emplace(s, static_cast<i32>(m.size()) + 1).first->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

}  // namespace

// Each pair runs at 1000 and 100000 keys, and the intern pair runs at 1000 and 50000 names.
BENCHMARK(Insert_hashtable)->Arg(1000)->Arg(100000);
BENCHMARK(Insert_std_unordered_map)->Arg(1000)->Arg(100000);
BENCHMARK(Lookup_hashtable)->Arg(1000)->Arg(100000);
BENCHMARK(Lookup_std_unordered_map)->Arg(1000)->Arg(100000);
BENCHMARK(IntTableInsertLookup_hashtable)->Arg(1000)->Arg(100000);
BENCHMARK(IntTableInsertLookup_std_unordered_map)->Arg(1000)->Arg(100000);
BENCHMARK(Intern_hashtable)->Arg(1000)->Arg(50000);
BENCHMARK(Intern_std_unordered_map)->Arg(1000)->Arg(50000);


