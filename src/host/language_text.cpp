/*
 * Cuts a multi-language text into parts at its tags and returns one of them. A single pass
 * remembers the default part and the first part found for the wanted language, for English and for
 * German; the choice is made after the pass.
 */
#include "host/language_text.hpp"

#include <array>
#include <optional>

namespace kvx::host {

namespace {

// The language of a tag starting at text[pos], or nothing when no tag starts there.
std::optional<std::string_view> TagAt(std::u16string_view text, std::size_t pos) {
    // A tag is four units long, so the last three positions cannot start one.
    if (pos + 4 > text.size() || text[pos] != u'|') return std::nullopt;
    static constexpr std::array<std::pair<std::u16string_view, std::string_view>, 5> kTags{{
        {u"|fr|", "fr"}, {u"|de|", "de"}, {u"|kt|", "kt"}, {u"|en|", "en"}, {u"|it|", "it"}}};
    std::u16string_view tag = text.substr(pos, 4);
    for (const auto& [t, lang] : kTags) {
        if (tag == t) return lang;
    }
    auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    if (digit(tag[1]) && digit(tag[2]) && digit(tag[3])) {
        // Other three-digit tags also end the part before them, and their text is kept out of the
        // result for the listed languages.
        return tag == u"|049" ? std::string_view("de") : std::string_view("other");
    }
    return std::nullopt;
}

}  // namespace

std::u16string TextForLanguage(std::u16string_view text, std::string_view language) {
    std::optional<std::u16string_view> defaultPart, wanted, english, german;
    std::size_t partStart = 0;
    std::string_view partLang = "";  // "" is the default part
    auto close = [&](std::size_t end) {
        std::u16string_view part = text.substr(partStart, end - partStart);
        if (partLang.empty()) {
            defaultPart = part;
        } else {
            // The first part of a language wins over later duplicates.
            if (partLang == language && !wanted) wanted = part;
            if (partLang == "en" && !english) english = part;
            if (partLang == "de" && !german) german = part;
        }
    };
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (auto lang = TagAt(text, pos)) {
            close(pos);
            partLang = *lang;
            // In "Flow|de|Fluss" the tag is at 4, so "Flow" is closed there and the German part
            // starts at 8.
            partStart = pos + 4;
            pos += 3;
        }
    }
    close(text.size());
    // A tagged part that is present but empty is still returned.
    if (wanted) return std::u16string(*wanted);
    if (language == "en" && defaultPart && !defaultPart->empty()) return std::u16string(*defaultPart);
    if (defaultPart && !defaultPart->empty()) return std::u16string(*defaultPart);
    if (english) return std::u16string(*english);
    if (german) return std::u16string(*german);
    return std::u16string(defaultPart.value_or(u""));
}

}  // namespace kvx::host
