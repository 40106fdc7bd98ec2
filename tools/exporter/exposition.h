// The Prometheus text exposition format (version 0.0.4), written family by
// family: a HELP and a TYPE line, then its samples.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace tvbase::exporter {

inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

using Label = std::pair<const char*, std::string>;

class Exposition {
  public:
    // type: "gauge", "counter", "info"-style gauges are "gauge".
    void family(const char* name, const char* type, const char* help);
    void sample(const char* name, std::initializer_list<Label> labels, double value);
    void sample(const char* name, double value) { sample(name, {}, value); }
    const std::string& text() const { return text_; }
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

// A label value as the format writes it: backslash, quote and line feed
// escaped. Bytes that are not printable ASCII (a job server's texts are in
// its code page, and a label value must be UTF-8) are written as the four
// characters \xNN, with the backslash escaped, so that no byte is lost and
// the value stays valid UTF-8.
std::string labelValue(const std::string& raw);
// A sample value: integers without a fraction, others with enough digits to
// read back the same double; NaN and the infinities as the format spells them.
std::string sampleValue(double value);

}  // namespace tvbase::exporter
