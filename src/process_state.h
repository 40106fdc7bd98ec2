// Every value the library keeps beyond one call, where it lives, and the one
// reset that puts them all back.
//
// Each layer owns its own:
//   lists         (queries/list_state.h) the caches a Count keeps until the last
//                 page is taken, the context of the last Count and the remembered
//                 host name; guarded by the lists' own lock, so that threads
//                 calling the list exports at once cannot corrupt them
//   sign-on       (signon/signon.h) the flags the sign-on variant exports set for
//                 one call, and the tests' stand-in for the plug-in's file name;
//                 unguarded, as sign-on calls must not overlap
//   connection    (connection/user_name.h) the tests' stand-in for the process
//                 user's name
//   measures      (queries/list_measures.h) figures for benchmarks, only in
//                 builds that ask for them
//
// Kept where they are used, because they are not this library's to reset:
//   the salt generator's state (wrap/password_wrap.cpp), guarded by its own lock
//   and moved on by every draw, never reset; the memory regions lists have given
//   back (queries/list_memory.cpp), guarded by their own lock, a cache that holds
//   nothing a later list could see; and, below the seam, each backend's
//   Winsock start-up count and socket hooks (platform/*/sockets.cpp), which stand
//   for the operating system's own state.
#pragma once

namespace tvbase {

// Puts every value above back to how the library starts: no lists, no saved
// context, no remembered name, no flags, no stand-ins. For tests.
void resetProcessState();

}  // namespace tvbase
