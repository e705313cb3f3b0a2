// The tool's own words in the languages a technician can choose (en, de,
// fr; any other language falls back to English). Device texts come from the
// description; these are only the words around them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::session {

// The phrase for a key in a language; "{}" placeholders are filled in order
// from args. An unknown key gives the key itself.
std::string Say(std::string_view key, std::string_view language, std::initializer_list<std::string> args = {});

// The language the tool speaks for a requested language: de and fr have
// their own words, everything else is English.
std::string_view WordsLanguage(std::string_view language);

// Every key of the catalogue.
std::vector<std::string_view> PhraseKeys();

}  // namespace kvx::session
