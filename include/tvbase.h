/*
 * tvbase: client library of the job-management server.
 *
 * The one public header: the 21 exported functions and every record they read or
 * write. Records are packed byte layouts with numbers in the host's (little-endian)
 * order; every size and offset is checked at compile time below. On 32-bit Windows
 * the functions use __stdcall and are exported undecorated at fixed ordinals.
 *
 * Server calls return 1 for success and 0 for failure and write a result code
 * (see "Result codes" in api.md) through their error out-parameter. api.md
 * (docs/api.md in the source, share/doc/ in an installation)
 * gives each function's parameters, result codes and what it writes on failure,
 * the Count/Data paging of the two lists, and what holds for threads: the list
 * caches, the saved list context and the remembered name are process-wide and
 * unlocked, so one list conversation at a time, and sign-on calls never overlap.
 */
#ifndef TVBASE_H
#define TVBASE_H

#include <stddef.h>
#include <stdint.h>

/* The library's version; the build takes its version from these three lines.
 * TVBASE_VERSION compares as a number: 10000 * major + 100 * minor + patch. */
#define TVBASE_VERSION_MAJOR 0
#define TVBASE_VERSION_MINOR 1
#define TVBASE_VERSION_PATCH 0
#define TVBASE_VERSION \
    (TVBASE_VERSION_MAJOR * 10000 + TVBASE_VERSION_MINOR * 100 + TVBASE_VERSION_PATCH)
#define TVBASE_VERSION_STRINGIFY_(x) #x
#define TVBASE_VERSION_STRINGIFY(x) TVBASE_VERSION_STRINGIFY_(x)
/* "major.minor.patch" */
#define TVBASE_VERSION_STRING                                                                    \
    TVBASE_VERSION_STRINGIFY(TVBASE_VERSION_MAJOR) "." TVBASE_VERSION_STRINGIFY(                 \
        TVBASE_VERSION_MINOR) "." TVBASE_VERSION_STRINGIFY(TVBASE_VERSION_PATCH)

#if defined(_WIN32) && !defined(_WIN64)
#define TVBASE_CALL __stdcall
#else
#define TVBASE_CALL
#endif

#ifdef __cplusplus
#define TVBASE_EXTERN_C extern "C"
#define TVBASE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TVBASE_EXTERN_C
#define TVBASE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define TVBASE_API TVBASE_EXTERN_C int32_t TVBASE_CALL

/* A socket handle as the caller holds it: a 32-bit number on every platform. */
typedef uint32_t tvbase_socket;

#define TVBASE_HOST_NAME_SIZE 132
#define TVBASE_PASSWORD_AREA_SIZE 50
#define TVBASE_ADDRESS_TEXT_SIZE 48

#pragma pack(push, 1)

/* One IP address, in one of three forms:
 *   IPv4:        ipv4Octet = the four octets, every ipv6Value 0;
 *   eight-group: ipv4Octet 0, ipv6Value[0..7] = the eight 16-bit groups, [8], [9] 0;
 *   mapped:      (::ffff:a.b.c.d) ipv4Octet 0, ipv6Value[0..4] 0, [5] 0xFFFF,
 *                ipv6Value[6..9] = a, b, c, d. */
typedef struct AddressArray {
    uint16_t ipv4Octet[4];
    uint32_t ipv6Value[10];
} AddressArray;

/* Written by tvbase_ConnectHost. */
typedef struct HostConnectInfo {
    char hostName[TVBASE_HOST_NAME_SIZE];
    AddressArray address;
    int16_t protocolLevel;
} HostConnectInfo;

/* Written by tvbase_EnvServer. */
typedef struct EnvironmentRecord {
    uint16_t firstByte;
    uint16_t number;
    uint32_t values[10]; /* all 0 unless number >= 20 */
    uint8_t flagBit0;    /* one byte ... */
    uint8_t lastByte;
    uint16_t lastNumber;
    uint16_t flagBit1; /* ... and this one two bytes */
    uint8_t reserved[206];
} EnvironmentRecord;

/* One host definition name: NUL-terminated, zero-filled after the terminator. */
typedef struct HostDefinitionName {
    char name[128];
} HostDefinitionName;

/* Written by tvbase_GetVBHostInfData. */
typedef struct HostInfoEntry {
    char text1[132];
    uint32_t value1;
    char text2[132];
    char text3[132];
    AddressArray address;
    uint32_t value2;
    uint32_t values[10];
    uint8_t state; /* 0, 1 or 2 */
    uint8_t block1[16];
    uint8_t block2[16];
    uint8_t block3[16];
    uint8_t reserved[3];
} HostInfoEntry;

/* Written by tvbase_GetWebServerInfo; infoNumber sits at the odd offset 1. */
typedef struct WebServerInfo {
    uint8_t infoByte;
    uint32_t infoNumber;
} WebServerInfo;

