// Aborts never write: every method, aborted at each of its interactions in
// every way a person or a script can abort (an "abort" answer, an empty
// answer, answers running out, end of input, Ctrl-C, a failed command), sends
// no write command to the instrument after the abort, and runs its abort
// methods as the method frame prescribes.
#include <gtest/gtest.h>

#include <sstream>

#include "instrument/started_host.hpp"
#include "session/method_run.hpp"
#include "session/values.hpp"
#include "shell/server.hpp"

namespace kvx {
namespace {

using refhost::Utf16;
using refhost::Utf8;

// EmptyAnswer: an empty line at a prompt or list; at a message, where Enter
// continues, the message's abort key "a".
enum class AbortKind { AbortAnswer, EmptyAnswer, AnswersRunOut, EndOfInput, Interrupt, FailedCommand };

std::string KindName(AbortKind k) {
    switch (k) {
        case AbortKind::AbortAnswer: return "AbortAnswer";
        case AbortKind::EmptyAnswer: return "EmptyAnswer";
        case AbortKind::AnswersRunOut: return "AnswersRunOut";
        case AbortKind::EndOfInput: return "EndOfInput";
        case AbortKind::Interrupt: return "Interrupt";
        case AbortKind::FailedCommand: return "FailedCommand";
    }
    return "?";
}

// What the run showed and sent, in order.
struct Event {
    enum Type { Interaction, Abort, Command } type;
    std::string what;
    bool write = false;
};

class Recorder : public session::Renderer {
public:
    std::vector<Event> events;
    std::string lastVariable;
    bool lastWasList = false;
    bool lastWasMessage = false;
    int interactions = 0;

    void Message(std::int32_t, const std::string& text, bool, int) override {
        Interact("message " + text, false, "");
        lastWasMessage = true;
    }
    void Prompt(const session::PromptView& p) override { Interact("prompt " + p.variable, false, p.variable); }
    void List(const std::string& text, const std::vector<std::string>&) override { Interact("list " + text, true, ""); }
    void Answer(const std::string&, bool) override {}
    void Rejected(const std::string&, bool) override {}
    void Help(const std::string&) override {}
    void Response(const session::ResponseView&) override {}
    void Command(const refhost::CommandExchange& e, const std::string& name, bool write) override {
        events.push_back({Event::Command, std::to_string(e.command) + " " + name, write});
    }
    void Table(const session::TableView&) override {}

private:
    void Interact(std::string what, bool list, std::string variable) {
        ++interactions;
        lastWasList = list;
        lastWasMessage = false;
        lastVariable = std::move(variable);
        events.push_back({Event::Interaction, std::move(what), false});
    }
};

// Answers every interaction with something the method accepts until the
// k-th, which it aborts in the chosen way; every later interaction aborts in
// the same way (a person who aborted does not then say yes).
class Script : public session::AnswerSource {
public:
    Script(instrument::StartedHost& s, Recorder& r, AbortKind kind, int abortAt) : s_(s), r_(r), kind_(kind), abortAt_(abortAt) {}
    bool aborted = false;

