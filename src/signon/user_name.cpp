// The process user's name for an integrated sign-on that names nobody.
#include "connection/user_name.h"
#include "signon/signon.h"

namespace tvbase::signon {

namespace {
UserNameSource gSourceForTests = nullptr;
}  // namespace

void setUserNameSourceForTests(UserNameSource source) { gSourceForTests = source; }

void processUserName(char* name, uint32_t size) {
    writeProcessUserName(name, size, gSourceForTests ? gSourceForTests : &platform::getUserName);
}

}  // namespace tvbase::signon
