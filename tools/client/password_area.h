// The password in the 50-byte area the sign-on exports read, wiped on every
// way out.
#pragma once

#include <cstring>
#include <string>

#include "tvbase.h"
#include "tvbase_door.h"

namespace tvbase::client {

class PasswordArea {
  public:
    PasswordArea() = default;
    ~PasswordArea() { wipe(); }
    PasswordArea(const PasswordArea&) = delete;
    PasswordArea& operator=(const PasswordArea&) = delete;

    // Moves text into the area and wipes text (also when it does not fit:
    // false, the area left empty).
    bool take(std::string& text) {
        const bool fits = text.size() <= sizeof bytes_;
        if (fits) std::memcpy(bytes_, text.data(), text.size());
        door::wipe(text.data(), text.size());
        text.clear();
        return fits;
    }
    const char* bytes() const { return bytes_; }
    void wipe() { door::wipe(bytes_, sizeof bytes_); }

  private:
    char bytes_[TVBASE_PASSWORD_AREA_SIZE] = {};
};

}  // namespace tvbase::client
