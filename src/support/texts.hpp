// Multi-language texts: one string holding a default part and tagged parts
// ("|fr|", "|de|", "|kt|", "|en|", "|it|", "|049"). The component only joins
// constants into such strings and hands them over; the host chooses the part
// for its user. Joining never inserts separators.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "host/language_text.hpp"

namespace kvx::support {

// Concatenates the parts exactly as stored.
std::u16string JoinText(std::initializer_list<std::u16string_view> parts);

// The text argument of one host setter call (a call that stores what it is
// given and returns, running no code of the component), in a buffer kept per
// thread. A text argument stays the caller's: the host copies what it keeps.
// So the buffer is refilled for the next call instead of a string being
// allocated and freed around every call. Valid until the next SetterText on
// the same thread; the parts are joined exactly as stored.
const std::u16string& SetterText(std::u16string_view text);
const std::u16string& SetterText(std::initializer_list<std::u16string_view> parts);

// The part of a text for a language (host/language_text.hpp).
using host::TextForLanguage;

}  // namespace kvx::support
