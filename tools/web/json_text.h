// A small JSON text writer for the console's large answers: it appends
// straight to one string, so a list of tens of thousands of records is never a
// tree of nodes to build, copy and free. Its text is the one the small
// documents' dump gives: compact, names and texts escaped the same way, every
// byte sequence that is not UTF-8 replaced by U+FFFD as the dump replaces it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvbase::web {

class JsonText {
  public:
    explicit JsonText(size_t reserve = 0) { out_.reserve(reserve); }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // A member's name; its value is the next thing written.
    void key(std::string_view name);

    void string(std::string_view text);
    void number(int64_t value);
    void number(uint64_t value);
    void number(int value) { number(static_cast<int64_t>(value)); }
    void number(uint32_t value) { number(static_cast<uint64_t>(value)); }
    void boolean(bool value);
    void null();

    // The text so far, given away (the writer is empty after).
    std::string take() { return std::move(out_); }
    const std::string& text() const { return out_; }

  private:
    void open(char bracket);
    void close(char bracket);
    // The comma before a value or a member, unless it is its container's first.
    void separate();

    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool afterKey_ = false;
};

// Appends text as a JSON string's contents (no quotes), escaped.
void appendEscaped(std::string& out, std::string_view text);

}  // namespace tvbase::web
