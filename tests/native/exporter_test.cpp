// The exporter's pure parts: the allowed targets, the configuration's checks,
// the exposition's escaping, the request heads it accepts, and the check's
// threshold ranges. The programs themselves are tested end to end in
// tests/exporter/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/check.h"
#include "exporter/config.h"
#include "exporter/exposition.h"
#include "exporter/http_front.h"
#include "exporter/log.h"

namespace tvbase {
namespace {

using exporter::AllowedTarget;

std::vector<AllowedTarget> allowList(const std::vector<std::string>& texts) {
    std::vector<AllowedTarget> out;
    for (const std::string& text : texts) {
        AllowedTarget target;
        std::string error;
        EXPECT_TRUE(exporter::parseAllowedTarget(text, &target, &error)) << text << ": " << error;
        out.push_back(target);
    }
    return out;
}

TEST(ExporterTargets, OnlyListedHostsAndNetworksAreAllowed) {
    const auto list = allowList({"127.0.0.1", "10.20.0.0/16", "2001:db8:20::/48", "[::1]",
                                 "Jobs1.Example.com", "192.0.2.128/25"});
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.2", false},
        {"10.20.255.1", true},
        {"10.21.0.1", false},
        {"2001:db8:20:ffff::9", true},
        {"2001:db8:21::1", false},
        {"::1", true},
        {"::ffff:10.20.1.1", true},  // the IPv4 address it carries
        {"::ffff:10.21.1.1", false},
        {"jobs1.example.com", true},  // names compare without case
        {"jobs1.example.com.evil", false},
        {"jobs2.example.com", false},
        {"192.0.2.200", true},
        {"192.0.2.127", false},
        // Spellings of an address that are no address: they count as names,
        // and no name of these is listed.
        {"2130706433", false},
        {"127.1", false},
        {"0x7f000001", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exporter::targetAllowed(list, c.host), c.allowed) << c.host;
}

TEST(ExporterTargets, BadEntriesAreRefused) {
    for (const char* text : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "name/8",
                             "bad name", "", "a;b", "::ffff:10.0.0.0/95"}) {
        AllowedTarget target;
        std::string error;
        EXPECT_FALSE(exporter::parseAllowedTarget(text, &target, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(ExporterConfig, ModulesAreCheckedWhole) {
    const std::string good =
        R"({"modules": {"default": {"user": "monitor", "password": "pw", "timeoutSeconds": 2.5,
             "keyPhrase": "DemoPhrase.42", "targets": ["127.0.0.1"]}}})";
    std::string error;
    auto config = exporter::parseConfig(good, ".", &error);
    ASSERT_TRUE(config) << error;
    const exporter::Module& module = config->modules.at("default");
    EXPECT_EQ(module.user, "monitor");
    EXPECT_EQ(module.password, "pw");
    EXPECT_EQ(module.keyPhrase, "DemoPhrase.42");
    EXPECT_DOUBLE_EQ(module.timeoutSeconds, 2.5);

