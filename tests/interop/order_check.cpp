// The host definition order of random lists of Japanese names, one line a list:
// its number, its size and a hash of the names as the Data call delivers them.
//
//   tvbase_order_check library FIRST COUNT MOST   the library's order (a Count
//                                                 over a scripted socket, then Data)
//   tvbase_order_check oracle FIRST COUNT MOST    the comb sort over the compare,
//                                                 written here the plain way
//
// List n is drawn from seed n with 2 to MOST names (the first of a run: MOST),
// so two runs over the same numbers see the same lists. tests/interop/order_932.sh
// runs the oracle in the Windows build under Wine in a Japanese locale, where
// the compare is lstrcmpiA itself, and the library in the Linux build, and
// compares their lines. With ORDER_CHECK_DUMP set, each ordered list's names
// go to stderr in hex, one a line, to find where two orders part.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "process_state.h"
#include "support/japanese_names.h"
#include "support/socket_hooks.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace {

using tvbase::test::Bytes;

uint64_t hashOf(const std::vector<std::string>& names) {
    uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const std::string& name : names) {
        for (unsigned char c : name + '\n') hash = (hash ^ c) * 1099511628211ULL;
    }
    return hash;
}

std::vector<std::string> oracleOrder(std::vector<std::string> names) {
    using tvbase::platform::compareNoCase;
    const int count = static_cast<int>(names.size());
    int gap = count;
    bool swapped = true;
    while (gap > 1 || swapped) {
        gap = (gap * 10 + 3) / 13;
        if (gap == 0) gap = 1;
        if (gap == 9 || gap == 10) gap = 11;
        swapped = false;
        for (int i = 0; i + gap < count; ++i) {
            std::string& a = names[static_cast<size_t>(i)];
            std::string& b = names[static_cast<size_t>(i + gap)];
            if (!a.empty() && !b.empty() && compareNoCase(a.c_str(), b.c_str()) > 0) {
                a.swap(b);
                swapped = true;
            }
        }
    }
    if (compareNoCase(names[0].c_str(), "DEFAULT") != 0) {
        for (int k = 1; k < count; ++k) {
            if (compareNoCase(names[static_cast<size_t>(k)].c_str(), "DEFAULT") == 0) {
                const std::string moved = names[static_cast<size_t>(k)];
                names.erase(names.begin() + k);
                names.insert(names.begin(), moved);
                break;
            }
        }
    }
    for (std::string& name : names) name = name.substr(0, 24);
    return names;
}

// Empty on failure.
std::vector<std::string> libraryOrder(const std::vector<std::string>& names) {
    tvbase::resetProcessState();
    tvbase::test::ScriptedSocket socket;
    for (size_t at = 0; at < names.size(); at += 32) {
        const size_t n = std::min<size_t>(32, names.size() - at);
        Bytes body(n * 128, 0);
        for (size_t i = 0; i < n; ++i) {
            std::copy(names[at + i].begin(), names[at + i].end(), body.begin() + 128 * i);
        }
        socket.feed(
            tvbase::test::response(tvbase::test::Layout::extended, body, at + n < names.size()));
    }
    int32_t code = 0;
    int16_t count = 0;
    if (tvbase_GetVBHostDefCount(3, "u", 206, &code, &count) != 1 ||
        count != static_cast<int16_t>(names.size())) {
        std::fprintf(stderr, "order_check: the Count failed (%d)\n", static_cast<int>(code));
        return {};
    }
    std::vector<HostDefinitionName> slots(names.size());
    int16_t delivered = 0;
    tvbase_GetVBHostDefData(slots.data(), count, 0, &delivered);
    std::vector<std::string> out;
    for (int i = 0; i < delivered; ++i) out.emplace_back(slots[static_cast<size_t>(i)].name);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: tvbase_order_check library|oracle FIRST COUNT MOST\n");
        return 2;
    }
    const std::string mode = argv[1];
    const long first = std::atol(argv[2]), lists = std::atol(argv[3]), most = std::atol(argv[4]);
    if ((mode != "library" && mode != "oracle") || first < 0 || lists < 1 || most < 2 ||
        most > 32767) {
        std::fprintf(stderr, "order_check: bad arguments\n");
        return 2;
    }
    for (long n = first; n < first + lists; ++n) {
        std::mt19937 random(static_cast<uint32_t>(n));
        const size_t size =
            n == first ? static_cast<size_t>(most) : 2 + random() % static_cast<size_t>(most - 1);
        std::vector<std::string> names;
        while (names.size() < size)
            names.push_back(tvbase::test::randomJapaneseName(random, names));
        const std::vector<std::string> ordered =
            mode == "oracle" ? oracleOrder(names) : libraryOrder(names);
        if (ordered.size() != size) return 1;
        if (std::getenv("ORDER_CHECK_DUMP")) {
            for (const std::string& name : ordered) {
                for (unsigned char c : name) std::fprintf(stderr, "%02X", c);
                std::fprintf(stderr, "\n");
            }
        }
        std::printf("%ld %zu %016llx\n", n, size, static_cast<unsigned long long>(hashOf(ordered)));
        std::fflush(stdout);
    }
    return 0;
}
