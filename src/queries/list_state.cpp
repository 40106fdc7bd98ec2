#include "queries/list_state.h"

#include <cstring>
#include <mutex>

#include "connection/framing.h"

namespace tvbase {

namespace {

std::mutex& listLock() {
    static std::mutex lock;
    return lock;
}

// The host information cache by record layout: a Count at one level does not
// release the list a Count at another level kept.
RecordBlock& cacheOf(ListState& state, ListKind kind, int32_t protocolLevel) {
    if (kind == ListKind::hostDefinitions) return state.hostDefinitionCache;
    return sendsLongRecords(protocolLevel) ? state.hostInfoLongCache : state.hostInfoShortCache;
}

}  // namespace

ListState& listState() {
    static ListState state;
    return state;
}

void resetListState() {
    RecordBlock released[3] = {RecordBlock(sizeof(HostDefinitionName)),
                               RecordBlock(sizeof(HostInfoEntry)),
                               RecordBlock(sizeof(HostInfoEntry))};
    {
        const std::lock_guard<std::mutex> guard(listLock());
        ListState& state = listState();
        state.hostDefinitionCache.swap(released[0]);
        state.hostInfoShortCache.swap(released[1]);
        state.hostInfoLongCache.swap(released[2]);
        std::memset(&state.savedListContext, 0, sizeof state.savedListContext);
        std::memset(state.rememberedName, 0, sizeof state.rememberedName);
    }
}

bool rememberName(const char* name) {
    const size_t length = strnlen(name, kRememberedNameSize);
    if (length >= kRememberedNameSize) return false;
    const std::lock_guard<std::mutex> guard(listLock());
    // The whole field travels as the named body, so nothing of a longer earlier
    // name may stay behind the terminator.
    char* field = listState().rememberedName;
    std::memset(field, 0, kRememberedNameSize);
    std::memcpy(field, name, length);
    return true;
}

void copyRememberedName(char (&out)[kRememberedNameSize]) {
    const std::lock_guard<std::mutex> guard(listLock());
    std::memcpy(out, listState().rememberedName, kRememberedNameSize);
}

void keepList(ListKind kind, RecordBlock& gathered, const ConnectionContext& context) {
    {
        const std::lock_guard<std::mutex> guard(listLock());
        ListState& state = listState();
        cacheOf(state, kind, context.protocolLevel).swap(gathered);
        state.savedListContext = context;
    }
    // The list replaced, given back outside the lock.
    gathered.release();
}

void deliverPage(ListKind kind, void* out, size_t outRecordSize, int16_t maxCount, int16_t index,
                 int16_t* delivered) {
    if (delivered == nullptr) return;
    *delivered = 0;
    if (index < 0 || maxCount < 0) return;
    RecordBlock finished(outRecordSize);
    {
        const std::lock_guard<std::mutex> guard(listLock());
        ListState& state = listState();
        RecordBlock& cache = cacheOf(state, kind, state.savedListContext.protocolLevel);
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
            // The cache's memory is given back after the lock is let go.
            cache.swap(finished);
            std::memset(&state.savedListContext, 0, sizeof state.savedListContext);
        }
    }
}

}  // namespace tvbase
