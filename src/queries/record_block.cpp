/*
 * Grows, reads out and frees an array of fixed-size records kept in separate chunks. reserve()
 * does the allocating: it widens the address table, then fills it through takeChunk(). append()
 * only advances a write cursor, so a reserve() that covers the new count must come first. Freeing
 * depends on where a chunk came from: inRegion() compares its address with region_, so the table
 * and the region have to stay paired until release().
 */
#include "queries/record_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tvbase {

namespace {

int chunkShiftFor(size_t recordSize) {
    // Finds the largest shift whose chunk still fits: 100-byte records stop at 9, since 512 of
    // them take 51200 bytes and 1024 would take 102400. A record over half of kChunkBytes gets
    // shift 0, a chunk to itself.
    int shift = 0;
    while (shift < 16 && (recordSize << (shift + 1)) <= RecordBlock::kChunkBytes) ++shift;
    return shift;
}

}  // namespace

// A region beyond this would be address space a 32-bit process should not spend
// on one list; such blocks stay on the heap.
constexpr size_t kMostRegionBytes = size_t{64} << 20;

RecordBlock::RecordBlock(size_t recordSize, int32_t maxRecords)
    : recordSize_(recordSize),
      chunkShift_(chunkShiftFor(recordSize)),
      perChunk_(int32_t{1} << chunkShift_),
      maxRecords_(maxRecords) {}

uint8_t* RecordBlock::takeChunk(int32_t index) {
    const size_t chunkBytes = static_cast<size_t>(perChunk_) * recordSize_;
    // Tried once, at the second chunk, so a refusal is not repeated for each later one.
    if (index > 0 && !regionTried_) {
        regionTried_ = true;
        const int64_t chunks = (static_cast<int64_t>(maxRecords_) + perChunk_ - 1) / perChunk_;
        // One chunk less than the maximum, because chunk 0 is never cut from the region.
        const size_t bytes = static_cast<size_t>(chunks - 1) * chunkBytes;
        if (chunks > 1 && bytes <= kMostRegionBytes) region_ = takeListRegion(bytes);
    }
    if (index > 0 && region_.base != nullptr) {
        // Chunk index lies at index - 1 chunks into the region.
        const size_t end = static_cast<size_t>(index) * chunkBytes;
        // A failed commit ends the growth; there is no turn to the heap once a region exists.
        if (end > region_.bytes || !commitListRegion(region_, end)) return nullptr;
        return static_cast<uint8_t*>(region_.base) + end - chunkBytes;
    }
    return static_cast<uint8_t*>(std::malloc(chunkBytes));
}

size_t RecordBlock::bytesHeld() const {
    return static_cast<size_t>(chunkCount_) * static_cast<size_t>(perChunk_) * recordSize_ +
           static_cast<size_t>(tableSize_) * sizeof(uint8_t*);
}

bool RecordBlock::reserve(int32_t records) {
    if (records < 0 || records > maxRecords_) return false;
    // Rounds up in 64 bits, so a large maxRecords_ cannot overflow the sum; 0 records need 0
    // chunks.
    const int64_t needed = (static_cast<int64_t>(records) + perChunk_ - 1) / perChunk_;
    if (needed > tableSize_) {
        int64_t size = static_cast<int64_t>(tableSize_) * 2;
        if (size < needed) size = needed;
        if (size < 16) size = 16;
        if (size > INT32_MAX) return false;
        // Only the addresses of the chunks move here, never a record.
        void* grown = std::realloc(chunks_, static_cast<size_t>(size) * sizeof(uint8_t*));
        // The old table is still valid after a failed realloc, and chunks_ still points to it.
        if (grown == nullptr) return false;
        chunks_ = static_cast<uint8_t**>(grown);
        tableSize_ = static_cast<int32_t>(size);
    }
    while (chunkCount_ < needed) {
        uint8_t* chunk = takeChunk(chunkCount_);
        if (chunk == nullptr) return false;
        chunks_[chunkCount_++] = chunk;
    }
    if (bytesHeld() > peakBytes_) peakBytes_ = bytesHeld();
    return true;
}

uint8_t* RecordBlock::append() {
    uint8_t* record = appendUnfilled();
    std::memset(record, 0, recordSize_);
    return record;
}

void RecordBlock::copyOut(int32_t first, int32_t count, void* out) const {
    auto* to = static_cast<uint8_t*>(out);
    while (count > 0) {
        // With 512 records a chunk, 600 records from position 500 go as 12, 512 and 76.
        const int32_t inChunk = perChunk_ - first % perChunk_;
        const int32_t n = count < inChunk ? count : inChunk;
        const size_t bytes = static_cast<size_t>(n) * recordSize_;
        std::memcpy(to, record(first), bytes);
        to += bytes;
        first += n;
        count -= n;
    }
}

void RecordBlock::copyOut(int32_t first, int32_t count, void* out, size_t outRecordSize) const {
    if (outRecordSize <= recordSize_) {
        copyOut(first, count, out);
        return;
    }
    auto* to = static_cast<uint8_t*>(out);
    for (int32_t i = 0; i < count; ++i, to += outRecordSize) {
        std::memcpy(to, record(first + i), recordSize_);
        std::memset(to + recordSize_, 0, outRecordSize - recordSize_);
    }
}

void RecordBlock::shrinkToFit() {
    if (count_ == 0) {
        release();
        return;
    }
    // The heap's chunks go back; the region's were never written beyond the
    // records, so they hold no memory, and growing again finds them in place.
    const int32_t used = (count_ + perChunk_ - 1) / perChunk_;
    // The chunk holding the last record stays, so next_ and leftInChunk_ remain valid.
    while (chunkCount_ > used) {
        uint8_t* chunk = chunks_[--chunkCount_];
        if (!inRegion(chunk)) std::free(chunk);
    }
}

void RecordBlock::release() {
    // Must run before the region is given back, as inRegion() reads region_.
    for (int32_t i = 0; i < chunkCount_; ++i) {
        if (!inRegion(chunks_[i])) std::free(chunks_[i]);
    }
    giveBackListRegion(region_);
    regionTried_ = false;
    std::free(chunks_);
    chunks_ = nullptr;
    chunkCount_ = 0;
    tableSize_ = 0;
    count_ = 0;
    peakBytes_ = 0;
    next_ = nullptr;
    leftInChunk_ = 0;
}

// Every field has to be exchanged: next_ points into the chunks, and region_ decides how they are
// freed.
void RecordBlock::swap(RecordBlock& other) {
    std::swap(recordSize_, other.recordSize_);
    std::swap(chunkShift_, other.chunkShift_);
    std::swap(perChunk_, other.perChunk_);
    std::swap(chunks_, other.chunks_);
    std::swap(chunkCount_, other.chunkCount_);
    std::swap(tableSize_, other.tableSize_);
    std::swap(count_, other.count_);
    std::swap(peakBytes_, other.peakBytes_);
    std::swap(next_, other.next_);
    std::swap(leftInChunk_, other.leftInChunk_);
    std::swap(maxRecords_, other.maxRecords_);
    std::swap(region_, other.region_);
    std::swap(regionTried_, other.regionTried_);
}

}  // namespace tvbase
