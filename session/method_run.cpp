/*
 * Runs one method while its questions are answered by a person, a script or a stream. As the host
 * executes the method it calls the operator object, which expands the text, shows it through the
 * renderer, takes an answer and hands back a checked value or an abort. The operator and the
 * command observer both write into the run's shared result and stop flag, so the outcome is
 * gathered from callbacks. The constructor fills the command map first, because the observer looks
 * up names and operations in it. Both hooks are in place only during a run and come out again even
 * when the host throws.
 */
#include "session/mentions.hpp"
#include "session/method_run.hpp"
#include "instrument/acting.hpp"

#include "session/on_demand.hpp"

#include <algorithm>
#include <cctype>
#include <istream>

#include "session/names.hpp"
#include "session/responses.hpp"
#include "session/start.hpp"
#include "session/present.hpp"
#include "session/values.hpp"
#include "session/words.hpp"
#include "host/language_text.hpp"

namespace kvx::session {

using refhost::Utf8;

namespace {

// Text of nothing but blanks, tabs and carriage returns comes back empty, which the prompts and
// selections below take as an abort.
std::string Trim(const std::string& s) {
    auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    auto b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

}  // namespace


// ---------------------------------------------------------------------------
// Answer sources

AnswerSource::Answer ScriptAnswers::Line() {
    // Cancellation is tested before the list, so an interrupt wins even when answers are left, and
    // it uses none of them up.
    if (cancel_.Requested()) return {Status::Interrupted, {}};
    if (next_ >= answers_.size()) return {Status::End, {}};
    return {Status::Line, answers_[next_++]};
}

AnswerSource::Answer StreamAnswers::Line() {
    if (cancel_.Requested()) return {Status::Interrupted, {}};
    std::string line;
    // getline fails in the same way at end of input and when a signal breaks the wait, so the
    // cancellation is asked again to tell the two apart.
    if (!std::getline(in_, line)) return {cancel_.Requested() ? Status::Interrupted : Status::End, {}};
    // Input with CR LF line ends keeps its CR, because getline removes only the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return {Status::Line, line};
}


// ---------------------------------------------------------------------------


ResponseView MethodRun::Describe(std::int32_t command, std::int32_t code) const {
    ResponseView view;
    view.command = command;
    view.code = code;
    auto it = commands_.find(command);
    // An undeclared command number leaves the name empty; the text and kind are still looked up.
    if (it != commands_.end()) view.commandName = it->second.name;
    // The commands were computed before the run, so this asks the
    // component nothing.
    auto text = DescribeResponse(s_, command, code, language_);
    view.text = text.text;
    view.kind = text.kind;
    return view;
}

// The host's operator for this run.
class MethodRun::Operator : public refhost::Operator {
public:
    explicit Operator(MethodRun& run) : r_(run) {}

    bool Message(refhost::RefHost& h, const host::Text& text, const host::Variant& ids) override {
        // Kind 2 is never live, so a plain message waits for a whole line, not for a key.
        return Display(h, 2, text, ids);
    }

    bool Display(refhost::RefHost&, std::int32_t kind, const host::Text& text, const host::Variant& ids) override {
        const std::string shown = ExpandText(r_.s_, text, ids, r_.language_);
        // A script is never given a live display: it answers kind 3 with one line, as it does any
        // other message.
        const bool live = kind == 3 && r_.answers_.Person();
        const int seconds = RefreshSeconds();
        r_.renderer_.Message(kind, shown, live, seconds);
        // Once the run has stopped, the text is still shown but no further answer is read.
        if (r_.stopped_) return Aborted();
        if (live) {
            auto a = r_.answers_.Key(seconds * 1000);
            // No key within the interval is no abort: with 5 seconds, Key waits 5000 ms and the
            // host is told to go on.
            if (a.status == AnswerSource::Status::Timeout) return true;
            if (a.status == AnswerSource::Status::Interrupted) return Interrupted();
            // Any key ends the live display, as an abort of the method.
            r_.renderer_.Answer("", true);
            // End of input stops every later interaction too, while a key press ends only this
            // display.
            return Abort(a.status == AnswerSource::Status::End);
        }
        auto a = r_.answers_.Line();
        if (a.status == AnswerSource::Status::Interrupted) return Interrupted();
        if (a.status != AnswerSource::Status::Line) return Abort(true);
        const std::string answer = Lower(Trim(a.text));
        // Only these two words abort, in either case and with blanks around them. An empty line
        // acknowledges the message, unlike at a prompt, where it aborts.
        if (answer == "a" || answer == "abort") {
            r_.renderer_.Answer("", true);
            return Abort(false);
        }
        r_.renderer_.Answer("ok", false);
        return true;
    }

