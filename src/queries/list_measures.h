// Figures about the lists that only benchmarks and tests look at. They are
// compiled in only with the TVBASE_LIST_MEASURES build option, which the
// project's presets turn on and a release build does not have; without it every
// call below is empty and costs nothing.
#pragma once

#include <cstddef>

namespace tvbase::measures {

#ifdef TVBASE_LIST_MEASURES
inline constexpr bool kEnabled = true;
// The most bytes the last successful Count held at once while gathering and
// storing its list.
void noteGatherPeak(size_t bytes);
size_t lastGatherPeakBytes();
void reset();
#else
inline constexpr bool kEnabled = false;
inline void noteGatherPeak(size_t) {}
inline size_t lastGatherPeakBytes() {
    return 0;
}
inline void reset() {}
#endif

}  // namespace tvbase::measures
