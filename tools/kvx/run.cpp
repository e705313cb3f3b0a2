// kvx run: a method against the instrument, with a person at the terminal,
// answers from --answer, or answers piped on standard input.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app.hpp"
#include "menu.hpp"
#include "terminal_answers.hpp"
#include "session/method_run.hpp"
#include "session/on_demand.hpp"
#include "session/responses.hpp"
#include "session/words.hpp"

namespace kvx::tool {

using refhost::Utf16;
using nlohmann::ordered_json;

namespace {

// Two upper-case digits per byte with a space between, so the bytes 1 and 175 give "01 AF"; no
// bytes give an empty string. The buffer needs three characters for one byte, the two digits and
// the terminator.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (auto x : bytes) {
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>(x));
        if (!out.empty()) out += ' ';
        out += b;
    }
    return out;
}

// Text for people. On a terminal a live display redraws in place.
class TextRenderer : public session::Renderer {
public:
    // person selects between two styles: bold text with hints and a "> " to type after, or
    // labelled lines that still read well when the answers come from a script or a pipe.
    TextRenderer(std::string language, bool person) : lang_(std::move(language)), person_(person) {}

    // A live text is drawn over the previous one. With two lines of text, liveLines_ becomes 3
    // (the text plus the hint line), and the next call moves the cursor up three lines and clears
    // from there to the end of the screen. Without UseColour(1) no escape codes are written and
    // the count stays 0, so the displays simply follow one another.
    void Message(std::int32_t kind, const std::string& text, bool live, int seconds) override {
        if (live) {
            // Move up over the last live display and draw the new one.
            if (liveLines_ > 0 && UseColour(1)) std::cout << "\033[" << liveLines_ << "F\033[J";
            std::cout << Bold(text) << "\n" << Dim(session::Say("live-hint", lang_, {std::to_string(seconds)})) << "\n" << std::flush;
            liveLines_ = UseColour(1) ? Lines(text) + 1 : 0;
            return;
        }
        // The count is dropped here, as in Prompt and List, so that the next live display starts
        // below this text and does not climb up and erase it.
        liveLines_ = 0;
        std::cout << (kind == 3 || person_ ? "\n" : "") << (person_ ? Bold(text) : session::Say("script-message", lang_) + ": " + text) << "\n";
        if (person_) std::cout << Dim("[" + session::Say("message-hint", lang_) + "] ") << std::flush;
    }
    // The second line is put together from what is known, in the form "label [unit] — now:
    // current; accepts range"; an empty unit or accepted range is left out with its punctuation.
    // Without a person the variable is named too, which ties the question in a log to the value it
    // asks for.
    void Prompt(const session::PromptView& p) override {
        liveLines_ = 0;
        std::cout << "\n" << (person_ ? Bold(p.text) : session::Say("script-prompt", lang_) + ": " + p.text + " (" + p.variable + ")") << "\n";
        std::string line = "  " + p.label;
        if (!p.unit.empty()) line += " [" + p.unit + "]";
        line += " — " + session::Say("now", lang_) + ": " + p.current;
        if (!p.accepted.empty()) line += "; " + session::Say("accepts", lang_) + " " + p.accepted;
        std::cout << line << "\n";
        if (person_) std::cout << Dim("  " + session::Say("prompt-hint", lang_)) << "\n> " << std::flush;
    }
    // Options are numbered from 0, the same as their index in the vector: three options show as 0,
    // 1 and 2.
    void List(const std::string& text, const std::vector<std::string>& options) override {
        liveLines_ = 0;
        std::cout << "\n" << (person_ ? Bold(text) : session::Say("script-list", lang_) + ": " + text) << "\n";
        for (std::size_t i = 0; i < options.size(); ++i) std::cout << "  " << i << ") " << options[i] << "\n";
        if (person_) std::cout << Dim("  " + session::Say("list-hint", lang_)) << "\n> " << std::flush;
    }
    // For a person only an abort is reported, and the answer itself is not repeated. Otherwise the
    // answer is printed under its question, so that the output alone shows what was replied.
    void Answer(const std::string& answer, bool aborted) override {
        if (person_) {
            if (aborted) std::cout << "\n" << session::Say("aborted", lang_) << "\n";
            return;
        }
        std::cout << "  -> " << (aborted ? "abort" : answer) << "\n";
    }
    void Rejected(const std::string& reason, bool again) override {
        // A scripted answer that is refused ends the run; the reason then
        // stands once, on stderr.
        if (!again) return;
        // The question is shown again after it, with its own "> ".
        std::cout << Red(session::Say("try-again", lang_, {reason})) << "\n" << std::flush;
    }
    void Help(const std::string& text) override { std::cout << text << "\n" << std::flush; }
    // The command is shown by number, followed by its name when there is one. The kind serves two
    // purposes: it forms the key of the translated class word, and the value "error" turns the
    // line red.
    void Response(const session::ResponseView& r) override {
        std::string line = session::Say("response", lang_, {std::to_string(r.command) + (r.commandName.empty() ? "" : " " + r.commandName),
                                                             std::to_string(r.code), session::Say("class-" + r.kind, lang_), r.text});
        if (r.forced) line += " - " + session::ForcedNote(r.code, lang_);
        std::cout << (r.kind == "error" ? Red(line) : line) << "\n";
    }
    // Raw exchanges are dropped in the text output; JsonRenderer is the one that passes them on.
    void Command(const refhost::CommandExchange&, const std::string&, bool) override {}
    // Works in two passes, since a column's width is known only after the header and all rows have
    // been measured. The header fixes the number of columns: extra cells in a row are ignored, and
    // a short row just ends early.
    void Table(const session::TableView& t) override {
        std::cout << "\n" << Bold(t.title) << "\n";
        std::vector<std::size_t> widths(t.columns.size(), 0);
        auto widen = [&](const std::vector<std::string>& row) {
            for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
        };
        widen(t.columns);
        for (const auto& r : t.rows) widen(r);
        auto print = [&](const std::vector<std::string>& row, bool mark) {
            std::cout << (mark ? "> " : "  ");
            for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
                // The subtraction cannot wrap below zero, because every printed row went through
                // widen first. With a widest cell of 8, a cell of 4 is followed by 6 spaces and
                // the widest one by 2.
                std::cout << row[i] << std::string(widths[i] - row[i].size() + 2, ' ');
            }
            std::cout << "\n";
        };
        print(t.columns, false);
        // The current row is found by its first cell, and several rows with that same value would
        // all be marked. The empty test must come first, as r[0] does not exist in an empty row.
        for (const auto& r : t.rows) print(r, !r.empty() && r[0] == t.current);
    }

