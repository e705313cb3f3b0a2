// Names a person may have meant: the closest names by edit distance.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvx::session {

// The text with ASCII letters in lower case.
std::string Lower(std::string s);

// Edit distance (insertions, deletions, substitutions; letters compared
// without case).
std::size_t EditDistance(std::string_view a, std::string_view b);

// Up to `most` candidates within a distance that grows with the name's
// length, the closest first (ties in the candidates' order).
std::vector<std::string> Closest(std::string_view name, const std::vector<std::string>& candidates, std::size_t most = 3);

// "did you mean" words for the closest names, or nothing.
std::string DidYouMean(std::string_view name, const std::vector<std::string>& candidates, std::string_view language);

}  // namespace kvx::session
