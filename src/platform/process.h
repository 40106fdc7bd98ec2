// The process: its user, its environment, the clock and wiping (process.cpp in
// each backend).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvbase::platform {

// GetUserNameA: true with the name and its size (including the NUL) in *size; false
// when it does not fit *size bytes or cannot be had.
bool getUserName(char* buffer, uint32_t* size);

// The value of an environment variable into output (size bytes with the NUL):
// true when set and it fits.
bool getEnvironmentVariable(const char* name, char* output, uint32_t size);

// Removes an environment variable, its value first overwritten where the
// process holds it, so that no later look at the process's memory finds it.
void removeEnvironmentVariable(const char* name);

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t calendarSeconds();

// Milliseconds of a clock that only moves forward, from an unspecified start:
// what deadlines are measured against.
int64_t monotonicMilliseconds();

// Wipes memory in a way the compiler cannot drop.
void secureZero(void* data, size_t length);

}  // namespace tvbase::platform
