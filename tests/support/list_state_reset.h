// Puts the process-wide list state back to how the library starts: no lists, no
// saved context, no remembered name. Each list test starts from there.
#pragma once

#include <cstring>

#include "queries/list_state.h"

namespace tvbase::test {

inline void resetListState() {
    ListState& state = listState();
    state.hostDefinitionCache.release();
    state.hostInfoShortCache.release();
    state.hostInfoLongCache.release();
    std::memset(&state.savedListContext, 0, sizeof state.savedListContext);
    std::memset(state.rememberedName, 0, sizeof state.rememberedName);
}

}  // namespace tvbase::test
