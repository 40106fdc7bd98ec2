// The POSIX backend's ANSI code page, for the backend's own files.
#pragma once

namespace tvbase::platform::posix {

// $TVBASE_CODEPAGE when set, else from the locale variables; read at every call.
int currentCodePage();

}  // namespace tvbase::platform::posix
