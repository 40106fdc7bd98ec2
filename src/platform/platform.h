// The platform seam: the only door from the core to the operating system.
//
// Each call is named after the Win32 call it stands for and behaves like it. The
// Win32 backend forwards to the real call; the POSIX backend imitates it, and the
// same table of cases runs on both builds so the imitation can be checked against
// Windows (under Wine). Error numbers that cross the seam are always Winsock
// numbers (10061 for a refused connection, 11001 for an unknown host, ...).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvbase::platform {

using SocketHandle = uint32_t;
inline constexpr SocketHandle kInvalidSocket = 0xFFFFFFFFu;
inline constexpr int kSocketError = -1;

// Address families, socket types and protocols as the core names them; each
// backend translates them to its own numbers.
inline constexpr int kAfUnspec = 0;
inline constexpr int kAfInet = 2;
inline constexpr int kAfInet6 = 23;
inline constexpr int kSockStream = 1;
inline constexpr int kIpprotoTcp = 6;

// ---- Windows Sockets start-up -------------------------------------------------

// WSAStartup: 0, or the Winsock error number as its return value. The POSIX
// backend keeps a process-wide count so that pairing can be tested on both builds,
// but refuses no socket call for it: as under Winsock, where a start-up of the
// caller's own serves the library too, a socket the caller connected itself works.
int wsaStartup(uint16_t version);
// WSACleanup: 0, or kSocketError with wsaGetLastError() 10093 when not started.
int wsaCleanup();
// WSAGetLastError / WSASetLastError: the calling thread's last Winsock error.
int wsaGetLastError();
void wsaSetLastError(int error);
// Start-ups taken through this seam and not yet released, for tests of the
// pairing rules. (Windows offers no way to read its own count without releasing
// every start-up, which would close every socket in the process.)
int wsaStartupsHeld();

// ---- Names and services --------------------------------------------------------

// gethostname: 0, or kSocketError with the last error set.
int getHostName(char* buffer, int length);

// getservbyname(name, NULL): true with the port in host order when registered. On
// Linux, $TVBASE_SERVICES_FILE (the /etc/services format) replaces the system table.
bool getServicePort(const char* name, uint16_t* portHostOrder);

// One resolver result, as plain data so that address selection can be tested on
// synthetic lists.
struct ResolvedAddress {
    int family;           // kAfInet, kAfInet6 or another number for other families
    int socketType;       // kSockStream, ...
    int protocol;         // kIpprotoTcp, ...
    uint8_t address[16];  // 4 bytes for IPv4, 16 for IPv6, network order
    uint16_t port;        // host order
    uint32_t scopeId;     // IPv6 only
};

struct ResolvedList {
    ResolvedAddress* items = nullptr;
    int count = 0;
};

// getaddrinfo with hints (0 flags, family, socket type, protocol): 0 with the list
// filled, or a Winsock error number (also left as the last error).
int getAddrInfo(const char* host, const char* service, int family, int socketType, int protocol,
                ResolvedList* out);
void freeAddrInfo(ResolvedList* list);

// ---- Sockets --------------------------------------------------------------------

// socket: kInvalidSocket on failure. Sockets are blocking; the POSIX backend never
// raises SIGPIPE.
SocketHandle socket(int family, int socketType, int protocol);
// connect to the address and port of a resolver result: 0 or kSocketError.
int connect(SocketHandle socket, const ResolvedAddress& target);
// send / recv without flags: the byte count, or kSocketError. As a blocking
// Winsock call, neither is cut short by a signal (the POSIX backend repeats one
// that EINTR ended), and a time-out the caller set on a blocking socket is 10060.
int send(SocketHandle socket, const void* data, int length);
int recv(SocketHandle socket, void* buffer, int length);
// closesocket: 0 or kSocketError (closing a closed handle gives 10038).
int closeSocket(SocketHandle socket);

// Tests stand in for send and recv to inject partial sends and Winsock errors.
// Null (the default) means the real calls. Not for production use.
struct SocketHooks {
    int (*send)(void* user, SocketHandle socket, const void* data, int length);
    int (*recv)(void* user, SocketHandle socket, void* buffer, int length);
    void* user;
};
void setSocketHooks(const SocketHooks* hooks);

// ---- Address text ---------------------------------------------------------------

// WSAStringToAddressA for the family: 0 with the address bytes (4 or 16) written,
// or kSocketError. Ports and scope identifiers in the text are accepted as Windows
// accepts them and dropped.
int wsaStringToAddress(const char* text, int family, uint8_t* addressOut);
// WSAAddressToStringA with port, flow information and scope 0. length is in/out as
// in the Win32 call (characters including the NUL). 0 or kSocketError.
int wsaAddressToString(int family, const uint8_t* address, char* text, uint32_t* length);
// inet_ntoa of four network-order bytes into a 16-byte buffer.
void inetNtoa(const uint8_t address[4], char text[16]);

// ---- Text ----------------------------------------------------------------------

