#include "http_message.h"

namespace tvbase::web {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool decode(std::string_view text, bool plusIsSpace, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return false;  // the escape is cut off
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            c = ' ';
        }
        if (c == '\0') return false;
        out->push_back(c);
    }
    return true;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool Request::has_header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return true;
    return false;
}

std::string Request::get_header_value(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return v;
    return {};
}

std::string Request::get_param_value(const std::string& name) const {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
    for (auto& [n, v] : headers) {
        if (sameName(n, name)) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

bool parseTarget(std::string_view target, std::string* path,
                 std::multimap<std::string, std::string>* params) {
    const size_t question = target.find('?');
    if (!decode(target.substr(0, question), false, path)) return false;
    params->clear();
    if (question == std::string_view::npos) return true;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        std::string name, value;
        if (!decode(pair.substr(0, eq), true, &name)) return false;
        if (eq != std::string_view::npos && !decode(pair.substr(eq + 1), true, &value))
            return false;
        params->emplace(std::move(name), std::move(value));
    }
    return true;
}

}  // namespace tvbase::web