    std::optional<host::Variant> Prompt(refhost::RefHost& h, const host::Text& prompt, const host::Variant& ids,
                                        const host::Text& variable) override {
        auto v = h.Var(variable);
        if (v) {
            // The prompt shows the value as the instrument holds it, in its unit.
            std::vector<host::Text> shown{variable};
            for (const auto& unit : UnitVariablesOf(r_.s_, shown)) shown.push_back(unit);
            // Values that are still fresh are not read again, and without an on-demand source on
            // the host this does nothing.
            Want(r_.s_, shown);
        }
        PromptView view;
        view.text = ExpandText(r_.s_, prompt, ids, r_.language_);
        view.variable = Utf8(variable);
        if (v) {
            // This changes the variable's value while it reads the lines and puts it back before
            // returning, so the current value taken below is the selected one.
            ShowTableFor(*v);
            view.label = LabelText(v->label, variable, r_.language_);
            view.unit = UnitOf(r_.s_, *v, r_.language_);
            view.accepted = Accepted(*v, r_.language_);
            view.current = ValueText(r_.s_, *v, r_.language_, false);
        }
        // The loop ends with a checked value, an abort or a rejection. It comes round again after
        // a help request and after a wrong answer from a person.
        for (;;) {
            r_.renderer_.Prompt(view);
            if (r_.stopped_) return AbortValue();
            auto a = r_.answers_.Line();
            // The comma runs the bookkeeping and drops its bool, so that the host gets an empty
            // optional as the sign of an abort.
            if (a.status == AnswerSource::Status::Interrupted) return Interrupted(), std::nullopt;
            if (a.status != AnswerSource::Status::Line) return Abort(true), std::nullopt;
            const std::string text = Trim(a.text);
            // An empty answer does not accept the current value. A lone "a" is no abort here,
            // since it may be a value, and goes on to the check.
            if (text.empty() || Lower(text) == "abort") {
                r_.renderer_.Answer("", true);
                return Abort(false), std::nullopt;
            }
            // A question mark uses up one answer, from a script as well; the prompt is then shown
            // again and the next answer is read.
            if (text == "?") {
                std::string help = v ? DisplayText(v->help, r_.language_) : std::string();
                r_.renderer_.Help(help.empty() ? Say("no-help", r_.language_) : help);
                if (!r_.answers_.Person()) continue;
                continue;
            }
            if (!v) {
                // A prompt for a name the host does not hold: nothing to check
                // against, so nothing is taken.
                return Reject(Utf8(variable) + ": " + Say("no-type", r_.language_)), std::nullopt;
            }
            auto check = CheckValue(*v, text, Purpose::Answer, r_.language_);
            if (check) {
                // The renderer gets the text as typed, the host the converted value from the
                // check.
                r_.renderer_.Answer(text, false);
                return check.value;
            }
            if (r_.answers_.Person()) {
                r_.renderer_.Rejected(check.reason, true);
                continue;
            }
            // Asking a script again would spend its next answer on this question and shift all
            // that follow, so the run stops here.
            return Reject(check.reason), std::nullopt;
        }
    }

    std::optional<std::int32_t> Select(refhost::RefHost&, const host::Text& prompt, const host::Variant& ids,
                                       const std::vector<host::Text>& options) override {
        std::vector<std::string> shown;
        // The shown texts keep the order of the options, so an index into one list is good for the
        // other.
        for (const auto& o : options) shown.push_back(DisplayText(std::u16string_view(o), r_.language_));
        const std::string text = ExpandText(r_.s_, prompt, ids, r_.language_);
        for (;;) {
            r_.renderer_.List(text, shown);
            if (r_.stopped_) return AbortIndex();
            auto a = r_.answers_.Line();
            if (a.status == AnswerSource::Status::Interrupted) return Interrupted(), std::nullopt;
            if (a.status != AnswerSource::Status::Line) return Abort(true), std::nullopt;
            const std::string answer = Trim(a.text);
            if (answer.empty() || Lower(answer) == "abort") {
                r_.renderer_.Answer("", true);
                return Abort(false), std::nullopt;
            }
            // The optional is tested, not the number in it, so entry 0 counts as a match. The
            // index is below the number of options, which keeps the subscript in range.
            if (auto index = OptionIndex(answer, options)) {
                r_.renderer_.Answer(std::to_string(*index) + " \"" + shown[static_cast<std::size_t>(*index)] + "\"", false);
                return index;
            }
            std::string list;
            // Two options "Off" and "On" are listed as 0 "Off", 1 "On", so the reason names both
            // forms of answer that would be taken.
            for (std::size_t i = 0; i < shown.size(); ++i) list += (i ? ", " : "") + std::to_string(i) + " \"" + shown[i] + "\"";
            const std::string reason = Say("not-entry", r_.language_, {answer, list});
            if (r_.answers_.Person()) {
                r_.renderer_.Rejected(reason, true);
                continue;
            }
            return Reject(reason), std::nullopt;
        }
    }

