#include "queries/list_gather.h"

namespace tvbase {

namespace {

struct ConvertingSink {
    RecordConverter convert;
    RecordBlock& block;
    bool reserve(int32_t total) { return block.reserve(total); }
    void take(const uint8_t* wire) { convert(wire, block.append()); }
};

}  // namespace

int gatherList(ConnectionContext& context, ExchangeBuffer& buffer, HeadLayout layout,
               int wireRecordSize, RecordConverter convert, RecordBlock& gathered) {
    ConvertingSink sink{convert, gathered};
    return gatherList(context, buffer, layout, wireRecordSize, sink);
}

}  // namespace tvbase
