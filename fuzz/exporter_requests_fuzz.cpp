// The exporter's handling of what a client sends, short of any connection:
// request heads, the target's allow list, label escaping, and configuration
// documents. No input reaches the network: a probe is only checked against
// the allow list, never made.
//
// First byte: 0 to 127 a request head, 128 to 191 a configuration document,
// otherwise an allow-list entry and a host to match against it.
#include <cstdint>
#include <string>

#include "exporter/config.h"
#include "exporter/exposition.h"
#include "exporter/http_front.h"

namespace {

using namespace tvbase::exporter;

void request(const std::string& bytes) {
    const auto head = parseRequestHead(bytes);
    if (!head) return;
    std::string host;
    if (auto target = head->query.find("target"); target != head->query.end())
        host = target->second;
    AllowedTarget allowed;
    std::string error;
    if (parseAllowedTarget("127.0.0.0/8", &allowed, &error)) targetAllowed({allowed}, host);
    for (const auto& [name, value] : head->headers) (void)labelValue(name + value);
    Response response;
    response.body = labelValue(head->path);
    (void)responseBytes(response, head->method != "HEAD");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] < 128) {
        request(rest);
    } else if (data[0] < 192) {
        std::string error;
        // A password file named in the document is read from this directory
        // only when it exists; the harness runs where none does.
        (void)parseConfig(rest, "/nonexistent", &error);
    } else {
        const size_t split = rest.find('\n');
        AllowedTarget allowed;
        std::string error;
        if (parseAllowedTarget(rest.substr(0, split), &allowed, &error) &&
            split != std::string::npos)
            (void)targetAllowed({allowed}, rest.substr(split + 1));
    }
    return 0;
}