private:
    // Counting starts at 1 because the last line has no newline of its own; the caller adds it
    // when printing. An empty text therefore counts as one line, which is what it takes up on the
    // screen.
    static int Lines(const std::string& text) {
        int n = 1;
        for (char c : text) n += c == '\n';
        return n;
    }
    std::string lang_;
    bool person_;
    // Screen lines taken by the last live display, its hint included; 0 means there is nothing to
    // draw over.
    int liveLines_ = 0;
};

// A stream of JSON events, one object per line.
class JsonRenderer : public session::Renderer {
public:
    // Nothing is overwritten in this form: each refresh of a live display becomes an event of its
    // own, told apart by the live field.
    void Message(std::int32_t kind, const std::string& text, bool live, int seconds) override {
        Emit({{"event", "message"}, {"kind", kind}, {"text", text}, {"live", live}, {"refreshSeconds", seconds}});
    }
    void Prompt(const session::PromptView& p) override {
        Emit({{"event", "prompt"}, {"text", p.text}, {"variable", p.variable}, {"label", p.label}, {"unit", p.unit},
              {"current", p.current}, {"accepts", p.accepted}});
    }
    void List(const std::string& text, const std::vector<std::string>& options) override {
        Emit({{"event", "list"}, {"text", text}, {"options", options}});
    }
    // The answer key is absent after an abort, so a reader should look at aborted first.
    void Answer(const std::string& answer, bool aborted) override {
        ordered_json j{{"event", "answer"}, {"aborted", aborted}};
        if (!aborted) j["answer"] = answer;
        Emit(j);
    }
    // Reported even when the question is not asked again, unlike in the text output; askedAgain
    // tells the two cases apart.
    void Rejected(const std::string& reason, bool again) override {
        Emit({{"event", "rejected"}, {"reason", reason}, {"askedAgain", again}});
    }
    void Help(const std::string& text) override { Emit({{"event", "help"}, {"text", text}}); }
    void Response(const session::ResponseView& r) override {
        Emit({{"event", "response"}, {"command", r.command}, {"name", r.commandName}, {"code", r.code}, {"class", r.kind}, {"text", r.text}, {"forced", r.forced}});
    }
    // Request and reply are given as spaced hex text, because JSON has no type for raw bytes.
    void Command(const refhost::CommandExchange& e, const std::string& name, bool write) override {
        Emit({{"event", "command"}, {"command", e.command}, {"name", name}, {"write", write}, {"request", Hex(e.request)},
              {"reply", Hex(e.reply)}, {"code", e.code}, {"deviceStatus", e.deviceStatus}, {"forced", e.forced}});
    }
    void Table(const session::TableView& t) override {
        Emit({{"event", "table"}, {"title", t.title}, {"columns", t.columns}, {"rows", t.rows}, {"current", t.current}});
    }
    // Static, so that RunMethod can write its own events in the same form, even before a renderer
    // exists. dump() without an indent escapes newlines inside strings, which keeps each object on
    // one line. The flush lets a program reading the pipe see an event as soon as it happens.
    static void Emit(const ordered_json& j) { std::cout << j.dump() << "\n" << std::flush; }
};

}  // namespace

