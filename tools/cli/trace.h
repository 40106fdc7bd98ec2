// `-v`: one line on standard error for every request head the library sends and
// every answer head it receives (command, layout, level, status, lengths).
// Bodies are never shown: they carry passwords and wrapped passwords.
//
// The client watches the bytes through the door's wire observer (the platform
// seam's socket observer), which sees each send and receive after the real
// call. The integrated sign-on plug-in talks on the
// socket by itself; its part of the conversation is not seen.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "tvbase_door.h"

namespace tvbase::cli {

class WireTrace {
  public:
    explicit WireTrace(std::ostream& out);
    ~WireTrace();
    WireTrace(const WireTrace&) = delete;
    WireTrace& operator=(const WireTrace&) = delete;

    // The level the next call is made with; it selects the head layout.
    void setLevel(int16_t level) { level_ = level; }

    void sent(const uint8_t* bytes, int length);
    void received(const uint8_t* bytes, int length);

  private:
    struct Direction {
        std::string head;       // bytes of a head not yet complete
        uint32_t bodyLeft = 0;  // body bytes still to pass before the next head
    };
    void feed(Direction& d, const uint8_t* bytes, int length, bool request);
    void requestHead(const uint8_t* head);
    void responseHead(const uint8_t* head);

    std::ostream& out_;
    door::WireObserver observer_;
    int16_t level_ = 0;
    bool extended_ = false;  // the layout of the last request, which its answer shares
    Direction requests_;
    Direction responses_;
};

}  // namespace tvbase::cli
