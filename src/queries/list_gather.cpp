/*
 * Fits a plain conversion function to the sink that the gathering template expects, turning each
 * fixed-size wire record into one entry appended to the caller's block.
 */
#include "queries/list_gather.h"

namespace tvbase {

namespace {

struct ConvertingSink {
    RecordConverter convert;
    int wireRecordSize;
    RecordBlock& block;
    bool reserve(int32_t total) { return block.reserve(total); }
    void take(const uint8_t* records, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            convert(records + static_cast<size_t>(i) * wireRecordSize, block.append());
        }
    }
};

}  // namespace

int gatherList(ConnectionContext& context, ExchangeBuffer& buffer, HeadLayout layout,
               int wireRecordSize, RecordConverter convert, RecordBlock& gathered) {
    ConvertingSink sink{convert, wireRecordSize, gathered};
    // Five arguments select the template, not this six-argument overload again.
    return gatherList(context, buffer, layout, wireRecordSize, sink);
}

}  // namespace tvbase
