// The work of kvx show, dump, items, menu, run, trace and watch without the
// command line: the session layer's items, menu walk and read, method
// refusal and recorded run, operation lookup and recorded question, and the
// watch loop, on the simulated instrument.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "session/errors.hpp"
#include "session/items.hpp"
#include "session/live.hpp"
#include "session/menus.hpp"
#include "session/method_run.hpp"
#include "session/operations.hpp"
#include "session/questions.hpp"
#include "session/start.hpp"
#include "shell/server.hpp"

namespace kvx {
namespace {

using refhost::Utf16;
using refhost::Utf8;

// Every test gets its session here. With `readAll` the preparation is Computed; without it
// CallerPlans, which the menu and watch tests choose so that any value they find comes from their
// own read. An empty `read` is passed on as it is; ReadingAMenu fills it to decide what gets read
// during the start.
std::unique_ptr<instrument::StartedHost> Started(session::StartOptions o = {}, bool readAll = true,
                                          const std::function<void(instrument::StartedHost&)>& read = {}) {
    return session::Start(shell::MakeDataModel(), o, readAll ? session::Preparation::Computed : session::Preparation::CallerPlans, read);
}

// The message of the BadRequest that `f` throws, or a failure.
template <class F>
std::string Refused(F&& f) {
    try {
        // Only BadRequest counts as a refusal. Any other exception passes through to the test
        // framework and fails the test there, so a host error cannot be mistaken for a refused
        // argument.
        f();
    } catch (const session::BadRequest& e) {
        return e.what();
    }
    // ADD_FAILURE records the failure and goes on, which a function with a return value needs,
    // since FAIL would return without one. The empty text then also fails the caller's search for
    // a hint.
    ADD_FAILURE() << "not refused";
    return {};
}

// ---------------------------------------------------------------------------
// Items

TEST(SessionItems, KindWordsRoundTripAndAnUnknownWordListsThem) {
    // Going from kind to word and back catches two kinds sharing a word as well as a word that is
    // not recognised.
    for (std::int32_t kind : session::kItemKinds) {
        EXPECT_EQ(session::KindOfWord(session::KindName(kind)), kind) << session::KindName(kind);
    }
    // The host does have a kKindEditDisplay, but it is not among kItemKinds, so its word must be
    // refused like any other unknown one. Finding refresh-relation in the message shows that the
    // valid words are listed.
    const std::string message = Refused([] { session::KindOfWord("edit-display"); });
    EXPECT_NE(message.find("unknown item kind 'edit-display'"), std::string::npos) << message;
    EXPECT_NE(message.find("refresh-relation"), std::string::npos) << message;
}

TEST(SessionItems, ANameAloneSelectsItsOneKindOrIsRefusedWithTheClosestNames) {
    auto s = Started();
    EXPECT_EQ(session::KindOfName(*s, "tdt_distance_1", "en"), host::kKindVariable);
    EXPECT_EQ(session::KindOfName(*s, "root_menu", "en"), host::kKindMenu);
    EXPECT_EQ(session::KindOfName(*s, "sim_level", "en"), host::kKindMethod);
    // One letter is missing, so no item matches and the refusal has to offer the near name.
    const std::string message = Refused([&] { session::KindOfName(*s, "tdt_distnce_1", "en"); });
    EXPECT_NE(message.find("tdt_distance_1"), std::string::npos) << message;
}

// Each kind computes into the host's object of its own class, and only
// variables and methods have a validity.
TEST(SessionItems, ComputeGivesTheObjectOfTheKindsClassAndValidityOnlyWhereThereIsOne) {
    auto s = Started();
    // The index matters as well as the kind: entry i of kItemKinds must compute into alternative i
    // of the ComputedItem variant. Reordering one without the other fails here.
    for (std::size_t i = 0; i < session::kItemKinds.size(); ++i) {
        const std::int32_t kind = session::kItemKinds[i];
        const auto names = s->Names(kind);
        // A fatal check, because front() on an empty list is undefined.
        ASSERT_FALSE(names.empty()) << session::KindName(kind);
        const session::ComputedItem item = session::Compute(*s, kind, names.front());
        EXPECT_EQ(item.index(), i) << session::KindName(kind);
        // The generic lambda takes whichever alternative is held and checks that its reference is
        // not null.
        std::visit([](const auto& object) { EXPECT_TRUE(object); }, item);
        const bool hasValidity = kind == host::kKindVariable || kind == host::kKindMethod;
        EXPECT_EQ(session::Validity(*s, kind, names.front()).has_value(), hasValidity) << session::KindName(kind);
    }
    // The name exists, but as a menu; it is the kind that cannot be computed. That ends in
    // std::invalid_argument and not in BadRequest, so Refused would not catch it.
    EXPECT_THROW(session::Compute(*s, host::kKindEditDisplay, u"root_menu"), std::invalid_argument);
}

TEST(SessionItems, RegisteredItemsAreTheSessionsNamesInRegistrationOrder) {
    auto s = Started();
    std::size_t all = 0;
    for (std::int32_t kind : session::kItemKinds) {
        std::vector<host::Text> names;
        for (const auto& item : session::Registered(*s, kind)) {
            EXPECT_EQ(item.kind, kind);
            names.push_back(item.name);
        }
        // Comparing vectors checks the order along with the content.
        EXPECT_EQ(names, s->Names(kind)) << session::KindName(kind);
        all += names.size();
    }
    // Called without a kind, Registered must give as many items as all kinds together, so no kind
    // is left out or counted twice.
    EXPECT_EQ(session::Registered(*s).size(), all);
}

// On a bare host (Init only) a menu that looks up a variable never computed
// ends in a host error: that is the menu's answer, and the walk goes on.
TEST(SessionItems, EveryItemOfAKindIsAnsweredInOrderAndAHostErrorEndsOnlyItsOwn) {
    session::StartOptions raw;
    raw.raw = true;
    auto bare = Started(raw);
    std::vector<host::Text> seen;
    std::vector<host::Text> failed;
    session::ComputeEvery(*bare, host::kKindMenu, [&](const session::ItemAnswer& a) {
        seen.push_back(a.name);
        // Each answer holds either an item or a host error, never both and never neither.
        EXPECT_EQ(a.item.has_value(), !a.hostError.has_value()) << Utf8(a.name);
        EXPECT_FALSE(a.valid.has_value()) << Utf8(a.name);
        if (a.hostError) failed.push_back(a.name);
    });
    // The failing menu is in `seen` too, and so are the menus after it: its error did not cut the
    // walk short.
    EXPECT_EQ(seen, bare->Names(host::kKindMenu));
    EXPECT_EQ(failed, std::vector<host::Text>{u"__KVX__connection_menu"});

    auto full = Started();
    std::size_t variables = 0;
    session::ComputeEvery(*full, host::kKindVariable, [&](const session::ItemAnswer& a) {
        ++variables;
        // The error is dereferenced only when the expectation fails, which is exactly when there
        // is one.
        EXPECT_FALSE(a.hostError) << Utf8(a.name) << ": " << *a.hostError;
        // Inside a lambda a fatal check returns from the lambda alone, so the remaining variables
        // are still visited. It keeps the next line from running on an answer without a variable.
        ASSERT_TRUE(a.item && std::holds_alternative<host::Ref<refhost::RefVariable>>(*a.item)) << Utf8(a.name);
        EXPECT_EQ(a.valid, full->VariableValidity(a.name)) << Utf8(a.name);
    });
    EXPECT_EQ(variables, full->Names(host::kKindVariable).size());
}

// ---------------------------------------------------------------------------
// Menus

TEST(SessionMenus, TheTreeShowsEachVariableOnceAndUniversalOnlyWhatItsCommandsCarry) {
    auto s = Started();
    const auto shown = session::MenuVariables(*s, "root_menu");
    ASSERT_FALSE(shown.empty());
    // A set drops duplicates, so equal sizes mean that no variable is shown twice, even if several
    // menus of the tree hold it.
    EXPECT_EQ(std::set<host::Text>(shown.begin(), shown.end()).size(), shown.size());
    for (const auto& v : shown) EXPECT_TRUE(s->Host().Registered(v, host::kKindVariable)) << Utf8(v);

    // Passing a planner narrows the walk to variables its commands carry. The result must be a
    // strict, non-empty part of the full list, so the instrument's tree needs at least one
    // variable that the Universal scope carries and one that it does not.
    const session::Planner universal(*s, session::Scope::Universal);
    const auto carried = session::MenuVariables(*s, "root_menu", &universal);
    ASSERT_FALSE(carried.empty());
    EXPECT_LT(carried.size(), shown.size());
    for (const auto& v : carried) {
        EXPECT_TRUE(universal.Carries(v)) << Utf8(v);
        EXPECT_NE(std::find(shown.begin(), shown.end(), v), shown.end()) << Utf8(v);
    }
}

// kvx menu reads what the tree shows and nothing else: a variable another
// menu shows keeps the host's empty value.
TEST(SessionMenus, ReadingAMenuReadsWhatItShowsAndRefusesAnUnknownMenu) {
    // Nothing has been read in this session, so it shows which variables are empty before a read.
    // The check further down depends on that.
    auto plain = Started({}, false);
    const auto shown = session::MenuVariables(*plain, "menu_Observe");
    ASSERT_FALSE(shown.empty());
    const auto all = session::MenuVariables(*plain, "root_menu");
    host::Text elsewhere;
    for (const auto& v : all) {
        // Some variables may hold a value without any read and would prove nothing. The first one
        // that is outside menu_Observe and still empty is taken.
        if (std::find(shown.begin(), shown.end(), v) == shown.end() && plain->Host().Var(v)->value.isEmpty()) {
            elsewhere = v;
            break;
        }
    }
    ASSERT_FALSE(elsewhere.empty()) << "every variable of the tree already has a value before any read";

    // The parameter hides the namespace of the same name, but a name before `::` is looked up
    // among namespaces and types only, so session::ReadMenu still resolves.
    auto s = Started({}, true, [](instrument::StartedHost& session) { session::ReadMenu(session, "menu_Observe", false, false, "en"); });
    for (const auto& v : shown) EXPECT_FALSE(s->Host().Var(v)->value.isEmpty()) << Utf8(v) << " was not read";
    EXPECT_TRUE(s->Host().Var(elsewhere)->value.isEmpty()) << Utf8(elsewhere) << " was read though menu_Observe does not show it";

    auto again = Started({}, false);
    // One letter too many makes the name unknown; the refusal must offer root_menu.
    const std::string message = Refused([&] { session::ReadMenu(*again, "root_menus", false, false, "en"); });
    EXPECT_NE(message.find("root_menu"), std::string::npos) << message;
}

// ---------------------------------------------------------------------------
// Methods

// A renderer that shows nothing; the runs below are answered by script.
class Silent : public session::Renderer {
public:
    void Message(std::int32_t, const std::string&, bool, int) override {}
    void Prompt(const session::PromptView&) override {}
    void List(const std::string&, const std::vector<std::string>&) override {}
    void Answer(const std::string&, bool) override {}
    void Rejected(const std::string&, bool) override {}
    void Help(const std::string&) override {}
    void Response(const session::ResponseView&) override {}
    void Command(const refhost::CommandExchange&, const std::string&, bool) override {}
    void Table(const session::TableView&) override {}
};

TEST(SessionMethods, AMethodNotValidNowIsRefusedWithItsReasonUnlessForced) {
    auto s = Started();
    // The rest relies on sim_level not being valid in a default session. If the simulated
    // instrument changed that, the test would stop here.
    ASSERT_FALSE(s->MethodValidity(u"sim_level"));
    const auto refusal = session::Refusal(*s, "sim_level", false, "en");
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("sim_level"), std::string::npos) << *refusal;
    // Forcing lifts the validity check, so no refusal text comes back.
    EXPECT_FALSE(session::Refusal(*s, "sim_level", true, "en"));