    bool ResponseStatus(refhost::RefHost&, std::int32_t command, std::int32_t code) override {
        ResponseView view = r_.Describe(command, code);
        // The observer has noted the last exchange; its forced flag applies only if this status
        // belongs to the same command.
        view.forced = r_.lastForced_ && r_.lastCommand_ == command;
        r_.renderer_.Response(view);
        // Only the first error is kept as the failure. Once the outcome is no longer Completed,
        // later errors are shown but change nothing, and the host is told to go on in either case.
        if (view.kind == "error" && r_.result_.outcome == Outcome::Completed && !r_.stopped_) {
            r_.result_.outcome = Outcome::Failed;
            r_.result_.failure = view;
        }
        return true;
    }

private:
    // An abort by the operator; with `sticky` (end of input, answers run
    // out) every further interaction aborts as well.
    bool Abort(bool sticky) {
        // A sticky abort shows the aborted answer here; for the other kind the caller has already
        // shown it. The result is false each time, so that callers can return it directly.
        if (sticky) {
            r_.renderer_.Answer("", true);
            r_.stopped_ = true;
        }
        Mark(Outcome::Aborted);
        return false;
    }
    // Used once the stop flag is set. The outcome is left alone, because whatever set the flag has
    // already settled it.
    bool Aborted() {
        r_.renderer_.Answer("", true);
        return false;
    }
    std::optional<host::Variant> AbortValue() {
        r_.renderer_.Answer("", true);
        return std::nullopt;
    }
    std::optional<std::int32_t> AbortIndex() {
        r_.renderer_.Answer("", true);
        return std::nullopt;
    }
    bool Interrupted() {
        r_.renderer_.Answer("", true);
        r_.stopped_ = true;
        // An interrupt replaces the outcome whatever it was, where Mark would keep an earlier one.
        r_.result_.outcome = Outcome::Interrupted;
        return false;
    }
    void Reject(const std::string& reason) {
        r_.renderer_.Rejected(reason, false);
        r_.stopped_ = true;
        // A rejected answer takes the place of Completed, Aborted or Failed, but an interrupt
        // stays.
        if (r_.result_.outcome != Outcome::Interrupted) {
            r_.result_.outcome = Outcome::BadAnswer;
            r_.result_.reason = reason;
        }
    }
    void Mark(Outcome outcome) {
        // The first cause is kept: an abort that follows a failed command leaves the run Failed.
        if (r_.result_.outcome == Outcome::Completed) r_.result_.outcome = outcome;
    }

    std::optional<std::int32_t> OptionIndex(const std::string& answer, const std::vector<host::Text>& options) {
        std::int32_t index = -1;
        // At most eight digits keep the number within 99999999, which stoi can hold. Such an
        // answer is taken as an index only: with three options "2" is the last entry, and "3"
        // gives nothing without being compared with the texts.
        bool number = !answer.empty() && answer.find_first_not_of("0123456789") == std::string::npos && answer.size() < 9;
        if (number) {
            index = std::stoi(answer);
            if (index >= 0 && static_cast<std::size_t>(index) < options.size()) return index;
            return std::nullopt;
        }
        const std::string wanted = Lower(answer);
        for (std::size_t i = 0; i < options.size(); ++i) {
            // An entry may be named in any of these languages, whatever language the run shows. If
            // two entries share a text, the earlier one is taken.
            for (const char* lang : {"en", "de", "fr", "kt", "it"}) {
                if (Lower(Trim(Utf8(host::TextForLanguage(options[i], lang)))) == wanted) {
                    return static_cast<std::int32_t>(i);
                }
            }
        }
        return std::nullopt;
    }

    int RefreshSeconds() {
        auto v = r_.s_.Host().Var(u"__KVX__DynAvailTime");
        double seconds = 0;
        // Fractions are cut off, so 2.9 gives 2. A missing variable, 0.5 or 4000 all give 1, and
        // the upper bound keeps the later conversion to milliseconds well within an int.
        if (v && v->value.toNumber(seconds) && seconds >= 1 && seconds <= 3600) return static_cast<int>(seconds);
        return 1;
    }