/* Written by the sign-on calls; bytes 33 to 64 are never touched. */
typedef struct SignOnResult {
    char userName[33];
    uint8_t reserved[32];
    char extraName[65];
    uint8_t signOnAttribute;
    uint8_t extendedLayout;
} SignOnResult;

#pragma pack(pop)

#define TVBASE_CHECK_OFFSET(type, field, offset) \
    TVBASE_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset")
#define TVBASE_CHECK_SIZE(type, size) TVBASE_STATIC_ASSERT(sizeof(type) == (size), #type " size")

TVBASE_CHECK_SIZE(AddressArray, 48);
TVBASE_CHECK_OFFSET(AddressArray, ipv4Octet, 0);
TVBASE_CHECK_OFFSET(AddressArray, ipv6Value, 8);

TVBASE_CHECK_SIZE(HostConnectInfo, 182);
TVBASE_CHECK_OFFSET(HostConnectInfo, hostName, 0);
TVBASE_CHECK_OFFSET(HostConnectInfo, address, 132);
TVBASE_CHECK_OFFSET(HostConnectInfo, protocolLevel, 180);

TVBASE_CHECK_SIZE(EnvironmentRecord, 256);
TVBASE_CHECK_OFFSET(EnvironmentRecord, firstByte, 0);
TVBASE_CHECK_OFFSET(EnvironmentRecord, number, 2);
TVBASE_CHECK_OFFSET(EnvironmentRecord, values, 4);
TVBASE_CHECK_OFFSET(EnvironmentRecord, flagBit0, 44);
TVBASE_CHECK_OFFSET(EnvironmentRecord, lastByte, 45);
TVBASE_CHECK_OFFSET(EnvironmentRecord, lastNumber, 46);
TVBASE_CHECK_OFFSET(EnvironmentRecord, flagBit1, 48);
TVBASE_CHECK_OFFSET(EnvironmentRecord, reserved, 50);

TVBASE_CHECK_SIZE(HostDefinitionName, 128);

TVBASE_CHECK_SIZE(HostInfoEntry, 544);
TVBASE_CHECK_OFFSET(HostInfoEntry, text1, 0);
TVBASE_CHECK_OFFSET(HostInfoEntry, value1, 132);
TVBASE_CHECK_OFFSET(HostInfoEntry, text2, 136);
TVBASE_CHECK_OFFSET(HostInfoEntry, text3, 268);
TVBASE_CHECK_OFFSET(HostInfoEntry, address, 400);
TVBASE_CHECK_OFFSET(HostInfoEntry, value2, 448);
TVBASE_CHECK_OFFSET(HostInfoEntry, values, 452);
TVBASE_CHECK_OFFSET(HostInfoEntry, state, 492);
TVBASE_CHECK_OFFSET(HostInfoEntry, block1, 493);
TVBASE_CHECK_OFFSET(HostInfoEntry, block2, 509);
TVBASE_CHECK_OFFSET(HostInfoEntry, block3, 525);
TVBASE_CHECK_OFFSET(HostInfoEntry, reserved, 541);

TVBASE_CHECK_SIZE(WebServerInfo, 5);
TVBASE_CHECK_OFFSET(WebServerInfo, infoByte, 0);
TVBASE_CHECK_OFFSET(WebServerInfo, infoNumber, 1);

TVBASE_CHECK_SIZE(SignOnResult, 132);
TVBASE_CHECK_OFFSET(SignOnResult, userName, 0);
TVBASE_CHECK_OFFSET(SignOnResult, reserved, 33);
TVBASE_CHECK_OFFSET(SignOnResult, extraName, 65);
TVBASE_CHECK_OFFSET(SignOnResult, signOnAttribute, 130);
TVBASE_CHECK_OFFSET(SignOnResult, extendedLayout, 131);

/* ---- Connecting and closing (docs/api.md, "Connecting and closing") ---- */

/* Connects to the "ZOVIV" service (port 9367 when unregistered) of hostName (null
 * or empty: the local machine) and asks the server's level. userName is only
 * measured. 1, with resultCode 0, *socketOut and *info written; 0 with resultCode. */
TVBASE_API tvbase_ConnectHost(const char* hostName, const char* userName, int32_t* resultCode,
                              tvbase_socket* socketOut, HostConnectInfo* info);
/* Closes a socket from tvbase_ConnectHost and releases its Windows Sockets
 * start-up; the second argument is ignored. resultCode (may be null) is written
 * only on failure. Call it once per connection. */
TVBASE_API tvbase_DestroyConnect(tvbase_socket socket, int32_t unused, int32_t* resultCode);
/* Asks the server for its level without signing on. *level is in/out: the level
 * sent, then the server's (not normalised). */
TVBASE_API tvbase_GetServerInfoWithoutAttest(tvbase_socket socket, int16_t* level,
                                             int32_t* resultCode);

/* ---- Sign-on (docs/api.md, "Sign-on") ---- */

