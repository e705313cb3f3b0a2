/*
 * Writes actions into message text and replaces them again when the text is shown. A mention is
 * the open mark, one action letter, each argument behind a separator, and the close mark.
 * RenderMentions works on the raw marks; RenderEscapedMentions turns JSON escapes into raw marks,
 * calls it, and escapes what marks remain.
 */
#include "session/mentions.hpp"

#include <algorithm>

namespace kvx::session {

std::string Mention(Action action, std::initializer_list<std::string> arguments) {
    std::string out{kMentionOpen, static_cast<char>(action)};
    for (const auto& a : arguments) {
        out += kMentionSeparator;
        out += a;
    }
    out += kMentionClose;
    return out;
}

std::string RenderMentions(const std::string& text, const MentionRenderer& render) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto open = text.find(kMentionOpen, i);
        if (open == std::string::npos) break;
        const auto close = text.find(kMentionClose, open);
        const bool known = open + 1 < text.size() && text[open + 1] >= 'a' && text[open + 1] <= 'i';
        // A second open mark before the close means the first one is broken. Only that one
        // character is copied and the scan resumes right after it, so an intact mention further
        // inside is still rendered.
        if (close == std::string::npos || !known || text.find(kMentionOpen, open + 1) < close) {
            out.append(text, i, open + 1 - i);
            i = open + 1;
            continue;
        }
        out.append(text, i, open - i);
        std::vector<std::string> arguments;
        std::size_t at = open + 2;
        while (at < close && text[at] == kMentionSeparator) {
            // The next separator may belong to a later mention, so the argument ends at the close
            // mark at the latest. Two separators in a row give an empty argument.
            const auto next = std::min(text.find(kMentionSeparator, at + 1), close);
            arguments.push_back(text.substr(at + 1, next - at - 1));
            at = next;
        }
        out += render(static_cast<Action>(text[open + 1]), arguments);
        i = close + 1;
    }
    out.append(text, i, std::string::npos);
    return out;
}

std::string RenderEscapedMentions(const std::string& json, const MentionRenderer& render) {
    if (json.find("\\u000") == std::string::npos) return json;
    // The escaped marks made plain, then rendered; a mark that opens nothing
    // is escaped again as it came.
    std::string plain;
    for (std::size_t i = 0; i < json.size();) {
        if (json.compare(i, 5, "\\u000") == 0 && i + 5 < json.size() && json[i + 5] >= '1' && json[i + 5] <= '3' &&
            (i == 0 || json[i - 1] != '\\')) {
            plain += static_cast<char>(json[i + 5] - '0');
            i += 6;
        } else {
            plain += json[i++];
        }
    }
    std::string out = RenderMentions(plain, render);
    std::string escaped;
    for (char c : out) {
        if (c >= kMentionOpen && c <= kMentionClose) {
            escaped += "\\u000";
            escaped += static_cast<char>('0' + c);
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace kvx::session
