// Built by the door_refuses_private_headers test, which passes only when this
// file fails to compile for want of the header: a tool that links the door
// does not see the rest of src/.
#include "connection/connect.h"

int main() {
    return 0;
}