// lstrcmpiA (renamed: <windows.h> makes lstrcmpi a macro): case-insensitive, locale-aware order of
// two ANSI texts (<0, 0, >0).
int compareNoCase(const char* a, const char* b);
// The sort key of a text under compareNoCase: two keys compare with memcmp over
// their common length, the shorter one first where that is equal, exactly as
// their texts compare (equal keys for texts that compare equal). Writes the key
// and returns its length in bytes, or 0 when it does not fit capacity or cannot
// be made. length counts the text's bytes (it then needs no terminator), or is
// -1 for a text up to its NUL, as in LCMapStringA. kNoCaseSortKeyCapacity holds
// the key of any text of up to 127 bytes.
inline constexpr int kNoCaseSortKeyCapacity = 2048;
int noCaseSortKey(const char* text, int length, uint8_t* key, int capacity);
// Whether noCaseSortKey makes the key of every text of up to 127 bytes in
// kNoCaseSortKeyCapacity, so that a caller need keep no text to compare instead.
extern const bool kNoCaseSortKeyNeverFails;

// The byte classes of the current multibyte code page and locale.
bool isMbbLead(unsigned char byte);
bool isMbbKana(unsigned char byte);
bool isAlnum(unsigned char byte);

// MultiByteToWideChar(CP_ACP, 0, ...) with UTF-16 output; output null asks for the
// length. Returns the count of 16-bit units, 0 on failure.
int multiByteToWideChar(const char* text, int length, uint16_t* output, int outputUnits);
// WideCharToMultiByte(CP_UTF8, 0, ...); output null asks for the length. Returns
// the byte count, 0 on failure.
int wideCharToUtf8(const uint16_t* text, int units, char* output, int outputBytes);

// ---- Process and settings -------------------------------------------------------

// GetUserNameA: true with the name and its size (including the NUL) in *size; false
// when it does not fit *size bytes or cannot be had.
bool getUserName(char* buffer, uint32_t* size);

// The library's own profile file and the section its settings are read from.
inline constexpr const char* kProfileFile = "zavirud.ini";
inline constexpr const char* kProfileSection = "ZAVIRUD";
// GetPrivateProfileIntA for a file named without a folder (Windows: its default
// place; Linux: $TVBASE_PROFILE_DIR, else /etc/tvbase).
unsigned getPrivateProfileInt(const char* section, const char* key, int defaultValue,
                              const char* fileName);
// GetPrivateProfileStringA, same places; returns the characters copied.
uint32_t getPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                 char* output, uint32_t size, const char* fileName);

// The value of an environment variable into output (size bytes with the NUL):
// true when set and it fits.
bool getEnvironmentVariable(const char* name, char* output, uint32_t size);

// The registry value of HKEY_LOCAL_MACHINE\key\name read into data (RegOpenKeyExA
// with KEY_READ, RegQueryValueExA, RegCloseKey). Returns 0 with *size set, or a
// Win32 error: 2 for a missing key or value, 234 when the value is longer than *size.
// openFailed tells which step failed.
long regQueryLocalMachineValue(const char* key, const char* name, uint8_t* data, uint32_t* size,
                               bool* openFailed);

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t calendarSeconds();

// Wipes memory in a way the compiler cannot drop.
void secureZero(void* data, size_t length);

// ---- Memory for large lists ----------------------------------------------------

// A list of megabytes taken from the heap is faulted in page by page (4 KiB) each
// time the heap has given its pages back, and whether it has is the heap's
// business. A region is taken from the system instead: address space reserved at
// once, committed as the list grows, in large pages where the system has them
// (Linux: 2 MiB transparent huge pages), so that its cost is the same for every
// list. Sizes and offsets are rounded up to kRegionStep; a new region reads as
// zero where it was never written.
inline constexpr size_t kRegionStep = size_t{2} << 20;
inline constexpr size_t roundToRegionStep(size_t bytes) {
    return (bytes + kRegionStep - 1) / kRegionStep * kRegionStep;
}
// The address space, nothing usable yet; null when it cannot be had.
void* reserveRegion(size_t bytes);
// Makes [at, at + bytes) of a reserved region usable; false when memory cannot
// be had. at must be a multiple of kRegionStep from the region's start.
bool commitRegion(void* at, size_t bytes);
void releaseRegion(void* base, size_t bytes);
// Tells the system that the first bytes of a region hold nothing of value: it
// may take their pages back when it needs memory (they then read as zero), or
// leave them as they are. false where the system offers no such thing cheaply,
// and the region should rather be released.
bool discardRegion(void* base, size_t bytes);

// ---- Plug-in library ------------------------------------------------------------

// Loads a plug-in by its Windows file name ("tvsspi.dll") from trusted places only,
// never the current directory (Windows: the application and system directories;
// Linux: lib<name>.so beside libtvbase.so, then the default search path).
void* loadPluginLibrary(const char* fileName);
void* getProcAddress(void* library, const char* name);
void freeLibrary(void* library);

// Calls the integrated sign-on entry point found in a plug-in with (socket,
// waitTime, answer) and returns its result. The entry point is meant to be
// __stdcall, but nothing obliges a plug-in to it: one built __cdecl leaves its 12
// bytes of arguments on the stack. The Win32 backend restores the stack pointer
// it had before the call, so either convention returns cleanly.
int32_t callPluginEntry(void* entry, uint32_t socket, int32_t waitTime, void* answer);

}  // namespace tvbase::platform
