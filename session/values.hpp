// A person's value for a variable, checked against what the component
// declared for it before it goes anywhere: type and size, minimum and maximum
// as last computed (the rules of the current configuration), enumeration
// entries and their texts in every language, bit-enumeration bits, text
// length and the characters the instrument can store, and, for a write,
// handling and validity.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "refhost/refhost.hpp"

namespace kvx::session {

enum class Purpose {
    Set,     // a host value given on the command line (typed forms and "empty" allowed)
    Answer,  // an operator's answer at a method's prompt
    Write,   // a value about to be written to the instrument
};

struct ValueCheck {
    std::optional<host::Variant> value;  // the value to hold, when accepted
    std::string reason;                  // otherwise one line: what is wrong and what would be accepted
    explicit operator bool() const { return value.has_value(); }
};

// Checks `text` for variable `v` (whose attributes must have been computed).
ValueCheck CheckValue(const refhost::RefVariable& v, std::string_view text, Purpose purpose, std::string_view language);

// What the variable accepts, in words ("a number from -6 to 80", "one of 44 "m", 45 "ft"").
std::string Accepted(const refhost::RefVariable& v, std::string_view language);

// A device text for display: the part of a multi-language text for the
// language, its trailing padding trimmed, and the Latin-run markers of the
// transcribed Japanese texts (".b." and ".e.") removed. The data the
// component handed over is not changed.
std::string DisplayText(std::u16string_view text, std::string_view language);
std::string DisplayText(const std::optional<host::Text>& text, std::string_view language);
std::string DisplayText(const host::Text& text, std::string_view language);

// A number as people read it: whole numbers without a fraction, others with
// up to 7 significant digits.
std::string FormatNumber(double number);

}  // namespace kvx::session
