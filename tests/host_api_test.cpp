// The host's work driven as any front end drives it, without the command
// line: a method run whose answers come from a script and whose operator
// stops it while a prompt is shown, and a download whose progress is shown
// and which is stopped between two writes. What reached the instrument is
// counted, so that "nothing after the stop" is checked, not assumed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "counting_instrument.hpp"
#include "instrument/started_host.hpp"
#include "session/cancel.hpp"
#include "session/mentions.hpp"
#include "session/method_run.hpp"
#include "session/paramset.hpp"
#include "session/start.hpp"
#include "shell/server.hpp"

namespace kvx {
namespace {

using refhost::Utf8;
using testing_support::CountingInstrument;

std::string Version() {
    std::string v = Utf8(shell::MakeKernelInformation()->GetLocalVersion());
    return v.substr(v.find_first_not_of(' '));
}

// A front end's view of a method: every event kept in order; at the prompt
// numbered `stopAt` (from 1) the operator presses Abort, which is a
// cancellation, not an answer.
class Page : public session::Renderer {
public:
    Page(session::Cancellation& cancel, int stopAt) : cancel_(cancel), stopAt_(stopAt) {}
    void Message(std::int32_t, const std::string& text, bool, int) override { events.push_back("message " + text); }
    void Prompt(const session::PromptView& p) override {
        events.push_back("prompt " + p.variable);
        if (++prompts == stopAt_) {
            cancel_.Request();
            changesWhenStopped = changes;
        }
    }
    void List(const std::string& text, const std::vector<std::string>&) override { events.push_back("list " + text); }
    void Answer(const std::string& answer, bool aborted) override {
        events.push_back(std::string(aborted ? "aborted " : "answer ") + answer);
    }
    void Rejected(const std::string& reason, bool) override { events.push_back("rejected " + reason); }
    void Help(const std::string&) override {}
    void Response(const session::ResponseView& r) override { events.push_back("response " + std::to_string(r.command)); }
    void Command(const refhost::CommandExchange&, const std::string& name, bool changesInstrument) override {
        events.push_back(std::string(changesInstrument ? "change " : "read ") + name);
        if (changesInstrument) ++changes;
    }
    void Table(const session::TableView& t) override { events.push_back("table " + t.title); }

