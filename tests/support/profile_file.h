// Scratch files of tests, and the profile file "zavirud.ini" where the library
// looks for it by its bare name.
#pragma once

#include <memory>
#include <string>

namespace tvbase::test {

// A new directory in the temporary directory, removed with everything in it when
// the object goes: at the end of the test that holds it, failed or not.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    // path() joined with a file name.
    std::string file(const std::string& name) const;

  private:
    std::string path_;
};

// A file that a test writes over: what it held, or that there was none, is
// taken when the object is made and put back when the object goes, however the
// test ends.
class KeptFile {
  public:
    explicit KeptFile(std::string path);
    ~KeptFile();
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    const std::string& path() const { return path_; }
    // What the file held when the object was made; empty when there was none.
    const std::string& saved() const { return saved_; }

  private:
    std::string path_;
    bool hadFile_ = false;
    std::string saved_;
};

// On Linux in a scratch directory of its own named by $TVBASE_PROFILE_DIR, under
// Wine in the prefix's Windows directory. Whatever file was there before is put
// back when the object goes.
class DefaultProfile {
  public:
    DefaultProfile();
    ~DefaultProfile();
    DefaultProfile(const DefaultProfile&) = delete;
    DefaultProfile& operator=(const DefaultProfile&) = delete;

    void write(const std::string& content);
    void remove();

  private:
    std::unique_ptr<ScratchDirectory> scratch_;  // Linux only
    std::unique_ptr<KeptFile> kept_;             // goes first, then the scratch
};

// Sets or (value null) removes an environment variable of this process.
void setEnvironment(const char* name, const char* value);

}  // namespace tvbase::test
