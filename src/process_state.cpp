/*
 * Forwards one reset to the list, measures, sign-on and connection layers, each clearing its own
 * state.
 */
#include "process_state.h"

#include "connection/user_name.h"
#include "queries/list_measures.h"
#include "queries/list_state.h"
#include "signon/signon.h"

namespace tvbase {

void resetProcessState() {
    resetListState();
    measures::reset();
    signon::resetSignOnState();
    resetConnectionState();
}

}  // namespace tvbase
