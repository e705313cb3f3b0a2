// Reading a JSON document that came from outside (a parameter set, a served
// instrument's kept state) within limits, so that no file can make the
// reader run out of memory or stack, and so that a key given twice in one
// object (which a JSON reader would settle silently) is refused.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kvx::instrument {

struct JsonLimits {
    std::size_t maxBytes = 16u << 20;  // the whole text
    std::size_t maxDepth = 16;         // arrays and objects within each other
    std::size_t maxText = 1u << 20;    // one string, key or value
};

struct JsonLimitError : std::runtime_error {
    enum class Kind { TooLarge, TooDeep, KeyTwice, TextTooLong, NotJson };
    JsonLimitError(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
    Kind kind;
};

// The document, or a JsonLimitError saying which limit the file passes (for
// NotJson: the reader's own words, without its error number).
nlohmann::json ParseWithinLimits(std::string_view text, const JsonLimits& limits);

}  // namespace kvx::instrument
