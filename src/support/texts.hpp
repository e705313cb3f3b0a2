// Multi-language texts: one string holding a default part and tagged parts
// ("|fr|", "|de|", "|kt|", "|en|", "|it|", "|049"). The component only joins
// constants into such strings and hands them over; the host chooses the part
// for its user. Joining never inserts separators.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kvx::support {

// Concatenates the parts exactly as stored.
std::u16string JoinText(std::initializer_list<std::u16string_view> parts);

// The part of a multi-language text for a language ("en", "de", "fr", "kt",
// "it"): the tagged part if present ("|049" counts as German), otherwise the
// default part, otherwise the English part, otherwise the German part.
std::u16string TextForLanguage(std::u16string_view text, std::string_view language);

}  // namespace kvx::support