/* signOnKind 0: integrated sign-on through the plug-in; otherwise password sign-on
 * (bit 0x02 an option). password points to a 50-byte area, all of which is read.
 * *level is in/out: the caller's level, then the server's. *result is written
 * when the server's answer arrives. The three variants differ only in what the
 * request tells the server: none, a multi-server client, a web client (whose
 * signOnKind bits 0x80 and 0x100 choose its sign-on mode). */
TVBASE_API tvbase_AttestCheck(tvbase_socket socket, const char* extraName, const char* userName,
                              const char* password, int16_t signOnKind, int16_t* level,
                              int32_t* resultCode, SignOnResult* result);
TVBASE_API tvbase_AttestCheck_MltSvm(tvbase_socket socket, const char* extraName,
                                     const char* userName, const char* password,
                                     int16_t signOnKind, int16_t* level, int32_t* resultCode,
                                     SignOnResult* result);
TVBASE_API tvbase_webgui_AttestCheck(tvbase_socket socket, const char* extraName,
                                     const char* userName, const char* password,
                                     int16_t signOnKind, int16_t* level, int32_t* resultCode,
                                     SignOnResult* result);

/* ---- Server queries and control (docs/api.md, "Server queries and control") ----
 * Each takes the socket and the level; error is written only on failure and the
 * record only on success. */

/* The server's environment record. A null userName sends the process user. */
TVBASE_API tvbase_EnvServer(tvbase_socket socket, const char* userName, int16_t level,
                            int32_t* error, EnvironmentRecord* record);
/* Fetches the host definition names into the library's cache, ordered with
 * "DEFAULT" first, and writes their number; tvbase_GetVBHostDefData pages them out. */
TVBASE_API tvbase_GetVBHostDefCount(tvbase_socket socket, const char* userName, int16_t level,
                                    int32_t* error, int16_t* count);
/* Copies up to maxCount names from position index into names and writes how many
 * to *delivered; the page that reaches the count releases the list. Returns 1. */
TVBASE_API tvbase_GetVBHostDefData(HostDefinitionName* names, int16_t maxCount, int16_t index,
                                   int16_t* delivered);
/* Fetches the host information records into the library's cache and writes their
 * number. A non-null name (at most 127 characters) replaces the remembered name,
 * which, while not empty, narrows the request to that name. */
TVBASE_API tvbase_GetVBHostInfCount(tvbase_socket socket, const char* userName, int16_t level,
                                    int32_t* error, int16_t* count, const char* name);
/* Pages the host information records out as tvbase_GetVBHostDefData does names. */
TVBASE_API tvbase_GetVBHostInfData(HostInfoEntry* entries, int16_t maxCount, int16_t index,
                                   int16_t* delivered);
/* Signs the user off; the connection stays open. */
TVBASE_API tvbase_LogoutServer(tvbase_socket socket, const char* userName, int16_t level,
                               int32_t* error);
/* Starts multi-host processing, for the remembered name when there is one; name
 * replaces it as in tvbase_GetVBHostInfCount. */
TVBASE_API tvbase_StartupMutiHostProcess(tvbase_socket socket, const char* userName,
                                         int16_t level, int32_t* error, const char* name);
/* The server's web-server information. error may be null. */
TVBASE_API tvbase_GetWebServerInfo(tvbase_socket socket, const char* userName, int16_t level,
                                   int32_t* error, WebServerInfo* info);

/* ---- Local helpers, no server needed (docs/api.md, "Local helpers") ---- */

/* 1: IPv6 text, 2: IPv4 text, 0: neither. */
TVBASE_API tvbase_isValidAddress(const char* text);
/* Address text to its AddressArray form; 1, or 0 (record zeroed) for no address. */
TVBASE_API tvbase_convertStringAddressToArray(const char* text, AddressArray* address);
/* An AddressArray to text; text must hold 48 bytes. 1, or 0. */
TVBASE_API tvbase_convertToStringIPAddress(const AddressArray* address, char* text);
/* An address of host (null or empty: the local machine) as text; type 0, 1, 4 or 6;
 * text must hold 48 bytes. Returns 0, -1 (no text buffer) or a Winsock error. */
TVBASE_API tvbase_getIPAddress(const char* host, int32_t type, char* text);

/* The text's length when it holds only letters, digits, "-", "_" and double-byte
 * characters; 0 for none, -1 for a refused byte, -2 for a UTF-8 form longer than
 * maxUtf8Bytes (checked with checkMode 3 only). */
TVBASE_API tvbase_InputCharCheck(const char* text, int32_t maxUtf8Bytes, int16_t checkMode,
                                 int16_t checkItem);
/* -1 when the text holds a half-width katakana byte, else its length. */
TVBASE_API tvbase_InputKANACheck(const char* text);
/* The client edition from the registry value "JM Type": 1, or 0 with *error -1. */
TVBASE_API tvbase_GetVBClientEdition(int16_t* edition, int32_t* error);

#endif /* TVBASE_H */