    // The table a line prompt edits: when the variable selects the line of a
    // read command, every line of that command's reply, read from the
    // instrument at each line prompt so that it shows what the instrument
    // holds (reads only; the host's values are put back afterwards).
    void ShowTableFor(refhost::RefVariable& v) {
        auto* instrument = r_.s_.Host().GetInstrument();
        // Each enumerated value stands for one line, so without them there is nothing to go
        // through.
        if (!instrument || !v.varType || v.varType->enumValues.empty()) return;
        const auto* table = TableCommand(v);
        if (!table) return;
        auto& h = r_.s_.Host();
        TableView view;
        view.title = Say("table", r_.language_, {LabelText(v.label, v.itemRef->name, r_.language_)});
        view.columns.push_back(Say("line", r_.language_));
        for (const auto& name : table->columns) {
            auto c = h.Var(name);
            view.columns.push_back(c ? LabelText(c->label, name, r_.language_) : Utf8(name));
        }
        // Read each line once, keeping the host's values as they were.
        const host::Variant line = v.value;
        // Values are saved by column position, with an empty variant for a name the host lacks, so
        // the restoring loop must go through the same columns in the same order.
        std::vector<host::Variant> saved;
        for (const auto& name : table->columns) saved.push_back(h.Var(name) ? h.Var(name)->value : host::Variant());
        for (const auto& [value, entry] : v.varType->enumValues) {
            // The request consists of this variable alone, so setting it picks the line that the
            // next Send asks for.
            v.value = host::Variant::i2(static_cast<std::int16_t>(value));
            auto [code, status] = instrument->Send(h, table->command);
            (void)status;
            std::vector<std::string> row{DisplayText(std::u16string_view(entry->description), r_.language_)};
            for (const auto& name : table->columns) {
                auto c = h.Var(name);
                // A line that is answered with an error code keeps its row with "?" in each
                // column, so that every row stays as long as the headings.
                row.push_back(code == 0 && c ? ValueText(r_.s_, *c, r_.language_, false) : "?");
            }
            view.rows.push_back(std::move(row));
        }
        // The selection goes back before the current value is worked out; otherwise the last line
        // read would be shown as the selected one.
        v.value = line;
        for (std::size_t i = 0; i < table->columns.size(); ++i) {
            if (auto c = h.Var(table->columns[i])) c->value = saved[i];
        }
        view.current = ValueText(r_.s_, v, r_.language_, false);
        r_.renderer_.Table(view);
    }

    // The read command found for a selecting variable, with the variables of its reply that become
    // columns.
    struct Table {
        std::int32_t command = 0;
        std::vector<host::Text> columns;
    };
    const Table* TableCommand(refhost::RefVariable& v) {
        // The search runs once for each variable in a run. An empty optional records that no
        // command was found, which is different from not having looked yet.
        auto cached = tables_.find(v.itemRef->name);
        if (cached != tables_.end()) return cached->second ? &*cached->second : nullptr;
        std::optional<Table> found;
        for (const auto& name : r_.s_.Names(host::kKindCommand)) {
            auto c = r_.s_.Host().Find<refhost::RefCommand>(name, host::kKindCommand);
            // Only reads, operation 0, are considered; a missing operation becomes -1 and is
            // passed over. Of the transactions just the first is examined.
            if (!c || c->operation.value_or(-1) != 0 || !c->number || !c->transactions || c->transactions->items.empty()) continue;
            const auto& t = *c->transactions->items.front();
            if (!t.request || !t.reply) continue;
            bool selects = false;
            for (const auto& item : t.request->items) {
                if (item->reference && item->reference->name == v.itemRef->name && !item->indexFlag.value_or(false)) selects = true;
            }
            // The selecting variable must be the whole request, so a command that needs further
            // inputs is not used.
            if (!selects || t.request->items.size() != 1) continue;
            Table table{*c->number, {}};
            for (const auto& item : t.reply->items) {
                if (!item->reference || item->reference->kind != host::kKindVariable) continue;
                const auto& n = item->reference->name;
                // The echoed selector is already the row's heading, and the two status variables
                // are no data of the line.
                if (n == v.itemRef->name || n == u"response_code" || n == u"device_status") continue;
                table.columns.push_back(n);
            }
            // Data items are inserted in front: wire order is the reverse.
            std::reverse(table.columns.begin(), table.columns.end());
            if (!table.columns.empty()) found = table;
            // The first command that fits ends the search, even if its reply leaves no columns;
            // the result is then stored as none.
            break;
        }
        auto& slot = tables_[v.itemRef->name];
        slot = found;
        // The pointer stays good while other variables are added, because a std::map does not move
        // its elements.
        return slot ? &*slot : nullptr;
    }

