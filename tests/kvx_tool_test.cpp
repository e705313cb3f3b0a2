// The kvx tool as scripts use it: exit statuses, one-line errors, values
// checked before anything is sent, views that agree, and help that is there.
#include <gtest/gtest.h>

#include "process_support.hpp"
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "session/words.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;

using testing_support::Result;
using testing_support::Slurp;

// Runs kvx with a private registry, no colour, and stdin from `input`.
Result Kvx(const std::string& args, const std::string& input = "", const std::string& env = "") {
    static int counter = 0;
    const fs::path dir = fs::temp_directory_path() / ("kvx_tool_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::create_directories(dir);
    {
        std::ofstream(dir / "in") << input;
    }
    const std::string command = "cd " + dir.string() + " && KVX_REGISTRY=" + (dir / "registry").string() + " NO_COLOR=1 " + env + " " +
                                KVX_TOOL_PATH + " " + args + " < in > out 2> err";
    Result r = testing_support::RunShell(command, dir / "out", dir / "err");
    fs::remove_all(dir);
    return r;
}

std::size_t Lines(const std::string& s) {
    std::size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

struct ExitCase {
    const char* name;
    const char* args;
    int status;
    const char* says;  // stderr (or stdout for status 0/3/5) holds this
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitStatus : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, SaysWhatHappened) {
    const auto& c = GetParam();
    auto r = Kvx(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\nstdout: " << r.out << "\nstderr: " << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.args << "\nstdout: " << r.out << "\nstderr: " << r.err;
    if (c.status == 2) {
        EXPECT_EQ(Lines(r.err), 1u) << "a bad argument is one line: " << r.err;
    }
}

const ExitCase kExitCases[] = {
    // values checked before anything is used
    {"SetNotAnEntry", "show select_distance_unit --set select_distance_unit=99", 2, "99 is not one of 44 \"ft\", 45 \"m\""},
    {"SetTextTooLong", "show tag --set tag=str:AVERYLONGTAGNAMEEXCEEDING", 2, "at most 8 fit"},
    {"SetFractionForEntry", "show select_distance_unit --set select_distance_unit=1.5", 2, "is not one of"},
    {"SetUnknownVariable", "show tag --set nosuch=1", 2, "no variable named 'nosuch'"},
    {"SetMisspeltVariable", "show tag --set select_distance_unti=44", 2, "did you mean select_distance_unit"},
    {"SetEntryByText", "show select_distance_unit --set select_distance_unit=ft", 0, "shown: \"ft\""},
    {"SetEntryByGermanText", "show sensor_type_1 --set select_distance_unit=m", 0, "item: sensor_type_1"},
    {"SetPlainText", "show tag --set tag=LT-200", 0, "shown: \"LT-200\""},
    {"InfoTakesNoSet", "info --set nosuch=1", 2, "--set"},
    {"GlobalJsonBeforeSubcommand", "--json info", 0, "\"manufacturerName\""},
    // run: every ending has its status
    {"RunCompleted", "run sim_level --set operating_mode=7 --answer 1.5", 0, "completed"},
    {"RunAborted", "run sim_level --set operating_mode=7 --answer abort", 3, "aborted by the operator"},
    {"RunFailedCommand", "run sim_level --set operating_mode=7 --respond 145=16 --answer 1.5", 5, "answered 16 (error): Access restricted"},
    {"RunNotValid", "run sim_level --set operating_mode=0", 6, "not valid"},
    {"RunForced", "run sim_level --set operating_mode=0 --force", 0, "completed"},
    {"RunBadNumber", "run sim_level --set operating_mode=7 --answer abc", 2, "abc is not a number"},
    {"RunOutOfRange", "run sim_level --set operating_mode=7 --answer 999", 2, "999 is not a number from -6 to 80"},
    {"RunOkAtNumber", "run sim_level --set operating_mode=7 --answer ok", 2, "ok is not a number"},
    {"RunLineOutOfTable", "run edit_table_1 --answer 99", 2, "99 is not one of 1 \"POINT  1\""},
    {"RunListAnswerNoOption", "run last_diag_meth --answer ok --answer abort --answer 5", 2, "5 is not one of 0 \"YES\", 1 \"NO\""},
    {"RunListAnswerByText", "run last_diag_meth --answer ok --answer abort --answer no", 3, "-> 1 \"NO\""},
    {"RunUnknownMethod", "run sim_levle", 2, "did you mean sim_level"},
    // finding one's way
    {"ShowWithoutKind", "show full_calibration_1", 0, "item: full_calibration_1"},
    {"ShowUnknownName", "show full_calibraton_1", 2, "did you mean full_calibration_1"},
    {"TraceAnyCase", "trace computevarattrs full_calibration_1", 0, "DDLVariable#"},
    {"TraceUnknownName", "trace ComputeVarAttrs nosuch", 2, "no variable named 'nosuch'"},
    {"TraceUnknownOperation", "trace ComputeVarAtrs tag", 2, "did you mean ComputeVarAttrs"},
    {"TraceList", "trace --list", 0, "ComputeMethodValidity\tmethod NAME"},
    // what the host points to, in the terminal's words, as text and as JSON
    {"HintListsItems", "show variable nosuchthing_at_all", 2, "(kvx items variable lists them)"},
    {"HintShowsItem", "--json show units_code", 0, "(120 more; kvx show units_code lists them)"},
    {"HintListsOperations", "trace NoOperationAtAllHere", 2, "(kvx trace --list)"},
    {"HintForce", "run sim_level", 6, "--force runs it anyway"},
    {"TraceEveryWithName", "trace ComputeVarAttrs tag --every", 2, "give no NAME"},
    {"TraceEveryWithoutKind", "trace InitMenus --every", 2, "no items to go through"},
    {"Version", "--version", 0, "kvx "},
    {"HelpRun", "help run", 0, "Examples:"},
    {"HelpUnknown", "help rnu", 2, "did you mean"},
    {"Completion", "completion bash", 0, "complete -F _kvx kvx"},
    {"CompletionFish", "completion fish", 0, "complete -c kvx"},
    {"CompletionZsh", "completion zsh", 0, "#compdef kvx"},
    {"ManPage", "man", 0, ".SH EXIT STATUS"},
    {"RawDump", "dump --raw --json", 0, "\"variables\""},
    {"UnregisterNothing", "unregister", 0, "not registered"},
};

INSTANTIATE_TEST_SUITE_P(Kvx, ExitStatus, ::testing::ValuesIn(kExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// trace --every: every registered item of the operation's kind, in
// registration order, each headed by its name; an item's section is what the
// operation traces for it alone, but for the numbers of the item references
// it creates, which go on counting in the one session.
std::string WithoutReferenceNumbers(const std::string& trace) {
    static const std::regex number("DDLItemRef#[0-9]+");
    return std::regex_replace(trace, number, "DDLItemRef#n");
}

TEST(TraceEvery, HeadsEveryItemInOrderAndTracesEachAsAlone) {
    auto items = Kvx("items");
    ASSERT_EQ(items.status, 0) << items.err;
    std::vector<std::string> methods;
    std::istringstream in(items.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("method\t", 0) == 0) methods.push_back(line.substr(7));
    }
    ASSERT_FALSE(methods.empty());
    auto every = Kvx("trace ComputeMethodValidity --every");
    ASSERT_EQ(every.status, 0) << every.err;
    std::string expected;
    for (const auto& m : methods) {
        auto alone = Kvx("trace ComputeMethodValidity " + m);
        ASSERT_EQ(alone.status, 0) << alone.err;
        expected += "# " + m + "\n" + alone.out;
    }
    EXPECT_NE(every.out.find("new DDLItemRef#"), std::string::npos);  // the case that needs the mask
    EXPECT_EQ(WithoutReferenceNumbers(every.out), WithoutReferenceNumbers(expected));

    auto json = Kvx("--json trace ComputeUnitSpecifier --every");
    ASSERT_EQ(json.status, 0) << json.err;
    std::istringstream lines(json.out);
    std::string first;
    std::getline(lines, first);
    EXPECT_TRUE(nlohmann::json::parse(first).contains("item")) << first;
}

// A name that selects nothing, whatever the operation: the operation is
// asked with it and traced (no call, then its result: the host's object as
// it came, or the method body's InAbort as it came), and only then is the
// name reported, with exit status 2 and what it may have meant.
TEST(TraceUnknownName, IsTracedThenReported) {
    struct Case {
        const char* args;
        const char* result;   // the trace's only line
        const char* meant;    // the name the report suggests
    };
    const Case cases[] = {
        {"trace ComputeVarAttrs TDT_DISTANCE_1", "= DDLVariable#", "tdt_distance_1"},
        {"trace ComputeCmdAttrs tdt_distance_1", "= DDLCommand#", ""},
        {"trace ComputeMethodAttrs Sim_level", "= DDLMethod#", "sim_level"},
        {"trace ComputeMethodValidity Sim_level", "DDLMethod#", "sim_level"},
        {"trace ExecuteMethodBody Sim_level", "= bool:false", "sim_level"},
        {"trace executemethodbody no_such_method", "= bool:false", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = Kvx(c.args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.out.find(c.result), std::string::npos) << r.out;
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("is registered"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.meant), std::string::npos) << r.err;
        auto j = Kvx(std::string("--json ") + c.args);
        EXPECT_EQ(j.status, 2);
        EXPECT_NE(j.out.find("\"result\""), std::string::npos) << j.out;
    }
    // A method the description has: its body's calls, then where it ended.
    auto known = Kvx("trace ExecuteMethodBody sim_level --set operating_mode=7");
    EXPECT_EQ(known.status, 0) << known.err;
    EXPECT_NE(known.out.find("DDLMethodContext#"), std::string::npos) << known.out;
    EXPECT_NE(known.out.find("\n= bool:"), std::string::npos) << known.out;
}

// The case above runs with a registry in a folder that exists; a missing one
// is refused rather than created.
TEST(Registration, ExplicitPathInMissingFolderIsRefused) {
    auto r = Kvx("register", "", "KVX_REGISTRY=/nonexistent/kvx-test-dir/reg");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists("/nonexistent/kvx-test-dir"));
}

// A broken registration is reported and the fallback named.
TEST(Registration, BrokenEntryWarnsAndNamesFallback) {
    const fs::path reg = fs::temp_directory_path() / ("kvx_broken_reg_" + std::to_string(::getpid()));
    {
        std::ofstream(reg) << "this is not a registry file\n\x01\x02";
    }
    auto r = Kvx("info", "", "KVX_REGISTRY=" + reg.string());
    fs::remove(reg);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("using the module beside the tool"), std::string::npos) << r.err;
}

// One truth for values: show, menu and dump read the same instrument.
TEST(Views, ShowMenuAndDumpAgreeOnValues) {
    auto show = Kvx("--json show tag");
    ASSERT_EQ(show.status, 0) << show.err;
    auto shown = nlohmann::json::parse(show.out);
    EXPECT_EQ(shown["value"]["value"], "LT-101");
    auto menu = Kvx("--json menu");
    ASSERT_EQ(menu.status, 0) << menu.err;
    EXPECT_NE(menu.out.find("\"value\": \"LT-101\""), std::string::npos);
    auto dump = Kvx("--json dump");
    ASSERT_EQ(dump.status, 0) << dump.err;
    auto all = nlohmann::json::parse(dump.out);
    bool found = false;
    for (const auto& v : all["variables"]) {
        if (v["name"] == "tag") {
            found = true;
            EXPECT_EQ(v["attributes"]["value"]["value"], "LT-101");
        }
    }
    EXPECT_TRUE(found);
}

// A command of this instrument has one transaction; computed again by the
// same host it still shows one (the host's object is filled once per view,
// not once by the start and again by the view).
TEST(Views, ShowAndDumpGiveACommandItsOneTransaction) {
    for (const std::string args : {"--json show command read_pv", "--json show write_tag_descriptor_date --set-raw operating_mode=7"}) {
        auto show = Kvx(args);
        ASSERT_EQ(show.status, 0) << args << show.err;
        EXPECT_EQ(nlohmann::json::parse(show.out)["transactions"].size(), 1u) << args;
    }
    auto dump = Kvx("--json dump");
    ASSERT_EQ(dump.status, 0) << dump.err;
    auto all = nlohmann::json::parse(dump.out);
    ASSERT_FALSE(all["commands"].empty());
    for (const auto& c : all["commands"]) EXPECT_EQ(c["attributes"]["transactions"].size(), 1u) << c["name"];
}

// dump --json writes each item as it is computed: its text must be what the
// library writes for the same tree (no member twice, every separator and
// indent in place), with the validity dump asks for in the place the item's
// object holds it.
TEST(Views, DumpWrittenAsItGoesIsTheLibrarysTextOfTheSameTree) {
    auto dump = Kvx("--json dump");
    ASSERT_EQ(dump.status, 0) << dump.err;
    const auto all = nlohmann::ordered_json::parse(dump.out);
    EXPECT_EQ(all.dump(2) + "\n", dump.out);
    const auto& variable = all["variables"].front()["attributes"];
    EXPECT_EQ(std::prev(variable.end()).key(), "value") << "a variable's validity stands before its value";
    EXPECT_TRUE(variable.contains("valid"));
    const auto& method = all["methods"].front()["attributes"];
    EXPECT_EQ(std::prev(method.end()).key(), "valid") << "a method's validity ends it";
    for (const char* section : {"commands", "menus", "arrays"}) {
        ASSERT_FALSE(all[section].empty()) << section;
        EXPECT_FALSE(all[section].front()["attributes"].contains("valid")) << section << " have no validity";
    }
}

TEST(Views, LanguageAndPaddingInTheTree) {
    auto de = Kvx("--lang de menu");
    ASSERT_EQ(de.status, 0) << de.err;
    EXPECT_EQ(de.out.find("FEHLT::"), std::string::npos) << "padding and a doubled colon in the tree";
    EXPECT_NE(de.out.find("WENN ECHO FEHLT: "), std::string::npos);
    auto kt = Kvx("--lang kt menu");
    ASSERT_EQ(kt.status, 0);
    EXPECT_EQ(kt.out.find(".b."), std::string::npos);
    EXPECT_EQ(kt.out.find(".e."), std::string::npos);
    auto show = Kvx("--lang de show full_calibration_1");
    EXPECT_NE(show.out.find("label: \"ABGLEICH VOLL\""), std::string::npos) << show.out;
}

TEST(Views, MenuJsonGivesValues) {
    auto r = Kvx("--json menu Main_function_1");
    ASSERT_EQ(r.status, 0) << r.err;
    auto tree = nlohmann::json::parse(r.out);
    bool sawNumber = false;
    for (const auto& e : tree["entries"]) {
        if (e.contains("variable") && e["value"].is_number()) sawNumber = true;
    }
    EXPECT_TRUE(sawNumber) << r.out;
}

// run --json: a stream of events ending in the result.
TEST(RunJson, EventsEndInResult) {
    auto r = Kvx("--json run sim_level --set operating_mode=7 --answer 2.5");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line, last;
    bool prompt = false, command = false;
    while (std::getline(lines, line)) {
        auto e = nlohmann::json::parse(line);
        if (e["event"] == "prompt") prompt = true;
        if (e["event"] == "command") {
            command = true;
            EXPECT_EQ(e["command"], 145);
            EXPECT_EQ(e["write"], true);
            EXPECT_FALSE(e["request"].get<std::string>().empty());
        }
        last = line;
    }
    EXPECT_TRUE(prompt);
    EXPECT_TRUE(command);
    auto result = nlohmann::json::parse(last);
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["status"], "completed");
}

// A run ends with what it changed on the instrument: the abort path's
// confirmed reset is said in the result line and in the summary; a
// completed run lists its write; an abort before any write changed nothing.
TEST(RunChanges, EveryRunEndsWithWhatItChanged) {
    struct Case {
        const char* args;
        int status;
        std::vector<std::string> says;
        std::size_t confirmed;  // in --json
    };
    const std::vector<Case> cases = {
        {"run temperature_peak_hold_1_meth --answer abort --answer YES", 3,
         {"aborted by the operator; its abort path changed the instrument: command 137",
          "1 sent, 1 confirmed, 0 refused", "sent by the abort path"},
         1},
        {"run sim_level --set operating_mode=7 --answer 1.5", 0, {"1 sent, 1 confirmed, 0 refused", "command 145 "}, 1},
        {"run send_info_83", 0, {"command 145 "}, 1},
        {"run sim_level --set operating_mode=7 --answer abort", 3, {"the instrument was not changed"}, 0},
        // A forced response code: the host answered it, nothing went out.
        {"run sim_level --set operating_mode=7 --answer 1.5 --respond 145=7", 5,
         {"0 sent, 0 confirmed, 0 refused", "answered 7 (error)", "forced by the operator: nothing was sent to the instrument"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = Kvx(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const auto& text : c.says) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        auto j = Kvx(std::string("--json ") + c.args);
        std::istringstream lines(j.out);
        std::string line, last;
        while (std::getline(lines, line)) last = line;
        auto result = nlohmann::json::parse(last);
        EXPECT_EQ(result["changed"]["confirmed"], c.confirmed) << last;
    }
}

// A code the operator forced (--respond) says so wherever the answer is
// shown, in the operator's language: a non-zero one was never sent, a
// forced 0 was sent and the instrument's own code replaced. In JSON each
// answer carries "forced".
TEST(ForcedResponse, SaysItWasForcedWhereverTheAnswerIsShown) {
    struct Case {
        const char* args;
        int status;
        const char* says;  // stdout or stderr
    };
    const Case cases[] = {
        {"write tag=AB --respond 18=7", 5, "answered 7 (error): In write protect mode - forced by the operator: nothing was sent to the instrument"},
        {"--lang de write tag=AB --respond 18=7", 5, "vom Bediener erzwungen: nichts wurde an das Gerät gesendet"},
        {"--lang fr write tag=AB --respond 18=7", 5, "forcée par l'opérateur : rien n'a été envoyé à l'instrument"},
        {"write tag=AB --respond 18=0", 0, "answered 0 (success): "},
        {"write tag=AB --respond 18=0", 0, "code 0 forced by the operator: the command was sent, the instrument's own code replaced"},
        {"write tag=AB --respond 18=7@2", 0, "command 18 write_tag_descriptor_date answered 0 (success): "},
        {"read tag --respond 13=5", 5, "forced by the operator: nothing was sent to the instrument"},
        {"--lang de read tag --respond 13=5", 5, "(Fehler): "},
        {"run sim_level --set operating_mode=7 --answer 1.5 --respond 145=7", 5,
         "answered 7 (error): In write protect mode - forced by the operator: nothing was sent to the instrument\n"},
        {"--lang de run sim_level --set operating_mode=7 --answer 1.5 --respond 145=7", 5, "vom Bediener erzwungen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = Kvx(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    // A forced 7 is not taken for the instrument's write protection.
    auto protectedByForce = Kvx("write tag=AB --respond 18=7");
    EXPECT_EQ(protectedByForce.err.find("the instrument is write-protected"), std::string::npos) << protectedByForce.err;
    // Not forced: no mark at all.
    auto plain = Kvx("write tag=AB");
    EXPECT_EQ((plain.out + plain.err).find("forced"), std::string::npos) << plain.out;

    struct JsonCase {
        const char* args;
        bool forced;
    };
    const JsonCase jsonCases[] = {
        {"--json write tag=AB --respond 18=7", true},
        {"--json write tag=AB", false},
        {"--json read tag --respond 13=5", true},
    };
    for (const auto& c : jsonCases) {
        SCOPED_TRACE(c.args);
        auto r = Kvx(c.args);
        auto j = nlohmann::json::parse(r.out);
        ASSERT_FALSE(j["commands"].empty()) << r.out;
        EXPECT_EQ(j["commands"].back()["forced"], c.forced) << r.out;
    }
    // A run's response event says it too, as its command event does.
    auto run = Kvx("--json run sim_level --set operating_mode=7 --answer 1.5 --respond 145=7");
    bool responseForced = false;
    std::istringstream events(run.out);
    for (std::string line; std::getline(events, line);) {
        auto e = nlohmann::json::parse(line);
        if (e["event"] == "response" && e["command"] == 145) responseForced = e["forced"].get<bool>();
    }
    EXPECT_TRUE(responseForced) << run.out;
}

// A write says how the instrument answered, with the command's own text;
// a value refused as not valid names what its validity depends on.
TEST(WriteSays, TheAnswerAndTheCauseOfARefusal) {
    struct Case {
        const char* args;
        int status;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"write tag=AB", 0, "command 18 write_tag_descriptor_date answered 0 (success): ", ""},
        {"write weir_width=1", 2, "", "weir_width: it is not valid under the current configuration (OPERATING MODE = LEVEL)"},
        {"--lang de write weir_width=1", 2, "", "(BETRIEBSART = "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = Kvx(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// Shell completion by position, the same reach in bash, zsh and fish: the
// description's names after read, write (NAME=), watch, show, run and trace
// OPERATION (an item of its kind), files after the set-file subcommands, an
// option's value not taken for the subcommand. Each shell runs the script
// kvx prints, in a folder holding one set file; what it offers is compared.
struct CompletionCase {
    const char* words;
    const char* offers;
};

const CompletionCase kCompletionCases[] = {
    {"kvx read tag", "tag_2"},
    {"kvx watch measured_param", "measured_parameter_2"},
    {"kvx write polling_add", "polling_address="},
    {"kvx show sensor_type", "sensor_type_1"},
    {"kvx run sim_lev", "sim_level"},
    {"kvx trace ComputeVarAttrs full_cal", "full_calibration_1"},
    {"kvx trace ExecuteMethodBody sim_lev", "sim_level"},
    {"kvx trace ComputeVar", "ComputeVarValidity"},
    {"kvx download plant", "plant7.json"},
    {"kvx diff plant7.json pla", "plant7.json"},
    {"kvx set plant", "plant7.json"},
    {"kvx print plant", "plant7.json"},
    {"kvx --lang de read tag", "tag_2"},
    {"kvx --device sim read tag", "tag_2"},
    {"kvx up", "upload"},
    {"kvx read --jso", "--json"},
    {"kvx completion z", "zsh"},
};

// Runs a shell script in a folder with plant7.json and kvx on the PATH; what
// it printed.
std::string InCompletionFolder(const std::string& shellCommand) {
    const fs::path dir = fs::temp_directory_path() / ("kvx_complete_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "plant7.json") << "{}";
    const fs::path tool = KVX_TOOL_PATH;
    const std::string command = "cd " + dir.string() + " && PATH=" + tool.parent_path().string() + ":$PATH KVX_REGISTRY=" +
                                (dir / "registry").string() + " " + shellCommand + " > " + (dir / "out").string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(dir / "out");
    std::string offered((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    EXPECT_EQ(status, 0) << shellCommand << "\n" << offered;
    return offered;
}

bool HasShell(const char* shell) { return std::system((std::string("command -v ") + shell + " > /dev/null 2>&1").c_str()) == 0; }

// Whether a line of what was offered starts with the word (fish adds a tab
// and a description).
bool Offers(const std::string& offered, const std::string& word) {
    std::istringstream lines(offered);
    for (std::string line; std::getline(lines, line);) {
        if (line == word || line.rfind(word + "\t", 0) == 0) return true;
    }
    return false;
}

TEST(FindingYourWay, BashCompletesNamesAndFiles) {
    for (const auto& c : kCompletionCases) {
        SCOPED_TRACE(c.words);
        const std::string offered = InCompletionFolder("bash -c 'source <(kvx completion bash); COMP_WORDS=(" + std::string(c.words) +
                                                       "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kvx; printf \"%s\\n\" \"${COMPREPLY[@]}\"'");
        EXPECT_TRUE(Offers(offered, c.offers)) << offered;
    }
}

// zsh's own completion widgets need an interactive line editor; here
// compadd, _describe and _files stand in for them, printing what the
// script hands them (_files: what zsh's would offer in this folder, the
// folder's names), and the script's function runs with words and CURRENT
// set as zsh sets them.
TEST(FindingYourWay, ZshCompletesNamesAndFiles) {
    if (!HasShell("zsh")) GTEST_SKIP() << "zsh is not installed (scripts/setup.sh installs it)";
    const std::string standIns =
        "compadd() { local suffix=; local -a out; while (( $# )); do case $1 in -S) suffix=$2; shift 2;; -a) out+=(${(P)2}); shift 2;; "
        "--) shift; out+=(\"$@\"); break;; *) out+=(\"$1\"); shift;; esac; done; print -rl -- ${^out}$suffix; }; "
        "_describe() { print -rl -- ${(P)2%%:*}; }; _files() { print -rl -- *(N); }; compdef() { :; }; ";
    for (const auto& c : kCompletionCases) {
        SCOPED_TRACE(c.words);
        const std::string offered = InCompletionFolder("zsh -f -c '" + standIns + "source <(kvx completion zsh); words=(" + c.words +
                                                       "); CURRENT=${#words}; _kvx'");
        EXPECT_TRUE(Offers(offered, c.offers)) << offered;
    }
    // Loaded from fpath (the file is the function) it completes; sourced it
    // only registers itself.
    const std::string script = InCompletionFolder("kvx completion zsh");
    EXPECT_EQ(script.rfind("#compdef kvx\n", 0), 0u) << script;
    EXPECT_NE(script.find("compdef _kvx kvx"), std::string::npos) << script;
}

// fish completes for real without a terminal: complete -C prints what it
// would offer for a command line.
TEST(FindingYourWay, FishCompletesNamesAndFiles) {
    if (!HasShell("fish")) GTEST_SKIP() << "fish is not installed (scripts/setup.sh installs it)";
    for (const auto& c : kCompletionCases) {
        SCOPED_TRACE(c.words);
        const std::string offered =
            InCompletionFolder("fish --no-config -c 'kvx completion fish | source; complete -C\"" + std::string(c.words) + "\"'");
        EXPECT_TRUE(Offers(offered, c.offers)) << offered;
    }
    // After the set file, set takes NAME=VALUE; run takes one method only by
    // name, so no file is offered after it.
    const std::string afterSetFile = InCompletionFolder("fish --no-config -c 'kvx completion fish | source; complete -C\"kvx set plant7.json polling_add\"'");
    EXPECT_TRUE(Offers(afterSetFile, "polling_address=")) << afterSetFile;
    const std::string afterRun = InCompletionFolder("fish --no-config -c 'kvx completion fish | source; complete -C\"kvx run pla\"'");
    EXPECT_FALSE(Offers(afterRun, "plant7.json")) << afterRun;
}

// The exit statuses come from one table: what kvx help prints and what the
// README's table says are the same, status for status.
TEST(FindingYourWay, HelpAndReadmeShowTheSameExitStatuses) {
    auto help = Kvx("--help");
    ASSERT_EQ(help.status, 0);
    std::map<std::string, std::string> fromHelp, fromReadme;
    static const std::regex helpLine("^  ([0-9]+) +(.+)$"), readmeRow("^\\| ([0-9]+) \\| (.+) \\|$");
    std::istringstream h(help.out.substr(help.out.find("Exit status:")));
    for (std::string line; std::getline(h, line) && !line.empty();) {
        std::smatch m;
        if (std::regex_match(line, m, helpLine)) fromHelp[m[1]] = m[2];
    }
    std::ifstream readme(fs::path(__FILE__).parent_path().parent_path() / "README.md");
    ASSERT_TRUE(readme) << "README.md beside tests/";
    for (std::string line; std::getline(readme, line);) {
        std::smatch m;
        if (std::regex_match(line, m, readmeRow)) fromReadme[m[1]] = m[2];
    }
    EXPECT_GE(fromHelp.size(), 8u);
    EXPECT_EQ(fromHelp, fromReadme);
}

// A mistyped subcommand gets a suggestion, past the options before it.
TEST(FindingYourWay, AMistypedSubcommandIsSuggested) {
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"upolad -o x.json", "'upolad' is no subcommand; did you mean upload?"},
        {"--device sim --json wrte tag=A", "'wrte' is no subcommand; did you mean write?"},
        {"--lang de uplod", "'uplod' ist kein Unterbefehl; meinten Sie upload?"},
    };
    for (const auto& c : cases) {
        auto r = Kvx(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
}

// Two items of one view that share a label are told apart by their names.
TEST(Views, EqualLabelsInOneMenuAreToldApart) {
    auto r = Kvx("menu menu_Observe");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("MEASURED VALUE (measured_parameter_1): "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MEASURED VALUE (measured_parameter_2): "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Current: "), std::string::npos) << r.out;
}

// Piped standard input is read as answers.
TEST(RunStdin, PipedAnswers) {
    auto r = Kvx("run sim_level --set operating_mode=7", "1.5\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto aborted = Kvx("run sim_level --set operating_mode=7", "");
    EXPECT_EQ(aborted.status, 3) << aborted.out << aborted.err;
}

// One catalogue: every key in every language, none left empty or in
// English where German or French is asked, each with the same placeholders
// (a language with fewer would drop a value from its line).
TEST(Words, EveryKeyHasEveryLanguageWithTheSamePlaceholders) {
    auto placeholders = [](const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + 2)) ++n;
        return n;
    };
    const auto keys = session::PhraseKeys();
    ASSERT_FALSE(keys.empty());
    for (const auto key : keys) {
        SCOPED_TRACE(std::string(key));
        const std::string en = session::Say(key, "en"), de = session::Say(key, "de"), fr = session::Say(key, "fr");
        EXPECT_FALSE(en.empty());
        EXPECT_FALSE(de.empty());
        EXPECT_FALSE(fr.empty());
        EXPECT_EQ(placeholders(de), placeholders(en)) << de;
        EXPECT_EQ(placeholders(fr), placeholders(en)) << fr;
    }
}

// A technician's report in German says it in German.
TEST(Words, ReportsFollowTheLanguage) {
    struct Case {
        const char* args;
        const char* says;
    };
    const std::string set = (fs::temp_directory_path() / ("kvx_words_" + std::to_string(::getpid()) + ".json")).string();
    const std::string make = "--lang de new -o " + set, diff = "--lang de diff " + set + " " + set;
    const Case cases[] = {
        {make.c_str(), "neuer Parametersatz mit "},
        {diff.c_str(), "die Sätze sind gleich"},
        {"--lang fr upload -o fr.json", "commandes envoyées : "},
        {"--lang de write tag=AB", "geschrieben: "},
        {"--lang de write empty_calibration_1=7,5", "geschrieben: "},
        {"--lang de identify", "das Gerät an sim ist Hersteller 93"},
        {"--lang de identify", "diese Beschreibung passt zum Gerät"},
        {"--lang fr identify", "révision universelle 5, révision de l'émetteur 3"},
        {"--lang fr run sim_level --set operating_mode=7 --answer 1.5", "saisie: SIM. LEVEL (simulation_level)"},
        {"--lang de run sim_level --set operating_mode=7 --answer 1.5", "Eingabe: "},
    };
    for (const auto& c : cases) {
        auto r = Kvx(c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    fs::remove(set);
    auto comma = Kvx("write empty_calibration_1=7,5");
    EXPECT_EQ(comma.status, 2);
    EXPECT_NE(comma.err.find("write the decimal point (7.5)"), std::string::npos) << comma.err;
}

// The tool's own words follow --lang.
TEST(Words, GermanAndFrench) {
    auto de = Kvx("--lang de run sim_level --set operating_mode=7 --answer abort");
    EXPECT_NE(de.out.find("vom Bediener abgebrochen"), std::string::npos) << de.out;
    auto fr = Kvx("--lang fr show select_distance_unit --set select_distance_unit=99");
    EXPECT_NE(fr.err.find("n'est pas une des valeurs"), std::string::npos) << fr.err;
    auto deName = Kvx("--lang de run sim_levle");
    EXPECT_NE(deName.err.find("meinten Sie sim_level?"), std::string::npos) << deName.err;
}

}  // namespace
}  // namespace kvx
