/*
 * Parses JSON text under the given limits and turns each failure into a JsonLimitError. The total
 * size is checked before parsing; depth, text length and repeated keys are checked in a callback
 * while the parser runs, so a breach stops the reading at once.
 */
#include "instrument/bounded_json.hpp"

#include <set>
#include <vector>

namespace kvx::instrument {

nlohmann::json ParseWithinLimits(std::string_view text, const JsonLimits& limits) {
    using json = nlohmann::json;
    using Kind = JsonLimitError::Kind;
    if (text.size() > limits.maxBytes) {
        throw JsonLimitError(Kind::TooLarge, "the file has " + std::to_string(text.size()) + " bytes; at most " +
                                                 std::to_string(limits.maxBytes) + " are read");
    }
    // The keys of each object open now.
    std::vector<std::set<std::string>> keys;
    // JsonLimitError is no json::exception, so one thrown in here passes the catch below with its
    // own kind.
    json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
        if (static_cast<std::size_t>(depth) > limits.maxDepth) {
            throw JsonLimitError(Kind::TooDeep, "the file nests deeper than " + std::to_string(limits.maxDepth) + " levels");
        }
        // One key set per open object: {"a":{"a":1}} passes because the inner object has its own
        // set, while {"a":1,"a":2} is refused.
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if ((event == json::parse_event_t::value || event == json::parse_event_t::key) && parsed.is_string()) {
            const auto& s = parsed.get_ref<const std::string&>();
            if (s.size() > limits.maxText) {
                throw JsonLimitError(Kind::TextTooLong, "the file holds a text of " + std::to_string(s.size()) + " bytes; at most " +
                                                            std::to_string(limits.maxText) + " are read");
            }
            if (event == json::parse_event_t::key && !keys.empty() && !keys.back().insert(s).second) {
                throw JsonLimitError(Kind::KeyTwice, "\"" + s + "\" is given twice in one object");
            }
        }
        return true;
    };
    try {
        return json::parse(text.begin(), text.end(), check);
    } catch (const json::exception& e) {
        std::string what = e.what();
        // The library's messages start with a bracketed name and number; the text after the first
        // "] " is kept.
        if (auto at = what.find("] "); at != std::string::npos) what = what.substr(at + 2);
        throw JsonLimitError(Kind::NotJson, what);
    }
}

}  // namespace kvx::instrument
