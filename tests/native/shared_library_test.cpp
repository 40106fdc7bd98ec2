// libtvbase.so as a program loads it: by name, with dlopen and dlsym, every
// export present and callable through the header's prototypes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "support/test_peer.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace {

// Loads the library at run time and reaches its functions by name alone, so a symbol that is
// missing or renamed shows up as a failed lookup. The fixture opens a handle before each test and
// closes it afterwards, and the tests turn names into typed pointers through it. One test only
// looks the names up, one calls functions that need no connection, and the last runs a short
// exchange with a scripted peer over loopback.
class SharedLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW resolves undefined symbols during the load, so an unresolved function fails
        // here and not at its first call. RTLD_LOCAL keeps the library's symbols out of the global
        // scope.
        handle_ = dlopen(TVBASE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp failed, and the handle is then still
        // null.
        if (handle_ != nullptr) dlclose(handle_);
    }
    // Function is a function type taken with decltype, which does not evaluate its operand and so
    // creates no link-time reference to the export. The cast checks nothing: name and type must
    // belong together, and an unknown name gives a null pointer.
    template <typename Function>
    Function* find(const char* name) {
        return reinterpret_cast<Function*>(dlsym(handle_, name));
    }
    void* handle_ = nullptr;
};

TEST_F(SharedLibrary, EveryExportIsThere) {
    for (const char* name : {"tvbase_ConnectHost",
                             "tvbase_DestroyConnect",
                             "tvbase_GetVBHostInfCount",
                             "tvbase_GetVBHostInfData",
                             "tvbase_AttestCheck",
                             "tvbase_LogoutServer",
                             "tvbase_EnvServer",
                             "tvbase_InputKANACheck",
                             "tvbase_GetVBClientEdition",
                             "tvbase_StartupMutiHostProcess",
                             "tvbase_GetVBHostDefCount",
                             "tvbase_GetVBHostDefData",
                             "tvbase_InputCharCheck",
                             "tvbase_webgui_AttestCheck",
                             "tvbase_GetWebServerInfo",
                             "tvbase_GetServerInfoWithoutAttest",
                             "tvbase_isValidAddress",
                             "tvbase_convertStringAddressToArray",
                             "tvbase_convertToStringIPAddress",
                             "tvbase_getIPAddress",
                             "tvbase_AttestCheck_MltSvm"}) {
        // A non-fatal check, so one run reports every missing name.
        EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    }
}

TEST_F(SharedLibrary, CallsWorkThroughThePrototypes) {
    auto* isValid = find<decltype(tvbase_isValidAddress)>("tvbase_isValidAddress");
    auto* toArray =
        find<decltype(tvbase_convertStringAddressToArray)>("tvbase_convertStringAddressToArray");
    auto* toText =
        find<decltype(tvbase_convertToStringIPAddress)>("tvbase_convertToStringIPAddress");
    auto* charCheck = find<decltype(tvbase_InputCharCheck)>("tvbase_InputCharCheck");
    auto* defData = find<decltype(tvbase_GetVBHostDefData)>("tvbase_GetVBHostDefData");
    // Stops the test before a null pointer could be called.
    ASSERT_TRUE(isValid && toArray && toText && charCheck && defData);
    EXPECT_EQ(isValid("fe80::1"), 1);
    EXPECT_EQ(isValid("192.168.0.1"), 2);
    AddressArray address{};
    ASSERT_EQ(toArray("::ffff:1.2.3.4", &address), 1);
    char text[TVBASE_ADDRESS_TEXT_SIZE] = {};
    ASSERT_EQ(toText(&address, text), 1);
    EXPECT_STREQ(text, "::ffff:1.2.3.4");
    EXPECT_EQ(charCheck("abc-_12", 0, 0, 0), 7);
    // Starts at -1 so that the 0 expected below proves the call wrote it.
    int16_t delivered = -1;
    HostDefinitionName names[2];
    EXPECT_EQ(defData(names, 2, 0, &delivered), 1);
    EXPECT_EQ(delivered, 0);  // the library's own state: no list yet
}

// A program that connects its own socket, as a Python or C harness does, has
// never called tvbase_ConnectHost: the loaded library holds no start-up of its
// own, and the server exports still work on that socket.
TEST_F(SharedLibrary, ServerExportsWorkOnASocketTheProgramConnected) {
    using tvbase::test::Layout;
    auto* probe =
        find<decltype(tvbase_GetServerInfoWithoutAttest)>("tvbase_GetServerInfoWithoutAttest");
    auto* logout = find<decltype(tvbase_LogoutServer)>("tvbase_LogoutServer");
    auto* destroy = find<decltype(tvbase_DestroyConnect)>("tvbase_DestroyConnect");
    ASSERT_TRUE(probe && logout && destroy);
    tvbase::test::TestPeer peer;
    // The script fixes the order: a legacy request first, then an extended one, so probe has to
    // come before logout. The 206 in the first reply's body is what probe stores in level,
    // replacing the initial 150.
    peer.readRequest(Layout::legacy)
        .write(tvbase::test::response(Layout::legacy, tvbase::test::Bytes{0, 206, 0}))
        .readRequest(Layout::extended)
        .write(tvbase::test::responseHead(Layout::extended, 256));
    peer.start();
    const uint32_t socket = tvbase::test::connectLoopback(peer.port());
    ASSERT_NE(socket, 0xFFFFFFFFu);
    int16_t level = 150;
    int32_t error = 0;
    // Non-fatal, so destroy still gets the socket if an earlier call fails.
    EXPECT_EQ(probe(socket, &level, &error), 1) << error;
    EXPECT_EQ(level, 206);
    EXPECT_EQ(logout(socket, "alice", level, &error), 1) << error;
    EXPECT_EQ(destroy(socket, 0, &error), 1) << error;
    EXPECT_TRUE(peer.finish()) << peer.failure();
}

}  // namespace