    session::StartOptions simulation;
    // With this setting sim_level is valid without force; the recorded runs below use the same
    // one.
    simulation.sets = {{"operating_mode", "7"}};
    auto valid = Started(simulation);
    EXPECT_FALSE(session::Refusal(*valid, "sim_level", false, "en"));

    // Force is on and the call still throws: it overrides validity, not an unknown name. An
    // invalid method gives a returned reason, an unknown one a BadRequest.
    const std::string message = Refused([&] { session::Refusal(*s, "sim_levl", true, "en"); });
    EXPECT_NE(message.find("sim_level"), std::string::npos) << message;
}

// The recording holds the method's own calls: the commands the run computes
// first are not in it, and the recorder is off when the run has ended.
TEST(SessionMethods, ARecordedRunRecordsTheMethodAloneAndEndsWithTheRecorderOff) {
    session::StartOptions simulation;
    simulation.sets = {{"operating_mode", "7"}};
    auto s = Started(simulation);
    auto& rec = s->Host().recorder();
    // Drops whatever was recorded before, so that the lines checked below belong to this run.
    rec.Clear();
    // The single scripted answer aborts the method at its first question, hence the Aborted
    // outcome.
    session::ScriptAnswers answers({"abort"});
    Silent renderer;
    const auto result = session::RunRecorded(*s, u"sim_level", answers, renderer, "en");
    EXPECT_EQ(result.outcome, session::Outcome::Aborted);
    EXPECT_FALSE(rec.On());
    // Without any lines the loop below would pass without checking anything.
    ASSERT_FALSE(rec.Lines().empty());
    for (const auto& line : rec.Lines()) EXPECT_EQ(line.find("ComputeCmdAttrs"), std::string::npos) << line;

    // A host error that ends the run leaves as it came, the recorder off.
    auto failing = Started(simulation);
    // Armed only after the session has started, so the fault strikes the run and not the start.
    failing->Host().ArmFault(1, host::kErrFail);
    session::ScriptAnswers none({});
    try {
        session::RunRecorded(*failing, u"sim_level", none, renderer, "en");
        ADD_FAILURE() << "no host error";
    } catch (const host::HostError& e) {
        EXPECT_EQ(e.description(), u"injected failure");
    }
    failing->Host().DisarmFault();
    EXPECT_FALSE(failing->Host().recorder().On());
}

// ---------------------------------------------------------------------------
// Questions

TEST(SessionQuestions, OperationsAreFoundInAnyCaseAndAnUnknownOneIsRefusedWithAHint) {
    // The name is a C string, so its characters are compared; == would compare pointers. The
    // lookup returns the operation's own spelling, whatever case was typed.
    EXPECT_STREQ(session::FindOperation("computevarattrs", "en").name, "ComputeVarAttrs");
    EXPECT_STREQ(session::FindOperation("INITMENUS", "en").name, "InitMenus");
    const std::string message = Refused([] { session::FindOperation("ComputeVarAtrs", "en"); });
    EXPECT_NE(message.find("ComputeVarAttrs"), std::string::npos) << message;
}

TEST(SessionQuestions, ARecordedQuestionGivesItsResultOrTheHostErrorThatEndedIt) {
    auto s = Started();
    auto& rec = s->Host().recorder();
    rec.Clear();
    const auto asked = session::AskRecorded(*s, "ComputeMethodValidity", u"sim_level");
    EXPECT_FALSE(asked.hostError);
    // sim_level is not valid in a default session, yet asking about its validity is an ordinary
    // question with a result.
    EXPECT_FALSE(asked.result.empty());
    EXPECT_FALSE(rec.On());
    EXPECT_FALSE(rec.Lines().empty());

    rec.Clear();
    // Unlike RunRecorded, which lets the host error through, AskRecorded hands it back in
    // `hostError`. The fault is disarmed before the checks, so a fatal one cannot leave it armed.
    s->Host().ArmFault(1, host::kErrFail);
    const auto failed = session::AskRecorded(*s, "ComputeVarAttrs", u"tdt_distance_1");
    s->Host().DisarmFault();
    ASSERT_TRUE(failed.hostError);
    EXPECT_NE(failed.hostError->find("injected failure"), std::string::npos) << *failed.hostError;
    EXPECT_FALSE(rec.On());

    auto bare = session::Start(shell::MakeDataModel(), {}, session::Preparation::Nothing);
    const auto init = session::AskRecorded(*bare, "InitMenus", {});
    EXPECT_FALSE(init.hostError);
    // InitMenus has no result to give, so an empty one without a host error is success here. The
    // recorded lines show that the call was really made.
    EXPECT_TRUE(init.result.empty());
    EXPECT_FALSE(bare->Host().recorder().Lines().empty());
}

// ---------------------------------------------------------------------------
// Watch

TEST(SessionWatch, SamplesTheObservedValuesUntilTheCountOrAnInterrupt) {
    auto s = Started({}, false);
    const session::Planner planner(*s, session::Scope::Description);
    std::vector<host::Text> selected;
    int samples = 0;
    auto started = [&](const std::vector<host::Text>& wanted) {
        // This holds only if `samples` is set back to 0 before each Watch, as is done below.
        EXPECT_EQ(samples, 0) << "started after a sample";
        selected = wanted;
    };
    auto sample = [&](const std::vector<host::Text>& wanted, const session::ReadReport& report) {
        ++samples;
        // Every sample must be given the same list that was announced at the start.
        EXPECT_EQ(wanted, selected);
        EXPECT_TRUE(report.failed.empty());
        for (const auto& v : wanted) EXPECT_FALSE(s->Host().Var(v)->value.isEmpty()) << Utf8(v);
    };
    // No names are given, so Watch picks the observed variables itself; the count of 3 ends the
    // loop.
    session::Watch(*s, planner, {}, 0.01, 3, false, "en", started, sample);
    EXPECT_EQ(samples, 3);
    std::vector<std::string> observed;
    for (const auto& v : selected) observed.push_back(Utf8(v));
    EXPECT_EQ(observed, session::ObservedVariables(*s, planner, false));

    // No count: an interrupt ends it after the sample in which it came.
    samples = 0;
    // Declared outside the call because the sample callback requests the stop on the same object
    // that Watch checks.
    session::Cancellation cancel;
    session::Watch(
        *s, planner, {"tdt_distance_1"}, 0.01, 0, false, "en", started,
        [&](const std::vector<host::Text>& wanted, const session::ReadReport& report) {
            sample(wanted, report);
            // The count is 0, so only this request ends the loop. It comes during sample 2, which
            // is completed, and there is no sample 3.
            if (samples == 2) cancel.Request();
        },
        cancel);
    EXPECT_EQ(samples, 2);
    EXPECT_EQ(selected, std::vector<host::Text>{u"tdt_distance_1"});

    // A wrong name is refused before anything is read.
    samples = 0;
    // `selected` still holds tdt_distance_1 from the run before. Once cleared, it stays empty only
    // if `started` is never called, which shows that the name is checked first.
    selected.clear();
    const std::string message = Refused([&] { session::Watch(*s, planner, {"tdt_distnce_1"}, 0.01, 1, false, "en", started, sample); });
    EXPECT_NE(message.find("tdt_distance_1"), std::string::npos) << message;
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(samples, 0);
}

}  // namespace
}  // namespace kvx