    struct Case {
        std::string text;
        const char* named;  // a part of the message
    } bad[] = {
        {"[]", "must be an object"},
        {"{\"modules\": {}}", "at least one module"},
        {"{\"modules\": {\"m\": {}}, \"extra\": 1}", "unknown key \"extra\""},
        {"{\"modules\": {\"m\": {\"password\": \"p\", \"targets\": [\"::1\"]}}}", "user"},
        {"{\"modules\": {\"m\": {\"user\": \"u\", \"targets\": [\"::1\"]}}}", "password once"},
        {"{\"modules\": {\"m\": {\"user\": \"u\", \"password\": \"p\", \"passwordFile\": \"f\", "
         "\"targets\": [\"::1\"]}}}",
         "password once"},
        {"{\"modules\": {\"m\": {\"user\": \"u\", \"password\": \"p\"}}}", "targets"},
        {"{\"modules\": {\"m\": {\"user\": \"u\", \"password\": \"p\", \"targets\": []}}}",
         "targets"},
        {"{\"modules\": {\"m\": {\"user\": \"u\", \"password\": \"p\", \"targets\": [\"::1\"], "
         "\"timeoutSeconds\": 0}}}",
         "timeoutSeconds"},
        {"{\"modules\": {\"m\": {\"user\": \"u\", \"password\": \"p\", \"targets\": [\"::1\"], "
         "\"keyPhrase\": \"short\"}}}",
         "keyPhrase"},
        {"{\"modules\": {\"m\": {\"user\": \"u\", \"password\": \"p\", \"targets\": [\"::1\"], "
         "\"colour\": 1}}}",
         "unknown key \"colour\""},
        {"{\"modules\": {\"m\": {\"user\": \"u\", \"password\": \"" + std::string(51, 'x') +
             "\", \"targets\": [\"::1\"]}}}",
         "1 to 50 bytes"},
        {"{\"modules\": {\"a b\": {\"user\": \"u\", \"password\": \"p\", \"targets\": [\"::1\"]}}}",
         "module's name"},
        {"{\"modules\": {\"m\": {\"user\": \"u\", \"password\": \"secret-in-error\", ", "byte"},
        {"{\"modules\": {\"m\": {\"timeoutSeconds\": 2.1e11111}}}", "out of range"},
    };
    for (const Case& c : bad) {
        std::string why;
        EXPECT_FALSE(exporter::parseConfig(c.text, ".", &why)) << c.text;
        EXPECT_NE(why.find(c.named), std::string::npos) << c.text << " -> " << why;
        EXPECT_EQ(why.find("secret-in-error"), std::string::npos) << why;
    }
}

TEST(ExporterExposition, LabelValuesStayOneValidLine) {
    struct Case {
        std::string raw;
        const char* written;
    } cases[] = {
        {"tyo-app01", "tyo-app01"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"line\nbreak", "line\\nbreak"},
        {"\x83\x65", "\\\\x83e"},  // code-page bytes as text, never raw
        {std::string("nul\0x", 5), "nul\\\\x00x"},
        {"tab\there", "tab\\\\x09here"},
    };
    for (const Case& c : cases) EXPECT_EQ(exporter::labelValue(c.raw), c.written) << c.raw;
    EXPECT_EQ(exporter::sampleValue(36), "36");
    EXPECT_EQ(exporter::sampleValue(0.25), "0.25");
    EXPECT_EQ(exporter::sampleValue(0.1 + 0.2), "0.30000000000000004");
}

TEST(ExporterHttp, RequestHeads) {
    auto request = exporter::parseRequestHead(
        "GET /probe?target=127.0.0.1%3A9367&module=de%66ault&module=other HTTP/1.1\r\n"
        "Host: x\r\nX-Prometheus-Scrape-Timeout-Seconds:  9.5 \r\n\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->path, "/probe");
    EXPECT_EQ(request->query.at("target"), "127.0.0.1:9367");
    EXPECT_EQ(request->query.at("module"), "default");  // the first of a repeated name
    EXPECT_EQ(request->headers.at("x-prometheus-scrape-timeout-seconds"), "9.5");
    for (const char* bad : {
             "GET /metrics\r\n\r\n",
             "GET /metrics HTTP/2\r\n\r\n",
             "GET  /metrics HTTP/1.1\r\n\r\n",
             "get /metrics HTTP/1.1\r\n\r\n",
             "GET metrics HTTP/1.1\r\n\r\n",
             "GET /probe?target=%zz HTTP/1.1\r\n\r\n",
             "GET /probe?target=%4 HTTP/1.1\r\n\r\n",
             "GET /metrics HTTP/1.1\r\nno colon\r\n\r\n",
             "GET /metrics HTTP/1.1\r\n folded: x\r\n\r\n",
             "POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\n",
             "POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         })
        EXPECT_FALSE(exporter::parseRequestHead(bad)) << bad;
}

TEST(ExporterLog, JsonLinesCarryTheFieldsAndNoRawBytes) {
    exporter::Log json(exporter::LogFormat::json);
    EXPECT_EQ(json.line("T", "warn", "probe",
                        {{"target", std::string("h\x83:1")},
                         {"up", false},
                         {"code", 1106.0},
                         {"seconds", 0.5},
                         {"event", std::string("forged")}}),
              R"({"time":"T","level":"warn","event":"probe","target":"h\\x83:1","up":false,)"
              R"("code":1106,"seconds":0.5})");
    exporter::Log text(exporter::LogFormat::text);
    EXPECT_EQ(text.line("T", "info", "probe",
                        {{"target", std::string("a b\n")}, {"up", true}, {"code", 7.0}}),
              "T info probe target=\"a b\\x0a\" up=true code=7");
}

TEST(CheckRanges, FollowThePluginGuidelines) {
    struct Case {
        const char* range;
        double value;
        bool alerts;
    } cases[] = {
        {"10", -1, true},     {"10", 0, false},     {"10", 10, false},     {"10", 10.5, true},
        {"10:", 9, true},     {"10:", 10, false},   {"10:", 1e9, false},   {"~:10", -1e9, false},
        {"~:10", 11, true},   {"10:20", 9, true},   {"10:20", 15, false},  {"10:20", 21, true},
        {"@10:20", 10, true}, {"@10:20", 20, true}, {"@10:20", 21, false}, {"0", 1, true},
        {"0", 0, false},      {"-5:-1", -3, false}, {"1.5:2.5", 2, false}, {"@0:", 0, true},
    };
    for (const Case& c : cases) {
        auto range = cli::parseRange(c.range);
        ASSERT_TRUE(range) << c.range;
        EXPECT_EQ(cli::rangeAlerts(*range, c.value), c.alerts) << c.range << " at " << c.value;
    }
    for (const char* bad : {"", "@", ":", "20:10", "a", "1:b", "~", "inf", "nan", "0x10", "1 "})
        EXPECT_FALSE(cli::parseRange(bad)) << bad;
}

TEST(CheckRanges, ThresholdsNameAState) {
    cli::Threshold threshold;
    std::string error;
    ASSERT_TRUE(cli::parseThreshold("waiting=@1:", &threshold, &error)) << error;
    EXPECT_EQ(threshold.state, 2);
    EXPECT_EQ(threshold.range.text, "@1:");
    for (const char* bad : {"waiting", "paused=1", "=1", "stopped=", "running=5:1"})
        EXPECT_FALSE(cli::parseThreshold(bad, &threshold, &error)) << bad;
}

}  // namespace
}  // namespace tvbase