    MethodRun& r_;
    std::map<host::Text, std::optional<Table>> tables_;
};

MethodRun::MethodRun(instrument::StartedHost& session, AnswerSource& answers, Renderer& renderer, std::string language)
    : s_(session), answers_(answers), renderer_(renderer), language_(std::move(language)) {
    for (const auto& name : s_.Names(host::kKindCommand)) {
        auto c = s_.Host().Find<refhost::RefCommand>(name, host::kKindCommand);
        // A command without a number is computed to get one. If it still has none it is left out,
        // since exchanges are looked up by number.
        if (!c || !c->number) c = s_.ComputeCommand(name);
        if (!c->number) continue;
        CommandInfo info;
        info.name = Utf8(name);
        // A missing operation counts as 2, a command, so the observer is not led to treat it as a
        // plain read.
        info.operation = c->operation.value_or(2);
        commands_[*c->number] = std::move(info);
    }
}

// The observer captures this object and must not be left on the host after it is gone.
MethodRun::~MethodRun() { s_.Host().SetCommandObserver(nullptr); }

RunResult MethodRun::Run(const host::Text& method) {
    // The state of an earlier run is cleared, so one object can run several methods; the command
    // map is kept.
    result_ = RunResult{};
    stopped_ = false;
    lastCommand_ = -1;
    lastForced_ = false;
    auto previous = s_.Host().OperatorRef();
    s_.Host().SetOperator(std::make_shared<Operator>(*this));
    s_.Host().SetCommandObserver([this](const refhost::CommandExchange& e) {
        auto it = commands_.find(e.command);
        // A command the description does not declare counts as changing.
        const bool changes = instrument::ChangesInstrument(e.command, it != commands_.end() ? it->second.operation : 2);
        lastCommand_ = e.command;
        lastForced_ = e.forced;
        renderer_.Command(e, it != commands_.end() ? it->second.name : std::string(), changes);
        if (changes) {
            // The outcome is read at the moment of the exchange: an abort has set it before the
            // commands that follow are sent, so those are marked. Failed and BadAnswer do not
            // count as an abort path.
            const bool abortPath = result_.outcome == Outcome::Aborted || result_.outcome == Outcome::Interrupted;
            ResponseView view = Describe(e.command, e.code);
            view.forced = e.forced;
            result_.changes.push_back({view, abortPath, e.forced});
        }
    });
    try {
        s_.ExecuteMethod(method);
    } catch (...) {
        // Both hooks refer to this object, so they are removed before the exception leaves, and
        // the earlier operator is put back.
        s_.Host().SetCommandObserver(nullptr);
        s_.Host().SetOperator(previous);
        throw;
    }
    s_.Host().SetCommandObserver(nullptr);
    s_.Host().SetOperator(previous);
    return result_;
}

std::optional<std::string> Refusal(instrument::StartedHost& s, const std::string& method, bool force, const std::string& lang) {
    // Force overrules only the validity test below; an unknown name throws even with it.
    if (!s.Host().Registered(refhost::Utf16(method), host::kKindMethod)) {
        throw NoSuch("method", method, NamesOf(s, host::kKindMethod), lang);
    }
    // A method that is not valid for the configuration is refused unless forced.
    if (!s.MethodValidity(refhost::Utf16(method)) && !force) {
        auto mode = s.Host().Var(u"operating_mode");
        // The reason reads as label = value. Without an operating mode it is empty, and the method
        // is refused all the same.
        std::string why = mode ? LabelText(mode->label, u"operating_mode", lang) + " = " + ValueText(s, *mode, lang, false)
                               : std::string();
        return Say("result-not-valid", lang, {method, why, Mention(Action::ForceMethod)});
    }
    return std::nullopt;
}

RunResult RunRecorded(instrument::StartedHost& s, const host::Text& method, AnswerSource& answers, Renderer& renderer,
                      const std::string& language) {
    MethodRun run(s, answers, renderer, language);
    auto& rec = s.Host().recorder();
    rec.Start();
    RunResult result;
    try {
        result = run.Run(method);
    } catch (const host::HostError&) {
        rec.Stop();
        throw;
    }
    rec.Stop();
    return result;
}

}  // namespace kvx::session
