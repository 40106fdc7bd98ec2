// A stand-in plug-in that loads but lacks DAZOVO_sspi_client, so that a sign-on
// can meet a library without its entry point. Test component only.
#include <cstdint>

extern "C"
#ifdef _WIN32
    __declspec(dllexport)
#else
    __attribute__((visibility("default")))
#endif
        int32_t DAZOVO_sspi_other(void) {
    return 0;
}
