#include "mentions.hpp"

#include <iostream>
#include <streambuf>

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
// until its closing mark and then passing on its words instead. A mark
// that never closes within a line's worth is passed on as it came.
class MentionFilter : public std::streambuf {
public:
    explicit MentionFilter(std::streambuf* out) : out_(out) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return Put(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override { return Put(s, n); }
    int sync() override { return out_->pubsync(); }

private:
    std::streamsize Put(const char* s, std::streamsize n) {
        std::streamsize i = 0;
        while (i < n) {
            if (held_.empty()) {
                std::streamsize j = i;
                while (j < n && s[j] != session::kMentionOpen) ++j;
                if (j > i && out_->sputn(s + i, j - i) != j - i) return i;
                i = j;
                if (i == n) break;
            }
            held_ += s[i++];
            if (held_.back() == session::kMentionClose) {
                const std::string words = session::RenderMentions(held_, CommandWords);
                held_.clear();
                out_->sputn(words.data(), static_cast<std::streamsize>(words.size()));
            } else if (held_.size() > 4096 || held_.back() == '\n') {
                out_->sputn(held_.data(), static_cast<std::streamsize>(held_.size()));
                held_.clear();
            }
        }
        return n;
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