    std::vector<std::string> events;
    int prompts = 0;
    std::size_t changes = 0;             // commands sent that change the instrument
    std::size_t changesWhenStopped = 0;  // of them, those sent before the stop

private:
    session::Cancellation& cancel_;
    int stopAt_;
};

std::unique_ptr<instrument::StartedHost> Simulated(session::StartOptions o = {}) {
    return session::Start(shell::MakeDataModel(), o, session::Preparation::Computed);
}

TEST(HostApi, AMethodStoppedAtAPromptTakesItsAbortPathAndChangesNothingAfter) {
    // Simulation of channel 1 (operating mode 7): the simulations prompt for
    // the value, then start with a write; the table editor writes each line
    // after its third prompt.
    session::StartOptions o;
    o.rawSets = {{"operating_mode", "i2:7"}};
    struct Case {
        const char* method;
        int stopAt;  // the prompt at which the operator stops
        std::vector<std::string> answers;
        std::size_t changesBefore;  // the writes the method made before the stop
    };
    const std::vector<Case> cases = {
        {"sim_level", 1, {"2.5"}, 0},
        {"sim_current", 1, {"12"}, 0},
        {"edit_table_1", 2, {"3", "2.5", "10", "2", "3", "4"}, 0},
        {"edit_table_1", 5, {"3", "2.5", "10", "2", "3", "4"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " stopped at prompt " + std::to_string(c.stopAt));
        auto s = Simulated(o);
        session::Cancellation cancel;
        Page page(cancel, c.stopAt);
        session::ScriptAnswers answers(c.answers, cancel);
        session::MethodRun run(*s, answers, page, "en");
        const auto result = run.Run(refhost::Utf16(c.method));

        ASSERT_GE(page.prompts, c.stopAt) << "the method prompted fewer times than the case stops at";
        EXPECT_EQ(result.outcome, session::Outcome::Interrupted);
        EXPECT_TRUE(cancel.Requested());
        EXPECT_EQ(page.changesWhenStopped, c.changesBefore);
        // After the stop, only the abort path may change the instrument; the
        // run's summary lists every change in the order sent.
        ASSERT_EQ(result.changes.size(), page.changes);
        for (std::size_t i = 0; i < result.changes.size(); ++i) {
            EXPECT_EQ(result.changes[i].abortPath, i >= page.changesWhenStopped)
                << "change " << i << " (command " << result.changes[i].response.command << ")";
        }
    }
}

TEST(HostApi, ADownloadShowsItsProgressAndStopsBetweenTwoWrites) {
    auto live = Simulated();
    auto offline = std::make_unique<instrument::StartedHost>(shell::MakeDataModel());
    offline->InitAll();
    // The set: the instrument's own configuration with three changes that
    // take three different write commands.
    auto source = Simulated();
    auto uploaded = session::Upload(*source, Version()).set;
    auto shown = std::make_unique<instrument::StartedHost>(shell::MakeDataModel());
    shown->InitAll();
    session::Apply(*shown, uploaded);
    auto parsed = session::ParseSet(*offline, session::ToJson(*shown, uploaded));
    for (const char* change : {"tag=STOPPED", "message=DOWNLOAD STOPPED", "descriptor=HALFWAY"}) {
        session::SetOne(*offline, parsed, change);
    }

    auto counting = std::make_shared<CountingInstrument>(live->Host().InstrumentRef());
    live->Host().SetInstrument(counting);
    session::Cancellation cancel;
    int backups = 0;
    std::vector<std::string> backingUp;
    std::vector<std::pair<std::size_t, std::size_t>> writing;  // sent, of how many
    std::size_t sentAtStop = 0;
    const auto run = session::DownloadWithBackup(
        *live, *offline, parsed, [&](session::ParameterSet&) { ++backups; }, Version(),
        [&](std::size_t, std::size_t, const std::string& what) { backingUp.push_back(what); },
        [&](std::size_t sent, std::size_t total, const std::string&) {
            writing.emplace_back(sent, total);
            // The operator stops while the first write is under way.
            if (sent == 0) {
                cancel.Request();
                sentAtStop = counting->sent.size();
            }
        },
        "en", false, cancel);

    EXPECT_EQ(backups, 1) << "the backup is handed out before anything is written";
    EXPECT_FALSE(backingUp.empty());
    ASSERT_GE(run.plan.writes.size(), 2u) << "the changes take at least two write commands";
    EXPECT_TRUE(run.result.interrupted);
    EXPECT_EQ(run.result.written, 1u) << "the write under way is finished and counted";
    // The progress showed the first write begun, and ends at one of them all.
    const std::size_t total = run.plan.writes.size();
    EXPECT_EQ(writing, (std::vector<std::pair<std::size_t, std::size_t>>{{0, total}, {1, total}}));
    EXPECT_FALSE(run.result.notWritten.empty());
    // Exactly the one write went out after the stop, and nothing else.
    ASSERT_EQ(counting->sent.size(), sentAtStop + 1);
    EXPECT_EQ(counting->sent.back(), run.plan.writes.front().exchange.number);
}

// A message names what to do next as an action; each front end says it in
// its own words, and a broken mark is kept as it came.
TEST(HostApi, MentionsAreRenderedByTheFrontEndAndBrokenMarksKept) {
    using session::Action;
    const auto words = [](Action a, const std::vector<std::string>& args) {
        std::string out = a == Action::ShowItem ? "[show" : a == Action::ListItems ? "[list" : "[other";
        for (const auto& x : args) out += " " + x;
        return out + "]";
    };
    const std::string show = session::Mention(Action::ShowItem, {"variable", "tag"});
    struct Case {
        std::string text, rendered;
    };
    const std::vector<Case> cases = {
        {"no mention", "no mention"},
        {"see " + show + " now", "see [show variable tag] now"},
        {session::Mention(Action::ListItems) + show, "[list][show variable tag]"},
        {"cut " "btag", "cut " "btag"},              // never closed
        {"odd z end", "odd z end"},                   // no such action
        {"" "b", "[show]"},                           // the first mark opens nothing
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(session::RenderMentions(c.text, words), c.rendered) << c.text;
}

// In JSON output the marks travel escaped; what is no mention stays as the
// JSON had it.
TEST(HostApi, MentionsInJsonOutputAreRenderedToo) {
    using session::Action;
    const auto words = [](Action, const std::vector<std::string>& args) { return "[show " + args.at(0) + "]"; };
    struct Case {
        std::string json, rendered;
    };
    const std::vector<Case> cases = {
        {R"({"a":"x \u0001b\u0002tag\u0003 y"})", R"({"a":"x [show tag] y"})"},
        {R"({"a":"no mention \\u0001 here"})", R"({"a":"no mention \\u0001 here"})"},
        {R"({"a":"cut \u0001b\u0002tag"})", R"({"a":"cut \u0001b\u0002tag"})"},
        {R"({"a":"plain"})", R"({"a":"plain"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(session::RenderEscapedMentions(c.json, words), c.rendered) << c.json;
}

}  // namespace
}  // namespace kvx
