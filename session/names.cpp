/*
 * Finds the names closest to a mistyped one and words them as a suggestion. Closest measures each
 * candidate with EditDistance and keeps the near ones, and DidYouMean joins these into one phrase
 * or gives an empty string when nothing is near.
 */
#include "session/names.hpp"

#include <algorithm>
#include <cctype>

#include "session/words.hpp"

namespace kvx::session {

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char may hold, hence the cast.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // One row is enough, because this keeps the upper left cell before it is overwritten.
        // "cat" and "Cut" are 1 apart.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

std::vector<std::string> Closest(std::string_view name, const std::vector<std::string>& candidates, std::size_t most) {
    // Names of up to 8 bytes allow 2 edits, one of 12 allows 4.
    const std::size_t limit = std::max<std::size_t>(2, name.size() / 3);
    std::vector<std::pair<std::size_t, std::size_t>> scored;  // distance, position
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::size_t d = EditDistance(name, candidates[i]);
        if (d <= limit) scored.emplace_back(d, i);
    }
    // Pairs compare by distance, then by position.
    std::stable_sort(scored.begin(), scored.end());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < scored.size() && out.size() < most; ++i) out.push_back(candidates[scored[i].second]);
    return out;
}

std::string DidYouMean(std::string_view name, const std::vector<std::string>& candidates, std::string_view language) {
    auto close = Closest(name, candidates);
    if (close.empty()) return "";
    std::string list;
    for (std::size_t i = 0; i < close.size(); ++i) list += (i ? ", " : "") + close[i];
    return Say("did-you-mean", language, {list});
}

}  // namespace kvx::session