// The steps build on one another: check for a refusal, choose the source of answers, choose the
// renderer, attach the trace, run the method, then turn the outcome into an exit status and a
// summary. Events and readable output go to stdout, errors to stderr, and the returned value
// equals the exit field of the JSON result.
int RunMethod(instrument::StartedHost& s, const std::string& method, const RunOptions& ro) {
    const std::string& lang = ro.language;
    // A refusal ends here, before any answer is read and before the method is started. The force
    // option is handed to the check, which decides what it means. In JSON mode the reason appears
    // twice, in the result event and on stderr.
    if (const auto refusal = session::Refusal(s, method, ro.force, lang)) {
        const std::string& line = *refusal;
        if (ro.json) {
            ordered_json j{{"event", "result"}, {"method", method}, {"status", "not-valid"}, {"exit", exit_status::kNotValid}, {"reason", line}};
            // ValuesOf may give null; the two counts are then left out of the event, not written
            // as zero. The final result below does the same.
            if (auto* demand = session::ValuesOf(s)) {
                j["sent"] = demand->Exchanges();
                j["least"] = demand->Least();
            }
            JsonRenderer::Emit(j);
        }
        std::cerr << "kvx: " << line << "\n";
        return exit_status::kNotValid;
    }

    // Answers: --answer values, else a person at the terminal, else lines piped in.
    std::unique_ptr<session::AnswerSource> answers;
    // isatty looks at descriptor 0, the standard input, so redirecting the output does not change
    // which source is chosen. Each source gets Cancel(), whichever way the answers arrive.
    if (!ro.answers.empty()) {
        answers = std::make_unique<session::ScriptAnswers>(ro.answers, Cancel());
    } else if (::isatty(0)) {
        answers = std::make_unique<TerminalAnswers>(0, Cancel());
    } else {
        answers = std::make_unique<session::StreamAnswers>(std::cin, Cancel());
    }
    // Comes after the answers because the text style depends on answers->Person(). With JSON
    // output the events stay the same even if a person is typing.
    std::unique_ptr<session::Renderer> renderer;
    if (ro.json) {
        renderer = std::make_unique<JsonRenderer>();
    } else {
        renderer = std::make_unique<TextRenderer>(lang, answers->Person());
    }
    // Attached before the run so that the calls of the run reach it. The lambdas capture nothing
    // and so hold no reference to locals of this function that could outlive it.
    if (ro.trace) {
        auto& rec = s.Host().recorder();
        if (ro.json) {
            rec.SetSink([](const std::string& line) { JsonRenderer::Emit({{"event", "call"}, {"call", line}}); });
        } else {
            rec.SetSink([](const std::string& line) { std::cout << "  | " << line << "\n"; });
        }
    }
    session::RunResult result;
    try {
        // Only HostError is turned into a status here; other exceptions pass to the caller. When
        // it is thrown, result has not been assigned, so this path reports the error text and
        // gives no summary of changes.
        result = session::RunRecorded(s, Utf16(method), *answers, *renderer, lang);
    } catch (const host::HostError& e) {
        if (ro.json) JsonRenderer::Emit({{"event", "result"}, {"method", method}, {"status", "host-error"}, {"exit", exit_status::kFailure}, {"error", e.what()}});
        std::cerr << "kvx: the method ended with a host error: " << e.what() << "\n";
        return exit_status::kFailure;
    }

    int status = exit_status::kOk;
    // word is the fixed status for JSON, the same in every language, while key selects the
    // translated sentence for people. A new outcome needs both, as well as an exit status.
    std::string word, key;
    switch (result.outcome) {
        case session::Outcome::Completed: status = exit_status::kOk; word = "completed"; key = "result-completed"; break;
        case session::Outcome::Aborted: status = exit_status::kAborted; word = "aborted"; key = "result-aborted"; break;
        case session::Outcome::Failed: status = exit_status::kFailedCommand; word = "failed"; key = "result-failed"; break;
        case session::Outcome::BadAnswer: status = exit_status::kUsage; word = "bad-answer"; key = "result-bad-answer"; break;
        case session::Outcome::Interrupted: status = InterruptedStatus(); word = "interrupted"; key = "result-interrupted"; break;
    }
    std::string line = session::Say(key, lang, {method, result.reason});
    // What the run changed on the instrument: confirmed, refused, and what
    // its abort path did.
    std::size_t sent = 0, confirmed = 0, refused = 0;
    std::string byAbortPath;
    for (const auto& c : result.changes) {
        // Forced changes are left out of the three totals but still listed later with their note.
        // Of five changes with one forced and three confirmed, sent is 4, confirmed 3 and refused
        // 1; sent always equals the sum of the other two.
        if (c.forced) continue;
        ++sent;
        if (session::Confirmed(c)) {
            ++confirmed;
            // Collects confirmed changes of the abort path as a comma-separated list, which is
            // added to the text line only; in JSON each change carries its own abortPath flag.
            if (c.abortPath) byAbortPath += (byAbortPath.empty() ? "" : ", ") + std::string("command ") +
                                            std::to_string(c.response.command) + " " + c.response.commandName;
        } else {
            ++refused;
        }
    }
    if (!byAbortPath.empty()) line += "; " + session::Say("abort-path-changed", lang, {byAbortPath});
    if (ro.json) {
        ordered_json j{{"event", "result"}, {"method", method}, {"status", word}, {"exit", status}};
        if (!result.reason.empty()) j["reason"] = result.reason;
        // Created explicitly as an array, so that a run without changes gives an empty list and
        // not null.
        ordered_json changes = ordered_json::array();
        for (const auto& c : result.changes) {
            changes.push_back({{"command", c.response.command}, {"name", c.response.commandName}, {"code", c.response.code},
                               {"class", c.response.kind}, {"text", c.response.text}, {"confirmed", session::Confirmed(c)},
                               {"abortPath", c.abortPath}, {"forced", c.forced}});
        }
        j["changes"] = changes;
        j["changed"] = {{"sent", sent}, {"confirmed", confirmed}, {"refused", refused}};
        // Depends on whether a failure was recorded, not on the outcome, so the key is present
        // exactly when there are details to give.
        if (result.failure) j["failedCommand"] = {{"command", result.failure->command}, {"code", result.failure->code}, {"text", result.failure->text}};
        if (auto* demand = session::ValuesOf(s)) {
            j["sent"] = demand->Exchanges();
            j["least"] = demand->Least();
        }
        JsonRenderer::Emit(j);
    } else {
        // A bad answer is reported once, on stderr at the end, so its outcome line is skipped
        // here; the summary of changes still follows.
        if (result.outcome != session::Outcome::BadAnswer) std::cout << "\n" << line << "\n";
        // This tests the full list, forced entries included. If all the changes were forced, the
        // summary is printed with three zeros and the entries are listed below it.
        if (result.changes.empty()) {
            std::cout << session::Say("changed-nothing", lang) << "\n";
        } else {
            std::cout << session::Say("changed-summary", lang, {std::to_string(sent), std::to_string(confirmed), std::to_string(refused)})
                      << "\n";
            for (const auto& c : result.changes) {
                std::string l = "  " + session::Say("change-line", lang,
                                                    {std::to_string(c.response.command), c.response.commandName,
                                                     std::to_string(c.response.code), session::Say("class-" + c.response.kind, lang),
                                                     c.response.text});
                if (c.abortPath) l += " - " + session::Say("by-abort-path", lang);
                if (c.forced) l += " - " + session::ForcedNote(c.response.code, lang);
                std::cout << (c.response.kind == "error" ? Red(l) : l) << "\n";
            }
        }
    }
    // Written to stderr in both output modes, so the cause stays visible when stdout is piped into
    // another program.
    if (result.outcome == session::Outcome::Interrupted) {
        std::cerr << "kvx: " << session::Say("interrupted", lang) << "\n";
    } else if (result.outcome == session::Outcome::BadAnswer) {
        std::cerr << "kvx: " << result.reason << "\n";
    }
    return status;
}

}  // namespace kvx::tool
