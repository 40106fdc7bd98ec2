// The sort key of every host definition name, by the byte loop and by the form
// noCaseSortKey picks on this processor, over both name sets, as the list path
// makes them: each name's length given, into a 32-byte home.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "list_answers.h"
#include "platform/platform.h"
#include "platform/posix/sort_key.h"

namespace {

struct Names {
    bench::Bytes answer;
    std::vector<const char*> text;
    std::vector<int> length;
};

Names namesOf(bench::NameSet set) {
    Names names{bench::hostDefinitionAnswer(set), {}, {}};
    for (size_t at = 0; at < names.answer.size();) {
        const size_t size = bench::get16(names.answer.data() + at, bench::kLegacy.length);
        for (size_t record = 256; record + 128 <= size; record += 128) {
            const char* text = reinterpret_cast<const char*>(names.answer.data() + at + record);
            names.text.push_back(text);
            names.length.push_back(static_cast<int>(strnlen(text, 127)));
        }
        at += size;
    }
    return names;
}

void keys(benchmark::State& state, int (*make)(const char*, int, uint8_t*, int),
          const char* form) {
    const auto set = state.range(0) ? bench::NameSet::sharedPrefix : bench::NameSet::scrambled;
    const Names names = namesOf(set);
    std::vector<uint8_t> homes(names.text.size() * 32);
    for (auto _ : state) {
        for (size_t i = 0; i < names.text.size(); ++i) {
            benchmark::DoNotOptimize(make(names.text[i], names.length[i], &homes[i * 32], 32));
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(bench::nameSetLabel(set)) + ", " + form);
    // Seconds a name: "12n" is 12 ns.
    state.counters["per_name"] = benchmark::Counter(
        static_cast<double>(names.text.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SortKeyByteLoop(benchmark::State& state) {
    keys(state, tvbase::platform::sort_key::byByte, "byte loop");
}

void BM_SortKeyChosen(benchmark::State& state) {
#ifdef TVBASE_SORT_KEY_VECTOR
    const char* form = tvbase::platform::sort_key::vectorSupported() ? "vector" : "byte loop";
#else
    const char* form = "byte loop";
#endif
    keys(state, tvbase::platform::noCaseSortKey, form);
}

}  // namespace

BENCHMARK(BM_SortKeyByteLoop)->Arg(0)->Arg(1)->ArgName("shared")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortKeyChosen)->Arg(0)->Arg(1)->ArgName("shared")->Unit(benchmark::kMicrosecond);
