// A library-owned block of fixed-size records on the process heap, as the list
// calls gather and keep them. Memory comes from malloc/realloc, so running out is
// a result code for the caller, never an exception.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvbase {

class RecordBlock {
  public:
    explicit RecordBlock(size_t recordSize) : recordSize_(recordSize) {}
    ~RecordBlock() { release(); }
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;

    // Room for at least records records. The capacity at least doubles whenever
    // it grows, so gathering a list of any length costs amortised constant work
    // per record. false, with the block as it was, when memory cannot be had.
    bool reserve(int32_t records);
    // The next record, zero-filled, counted in; reserve() must have made room.
    uint8_t* append();
    // Gives the unused capacity back (kept as is when the heap declines).
    void shrinkToFit();
    void release();
    // Exchanges contents with a block of the same record size.
    void swap(RecordBlock& other);

    uint8_t* record(int32_t index) { return data_ + static_cast<size_t>(index) * recordSize_; }
    const uint8_t* record(int32_t index) const {
        return data_ + static_cast<size_t>(index) * recordSize_;
    }
    int32_t count() const { return count_; }
    size_t recordSize() const { return recordSize_; }
    size_t bytesHeld() const { return static_cast<size_t>(capacity_) * recordSize_; }
    // The most bytes this block held at once since it was created or last released.
    size_t peakBytes() const { return peakBytes_; }

  private:
    bool resize(int32_t capacity);

    size_t recordSize_;
    uint8_t* data_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    size_t peakBytes_ = 0;
};

}  // namespace tvbase
