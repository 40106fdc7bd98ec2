// Threads calling the list exports at once, none holding a lock of its own. The
// lists are process-wide, so a thread's Data call may page out another thread's
// list: what must hold is that nothing is corrupted and every page is whole, a
// run of consecutive records of one list as its Count kept it. Built as a
// program of its own so that the ThreadSanitizer build compiles little else.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "process_state.h"
#include "support/conversation.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;
using test::Conversation;
using test::Layout;

constexpr int kThreads = 8;
constexpr int kRounds = 40;
constexpr int kPage = 7;
constexpr size_t kShortHostInfoRecord = 512;  // levels below 150

// Record i of thread t's list: sorts in position order within the list.
std::string nameOf(int thread, int i) {
    char text[24];
    std::snprintf(text, sizeof text, "t%d-%04d", thread, i);
    return text;
}

// A list of n records of size bytes, each starting with its name, over
// responses of at most 4096 bytes.
std::vector<Bytes> listAnswer(int thread, int n, size_t size) {
    std::vector<Bytes> responses;
    const int most = static_cast<int>(4096 / size);
    for (int first = 0; first < n; first += most) {
        const int here = std::min(most, n - first);
        Bytes body(size * static_cast<size_t>(here), 0);
        for (int i = 0; i < here; ++i) {
            const std::string name = nameOf(thread, first + i);
            std::memcpy(body.data() + size * static_cast<size_t>(i), name.data(), name.size());
        }
        responses.push_back(test::response(Layout::legacy, body, first + here < n ? 1 : 0));
    }
    return responses;
}

// Checks one page: consecutive records of one thread's list, from index on.
// Returns an empty text, or what is wrong.
std::string pageFault(const std::vector<std::string>& page, int index, const int* lengths) {
    if (page.empty()) return {};
    int owner = -1;
    if (std::sscanf(page[0].c_str(), "t%d-", &owner) != 1 || owner < 0 || owner >= kThreads) {
        return "a record of no list: '" + page[0] + "'";
    }
    if (index + static_cast<int>(page.size()) > lengths[owner]) return "a page beyond its list";
    for (size_t k = 0; k < page.size(); ++k) {
        if (page[k] != nameOf(owner, index + static_cast<int>(k))) {
            return "a torn page: '" + page[k] + "' at " + std::to_string(index + k);
        }
    }
    return {};
}

// One Count and the Data calls that page the list out, as a caller without a
// lock makes them. Each fault found is added to faults.
void hostDefinitionRound(int thread, const int* lengths, std::vector<std::string>& faults) {
    Conversation talk;
    talk.peer().readRequest(Layout::legacy);
    for (const Bytes& r : listAnswer(thread, lengths[thread], 128)) talk.peer().write(r);
    int16_t count = 0;
    int32_t error = 0;
    if (tvbase_GetVBHostDefCount(talk.connect(), "operator", 120, &error, &count) != 1 ||
        count != lengths[thread]) {
        faults.push_back("Count failed: " + std::to_string(error));
        return;
    }
    HostDefinitionName slots[kPage];
    for (int index = 0; index < count; index += kPage) {
        int16_t delivered = -1;
        std::memset(slots, 0xEE, sizeof slots);
        tvbase_GetVBHostDefData(slots, kPage, static_cast<int16_t>(index), &delivered);
        if (delivered < 0 || delivered > kPage) {
            faults.push_back("delivered " + std::to_string(delivered));
            return;
        }
        std::vector<std::string> page;
        for (int k = 0; k < delivered; ++k) {
            page.emplace_back(slots[k].name, strnlen(slots[k].name, 128));
        }
        if (std::string fault = pageFault(page, index, lengths); !fault.empty()) {
            faults.push_back(fault);
        }
    }
}

// The same for the host information list, named after the thread, so that the
// remembered name changes under the other threads too.
void hostInfoRound(int thread, const int* lengths, std::vector<std::string>& faults) {
    Conversation talk;
    talk.peer().readRequest(Layout::legacy);
    for (const Bytes& r : listAnswer(thread, lengths[thread], kShortHostInfoRecord)) {
        talk.peer().write(r);
    }
    const std::string host = "host-" + std::string(static_cast<size_t>(thread) * 9 + 1, 'x');
    int16_t count = 0;
    int32_t error = 0;
    if (tvbase_GetVBHostInfCount(talk.connect(), "operator", 120, &error, &count, host.c_str()) !=
            1 ||
        count != lengths[thread]) {
        faults.push_back("Count failed: " + std::to_string(error));
        return;
    }
    // A named request carries the whole 128-byte field: some thread's name,
    // never a mixture of two.
    const std::vector<Bytes> requests = talk.finish();
    if (requests.size() == 1 && requests[0].size() == 256 + 128) {
        const char* sent = reinterpret_cast<const char*>(requests[0].data() + 256);
        const std::string name(sent, strnlen(sent, 128));
        const size_t xs = name.size() > 5 ? name.size() - 5 : 0;
        if (name.compare(0, 5, "host-") != 0 || (xs - 1) % 9 != 0 ||
            name.find_first_not_of('x', 5) != std::string::npos) {
            faults.push_back("a torn remembered name: '" + name + "'");
        }
    } else {
        faults.push_back("the named request was not sent whole");
    }
    HostInfoEntry entries[kPage];
    for (int index = 0; index < count; index += kPage) {
        int16_t delivered = -1;
        tvbase_GetVBHostInfData(entries, kPage, static_cast<int16_t>(index), &delivered);
        if (delivered < 0 || delivered > kPage) {
            faults.push_back("delivered " + std::to_string(delivered));
            return;
        }
        std::vector<std::string> page;
        for (int k = 0; k < delivered; ++k) {
            page.emplace_back(entries[k].text1, strnlen(entries[k].text1, sizeof entries[k].text1));
        }
        if (std::string fault = pageFault(page, index, lengths); !fault.empty()) {
            faults.push_back(fault);
        }
    }
}

