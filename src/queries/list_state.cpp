#include "queries/list_state.h"

#include <cstring>

namespace tvbase {

ListState& listState() {
    return processState().lists;
}

bool rememberName(const char* name) {
    const size_t length = strnlen(name, kRememberedNameSize);
    if (length >= kRememberedNameSize) return false;
    // The whole field travels as the named body, so nothing of a longer earlier
    // name may stay behind the terminator.
    char* field = listState().rememberedName;
    std::memset(field, 0, kRememberedNameSize);
    std::memcpy(field, name, length);
    return true;
}

void keepList(RecordBlock& cache, RecordBlock& gathered, const ConnectionContext& context) {
    cache.swap(gathered);
    gathered.release();
    listState().savedListContext = context;
}

void deliverPage(RecordBlock& cache, void* out, size_t outRecordSize, int16_t maxCount,
                 int16_t index, int16_t* delivered) {
    if (delivered == nullptr) return;
    *delivered = 0;
    if (index < 0 || maxCount < 0) return;
    ListState& state = listState();
    const int32_t saved = state.savedListContext.recordCount;
    int32_t n = maxCount;
    if (saved - index < n) n = saved - index;
    if (cache.count() - index < n) n = cache.count() - index;
    if (n > 0) {
        if (out == nullptr) return;
        cache.copyOut(index, n, out, outRecordSize);
        *delivered = static_cast<int16_t>(n);
    }
    if (index + maxCount >= saved) {
        cache.release();
        std::memset(&state.savedListContext, 0, sizeof state.savedListContext);
    }
}

}  // namespace tvbase
