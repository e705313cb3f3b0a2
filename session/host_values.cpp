/*
 * Turns typed text into host values and reads an instrument's values into a host session. The
 * parser is a chain of cases whose order decides the type; the reader asks a planner for the steps
 * and sends them one after another.
 */
#include "session/host_values.hpp"
#include "session/plan.hpp"

#include <charconv>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "instrument/simulator.hpp"
#include "session/live.hpp"

namespace kvx::session {

using refhost::Utf16;

host::Variant ParseHostValue(const std::string& text) {
    auto number = [&](const std::string& s, auto& out) {
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // The whole string must be used up, so "12.5" fails as an integer instead of yielding 12.
        return ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
    };
    auto colon = text.find(':');
    std::string prefix = colon == std::string::npos ? "" : text.substr(0, colon);
    std::string rest = colon == std::string::npos ? text : text.substr(colon + 1);
    if (text == "empty") return host::Variant();
    // Comes after the test for "empty", so "str:empty" gives that word as text.
    if (prefix == "str") return host::Variant::text(Utf16(rest));
    if (prefix == "bool") {
        if (rest == "true" || rest == "false") return host::Variant::boolean(rest == "true");
        throw std::invalid_argument("bad Boolean value '" + rest + "' (use bool:true or bool:false)");
    }
    if (prefix == "i2") {
        std::int16_t v = 0;
        if (!number(rest, v)) throw std::invalid_argument("bad 16-bit value '" + rest + "'");
        return host::Variant::i2(v);
    }
    if (prefix == "i4") {
        std::int32_t v = 0;
        if (!number(rest, v)) throw std::invalid_argument("bad 32-bit value '" + rest + "'");
        return host::Variant::i4(v);
    }
    if (prefix == "r8") {
        double v = 0;
        if (!number(rest, v)) throw std::invalid_argument("bad double value '" + rest + "'");
        return host::Variant::r8(v);
    }
    // Text without a known prefix gets the narrowest fitting type: "40000" becomes i4, while
    // "3000000000" fits neither integer type and goes on to r8. An unknown prefix stays part of
    // the text. from_chars also reads "nan" and "inf" as doubles, so such words need "str:".
    std::int64_t whole = 0;
    double real = 0;
    if (number(text, whole)) {
        if (whole >= -32768 && whole <= 32767) return host::Variant::i2(static_cast<std::int16_t>(whole));
        if (whole >= INT32_MIN && whole <= INT32_MAX) return host::Variant::i4(static_cast<std::int32_t>(whole));
    }
    if (number(text, real)) return host::Variant::r8(real);
    return host::Variant::text(Utf16(text));
}

void ReadInstrument(instrument::StartedHost& session, bool universalOnly) {
    // Without an instrument there is nothing to send to, so the call ends quietly.
    if (session.Host().GetInstrument() == nullptr) return;
    Planner planner(session, universalOnly ? Scope::Universal : Scope::Description);
    for (const auto& step : planner.ReadsFor(planner.Readable())) SendStep(session, step);
}

}  // namespace kvx::session
