// A library-owned list of fixed-size records, as the list calls gather and keep
// them. The records lie in chunks of a fixed size that are taken as the list
// grows and never moved, so a growing list never copies what it holds; only the
// small table of chunk addresses grows. The first chunk comes from the heap, so
// a short list costs what a small allocation costs; the others from one region
// of the system's reserved for the most records the block may hold and
// committed as it grows (queries/list_memory.h), so a long list costs the same
// whatever the heap did before, and a few large pages rather than a fault every
// 4 KiB. Where
// no region can be had the chunks come from the heap too. Running out of memory
// is a result code for the caller, never an exception.
#pragma once

#include <cstddef>
#include <cstdint>

#include "queries/list_memory.h"

namespace tvbase {

// The most records a list holds: the counts reach the caller as signed 16-bit
// numbers.
inline constexpr int32_t kMaxListRecords = 32767;

class RecordBlock {
  public:
    // The most bytes of one chunk: below the heap's smallest threshold for mapping
    // memory of its own, so every chunk comes from the heap the same way.
    static constexpr size_t kChunkBytes = 64 * 1024;

    // maxRecords bounds what reserve() grants, and so the region's size.
    explicit RecordBlock(size_t recordSize, int32_t maxRecords = kMaxListRecords);
    ~RecordBlock() { release(); }
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;

    // Room for at least records records. false, with the block as it was (chunks
    // taken on the way are kept for later), when memory cannot be had.
    bool reserve(int32_t records);
    // The next record, zero-filled, counted in; reserve() must have made room.
    uint8_t* append();
    // The same, not filled: for a writer that writes every byte of it.
    uint8_t* appendUnfilled() {
        if (leftInChunk_ == 0) {
            next_ = chunks_[count_ >> chunkShift_];
            leftInChunk_ = perChunk_;
        }
        uint8_t* record = next_;
        next_ += recordSize_;
        --leftInChunk_;
        ++count_;
        return record;
    }
    // Gives back the chunks beyond the last record.
    void shrinkToFit();
    void release();
    // Exchanges contents with another block.
    void swap(RecordBlock& other);

    uint8_t* record(int32_t index) {
        return chunks_[index >> chunkShift_] +
               static_cast<size_t>(index & (perChunk_ - 1)) * recordSize_;
    }
    const uint8_t* record(int32_t index) const {
        return chunks_[index >> chunkShift_] +
               static_cast<size_t>(index & (perChunk_ - 1)) * recordSize_;
    }
    // Copies count records from position first on into out, chunk by chunk; the
    // records must exist. With outRecordSize beyond the block's record size each
    // record lands in a slot of that size, the rest of the slot zero-filled.
    void copyOut(int32_t first, int32_t count, void* out) const;
    void copyOut(int32_t first, int32_t count, void* out, size_t outRecordSize) const;

    int32_t count() const { return count_; }
    size_t recordSize() const { return recordSize_; }
    int32_t recordsPerChunk() const { return perChunk_; }
    size_t bytesHeld() const;
    // The most bytes this block held at once since it was created or last released.
    size_t peakBytes() const { return peakBytes_; }

  private:
    size_t recordSize_;
    // A chunk holds a power of two of records, so that finding a record takes a
    // shift and a mask rather than a division.
    int chunkShift_;
    int32_t perChunk_;
    uint8_t** chunks_ = nullptr;
    int32_t chunkCount_ = 0;
    int32_t tableSize_ = 0;
    int32_t count_ = 0;
    int32_t maxRecords_;
    size_t peakBytes_ = 0;
    // The region the chunks after the first are cut from, once one is needed:
    // none before, and when none could be had (the heap serves instead).
    ListRegion region_;
    bool regionTried_ = false;
    uint8_t* takeChunk(int32_t index);
    bool inRegion(const uint8_t* chunk) const {
        const auto* base = static_cast<const uint8_t*>(region_.base);
        return base != nullptr && chunk >= base && chunk < base + region_.bytes;
    }
    // Where append() writes next, and how many records still fit in that chunk.
    uint8_t* next_ = nullptr;
    int32_t leftInChunk_ = 0;
};

}  // namespace tvbase
