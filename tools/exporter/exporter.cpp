#include "exporter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "client/host_port.h"
#include "exposition.h"
#include "tvbase.h"
#include "tvbase_door.h"

namespace tvbase::exporter {
namespace {

constexpr const char* kDefaultModule = "default";
// A scraper gives up after its own time-out; the probe ends this much sooner,
// so that its answer (tvbase_up 0 and the reason) still arrives.
constexpr double kScrapeMarginSeconds = 0.5;

Response text(int status, const std::string& body) {
    Response response;
    response.status = status;
    response.body = body + "\n";
    return response;
}

const char* kIndex =
    "tvbase-exporter\n"
    "\n"
    "/probe?target=HOST:PORT&module=NAME  a job server's host states (the module's credentials)\n"
    "/metrics                             the exporter's own metrics\n";

}  // namespace

Exporter::Exporter(std::shared_ptr<const Config> config, Log& log)
    : config_(std::move(config)), log_(log) {}

void Exporter::replaceConfig(std::shared_ptr<const Config> config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
}

std::shared_ptr<const Config> Exporter::config() {
    std::lock_guard lock(mutex_);
    return config_;
}

Response Exporter::handle(const Request& request) {
    if (request.method != "GET" && request.method != "HEAD") {
        Response response = text(405, "only GET is served");
        response.headers.emplace_back("Allow", "GET, HEAD");
        return response;
    }
    if (request.path == "/probe") return probe(request);
    if (request.path == "/metrics") return ownMetrics();
    if (request.path == "/") return text(200, kIndex);
    return text(404, "not found: /probe and /metrics are served");
}

Response Exporter::probe(const Request& request) {
    const auto refuse = [&](int status, const char* reason, const std::string& message,
                            const std::string& target) {
        {
            std::lock_guard lock(mutex_);
            refused_[reason] += 1;
        }
        log_.write("warn", "probe refused", {{"reason", reason}, {"target", target}});
        return text(status, message);
    };
    const auto moduleParam = request.query.find("module");
    const std::string moduleName =
        moduleParam == request.query.end() ? kDefaultModule : moduleParam->second;
    const auto targetParam = request.query.find("target");
    if (targetParam == request.query.end() || targetParam->second.empty())
        return refuse(400, "no target", "a target is required: /probe?target=HOST:PORT", "");
    const std::string& target = targetParam->second;
    const std::shared_ptr<const Config> config = this->config();
    const auto module = config->modules.find(moduleName);
    if (module == config->modules.end())
        return refuse(400, "unknown module", "unknown module '" + moduleName + "'", target);
    std::string host, error;
    std::optional<uint16_t> port;
    if (!client::splitHostPort(target, &host, &port, &error) || host.empty())
        return refuse(400, "bad target", error.empty() ? "the target names no host" : error,
                      target);
    if (!targetAllowed(module->second.targets, host))
        return refuse(403, "target not allowed",
                      "module '" + moduleName + "' may not probe '" + host + "'", target);

    double seconds = module->second.timeoutSeconds;
    if (auto header = request.headers.find("x-prometheus-scrape-timeout-seconds");
        header != request.headers.end()) {
        char* end = nullptr;
        const double scrape = std::strtod(header->second.c_str(), &end);
        if (end != header->second.c_str() && *end == '\0' && std::isfinite(scrape) && scrape > 0)
            seconds = std::min(seconds, std::max(0.1, scrape - kScrapeMarginSeconds));
    }
    const auto limit = std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000)));
    const ProbeResult result =
        prober_.probe(module->second, host, port.value_or(door::kDefaultPort), limit);
    {
        std::lock_guard lock(mutex_);
        probes_[moduleName] += 1;
        if (!result.up) probeErrors_[result.code] += 1;
    }
    std::vector<LogField> fields{
        {"target", target}, {"module", moduleName}, {"up", result.up}, {"seconds", result.seconds}};
    if (!result.up) {
        fields.emplace_back("step", result.failedStep);
        fields.emplace_back("code", static_cast<double>(result.code));
        fields.emplace_back("meaning", door::describeResultCode(result.code));
    }
    log_.write(result.up ? "info" : "warn", "probe", fields);
    Response response;
    response.contentType = kExpositionContentType;
    response.body = result.metrics;
    return response;
}

Response Exporter::ownMetrics() {
    Exposition out;
    out.family("tvbase_exporter_build_info", "gauge",
               "The exporter's version, as a label; always 1.");
    out.sample("tvbase_exporter_build_info", {{"version", TVBASE_VERSION_STRING}}, 1);
    {
        std::lock_guard lock(mutex_);
        out.family("tvbase_exporter_probes_total", "counter", "Probes made, by module.");
        for (const auto& [module, count] : probes_)
            out.sample("tvbase_exporter_probes_total", {{"module", module}}, count);
        out.family("tvbase_exporter_probe_errors_total", "counter",
                   "Probes that failed, by the result code of the failed step.");
        for (const auto& [code, count] : probeErrors_)
            out.sample("tvbase_exporter_probe_errors_total", {{"code", std::to_string(code)}},
                       count);
        out.family("tvbase_exporter_probes_refused_total", "counter",
                   "Probe requests refused before any connection, by reason.");
        for (const auto& [reason, count] : refused_)
            out.sample("tvbase_exporter_probes_refused_total", {{"reason", reason}}, count);
    }
    writeProcessMetrics(out);
    Response response;
    response.contentType = kExpositionContentType;
    response.body = out.take();
    return response;
}

}  // namespace tvbase::exporter
