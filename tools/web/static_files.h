// The console's pages: every asset of one folder, read into memory at start.
#pragma once

#include "http_message.h"

#include <filesystem>
#include <map>
#include <string>

namespace tvbase::web {

class StaticFiles {
  public:
    // Reads every asset of dir (no subfolders) of a type the console serves;
    // false with a message when the folder holds no index.html.
    bool load(const std::filesystem::path& dir, std::string* error);
    // Fills res with the page of a path: / (index.html) and /NAME for each
    // asset; false for any other path.
    bool serve(const std::string& path, Response& res) const;
    // A load has succeeded: the pages can be served.
    bool loaded() const { return loaded_; }

  private:
    struct Asset {
        std::string type;
        std::string body;
    };
    std::map<std::string, Asset> assets_;
    bool loaded_ = false;
};

}  // namespace tvbase::web
