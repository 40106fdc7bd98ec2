// Built by the door_admits_its_header test: a tool that keeps to the door
// compiles and links.
#include "tvbase_door.h"

int main() {
    return tvbase::door::resultCodeCount() > 0 ? 0 : 1;
}