TEST(ListThreads, ThreadsWithoutALockOfTheirOwnGetWholePagesOfSomeList) {
    resetProcessState();
    test::WinsockSession winsock;
    int lengths[kThreads];
    for (int t = 0; t < kThreads; ++t) lengths[t] = 20 + 13 * t;  // 20 to 111 records
    std::vector<std::vector<std::string>> faults(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Half the threads take turns with the other list.
                if (t % 2 == 1 && round % 2 == 1) {
                    hostInfoRound(t, lengths, faults[t]);
                } else {
                    hostDefinitionRound(t, lengths, faults[t]);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (const std::string& fault : faults[t]) ADD_FAILURE() << "thread " << t << ": " << fault;
    }
    resetProcessState();
}

// Sockets in memory: each thread's handle reads a stream of its own, and every
// request is taken whole and dropped. Counts then spend no time in the kernel,
// so the threads are in the list calls nearly all the time and a page copied
// without the lists' lock meets another thread's Count even on two cores.
class MemorySockets {
  public:
    static constexpr platform::SocketHandle kFirst = 1000;

    explicit MemorySockets(int count) : streams_(static_cast<size_t>(count)) {
        platform::setSocketHooks(&hooks_);
    }
    ~MemorySockets() { platform::setSocketHooks(nullptr); }
    MemorySockets(const MemorySockets&) = delete;
    MemorySockets& operator=(const MemorySockets&) = delete;

    // What the handle's recv calls deliver from now on.
    void load(int slot, const Bytes* bytes) { streams_[static_cast<size_t>(slot)] = {bytes, 0}; }
    platform::SocketHandle handle(int slot) const {
        return kFirst + static_cast<platform::SocketHandle>(slot);
    }

  private:
    struct Stream {
        const Bytes* bytes = nullptr;
        size_t at = 0;
    };
    static int send(void*, platform::SocketHandle, const void*, int length) { return length; }
    static int recv(void* user, platform::SocketHandle socket, void* buffer, int length) {
        auto& streams = static_cast<MemorySockets*>(user)->streams_;
        Stream& stream = streams.at(socket - kFirst);
        if (stream.bytes == nullptr) return 0;
        const size_t count = std::min(static_cast<size_t>(length), stream.bytes->size() - stream.at);
        std::memcpy(buffer, stream.bytes->data() + stream.at, count);
        stream.at += count;
        return static_cast<int>(count);
    }

    std::vector<Stream> streams_;
    platform::SocketHooks hooks_{&MemorySockets::send, &MemorySockets::recv, this};
};

// Threads that each keep Counting a list and paging it out in long pages: a
// Count's list replacing the one a Data call is copying, or two last pages
// releasing one list at once, tear a page or break the heap, unless the Data
// call holds the lists' lock.
TEST(ListThreads, PagesCopiedWhileOtherThreadsReplaceTheListAreWhole) {
    constexpr int kPagers = 4;
    constexpr int kPagerRounds = 2000;
    constexpr int kLongPage = 64;
    constexpr int kPasses = 8;
    resetProcessState();
    int lengths[kThreads] = {};
    std::vector<Bytes> streams(kPagers);
    for (int t = 0; t < kPagers; ++t) {
        lengths[t] = 150 + 41 * t;
        for (const Bytes& r : listAnswer(t, lengths[t], kShortHostInfoRecord))
            streams[t].insert(streams[t].end(), r.begin(), r.end());
    }
    MemorySockets sockets(kPagers);
    std::vector<std::vector<std::string>> faults(kPagers);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kPagers; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kPagers) std::this_thread::yield();
            std::vector<HostInfoEntry> entries(kLongPage);
            // One page from index: false when it was not whole.
            auto takePage = [&](int index) {
                int16_t delivered = -1;
                tvbase_GetVBHostInfData(entries.data(), kLongPage, static_cast<int16_t>(index),
                                        &delivered);
                if (delivered < 0 || delivered > kLongPage) {
                    faults[t].push_back("delivered " + std::to_string(delivered));
                    return false;
                }
                std::vector<std::string> page;
                for (int k = 0; k < delivered; ++k) {
                    const HostInfoEntry& entry = entries[static_cast<size_t>(k)];
                    page.emplace_back(entry.text1, strnlen(entry.text1, sizeof entry.text1));
                }
                std::string fault = pageFault(page, index, lengths);
                if (!fault.empty()) faults[t].push_back(fault);
                return fault.empty();
            };
            bool whole = true;
            for (int round = 0; round < kPagerRounds && whole; ++round) {
                sockets.load(t, &streams[t]);
                int16_t count = 0;
                int32_t error = 0;
                if (tvbase_GetVBHostInfCount(sockets.handle(t), "operator", 120, &error, &count,
                                             nullptr) != 1 ||
                    count != lengths[t]) {
                    faults[t].push_back("Count failed: " + std::to_string(error));
                    break;
                }
                // The pages before the last, taken over and over (they keep the
                // list), then the last, which releases it.
                const int last = (count - 1) / kLongPage * kLongPage;
                for (int pass = 0; pass < kPasses && whole; ++pass) {
                    for (int index = 0; index < last && whole; index += kLongPage)
                        whole = takePage(index);
                }
                if (whole) whole = takePage(last);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kPagers; ++t) {
        for (const std::string& fault : faults[t]) ADD_FAILURE() << "thread " << t << ": " << fault;
    }
    resetProcessState();
}

}  // namespace
}  // namespace tvbase
