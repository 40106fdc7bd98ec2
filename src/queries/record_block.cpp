#include "queries/record_block.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace tvbase {

bool RecordBlock::resize(int32_t capacity) {
    void* grown = std::realloc(data_, static_cast<size_t>(capacity) * recordSize_);
    if (grown == nullptr) return false;
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
    // realloc moves the records: the new size replaces the old one.
    if (bytesHeld() > peakBytes_) peakBytes_ = bytesHeld();
    return true;
}

bool RecordBlock::reserve(int32_t records) {
    if (records <= capacity_) return true;
    int64_t capacity = static_cast<int64_t>(capacity_) * 2;
    if (capacity < records) capacity = records;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    return resize(static_cast<int32_t>(capacity));
}

uint8_t* RecordBlock::append() {
    uint8_t* next = record(count_++);
    std::memset(next, 0, recordSize_);
    return next;
}

void RecordBlock::shrinkToFit() {
    if (count_ == 0) {
        release();
        return;
    }
    if (count_ < capacity_) resize(count_);
}

void RecordBlock::release() {
    std::free(data_);
    data_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    peakBytes_ = 0;
}

void RecordBlock::swap(RecordBlock& other) {
    std::swap(recordSize_, other.recordSize_);
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
    std::swap(peakBytes_, other.peakBytes_);
}

}  // namespace tvbase