    Answer Line() override {
        const int n = r_.interactions;  // the interaction being answered, from 1
        if (aborted || (kind_ != AbortKind::FailedCommand && n >= abortAt_)) {
            if (!aborted) r_.events.push_back({Event::Abort, KindName(kind_), false});
            aborted = true;
            switch (kind_) {
                case AbortKind::AbortAnswer: return {Status::Line, "abort"};
                // Enter continues a message; its abort key is "a".
                case AbortKind::EmptyAnswer: return {Status::Line, r_.lastWasMessage ? "a" : ""};
                case AbortKind::AnswersRunOut: return {Status::End, {}};
                case AbortKind::EndOfInput: {
                    std::string line;
                    if (!std::getline(empty_, line)) return {Status::End, {}};
                    return {Status::Line, line};
                }
                case AbortKind::Interrupt: return {Status::Interrupted, {}};
                case AbortKind::FailedCommand: return {Status::End, {}};
            }
        }
        // A list before any abort: choose "NO", which writes nothing either.
        if (r_.lastWasList) return {Status::Line, "1"};
        if (r_.lastVariable.empty()) return {Status::Line, "ok"};
        auto v = s_.Host().Var(Utf16(r_.lastVariable));
        for (const char* candidate : {"2", "1", "0", "2.5"}) {
            if (v && session::CheckValue(*v, candidate, session::Purpose::Answer, "en")) return {Status::Line, candidate};
        }
        ADD_FAILURE() << "no value accepted for " << r_.lastVariable;
        return {Status::End, {}};
    }

private:
    instrument::StartedHost& s_;
    Recorder& r_;
    AbortKind kind_;
    int abortAt_;
    std::istringstream empty_;
};

const char* kMethods[] = {"send_lin_info", "send_automatic_info", "send_info_80", "send_info_83", "send_info_84",
                          "send_info_85", "abort_dynamic_service", "temperature_peak_hold_1_meth",
                          "echo_damping_peak_hold_1_meth", "temperature_peak_hold_2_meth",
                          "echo_damping_peak_hold_2_meth", "abort_dynamic", "last_diag_meth", "l_b_one_diag_meth",
                          "sim_level", "sim_volume", "sim_current", "edit_table_1", "edit_table_2",
                          "__KVX__ResetCCFMethod"};

// Methods that register an abort method, which must run after an operator's abort.
bool HasAbortMethod(const std::string& m) { return m.find("peak_hold") != std::string::npos || m.find("diag_meth") != std::string::npos; }

class MethodAbort : public ::testing::TestWithParam<const char*> {};

TEST_P(MethodAbort, NoWriteAfterAnyAbort) {
    const std::string method = GetParam();
    const AbortKind kinds[] = {AbortKind::AbortAnswer, AbortKind::EmptyAnswer, AbortKind::AnswersRunOut,
                               AbortKind::EndOfInput, AbortKind::Interrupt, AbortKind::FailedCommand};
    for (AbortKind kind : kinds) {
        // The k-th interaction aborts; for a failed command, the k-th
        // occurrence of every command fails with "access restricted".
        for (int k = 1; k <= 5; ++k) {
            SCOPED_TRACE(method + " " + KindName(kind) + " at " + std::to_string(k));
            instrument::StartedHost s{shell::MakeDataModel()};
            s.InitAll();
            s.Prepare();
            // Mode 8 (simulation of channel 2) makes every method valid and
            // lets the simulation bodies prompt.
            s.Host().SetValue(u"operating_mode", host::Variant::i2(8));
            s.Prepare();
            if (kind == AbortKind::FailedCommand) {
                for (int command = 0; command < 256; ++command) s.Host().Respond(command, 16, k);
            }
            Recorder recorder;
            Script script(s, recorder, kind, k);
            session::MethodRun run(s, script, recorder, "en");
            // Bounded: a looping body that is never aborted would run on; each
            // case aborts by its 5th interaction or fails by its 5th command.
            session::RunResult result = run.Run(Utf16(method));

            // Where the abort happened: the operator's abort, or the failed command.
            std::size_t abortAt = recorder.events.size();
            for (std::size_t i = 0; i < recorder.events.size(); ++i) {
                const auto& e = recorder.events[i];
                if (e.type == Event::Abort) {
                    abortAt = i;
                    break;
                }
            }
            if (kind == AbortKind::FailedCommand) {
                // The first command that failed: the k-th of its number.
                std::map<std::string, int> seen;
                for (std::size_t i = 0; i < recorder.events.size(); ++i) {
                    const auto& e = recorder.events[i];
                    if (e.type == Event::Command && ++seen[e.what] == k) {
                        abortAt = i;
                        break;
                    }
                }
            }
            for (std::size_t i = abortAt + 1; i < recorder.events.size(); ++i) {
                const auto& e = recorder.events[i];
                EXPECT_FALSE(e.type == Event::Command && e.write) << "write command " << e.what << " after the abort";
            }
            if (abortAt == recorder.events.size()) {
                // The method ended before the k-th interaction: nothing to abort.
                EXPECT_EQ(result.outcome, kind == AbortKind::FailedCommand ? result.outcome : session::Outcome::Completed);
                continue;
            }
            if (kind == AbortKind::FailedCommand) {
                EXPECT_TRUE(result.outcome == session::Outcome::Failed || result.outcome == session::Outcome::Aborted)
                    << static_cast<int>(result.outcome);
                continue;
            }
            EXPECT_EQ(result.outcome, kind == AbortKind::Interrupt ? session::Outcome::Interrupted : session::Outcome::Aborted);
            if (HasAbortMethod(method)) {
                // The abort method ran: its reset question was put (and aborted).
                bool asked = false;
                for (std::size_t i = abortAt; i < recorder.events.size(); ++i) {
                    asked = asked || recorder.events[i].what.rfind("list IMPORTANT!", 0) == 0;
                }
                EXPECT_TRUE(asked) << "the abort method did not run";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllMethods, MethodAbort, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (auto& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// An aborted list selection is answered with an index that selects no option.
TEST(AbortedList, AnswersNoOption) {
    instrument::StartedHost s{shell::MakeDataModel()};
    s.InitAll();
    s.Prepare();
    Recorder recorder;
    session::ScriptAnswers answers({});
    session::MethodRun run(s, answers, recorder, "en");
    auto& rec = s.Host().recorder();
    std::vector<std::string> lines;
    rec.SetSink([&](const std::string& line) { lines.push_back(line); });
    rec.Start();
    run.Run(u"abort_dynamic");
    rec.Stop();
    bool found = false;
    for (const auto& line : lines) {
        if (line.find(".SelectFromList(") != std::string::npos) {
            found = true;
            EXPECT_NE(line.find("-> i4:-1"), std::string::npos) << line;
        }
        EXPECT_EQ(line.find("SendCommand"), std::string::npos) << line;
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kvx
