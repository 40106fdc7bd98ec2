/*
 * Holds the process-wide state in one function-local static, built on the first call and shared by
 * reference, and can return it to its starting values.
 */
#include "connection/process_state.h"

#include <cstring>

#include "platform/platform.h"

namespace tvbase {

ProcessState& processState() {
    static ProcessState state;
    return state;
}

UserNameSource processUserNameSource() {
    const UserNameSource standIn = processState().testOverrides.userNameSource;
    return standIn != nullptr ? standIn : &platform::getUserName;
}

void resetProcessState() {
    ProcessState& state = processState();
    state.lists.hostDefinitionCache.release();
    state.lists.hostInfoShortCache.release();
    state.lists.hostInfoLongCache.release();
    std::memset(&state.lists.savedListContext, 0, sizeof state.lists.savedListContext);
    std::memset(state.lists.rememberedName, 0, sizeof state.lists.rememberedName);
    state.lists.lastGatherPeakBytes = 0;
    state.signOnFlags = SignOnFlags{};
    state.testOverrides = TestOverrides{};
}

}  // namespace tvbase
