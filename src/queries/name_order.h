// The host definition list as the Count keeps it. A list of two or more names is
// in the order of the comb sort under the case-insensitive compare (an empty name
// never out of order with anything), then the first name equal to "DEFAULT" goes
// to the front, and each name keeps at most 24 characters; a single name is kept
// whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "queries/comb_order.h"
#include "queries/name_keys.h"
#include "queries/packed_sort.h"
#include "queries/record_block.h"

namespace tvbase {

// Takes the names as the responses bring them, and stores the list. Each name's
// sort key is made as the name is taken, while its response is still in cache,
// and only what the list keeps of a name is stored beside it.
class HostDefinitionGather {
  public:
    HostDefinitionGather();
    ~HostDefinitionGather();
    HostDefinitionGather(const HostDefinitionGather&) = delete;
    HostDefinitionGather& operator=(const HostDefinitionGather&) = delete;

    // Room for total names in all; false when memory cannot be had.
    bool reserve(int32_t total);
    // The next count 128-byte records of a body, each a name up to its
    // terminator, at most 127 characters. reserve() must have made room.
    void take(const uint8_t* records, int32_t count);
    int32_t count() const;

    // The list in its kept form, into out (whose earlier contents are released):
    // nothing for no names, the whole name in a 128-byte record for one, else the
    // ordered names in records of kListNameLength bytes (zero-filled after a
    // shorter name), which the Data call widens to the caller's slots. false, out
    // untouched, when memory cannot be had. The most bytes gathering and ordering
    // held at once go to the list measures (queries/list_measures.h).
    bool store(RecordBlock& out);

    // The way the sort packs its numbers: the quicker one this processor runs,
    // unless a test asks for the other (which packingPathRuns must allow).
    void usePackingPath(ordering::PackingPath path) { packingPath_ = path; }

  private:
    // Bytes one after the other in chunks that a run never crosses: the keys and
    // names too long for their record's own room, a few large allocations for a
    // whole list.
    class ByteStore {
      public:
        ByteStore() = default;
        ~ByteStore();
        ByteStore(const ByteStore&) = delete;
        ByteStore& operator=(const ByteStore&) = delete;
        static constexpr size_t kChunk = 64 * 1024;
        // Room for up to kChunk bytes, or null when memory cannot be had; commit()
        // then keeps what was used of it.
        uint8_t* room();
        void commit(size_t length) { used_ += length; }
        size_t bytesHeld() const;

      private:
        uint8_t** chunks_ = nullptr;
        int32_t chunkCount_ = 0;
        int32_t tableSize_ = 0;
        size_t used_ = 0;
    };

    enum class Outcome { ordered, noMemory, noKey };
    void takeOne(const uint8_t* wire);
    void countIn(const uint8_t* key, uint32_t length);
    bool storeSingle(RecordBlock& out);
    Outcome storeOrdered(RecordBlock& out, size_t* workBytes);
    bool sortKeyed(const ordering::KeyTable& keys, uint64_t* entries, uint64_t* spare,
                   ordering::Window* windows) const;
    bool storeAsReceived(RecordBlock& out);
    const char* wholeName(int32_t slot, char (&room)[ordering::kWireName]) const;

    RecordBlock names_;   // one record a name, in received order (name_order.cpp)
    RecordBlock prefixes_;  // the 24 characters a list keeps of each, in received order
    RecordBlock spills_;  // where the long keys and names of some records are
    ByteStore store_;
    // By the first byte of a key: the first such key, and the bytes all keys
    // that begin so share.
    const uint8_t* firstByLead_[256] = {};
    uint32_t sharedByLead_[256] = {};
    uint32_t countByLead_[256] = {};
    // The last key made, not yet counted in.
    const uint8_t* pendingKey_ = nullptr;
    uint32_t pendingLength_ = 0;
    int32_t empties_ = 0;
    bool keyHomeFirst_ = true;  // whether the last key fitted its record
    bool noMemory_ = false;     // a long key or name found no room
    bool noKey_ = false;        // a name had no key: the names are compared instead
    char first_[ordering::kWireName] = {};  // the first name, whole
    ordering::PackingPath packingPath_ = ordering::quickestPackingPath();
};

}  // namespace tvbase
