// The texts the component hands over hold every language at once: a default
// part and tagged parts ("|fr|", "|de|", "|kt|", "|en|", "|it|", "|049").
// The host chooses the part for its user.
#pragma once

#include <string>
#include <string_view>

namespace kvx::host {

// The part of a multi-language text for a language ("en", "de", "fr", "kt",
// "it"): the tagged part if present ("|049" counts as German), otherwise the
// default part, otherwise the English part, otherwise the German part.
std::u16string TextForLanguage(std::u16string_view text, std::string_view language);

}  // namespace kvx::host
