#include <algorithm>
#include <cstring>

#include "mentions.hpp"

#include <iostream>
#include <streambuf>
#include <string_view>

namespace kvx::tool {

std::string CommandWords(session::Action action, const std::vector<std::string>& arguments) {
    auto joined = [&] {
        std::string out;
        for (const auto& a : arguments) out += " " + a;
        return out;
    };
    using session::Action;
    switch (action) {
        case Action::ListItems: return "kvx items" + joined();
        case Action::ShowItem: return "kvx show" + joined();
        case Action::ListOperations: return "kvx trace --list";
        case Action::ForceMethod: return "--force";
        case Action::UseDescription: return "leave out --generic";
        case Action::DecimalComma: return "--lang de or fr";
        case Action::WriteAll: return "--all";
        case Action::WithoutBackup: return "--no-backup";
        case Action::UniversalOnly: return "--generic";
    }
    return joined();
}

namespace {

// Passes everything on to the stream's own buffer, holding back a mention
// until its closing mark and then passing on its words instead. JSON output
// carries the marks escaped (\u0001 … \u0003); they are found the same way,
// and the words put in their place need no escaping (the arguments keep
// theirs). A mark that never closes within a line's worth is passed on as
// it came.
class MentionFilter : public std::streambuf {
public:
    explicit MentionFilter(std::streambuf* out) : out_(out) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        Put(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override { return Put(s, n); }
    int sync() override { return out_->pubsync(); }

private:
    static constexpr std::string_view kEscapedOpen = "\\u0001";
    static constexpr std::string_view kEscapedClose = "\\u0003";

    static bool Starts(char c) { return c == session::kMentionOpen || c == '\\'; }

    void Emit(std::string_view text) { out_->sputn(text.data(), static_cast<std::streamsize>(text.size())); }

    std::streamsize Put(const char* s, std::streamsize n) {
        std::streamsize i = 0;
        while (i < n) {
            if (held_.empty()) {
                // The next character that may start a mark, found a block at a time.
                const auto rest = static_cast<std::size_t>(n - i);
                const void* open = std::memchr(s + i, session::kMentionOpen, rest);
                const void* escape = std::memchr(s + i, '\\', rest);
                const char* next = s + n;
                if (open) next = std::min(next, static_cast<const char*>(open));
                if (escape) next = std::min(next, static_cast<const char*>(escape));
                const std::streamsize j = next - s;
                if (j > i) Emit(std::string_view(s + i, static_cast<std::size_t>(j - i)));
                i = j;
                if (i == n) break;
            }
            held_ += s[i++];
            Settle();
        }
        return n;
    }

    // Decides what the characters held so far are.
    void Settle() {
        const bool escaped = held_.front() == '\\';
        if (escaped && held_.size() <= kEscapedOpen.size()) {
            if (kEscapedOpen.substr(0, held_.size()) == held_) return;  // may still become a mark
            // No mark: all but the last character go on; the last may start one.
            const char last = held_.back();
            held_.pop_back();
            Emit(held_);
            held_.clear();
            if (Starts(last)) {
                held_ += last;
                Settle();
            } else {
                Emit(std::string_view(&last, 1));
            }
            return;
        }
        const bool closed = escaped ? held_.ends_with(kEscapedClose) : held_.back() == session::kMentionClose;
        if (closed) {
            Emit(escaped ? session::RenderEscapedMentions(held_, CommandWords) : session::RenderMentions(held_, CommandWords));
            held_.clear();
        } else if (held_.size() > 4096 || held_.back() == '\n') {
            Emit(held_);
            held_.clear();
        }
    }

    std::streambuf* out_;
    std::string held_;
};

}  // namespace

void SayMentionsInCommandWords() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The filters live as long as the process: a shared library's stream
    // objects flush std::cout and std::cerr when it is unloaded, after this
    // program's static objects are gone.
    static auto* const out = new MentionFilter(std::cout.rdbuf());
    static auto* const err = new MentionFilter(std::cerr.rdbuf());
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
}

}  // namespace kvx::tool
