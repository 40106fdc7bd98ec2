#include "static_files.h"

#include <fstream>
#include <sstream>

namespace tvbase::web {
namespace {

const char* contentType(const std::string& name) {
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".png") return "image/png";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".ico") return "image/x-icon";
    return nullptr;
}

}  // namespace

bool StaticFiles::load(const std::filesystem::path& dir, std::string* error) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        const char* type = contentType(name);
        if (type == nullptr) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::ostringstream body;
        body << file.rdbuf();
        assets_[name] = Asset{type, body.str()};
    }
    if (ec || assets_.count("index.html") == 0) {
        *error = "no index.html in " + dir.string();
        return false;
    }
    loaded_ = true;
    return true;
}

bool StaticFiles::serve(const std::string& path, Response& res) const {
    // A name without a folder or a leading dot: nothing outside the assets.
    const std::string name = path == "/" ? "index.html" : path.substr(1);
    if (path.empty() || path[0] != '/' || name.empty() || name[0] == '.' ||
        name.find('/') != std::string::npos)
        return false;
    const auto it = assets_.find(name);
    if (it == assets_.end()) return false;
    res.set_content(it->second.body, it->second.type);
    return true;
}

}  // namespace tvbase::web
