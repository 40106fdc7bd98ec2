// The sort key of every host definition name, by the byte loop and by the form
// noCaseSortKey picks on this processor, over both name sets, as the list path
// makes them: each name's length given, into a 32-byte home. Then the code page
// 932 keys, over Japanese names with double-byte characters and over both ASCII
// sets, against the code page 1252 keys of the same names (the path those names
// took before): a key longer than the home goes to room of its own, as the list
// path puts it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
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

// 32767 distinct names of Japanese sites, 9 to 24 bytes: a city in kanji, a
// word in katakana (some with the prolonged sound mark) or half-width katakana,
// a number; a few in ASCII, as lists mix them.
std::vector<std::string> japaneseNames() {
    const char* cities[] = {"\x93\x8C\x8B\x9E", "\x91\xE5\x8D\xE3", "\x96\xBC\x8C\xC3\x89\xAE",
                            "\x95\x9F\x89\xAA", "\x8E\x44\x96\x79", "tyo"};
    const char* words[] = {"\x83\x6F\x83\x62\x83\x60",          // バッチ
                           "\x83\x54\x81\x5B\x83\x6F\x81\x5B",  // サーバー
                           "\x83\x66\x81\x5B\x83\x5E",          // データ
                           "\xCA\xDE\xAF\xC1",                  // ﾊﾞｯﾁ
                           "\x8C\x8E\x8E\x9F",                  // 月次
                           "db"};
    std::vector<std::string> names;
    std::mt19937 random(932);
    for (int i = 0; i < 32767; ++i) {
        std::string name = cities[random() % 6];
        name += '-';
        name += words[random() % 6];
        name += '-' + std::to_string(i);
        names.push_back(name.substr(0, 24));
    }
    std::shuffle(names.begin(), names.end(), random);
    return names;
}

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

// The set by number: 0 scrambled, 1 shared prefix, 2 Japanese.
Names nameSet(int64_t which, std::vector<std::string>& japanese) {
    if (which < 2) return namesOf(which ? bench::NameSet::sharedPrefix : bench::NameSet::scrambled);
    japanese = japaneseNames();
    Names names;
    for (const std::string& name : japanese) {
        names.text.push_back(name.c_str());
        names.length.push_back(static_cast<int>(name.size()));
    }
    return names;
}

const char* nameSetName(int64_t which) {
    return which == 0 ? "scrambled" : which == 1 ? "shared_prefix" : "japanese";
}

// As the list path makes them: into the 32-byte home while keys fit there, and
// after one that does not, into the key room first.
void keysWithRoom(benchmark::State& state, int (*make)(const char*, int, uint8_t*, int),
                  const char* form) {
    std::vector<std::string> japanese;
    const Names names = nameSet(state.range(0), japanese);
    std::vector<uint8_t> homes(names.text.size() * 32);
    std::vector<uint8_t> room(tvbase::platform::kNoCaseSortKeyCapacity);
    size_t spilled = 0;
    for (auto _ : state) {
        spilled = 0;
        bool homeFirst = true;
        for (size_t i = 0; i < names.text.size(); ++i) {
            int length = homeFirst ? make(names.text[i], names.length[i], &homes[i * 32], 32) : 0;
            if (length == 0) {
                length = make(names.text[i], names.length[i], room.data(),
                              static_cast<int>(room.size()));
                homeFirst = length <= 32;
                if (length > 32) {
                    ++spilled;
                } else {
                    std::memcpy(&homes[i * 32], room.data(), static_cast<size_t>(length));
                }
            }
            benchmark::DoNotOptimize(length);
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(nameSetName(state.range(0))) + ", " + form);
    state.counters["per_name"] = benchmark::Counter(
        static_cast<double>(names.text.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["past_home"] =
        static_cast<double>(spilled) / static_cast<double>(names.text.size());
}

// The baseline: the code page 1252 key as the chosen form makes it (Japanese
// names leave the vector form for the byte loop).
int key1252(const char* text, int length, uint8_t* key, int capacity) {
#ifdef TVBASE_SORT_KEY_VECTOR
    static const bool vector = tvbase::platform::sort_key::vectorSupported();
    if (vector) return tvbase::platform::sort_key::byVector(text, length, key, capacity);
#endif
    return tvbase::platform::sort_key::byByte(text, length, key, capacity);
}

void BM_SortKey1252(benchmark::State& state) {
    keysWithRoom(state, key1252, "code page 1252");
}

void BM_SortKey932(benchmark::State& state) {
    keysWithRoom(state, tvbase::platform::sort_key::codePage932, "code page 932");
}

}  // namespace

BENCHMARK(BM_SortKey1252)->Arg(2)->Arg(0)->Arg(1)->ArgName("set")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortKey932)->Arg(2)->Arg(0)->Arg(1)->ArgName("set")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortKeyByteLoop)->Arg(0)->Arg(1)->ArgName("shared")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortKeyChosen)->Arg(0)->Arg(1)->ArgName("shared")->Unit(benchmark::kMicrosecond);
