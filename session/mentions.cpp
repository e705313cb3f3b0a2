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
        if (close == std::string::npos || !known || text.find(kMentionOpen, open + 1) < close) {
            out.append(text, i, open + 1 - i);
            i = open + 1;
            continue;
        }
        out.append(text, i, open - i);
        std::vector<std::string> arguments;
        std::size_t at = open + 2;
        while (at < close && text[at] == kMentionSeparator) {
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

}  // namespace kvx::session
