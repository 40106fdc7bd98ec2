// The profile file "zavirud.ini" where the library looks for it by its bare
// name: on Linux a scratch directory of this process named by
// $TVBASE_PROFILE_DIR, under Wine the prefix's Windows directory. Whatever file
// was there before is put back when the object goes.
#pragma once

#include <string>

namespace tvbase::test {

class DefaultProfile {
  public:
    DefaultProfile();
    ~DefaultProfile();
    DefaultProfile(const DefaultProfile&) = delete;
    DefaultProfile& operator=(const DefaultProfile&) = delete;

    void write(const std::string& content);
    void remove();

  private:
    std::string path_;
    bool hadFile_ = false;
    std::string saved_;
};

// A directory of this process for scratch files (created on first use).
std::string scratchDirectory();

// Sets or (value null) removes an environment variable of this process.
void setEnvironment(const char* name, const char* value);

}  // namespace tvbase::test
