// Parameter sets: upload and download against the simulated instrument,
// downloads stopped at every write, files that must be refused, comparing
// sets, and the tool's handling of them, several served instruments at once
// among them.
#include <gtest/gtest.h>

#include "process_support.hpp"
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "instrument/simulator.hpp"
#include "instrument/started_host.hpp"
#include "session/cancel.hpp"
#include "session/paramset.hpp"
#include "shell/server.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using host::Variant;
using instrument::StartedHost;
using refhost::Utf16;
using refhost::Utf8;
using session::ParameterSet;
using session::SetKey;

// Leading blanks are cut from the version text. The text must hold at least one other character:
// for a blank or empty one find_first_not_of gives npos, and substr then throws std::out_of_range.
std::string Version() {
    std::string v = Utf8(shell::MakeKernelInformation()->GetLocalVersion());
    return v.substr(v.find_first_not_of(' '));
}

// A new data model and host on each call, already through InitAll. The tests rely on this to hold
// a source, a target and an offline host side by side, so that what is written to one does not
// show in another.
std::unique_ptr<StartedHost> Started() {
    auto s = std::make_unique<StartedHost>(shell::MakeDataModel());
    s->InitAll();
    return s;
}

// Needs the simulator itself as the host's instrument. Once a wrapper such as Counting or
// InterruptAfterWrites is installed, the cast to a reference throws std::bad_cast, so tests change
// the simulator first and wrap it afterwards.
instrument::SimulatedInstrument& Sim(StartedHost& s) {
    return dynamic_cast<instrument::SimulatedInstrument&>(*s.Host().GetInstrument());
}

// The file text of a set with the upload time left out (two uploads differ in it).
std::string FileText(ParameterSet set) {
    // The set is taken by value, so clearing the time here leaves the caller's set as it was.
    if (set.instrument) set.instrument->uploaded.clear();
    auto offline = Started();
    // The set is put into a host of its own before the text is made with that host, so the text
    // does not depend on whatever the test's source or target holds at the time.
    session::Apply(*offline, set);
    return session::ToJson(*offline, set);
}

// Reads a set file's text with a host made for this one call. A refused text leaves as the
// SetFileError thrown by ParseSet, which the tests of bad files wait for.
ParameterSet Parse(const std::string& text) {
    auto offline = Started();
    return session::ParseSet(*offline, text);
}

// Counts what reaches the instrument: every exchange and the distinct ones
// (command number and request bytes).
class Counting : public refhost::Instrument {
public:
    // Shares ownership of the wrapped instrument, so a test can keep its own pointer to the
    // simulator and still reach it behind the counter.
    explicit Counting(std::shared_ptr<refhost::Instrument> inner) : inner_(std::move(inner)) {}
    std::pair<std::int32_t, std::int32_t> Send(refhost::RefHost& host, std::int32_t command) override {
        // The inner instrument answers first. An exchange that ends in an exception is therefore
        // not counted.
        auto r = inner_->Send(host, command);
        ++sent;
        // Must be asked right after the send, before another exchange takes its place, and needs
        // an inner instrument that keeps its last wire exchange.
        auto wire = inner_->LastWire();
        // The key is the command number, a colon and the raw request bytes. Two sends of one
        // command with different index values in the request give two keys, while a true repeat
        // gives the same key and leaves the set's size behind the count in sent.
        distinct.insert(std::to_string(command) + ":" + std::string(wire->request.begin(), wire->request.end()));
        return r;
    }
    std::optional<Wire> LastWire() const override { return inner_->LastWire(); }
    std::size_t sent = 0;
    std::set<std::string> distinct;

private:
    std::shared_ptr<refhost::Instrument> inner_;
};

// Another instrument's configuration: units, calibration, texts, a table line.
void Reconfigure(StartedHost& s) {
    // The values go straight into the simulator's store and not through write commands, so the
    // host knows nothing of the change until it reads the instrument again.
    auto& sim = Sim(s);
    sim.SetValue(u"select_distance_unit", Variant::i2(44));
    sim.SetValue(u"empty_calibration_1", Variant::r8(6.25));
    sim.SetValue(u"full_calibration_1", Variant::r8(1.5));
    sim.SetValue(u"tag", Variant::text(u"OTHER"));
    sim.SetValue(u"descriptor", Variant::text(u"SOMEWHERE ELSE"));
    sim.SetValue(u"xy_table_1_X", Variant::r8(3.5), 7);
    sim.SetValue(u"xy_table_1_Y", Variant::r8(42), 7);
}

// Three counts are held against each other: what the upload says it sent, what the wrapper saw,
// and the least number the upload worked out. A repeated request shows as fewer distinct keys than
// sends; a needless but different read shows as more than the least.
TEST(ParameterSetUpload, SendsEachReadOncePerIndexValuesAndNoMoreThanTheLeast) {
    auto s = Started();
    auto counting = std::make_shared<Counting>(std::make_shared<instrument::SimulatedInstrument>(s->DataModelRef()));
    s->Host().SetInstrument(counting);
    auto r = session::Upload(*s, Version());
    EXPECT_EQ(r.sent, counting->sent);
    EXPECT_EQ(counting->distinct.size(), counting->sent) << "a read command went out twice with the same request";
    EXPECT_EQ(r.sent, r.least);
    EXPECT_TRUE(r.problems.empty());
    // The upload variables lead, in their order; both tables come line by line.
    auto uploads = session::UploadVariables(*s);
    // Stops the test here when the list is empty, since front() on an empty vector is undefined.
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(r.set.values.front().key, (SetKey{uploads.front(), std::nullopt}));
    std::size_t lines = 0;
    // Adds one for a value that belongs to a table line and nothing for a plain variable.
    for (const auto& v : r.set.values) lines += v.key.line ? 1 : 0;
    // 4 times 32 makes 128 values with a line number. A column left out, a line missed or a line
    // taken twice changes the sum.
    EXPECT_EQ(lines, 4u * 32u);
    EXPECT_NE(r.set.Find({u"sensor_data_01_1", std::nullopt}), nullptr);
    EXPECT_NE(r.set.Find({u"relay_function_5", std::nullopt}), nullptr);
    // Measurements and actions are no settings.
    EXPECT_EQ(r.set.Find({u"measured_parameter_1", std::nullopt}), nullptr);
    EXPECT_EQ(r.set.Find({u"default_values", std::nullopt}), nullptr);
    ASSERT_TRUE(r.set.instrument);
    EXPECT_EQ(r.set.description.manufacturer, 93);
}

// Two instruments uploaded independently must give the same bytes, so the order of the values and
// the way numbers are written may not vary from run to run. The upload time is the one part taken
// out before comparing.
TEST(ParameterSetUpload, FileIsStableAndReadsBackToTheSameSet) {
    auto a = Started();
    auto b = Started();
    const std::string first = FileText(session::Upload(*a, Version()).set);
    const std::string second = FileText(session::Upload(*b, Version()).set);
    EXPECT_EQ(first, second);
    // Reading the text and writing it again must change nothing. This catches a value that loses
    // digits, a text or a flag on its way through the parser.
    EXPECT_EQ(FileText(Parse(first)), first);
    // One variable per line.
    std::size_t entries = 0;
    std::istringstream in(first);
    // rfind with position 0 is a test for a prefix. A line counts when it starts with exactly four
    // blanks and the opening of an entry, so two entries on one line, or an entry without a line
    // of its own, make the count differ from the number of values.
    for (std::string line; std::getline(in, line);) entries += line.rfind("    {\"name\":", 0) == 0 ? 1 : 0;
    EXPECT_EQ(entries, Parse(first).values.size());
}

// The whole way of a set: uploaded from one instrument, written as text, parsed, planned on an
// offline host, downloaded into an instrument configured differently, and uploaded again. The two
// texts must be equal to the byte.
TEST(ParameterSetDownload, RoundTripThroughAnotherInstrumentGivesTheSameFile) {
    auto source = Started();
    const ParameterSet original = session::Upload(*source, Version()).set;
    const std::string text = FileText(original);

    auto target = Started();
    Reconfigure(*target);
    const ParameterSet before = session::Upload(*target, Version()).set;
    auto offline = Started();
    // Makes sure the target really differs from the set. Without a difference the final comparison
    // would hold even if the download wrote nothing.
    ASSERT_FALSE(session::Diff(*offline, original, before, "en").empty());

    // The set is taken from the text and not from the upload in memory, so the file format is part
    // of what the round trip proves.
    ParameterSet set = session::ParseSet(*offline, text);
    auto plan = session::PlanDownload(*offline, set);
    ASSERT_FALSE(plan.writes.empty());
    auto result = session::Download(*target, set, plan);
    // The message reads the optional only when the expectation fails, which is when it holds a
    // value; on success the streamed part is not evaluated.
    EXPECT_FALSE(result.failure) << *result.failure;
    EXPECT_TRUE(result.differ.empty());
    // Counts write commands and not variables: one command can carry several values of the set.
    EXPECT_EQ(result.written, plan.writes.size());

    const std::string after = FileText(session::Upload(*target, Version()).set);
    EXPECT_EQ(after, text);
}

// Checks the plan alone; nothing is downloaded here. The keys in skipped and the keys carried by
// the planned writes must not overlap, and a key is skipped because its value is marked not valid
// in the set.
TEST(ParameterSetDownload, NotValidValuesAreSkippedAndNeverSent) {
    auto offline = Started();
    auto source = Started();
    ParameterSet set = session::Upload(*source, Version()).set;
    auto plan = session::PlanDownload(*offline, set);
    std::set<SetKey> planned;
    // Gathers the keys of all planned writes, since a value can travel with a command that was
    // planned for another value's sake.
    for (const auto& w : plan.writes) planned.insert(w.writes.begin(), w.writes.end());
    // Without a skipped value the loop below would check nothing and the test would pass empty.
    ASSERT_FALSE(plan.skipped.empty());
    for (const auto& k : plan.skipped) {
        EXPECT_FALSE(set.Find(k)->valid);
        EXPECT_FALSE(planned.count(k)) << session::KeyText(k);
    }
    // Every valid value is written by exactly the commands planned once.
    std::set<std::string> commands;
    // A write is identified by its command number followed by the values of its index selection.
    // One command may be planned many times for different table lines, but the same number with
    // the same selection may occur once; insert gives false for a second one.
    for (const auto& w : plan.writes) {
        std::string id = std::to_string(w.exchange.number);
        for (const auto& [n, v] : w.exchange.selection) id += ":" + refhost::FormatVariant(v);
        EXPECT_TRUE(commands.insert(id).second) << id;
    }
}

// A download stopped by an error answer at each write command in turn
// writes exactly the commands before it.
TEST(ParameterSetDownload, StoppedAtEachWriteReportsExactlyWhatWasWritten) {
    // The set and the plan are made once and used for all the stops below; the target is made anew
    // for each stop, so that no value written in one round is found in the next.
    auto source = Started();
    const ParameterSet wanted = session::Upload(*source, Version()).set;
    auto offline = Started();
    ParameterSet set = session::ParseSet(*offline, FileText(wanted));
    const auto plan = session::PlanDownload(*offline, set);
    ASSERT_GT(plan.writes.size(), 2u);
    // One round for each write of the plan, with k writes going through and write k refused. For k
    // = 0 nothing is written; for the last k a single command is missing.
    for (std::size_t k = 0; k < plan.writes.size(); ++k) {
        SCOPED_TRACE("stopped at write " + std::to_string(k + 1) + " " + Utf8(plan.writes[k].exchange.command));
        auto target = Started();
        Reconfigure(*target);
        // The target's own values, read before the error answer is set up. They are what the
        // instrument must still hold for the keys that were not written.
        const ParameterSet backup = session::Upload(*target, Version()).set;
        std::int32_t occurrence = 0;
        // Respond counts the sends of one command number, not the position in the plan. With
        // planned numbers A, B, A and k = 2 the loop counts 2, so the first A is answered normally
        // and the second one is refused.
        for (std::size_t i = 0; i <= k; ++i) occurrence += plan.writes[i].exchange.number == plan.writes[k].exchange.number ? 1 : 0;
        // Answer 2 is an ordinary refusal here: the download stops but does not report write
        // protection, unlike answer 7 in the test of that case further down.
        target->Host().Respond(plan.writes[k].exchange.number, 2, occurrence);
        auto r = session::Download(*target, set, plan);
        ASSERT_TRUE(r.failure);
        // k counts from zero, so it is also the number of writes that went before the refused one.
        EXPECT_EQ(r.written, k);
        EXPECT_FALSE(r.writeProtected);
        std::vector<SetKey> written, notWritten;
        for (std::size_t i = 0; i < plan.writes.size(); ++i) {
            // The keys are sorted into the two lists in the plan's order. The comparisons below
            // therefore check the order of the report as well as its content, and the refused
            // command's keys belong to the part not written.
            for (const auto& key : plan.writes[i].writes) (i < k ? written : notWritten).push_back(key);
        }
        EXPECT_EQ(r.writtenKeys, written);
        EXPECT_EQ(r.notWritten, notWritten);
        EXPECT_TRUE(r.differ.empty());
        // The instrument holds the set's values for what was written and its
        // own for the rest.
        auto& sim = Sim(*target);
        // Compares what the simulator stores with a value of a set. The stored value is first
        // brought to the form its variable's format gives it, because the set holds values in that
        // form; a raw comparison could fail on rounding alone.
        auto holds = [&](const session::SetValue& v) {
            auto var = target->Host().Var(v.key.name);
            auto format = instrument::FormatOf(*var->varType);
            return instrument::Normalize(format, sim.Value(v.key.name, v.key.line)) == v.value;
        };
        for (const auto& key : written) EXPECT_TRUE(holds(*set.Find(key))) << session::KeyText(key);
        for (const auto& key : notWritten) {
            // A key that the backup does not hold has no earlier value to compare with and is
            // passed over.
            if (const auto* old = backup.Find(key)) {
                EXPECT_TRUE(holds(*old)) << session::KeyText(key);
            }
        }
    }
}

// An instrument that asks for an interrupt (as SIGTERM would) once it has
// answered the `after`-th of the plan's writes: the signal arrives while an
// exchange is under way, and the download must stop before the next one.
class InterruptAfterWrites : public refhost::Instrument {
public:
    // The plan is copied, so the caller's may go away. The cancellation is held by reference and
    // must live for as long as exchanges are sent through this object.
    InterruptAfterWrites(std::shared_ptr<refhost::Instrument> inner, const session::DownloadPlan& plan, std::size_t after,
                         session::Cancellation& cancel)
        : inner_(std::move(inner)), plan_(plan), after_(after), cancel_(cancel) {}
    std::pair<std::int32_t, std::int32_t> Send(refhost::RefHost& h, std::int32_t command) override {
        // Noted before the inner instrument is called, so an exchange that fails is in the list
        // too.
        sent.push_back(command);
        auto r = inner_->Send(h, command);
        // The conditions depend on their order. The bound is checked before the plan is indexed,
        // and next_ moves on only when the command is the write now awaited, so reads in between
        // do not count. The request is made once, when the count reaches after_. With after_ = 0
        // it is not made at all, since the count is at least 1 when compared.
        if (next_ < plan_.writes.size() && command == plan_.writes[next_].exchange.number && ++next_ == after_) {
            cancel_.Request(SIGTERM);
        }
        return r;
    }
    std::optional<Wire> LastWire() const override { return inner_->LastWire(); }
    // Passed on so that whoever asks the host's instrument for its codec gets the wrapped one's.
    instrument::HostCodec* Codec() override { return inner_->Codec(); }
    std::vector<std::int32_t> sent;

private:
    std::shared_ptr<refhost::Instrument> inner_;
    session::DownloadPlan plan_;
    std::size_t after_;
    session::Cancellation& cancel_;
    // Index of the planned write awaited next. It stays at the plan's size once all have been
    // seen.
    std::size_t next_ = 0;
};

TEST(ParameterSetDownload, AnInterruptStopsBeforeTheNextWriteAndSaysWhatWasWritten) {
    auto source = Started();
    const ParameterSet wanted = session::Upload(*source, Version()).set;
    auto offline = Started();
    ParameterSet set = session::ParseSet(*offline, FileText(wanted));
    const auto plan = session::PlanDownload(*offline, set);
    // With at least four writes, stopping after the first, after the third and after the last but
    // one leaves something unsent in all three rounds.
    ASSERT_GT(plan.writes.size(), 3u);
    for (std::size_t k : {std::size_t{1}, std::size_t{3}, plan.writes.size() - 1}) {
        SCOPED_TRACE("interrupted during write " + std::to_string(k));
        auto target = Started();
        Reconfigure(*target);
        session::Cancellation cancel;
        // Installed after Reconfigure, which needs to find the bare simulator in the host.
        auto instrument = std::make_shared<InterruptAfterWrites>(target->Host().InstrumentRef(), plan, k, cancel);
        target->Host().SetInstrument(instrument);
        auto r = session::Download(*target, set, plan, "en", {}, cancel);
        // An interrupted download is reported both ways: as interrupted, and as a failure, so a
        // caller that looks at failure alone does not take it for complete.
        EXPECT_TRUE(r.interrupted);
        ASSERT_TRUE(r.failure);
        EXPECT_EQ(cancel.Signal(), SIGTERM);
        // The write under way was finished and counts; nothing was sent after
        // it, not even a read-back.
        EXPECT_EQ(r.written, k);
        ASSERT_FALSE(instrument->sent.empty());
        // The k-th write has index k - 1. A read-back or another write sent after the signal would
        // stand at the end of the list in its place.
        EXPECT_EQ(instrument->sent.back(), plan.writes[k - 1].exchange.number);
        std::vector<SetKey> written, notWritten;
        for (std::size_t i = 0; i < plan.writes.size(); ++i) {
            for (const auto& key : plan.writes[i].writes) (i < k ? written : notWritten).push_back(key);
        }
        EXPECT_EQ(r.writtenKeys, written);
        EXPECT_EQ(r.notWritten, notWritten);
    }
}

// An upload (the backup read of a download too) stops before its next
// exchange; what it read is not handed out as a set.
TEST(ParameterSetUpload, AnInterruptStopsItBeforeTheNextExchange) {
    auto target = Started();
    session::Cancellation cancel;
    // Serves as a plain recorder of what is sent: with an empty plan and a count of 0 it makes no
    // request of its own. The interrupt comes from the test, before the upload starts.
    auto counting = std::make_shared<InterruptAfterWrites>(target->Host().InstrumentRef(), session::DownloadPlan{}, 0, cancel);
    target->Host().SetInstrument(counting);
    cancel.Request(SIGINT);
    // The upload ends with an exception and gives back no result, so a set read in part cannot be
    // mistaken for a whole one.
    EXPECT_THROW(session::Upload(*target, Version(), {}, cancel), session::Interrupted);
    EXPECT_TRUE(counting->sent.empty());
}

// Answer 7 to the very first write must set writeProtected beside the failure. Since the refused
// command is the first one, both the count and the list of written keys stay empty.
TEST(ParameterSetDownload, WriteProtectionOnTheFirstWriteIsSaidSo) {
    auto source = Started();
    auto offline = Started();
    ParameterSet set = session::ParseSet(*offline, FileText(session::Upload(*source, Version()).set));
    const auto plan = session::PlanDownload(*offline, set);
    auto target = Started();
    target->Host().Respond(plan.writes.front().exchange.number, 7, 1);
    auto r = session::Download(*target, set, plan);
    ASSERT_TRUE(r.failure);
    EXPECT_TRUE(r.writeProtected);
    EXPECT_EQ(r.written, 0u);
    EXPECT_TRUE(r.writtenKeys.empty());
}

// ---------------------------------------------------------------------------
// Files that must be refused

struct BadFile {
    // Also the last part of the test's name, so it must be unique and made of letters, digits and
    // underscores, as GoogleTest demands of parameter names.
    const char* name;
    // Turns the text of a good file into the bad one. A case may also ignore its argument and
    // return a text of its own.
    std::function<std::string(const std::string&)> make;
    // A part of the message expected, enough to tell that the file was refused for this reason and
    // not for another.
    const char* says;
};

// GoogleTest finds this through the argument's type when it prints a parameter; without it a
// failure would list the bytes of the struct.
void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

// Changes the first occurrence only. A text that is not found throws, so when the file's layout
// changes the case says what it was looking for instead of handing on an unspoiled file.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no '" + from + "' in the file");
    return text.replace(at, from.size(), to);
}

// The upload runs on the first call and its text is kept for the rest of the process, so the many
// cases share one upload. The reference stays valid, and callers copy the text before changing it.
const std::string& GoodFile() {
    static const std::string text = [] {
        auto s = Started();
        return FileText(session::Upload(*s, Version()).set);
    }();
    return text;
}

class ParameterSetFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(ParameterSetFile, IsRefusedWithOneLineNamingTheProblem) {
    const BadFile& c = GetParam();
    // Made outside the try block: an error from Replace is then reported as itself and not looked
    // at as a refusal.
    const std::string text = c.make(GoodFile());
    try {
        Parse(text);
        // Reached when Parse returns. FAIL leaves the test function, and an exception of an
        // unrelated type passes the handler below and fails the test as well.
        FAIL() << "accepted";
    } catch (const session::SetFileError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        // The message must stay short even when the file is not: the case with a text of 5000
        // letters would exceed this bound if the text were repeated in full.
        EXPECT_LT(message.size(), 600u);
    }
}

// Each case spoils one thing and leaves the rest readable. The 5 MiB of blanks added by Oversized
// are valid after a JSON value, so size is the only objection. RevisionBeyond32Bits puts its
// digits in front of those already there: a revision 7 becomes -42949672967, and the expected text
// is the common beginning. The replacements rely on the simulator's starting values, such as 8.0 m
// for empty_calibration_1 and 0, shown as LEVEL, for operating_mode.
const BadFile kBadFiles[] = {
    {"NotJson", [](const std::string&) { return std::string("{\"format\": "); }, "not a JSON file"},
    {"InvalidUtf8", [](const std::string& t) { return Replace(t, "\"tag\":\"", "\"tag\":\"\xC3\x28"); }, "not a JSON file"},
    {"DeepNesting", [](const std::string&) { return std::string(100000, '[') + std::string(100000, ']'); }, "nests deeper"},
    {"Oversized", [](const std::string& t) { return t + std::string(5u << 20, ' '); }, "at most"},
    {"LongString", [](const std::string& t) { return Replace(t, "\"tag\":\"", "\"tag\":\"" + std::string(5000, 'A')); }, "a text of"},
    {"OtherFormat", [](const std::string& t) { return Replace(t, "kvx-parameter-set", "some-other-format"); }, "\"format\" must be"},
    {"OtherVersion", [](const std::string& t) { return Replace(t, "\"version\": 1", "\"version\": 2"); }, "version 2 is not known"},
    {"OtherDeviceType", [](const std::string& t) { return Replace(t, "\"deviceType\":5", "\"deviceType\":6"); }, "device type 6"},
    // A device type 2^32 above this description's is another device type,
    // not this one once narrowed to 32 bits.
    {"DeviceTypeBeyond32Bits", [](const std::string& t) { return Replace(t, "\"deviceType\":5", "\"deviceType\":4294967301"); },
     "\"deviceType\" 4294967301 is out of range"},
    {"RevisionBeyond32Bits",
     [](const std::string& t) { return Replace(t, "\"universalRevision\":", "\"universalRevision\":-4294967296"); },
     "\"universalRevision\" -4294967296"},
    {"UnknownName",
     [](const std::string& t) { return Replace(t, "{\"name\":\"empty_calibration_1\"", "{\"name\":\"empty_calibraton_1\""); },
     "'empty_calibraton_1': no variable"},
    {"NotASetting",
     [](const std::string& t) { return Replace(t, "\"variables\": [", "\"variables\": [{\"name\":\"device_status\",\"value\":0},"); },
     "device_status: not a value a parameter set holds"},
    {"WrongType", [](const std::string& t) { return Replace(t, "\"empty_calibration_1\",\"value\":8.0", "\"empty_calibration_1\",\"value\":\"8\""); },
     "empty_calibration_1: the value must be a number"},
    {"HugeNumber", [](const std::string& t) { return Replace(t, "\"empty_calibration_1\",\"value\":8.0", "\"empty_calibration_1\",\"value\":1e400"); },
     "number overflow"},
    {"HugeInteger",
     [](const std::string& t) { return Replace(t, "\"operating_mode\",\"value\":0", "\"operating_mode\",\"value\":123456789012345678901234567890"); },
     "operating_mode"},
    {"OutOfRange", [](const std::string& t) { return Replace(t, "\"empty_calibration_1\",\"value\":8.0", "\"empty_calibration_1\",\"value\":1e9"); },
     "empty_calibration_1: 1000000000"},
    {"NotAnEntry", [](const std::string& t) { return Replace(t, "\"operating_mode\",\"value\":0", "\"operating_mode\",\"value\":99"); },
     "operating_mode: 99 is not one of"},
    {"TooLong", [](const std::string& t) { return Replace(t, "\"tag\",\"value\":\"", "\"tag\",\"value\":\"MUCH TOO LONG A TAG "); },
     "tag: "},
    {"UnknownField", [](const std::string& t) { return Replace(t, "{\"name\":\"date\",\"value\":\"", "{\"name\":\"date\",\"x\":1,\"value\":\""); },
     "unknown field \"x\""},
    {"Twice",
     [](const std::string& t) { return Replace(t, "\"variables\": [", "\"variables\": [{\"name\":\"operating_mode\",\"value\":0},"); },
     "operating_mode: given twice"},
    {"NoSuchLine",
     [](const std::string& t) { return Replace(t, "{\"name\":\"xy_table_1_X\",\"line\":1,", "{\"name\":\"xy_table_1_X\",\"line\":99,"); },
     "xy_table_1_X[99]"},
    {"NoValue", [](const std::string& t) { return Replace(t, "\"operating_mode\",\"value\":0", "\"operating_mode\",\"value\":null"); },
     "operating_mode: no value"},
    {"NotAnObject", [](const std::string&) { return std::string("[1, 2, 3]"); }, "no JSON object"},
    // A key twice in one entry: a JSON reader would keep the last silently.
    {"KeyTwiceInAnEntry",
     [](const std::string& t) { return Replace(t, "\"operating_mode\",\"value\":0", "\"operating_mode\",\"value\":0,\"value\":7"); },
     "\"value\" is given twice in one object"},
    // A hand edit of the text, bits or unit beside a value that says otherwise.
    {"TextDisagrees", [](const std::string& t) { return Replace(t, "\"value\":0,\"text\":\"LEVEL\"", "\"value\":0,\"text\":\"FLOW\""); },
     "operating_mode: \"text\" says \"FLOW\" but the value says LEVEL"},
    {"UnitDisagrees", [](const std::string& t) { return Replace(t, "\"value\":8.0,\"unit\":\"m\"", "\"value\":8.0,\"unit\":\"mm\""); },
     "empty_calibration_1: \"unit\" says \"mm\""},
    {"TextOnANumber", [](const std::string& t) { return Replace(t, "\"value\":8.0,\"unit\":\"m\"", "\"value\":8.0,\"text\":\"m\""); },
     "empty_calibration_1: \"text\" \"m\" does not belong to this variable"},
};

// The last argument names each instance after its case, so a single one can be run by name with a
// filter instead of by its number in the table.
INSTANTIATE_TEST_SUITE_P(Refused, ParameterSetFile, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

// The date is replaced by position, ten characters from where its value begins, so the test does
// not depend on the date the simulator holds. 2023-02-30 has the right shape, but February 2023
// has 28 days; a check of the digits alone would accept it.
TEST(ParameterSetFileValues, BadDateIsRefused) {
    const std::string text = GoodFile();
    const auto at = text.find("{\"name\":\"date\",\"value\":\"");
    ASSERT_NE(at, std::string::npos);
    const auto start = at + std::string("{\"name\":\"date\",\"value\":\"").size();
    std::string bad = text;
    bad.replace(start, 10, "2023-02-30");
    EXPECT_THROW(Parse(bad), session::SetFileError);
}

// ---------------------------------------------------------------------------
// Comparing and editing sets

TEST(ParameterSetDiff, NamesExactlyTheChangedValuesWithTheirTexts) {
    // Four edits, the unit last, must give four differences and no more. Changing the distance
    // unit must not list the untouched values as changed, although they are now shown with another
    // unit.
    auto offline = Started();
    const ParameterSet a = Parse(GoodFile());
    ParameterSet b = a;
    session::SetOne(*offline, b, "empty_calibration_1=6.5");
    session::SetOne(*offline, b, "tag=PUMP 7");
    session::SetOne(*offline, b, "xy_table_1_X[3]=1.25");
    session::SetOne(*offline, b, "select_distance_unit=ft");
    // A set compared with itself has no differences; this keeps a comparison that reports too much
    // from passing below.
    EXPECT_TRUE(session::Diff(*offline, a, a, "en").empty());
    auto d = session::Diff(*offline, a, b, "en");
    std::map<std::string, session::Difference> byKey;
    for (const auto& x : d) byKey[session::KeyText(x.key)] = x;
    ASSERT_EQ(byKey.size(), 4u);
    EXPECT_EQ(*byKey["tag"].b, "PUMP 7");
    EXPECT_EQ(*byKey["select_distance_unit"].a, "m");
    EXPECT_EQ(*byKey["select_distance_unit"].b, "ft");
    // Each side in its own unit.
    EXPECT_NE(byKey["empty_calibration_1"].a->find(" m"), std::string::npos);
    // The blank before the unit ties the match to a unit standing after a number.
    EXPECT_NE(byKey["empty_calibration_1"].b->find(" ft"), std::string::npos);
    EXPECT_TRUE(byKey.count("xy_table_1_X[3]"));
    EXPECT_FALSE(byKey["empty_calibration_1"].menu.empty());
}

// A value not valid under a set's configuration is listed as not compared,
// never as a difference: a download skips it, so after a restore the
// instrument holds its own value there and the sets are still equal.
TEST(ParameterSetDiff, AValueNotValidOnASideIsNotADifference) {
    // The value to change is looked for and not named: a plain variable holding a floating-point
    // number that the uploaded set marks as not valid.
    auto source = Started();
    const ParameterSet a = session::Upload(*source, Version()).set;
    // Points into a.values. The set a is const and b is a copy, so the pointer stays good while b
    // is changed.
    const session::SetValue* notValid = nullptr;
    for (const auto& v : a.values) {
        if (!v.valid && !v.key.line && v.value.type() == Variant::Type::R8) {
            notValid = &v;
            break;
        }
    }
    ASSERT_NE(notValid, nullptr);
    ParameterSet b = a;
    for (auto& v : b.values) {
        double x = 0;
        // Changes the number and leaves the copied valid flag alone. The two sets now disagree in
        // a value that neither would write.
        if (v.key == notValid->key && v.value.toNumber(x)) v.value = Variant::r8(x + 1.0);
    }
    auto offline = Started();
    auto d = session::Diff(*offline, a, b, "en");
    // The entry is still listed, so that a reader sees it was left out, but Differing does not
    // count it. The length of the list is therefore not the number of differences.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_FALSE(d.front().Comparable());
    EXPECT_FALSE(d.front().aValid);
    EXPECT_EQ(session::Differing(d), 0u);
    // A valid value changed as well: that one is a difference.
    session::SetOne(*offline, b, "tag=PUMP 7");
    d = session::Diff(*offline, a, b, "en");
    EXPECT_EQ(d.size(), 2u);
    // Two entries, one comparable and one not: Differing gives 1.
    EXPECT_EQ(session::Differing(d), 1u);
}

TEST(ParameterSetEdit, ValuesAreCheckedUnderTheSetsConfiguration) {
    auto offline = Started();
    ParameterSet set = Parse(GoodFile());
    EXPECT_THROW(session::SetOne(*offline, set, "operating_mode=99"), session::SetFileError);
    EXPECT_THROW(session::SetOne(*offline, set, "no_such_thing=1"), session::SetFileError);
    EXPECT_THROW(session::SetOne(*offline, set, "measured_parameter_1=1"), session::SetFileError);
    EXPECT_THROW(session::SetOne(*offline, set, "xy_table_1_X[40]=1"), session::SetFileError);
    const ParameterSet before = set;
    session::SetOne(*offline, set, "tag=new tag");
    // The tag is stored in capitals: "new tag" becomes "NEW TAG". The value must be found in this
    // stored form, not as it was typed.
    EXPECT_EQ(set.Find({u"tag", std::nullopt})->value, Variant::text(u"NEW TAG"));
    // An edit replaces the entry already there; it does not add a second one for the same key.
    EXPECT_EQ(set.values.size(), before.values.size());
    // A value that fails leaves the set as it was.
    ParameterSet again = set;
    // The set is changed in place, so a refused text must be found out before anything is stored.
    // The comparison of the two file texts shows a partial change anywhere in the set.
    EXPECT_THROW(session::SetOne(*offline, again, "empty_calibration_1=abc"), session::SetFileError);
    EXPECT_EQ(FileText(again), FileText(set));
}

TEST(ParameterSetPrint, GivesTheTextsAsTheyAreAndMarksWhatIsNotValid) {
    auto offline = Started();
    ParameterSet set = Parse(GoodFile());
    session::SetOne(*offline, set, "descriptor=<B>&\"X\"");
    // The date line is handed in as text, so the expected page does not depend on the clock.
    const auto page = session::PrintSet(*offline, set, "en", "today");
    ASSERT_FALSE(page.tables.empty());
    bool found = false, notValid = false;
    for (const auto& table : page.tables) {
        // Looks through all rows because the place of the descriptor in the tables is not part of
        // what is tested.
        for (const auto& row : table.rows) {
            found = found || row.value == "<B>&\"X\"";
            notValid = notValid || !row.valid;
        }
    }
    EXPECT_TRUE(found) << "the descriptor's text as it is: the front end escapes it";
    EXPECT_TRUE(notValid);
    EXPECT_EQ(page.notValidMark, "not valid");
    EXPECT_NE(std::find(page.identity.begin(), page.identity.end(), std::make_pair(std::string("Printed"), std::string("today"))),
              page.identity.end());
}

// ---------------------------------------------------------------------------
// The tool

using ToolRun = testing_support::Result;
using testing_support::Slurp;

// Runs the built tool as a user would, through a shell, in a folder of its own. What a command
// leaves behind can be used by the next command of the same test and is removed with the folder.
class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep apart tests that run at the same time, in one
        // process or several.
        dir_ = fs::temp_directory_path() / ("kvx_paramset_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    ToolRun Kvx(const std::string& args) {
        // The registry lies in the test's folder, so runs do not touch the user's own. Input comes
        // from /dev/null, so the tool cannot wait for an answer. The arguments are pasted in as
        // they are: a caller must quote what the shell would interpret, such as < or &.
        const std::string command = "cd " + dir_.string() + " && KVX_REGISTRY=" + (dir_ / "registry").string() + " NO_COLOR=1 " +
                                    KVX_TOOL_PATH + " " + args + " > out 2> err < /dev/null";
        // The files out and err are written anew by each run, so a test must keep the returned
        // result, not the files, when it needs an earlier run's output.
        return testing_support::RunShell(command, dir_ / "out", dir_ / "err");
    }
    fs::path dir_;
};

// One session from upload to print, each step using the files of the steps before. Exit status 0
// from diff means equal sets and 1 means that they differ, as opposed to an error.
TEST_F(Tool, UploadDiffSetDownload) {
    auto up = Kvx("upload -o a.json");
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_TRUE(up.err.empty()) << "no progress bar when stderr is no terminal";
    ASSERT_EQ(Kvx("new -o b.json").status, 0);
    EXPECT_EQ(Kvx("diff a.json b.json").status, 0);
    auto set = Kvx("set b.json empty_calibration_1=6.5 tag=PUMP");
    ASSERT_EQ(set.status, 0) << set.err;
    auto diff = Kvx("--json diff a.json b.json");
    EXPECT_EQ(diff.status, 1);
    auto j = nlohmann::json::parse(diff.out);
    // The two edits made by set, and nothing else.
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(Kvx("diff device:sim a.json").status, 0);

    auto dry = Kvx("download b.json --dry-run");
    ASSERT_EQ(dry.status, 0) << dry.err;
    // A dry run prints the commands it would send; the tag changed above makes its write command
    // one of them.
    EXPECT_NE(dry.out.find("write_tag_descriptor_date"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "b.backup"));

    // A refused write: the backup is named and kept, the written part told.
    auto stopped = Kvx("download b.json --all --respond 145=2@3");
    EXPECT_EQ(stopped.status, 5) << stopped.err;
    EXPECT_NE(stopped.err.find("download stopped"), std::string::npos) << stopped.err;
    // The refusal was the operator's own: it says nothing reached the instrument.
    EXPECT_NE(stopped.err.find("forced by the operator: nothing was sent to the instrument"), std::string::npos) << stopped.err;
    auto at = stopped.out.find("kvx download ");
    ASSERT_NE(at, std::string::npos) << stopped.out;
    // The output offers a command line for restoring, and the backup's name is cut from it: 13 is
    // the length of "kvx download " with its closing blank, and the name ends at the line break.
    std::string backup = stopped.out.substr(at + 13);
    backup = backup.substr(0, backup.find('\n'));
    ASSERT_TRUE(fs::exists(dir_ / backup)) << backup;
    // The backup must hold the configuration before the download, which is the one uploaded to
    // a.json, and not the partly written one.
    EXPECT_EQ(Kvx("diff " + backup + " a.json").status, 0);
    EXPECT_NE(stopped.out.find("written values: "), std::string::npos);
    EXPECT_NE(stopped.out.find("not written: "), std::string::npos);

    auto print = Kvx("print b.json -o report.html");
    ASSERT_EQ(print.status, 0) << print.err;
    EXPECT_NE(Slurp(dir_ / "report.html").find("PUMP"), std::string::npos);
    // Every text of the page escaped; nothing run or fetched.
    ASSERT_EQ(Kvx("set b.json 'descriptor=<B>&\"X\"'").status, 0);
    auto page = Kvx("print b.json");
    ASSERT_EQ(page.status, 0) << page.err;
    // The raw tag must be absent and its escaped form present. Either check alone would pass when
    // the descriptor is missing or when it appears both ways.
    EXPECT_EQ(page.out.find("<B>"), std::string::npos);
    EXPECT_NE(page.out.find("&lt;B&gt;&amp;&quot;X&quot;"), std::string::npos);
    EXPECT_EQ(page.out.find("<script"), std::string::npos);
    EXPECT_EQ(page.out.find("http"), std::string::npos);
    auto menu = Kvx("offline-menu b.json");
    ASSERT_EQ(menu.status, 0);
    EXPECT_NE(menu.out.find("PUMP"), std::string::npos);
}

// A download writes what differs from what the instrument holds, with what
// its write commands carry besides; --all writes the whole set.
TEST_F(Tool, DownloadWritesWhatDiffers) {
    ASSERT_EQ(Kvx("upload -o same.json").status, 0);
    ASSERT_EQ(Kvx("upload -o one.json").status, 0);
    ASSERT_EQ(Kvx("set one.json tag=PUMP").status, 0);
    struct Case {
        const char* args;
        std::size_t commands;  // 0: none; SIZE_MAX: more than the one-value cases
        std::vector<std::string> written;
    };
    // An unchanged set needs no command. One changed tag needs one, and the report names the tag
    // alone even though its command carries other values too. With --all the exact number is left
    // open and only a lower bound is checked.
    for (const Case& c : {Case{"same.json", 0, {}}, Case{"one.json", 1, {"tag"}}, Case{"same.json --all", SIZE_MAX, {}}}) {
        SCOPED_TRACE(c.args);
        auto r = Kvx(std::string("--json download --no-backup ") + c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        auto j = nlohmann::json::parse(r.out);
        if (c.commands == SIZE_MAX) {
            EXPECT_GT(j["commands"].get<std::size_t>(), 10u);
            EXPECT_TRUE(j["unchanged"].empty());
        } else {
            EXPECT_EQ(j["commands"].get<std::size_t>(), c.commands);
            EXPECT_EQ(j["writtenVariables"].get<std::vector<std::string>>(), c.written);
            EXPECT_FALSE(j["unchanged"].empty());
        }
    }
}

// The file is well formed but gives a text where operating_mode needs a number. It must be refused
// before the download begins, so there is no output and no backup either.
TEST_F(Tool, BadFileSendsNothingAndExitsWithTwo) {
    std::ofstream(dir_ / "bad.json") << "{\"format\":\"kvx-parameter-set\",\"version\":1,\"description\":{\"manufacturer\":93,"
                                        "\"deviceType\":5},\"variables\":[{\"name\":\"operating_mode\",\"value\":\"x\"}]}";
    auto r = Kvx("download bad.json");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("operating_mode"), std::string::npos) << r.err;
    std::size_t files = 0;
    // The comparison gives true or false, added as 1 or 0: the sum is the number of files with
    // "backup" in their name.
    for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename().string().find("backup") != std::string::npos;
    EXPECT_EQ(files, 0u);
}

// ---------------------------------------------------------------------------
// Several instruments in one run

// kvx serve on a loopback port of its own choosing, with its own tag and
// device id (a partial store); stopped with the test.
class Served {
public:
    // Starts the server in a child process and returns when its address appears in the log, or
    // with an empty address when the wait runs out. Port 0 lets the system choose a free port, so
    // several servers and parallel test runs do not collide; the log is how the test learns which
    // one it was.
    Served(const fs::path& dir, const std::string& tag, int deviceId) {
        const fs::path state = dir / (tag + ".state.json");
        std::ofstream(state) << "{\"format\":\"kvx-instrument-store\",\"version\":1,\"values\":[{\"variable\":\"tag\",\"type\":"
                                "\"text\",\"value\":\"" << tag << "\"},{\"variable\":\"device_id\",\"type\":\"i4\",\"value\":"
                             << deviceId << "}]}";
        log_ = dir / (tag + ".serve.log");
        pid_ = ::fork();
        if (pid_ == 0) {
            std::FILE* f = std::freopen(log_.c_str(), "w", stdout);
            // _exit and not exit: the child is a copy of the test process and must not run its
            // exit handlers or flush its buffers a second time.
            if (f == nullptr) ::_exit(126);
            ::dup2(::fileno(stdout), 2);
            ::setenv("KVX_REGISTRY", (dir / "registry").c_str(), 1);
            ::execl(KVX_TOOL_PATH, "kvx", "serve", "--hartip", "127.0.0.1:0", "--state", state.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        static const std::regex port("on (hartip://127\\.0\\.0\\.1:[0-9]+)");
        for (int i = 0; i < 1200 && address_.empty(); ++i) {  // up to a minute on a busy machine
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::smatch m;
            const std::string text = Slurp(log_);
            // The match leaves out the word before the address, so m[1] can be used as it stands
            // for --device. A non-empty address also ends the loop.
            if (std::regex_search(text, m, port)) address_ = m[1];
        }
    }
    ~Served() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    fs::path log_;
    // Empty until the server has reported its address; the fixture checks this before a test
    // begins.
    std::string address_;
};

// A loopback UDP port that takes every request and answers none.
class Silent {
public:
    Silent() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        // The port is left at zero, so bind takes a free one and getsockname tells which. Binding
        // matters: at a port nobody holds, the system could refuse the datagram at once, whereas
        // here the client has to wait until its own time limit ends.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        address_ = "hartip://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "?transport=udp";
    }
    ~Silent() { ::close(fd_); }
    const std::string& Address() const { return address_; }

private:
    int fd_ = -1;
    std::string address_;
};

// Adds three served instruments, tags LT-201 to LT-203 with device ids 1 to 3, to the folder and
// commands of Tool.
class SeveralInstruments : public Tool {
protected:
    void SetUp() override {
        Tool::SetUp();
        for (int i = 1; i <= 3; ++i) served_.push_back(std::make_unique<Served>(dir_, "LT-20" + std::to_string(i), i));
        // A fatal failure in SetUp keeps the test body from running, so no test starts with a
        // server that did not come up.
        for (const auto& s : served_) ASSERT_FALSE(s->Address().empty());
    }
    void TearDown() override {
        // The servers are stopped before the folder is removed, because their state files and logs
        // lie in it.
        served_.clear();
        Tool::TearDown();
    }
    // Counts from 0, so Device(0) is LT-201. The leading blank lets the pieces be strung together,
    // and the quotes keep the address whole in the shell.
    std::string Device(int i) const { return " --device '" + served_[i]->Address() + "'"; }
    std::vector<std::unique_ptr<Served>> served_;
};

TEST_F(SeveralInstruments, UploadWritesEveryAnsweringInstrumentsFileAndNamesTheOneThatFailed) {
    Silent silent;
    // The third instrument comes from a list, with a comment and a blank line.
    std::ofstream(dir_ / "plant.txt") << "# tank farm\n\n  " << served_[2]->Address() << "  # the third\n";
    // The order is the first server, the silent port, the second server, then the list with the
    // third. The failing one stands in the middle so that the test shows the ones after it are
    // still uploaded.
    auto r = Kvx("upload -j 4 -o sets" + Device(0) + " --device '" + silent.Address() + "'" + Device(1) + " --devices plant.txt");
    EXPECT_EQ(r.status, 7) << r.out << r.err;  // no answer from one of them
    // A file is named after the tag and the device id, filled up to six digits: tag LT-201 with id
    // 1 gives LT-201_000001.json.
    for (const char* name : {"LT-201_000001.json", "LT-202_000002.json", "LT-203_000003.json"}) {
        EXPECT_TRUE(fs::exists(dir_ / "sets" / name)) << name << "\n" << r.out;
    }
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "sets")) files += e.is_regular_file();
    // Three files for four instruments: the silent one must not leave an empty or partial file.
    EXPECT_EQ(files, 3u);
    // The summary: a row per instrument in the order given, the silent one failed.
    std::istringstream rows(r.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(rows, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_NE(lines[1].find(served_[0]->Address()), std::string::npos);
    EXPECT_NE(lines[1].find("LT-201_000001.json"), std::string::npos);
    EXPECT_NE(lines[2].find(silent.Address()), std::string::npos);
    EXPECT_NE(lines[2].find("FAILED"), std::string::npos) << lines[2];
    EXPECT_NE(lines[4].find(served_[2]->Address()), std::string::npos);
    EXPECT_EQ(lines[5], "3 of 4 instruments succeeded");

    // A file of several instruments is the same as one uploaded alone.
    auto one = Kvx("upload -o alone.json" + Device(1));
    ASSERT_EQ(one.status, 0) << one.err;
    // The two uploads happen at different times, so the time is taken out of both texts before
    // they are compared.
    auto strip = [](std::string text) { return std::regex_replace(text, std::regex("\"uploaded\":\"[^\"]*\""), ""); };
    EXPECT_EQ(strip(Slurp(dir_ / "alone.json")), strip(Slurp(dir_ / "sets" / "LT-202_000002.json")));
}

TEST_F(SeveralInstruments, DiffComparesAFileWithEachAndSaysWhichDiffer) {
    // The file comes from the first instrument, so that one must be equal and the other two must
    // differ from it.
    ASSERT_EQ(Kvx("upload -o planned.json" + Device(0)).status, 0);
    auto r = Kvx("--json diff planned.json -o diffs -j 2" + Device(0) + Device(1) + Device(2));
    EXPECT_EQ(r.status, 1) << r.err;  // the tags differ
    auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["instruments"].size(), 3u);
    EXPECT_EQ(j["instruments"][0]["result"], "equal to planned.json");
    for (int i = 0; i < 3; ++i) {
        const auto& row = j["instruments"][i];
        EXPECT_EQ(row["ok"], true);
        EXPECT_EQ(row["commands"], row["leastCommands"]);
        const auto diffs = nlohmann::json::parse(Slurp(dir_ / row["file"].get<std::string>()));
        // One difference for the second and third instrument, their tag. Their device ids differ
        // too, but are not counted as a difference of settings.
        ASSERT_EQ(diffs.size(), i == 0 ? 0u : 1u) << row;
        if (i > 0) {
            // i counts from 0 and the tags from 1: for i = 1 the instrument's side reads LT-202.
            EXPECT_EQ(diffs[0]["b"], "LT-20" + std::to_string(i + 1));
        }
    }
    // One instrument: the file against it, printed as before.
    auto single = Kvx("diff planned.json" + Device(0));
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(single.out, "the sets are equal\n");
}

// Wrong combinations of arguments are refused with status 2 and a sentence that fits the case.
// None may have begun its work, which shows in the output folder d not having been made.
TEST_F(Tool, SeveralInstrumentsRefusedWhereOneIsTaken) {
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"read tag --device sim --device sim", "works on one instrument; 2 --device were given"},
        {"download x.json --device sim --device sim", "works on one instrument"},
        {"upload -o d --devices empty.txt", "names no instrument"},
        {"upload -o d --devices two.txt", "one address a line"},
        {"upload -o x.json --device sim --device sim", "-o names a folder"},
        {"diff x.json x.json --device sim --device sim", "compares one file with each"},
        {"diff x.json", "diff compares two sets"},
        {"upload -o d -j 0 --device sim --device sim", "-j"},
    };
    // The file has to exist, so that the cases using it are refused for the number of instruments
    // or sets and not for a missing file.
    ASSERT_EQ(Kvx("new -o x.json").status, 0);
    std::ofstream(dir_ / "empty.txt") << "# nothing yet\n";
    std::ofstream(dir_ / "two.txt") << "sim sim\n";
    for (const auto& c : cases) {
        auto r = Kvx(c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "d")) << c.args;
    }
    // A file that cannot be read is a failure with the system's reason (1).
    for (const char* args : {"upload -o d --devices missing.txt", "download missing.json", "menu --offline missing.json"}) {
        auto r = Kvx(args);
        EXPECT_EQ(r.status, 1) << args << "\n" << r.err;
        EXPECT_NE(r.err.find("missing."), std::string::npos) << args << "\n" << r.err;
        EXPECT_NE(r.err.find(": No such file or directory"), std::string::npos) << args << "\n" << r.err;
    }
}

// kvx set echoes each value with its unit, and names a refused text as the
// person typed it, letters of any language intact.
TEST_F(Tool, SetEchoesUnitsAndKeepsLettersInItsRefusals) {
    ASSERT_EQ(Kvx("new -o x.json").status, 0);
    auto ok = Kvx("set x.json empty_calibration_1=5 tag=PUMP");
    ASSERT_EQ(ok.status, 0) << ok.err;
    // The input "5" comes back as "5.000 m": the echo shows the value as it was stored and
    // formatted, not the text that was typed.
    EXPECT_NE(ok.out.find("empty_calibration_1 = 5.000 m\n"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("tag = PUMP\n"), std::string::npos) << ok.out;
    // C3 BC is the letter ü in UTF-8. The refusal must quote both bytes together; going byte by
    // byte would print half a letter. In the literal the escape ends where it should because l is
    // no hexadecimal digit; a letter from a to f there would be taken into it.
    auto bad = Kvx("set x.json tag=F\xC3\xBCllstand");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("\"F\xC3\xBCllstand\" holds '\xC3\xBC'"), std::string::npos) << bad.err;
}

// new, set and offline-menu print JSON with --json, as every subcommand
// that prints data does.
TEST_F(Tool, SetFileSubcommandsSpeakJson) {
    // The global --json stands before the subcommand. The whole output must parse as one JSON
    // document, so an extra line of plain text would fail the test.
    auto made = Kvx("--json new -o j.json");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(nlohmann::json::parse(made.out)["file"], "j.json");
    auto set = Kvx("--json set j.json empty_calibration_1=4");
    ASSERT_EQ(set.status, 0) << set.err;
    const auto values = nlohmann::json::parse(set.out)["values"];
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0]["display"], "4.000 m");
    EXPECT_EQ(values[0]["unit"], "m");
    auto menu = Kvx("--json offline-menu j.json");
    ASSERT_EQ(menu.status, 0) << menu.err;
    const auto tree = nlohmann::json::parse(menu.out);
    EXPECT_EQ(tree["menu"], "offline_root_menu");
    // Searches the printed text instead of walking the tree, so the depth of the value in the menu
    // does not matter; the spacing after the colon does.
    EXPECT_NE(menu.out.find("\"display\": \"4.000 m\""), std::string::npos);
}

// read takes table lines as a set names them (NAME[LINE]), each read with
// its line selected; a line no command carries is refused, nothing sent.
TEST_F(Tool, ReadTakesTableLinesAsASetNamesThem) {
    // To the shell the brackets are a pattern, but no file in the folder matches, so the names
    // reach the tool unchanged.
    auto r = Kvx("--json read xy_table_1_X[3] xy_table_1_Y[3]");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["values"].size(), 2u);
    EXPECT_EQ(j["values"][0]["line"], 3);
    EXPECT_EQ(j["values"][0]["unit"], "m");
    // The X and the Y of a line come in the same reply, so asking for both must not cost a second
    // exchange.
    EXPECT_EQ(j["sent"], 1) << "both lines come with one exchange";
    auto bad = Kvx("read xy_table_1_X[40]");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("xy_table_1_X[40]: no read command"), std::string::npos) << bad.err;
}

TEST_F(Tool, MenuOfflineShowsTheSetsValuesAsOfflineMenuDoes) {
    ASSERT_EQ(Kvx("new -o x.json").status, 0);
    ASSERT_EQ(Kvx("set x.json tag=TANK7").status, 0);
    auto menu = Kvx("menu --offline x.json");
    ASSERT_EQ(menu.status, 0) << menu.err;
    EXPECT_NE(menu.out.find("TANK7"), std::string::npos);
    // The two ways to show a set's menu must print the same bytes, so a change to one has to be
    // made in the other as well.
    EXPECT_EQ(menu.out, Kvx("offline-menu x.json").out);
    // Naming root_menu together with --offline is refused as a wrong use of the command.
    EXPECT_EQ(Kvx("menu root_menu --offline x.json").status, 2);
}

}  // namespace

// The backup a download makes first, and how set files are written.
TEST(Backup, AnUploadWithAFailedReadIsNoBackup) {
    auto s = Started();
    s->Prepare();
    // The last read is made to fail, so the ones before it succeed: a set that is nearly complete
    // must be refused just like an empty one.
    const auto reads = session::Exchanges(*s, instrument::kOperationRead);
    ASSERT_FALSE(reads.empty());
    s->Host().Respond(reads.back().number, 16, 0);  // every time it is sent
    try {
        session::UploadBackup(*s, Version());
        FAIL() << "an incomplete upload was taken as a backup";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("the backup is incomplete"), std::string::npos) << e.what();
    }
    auto whole = Started();
    whole->Prepare();
    // The counterpart without a forced error, which shows that the refusal above came from the
    // failed read and not from the way the host was set up.
    EXPECT_TRUE(session::UploadBackup(*whole, Version()).problems.empty());
}

// kvx download's order: the instrument's configuration as it was is kept
// before the first write, and the set's values reach the instrument after.
TEST(Backup, IsKeptBeforeTheFirstWriteAndTheSetIsWrittenAfter) {
    auto source = Started();
    const std::string text = FileText(session::Upload(*source, Version()).set);
    auto target = Started();
    // The simulator is made here and kept, so that it can first be reconfigured directly and later
    // be wrapped by the counter without losing its values.
    auto sim = std::make_shared<instrument::SimulatedInstrument>(target->DataModelRef());
    target->Host().SetInstrument(sim);
    Reconfigure(*target);
    const std::string before = FileText(session::Upload(*target, Version()).set);
    // If the target already held the set, the download would have nothing to write and the order
    // could not be seen.
    ASSERT_NE(before, text);
    auto offline = Started();
    const ParameterSet set = session::ParseSet(*offline, text);

    auto counting = std::make_shared<Counting>(sim);
    target->Host().SetInstrument(counting);
    // Empty until the callback has run, so a download that skips the backup is caught before its
    // text is compared.
    std::optional<std::string> kept;
    std::size_t sentBeforeKeeping = 0;
    const auto run = session::DownloadWithBackup(
        *target, *offline, set,
        [&](ParameterSet& backup) {
            kept = FileText(backup);
            // The count at the moment of keeping divides the exchanges in two: the reads of the
            // backup before it, the download's own after it.
            sentBeforeKeeping = counting->sent;
        },
        Version(), {}, {});
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, before) << "the backup is not the configuration before the download";
    EXPECT_GT(counting->sent, sentBeforeKeeping) << "nothing was written after the backup";
    EXPECT_FALSE(run.result.failure) << *run.result.failure;
    EXPECT_EQ(run.result.written, run.plan.writes.size());
    EXPECT_TRUE(run.result.differ.empty());
    // Read from the instrument again and compared as text, independently of what the download
    // reported about itself.
    EXPECT_EQ(FileText(session::Upload(*target, Version()).set), text);

    // A backup whose read failed stops the download before anything is kept or written.
    auto failing = Started();
    // A second counter for the failing case, so that its requests are not mixed with those of the
    // download that succeeded.
    auto watching = std::make_shared<Counting>(std::make_shared<instrument::SimulatedInstrument>(failing->DataModelRef()));
    failing->Host().SetInstrument(watching);
    failing->Prepare();
    const auto reads = session::Exchanges(*failing, instrument::kOperationRead);
    failing->Host().Respond(reads.back().number, 16, 0);
    bool keptAnything = false;
    EXPECT_THROW(session::DownloadWithBackup(*failing, *offline, set, [&](ParameterSet&) { keptAnything = true; },
                                             Version(), {}, {}),
                 std::runtime_error);
    EXPECT_FALSE(keptAnything);
    // Guards the check below: if nothing had passed through the counter, finding no write would
    // prove nothing.
    EXPECT_GT(watching->sent, 0u) << "the backup's reads did not reach the instrument";
    std::size_t writes = 0;
    for (const auto& w : session::Exchanges(*failing, instrument::kOperationWrite)) {
        // The recorded keys start with the command number and a colon, so searching with the colon
        // keeps command 14 from matching the requests of command 145.
        for (const auto& d : watching->distinct) writes += d.rfind(std::to_string(w.number) + ":", 0) == 0;
    }
    EXPECT_EQ(writes, 0u) << "a write was sent after the backup failed";
}

// The name is the set's own name, then "backup", the date in eight digits and the time in six, in
// the set's folder. regex_match compares the whole path, so anything extra in the name fails.
TEST(Backup, NameIsBesideTheSetAndNeverTaken) {
    const fs::path dir = fs::temp_directory_path() / ("kvx_backup_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string first = session::BackupName((dir / "plant.json").string());
    EXPECT_TRUE(std::regex_match(first, std::regex(".*/plant\\.backup-[0-9]{8}-[0-9]{6}\\.json"))) << first;
    // The file has to be written for its name to count as taken; BackupName alone gives a name and
    // the next call could give the same.
    session::WriteFileAtomically(first, "{}\n");
    // Taken now: within the same second the next name is numbered.
    const std::string second = session::BackupName((dir / "plant.json").string());
    EXPECT_NE(second, first);
    // The number is optional in the pattern because the clock may pass into the next second
    // between the two calls, and then the plain name is free.
    EXPECT_TRUE(std::regex_match(second, std::regex(".*/plant\\.backup-[0-9]{8}-[0-9]{6}(-2)?\\.json"))) << second;
    // Restoring a backup backs up under the set's own name, not a stacked one.
    const std::string restored = session::BackupName(first);
    // Any number is allowed here, since the earlier name may still be in use. A second "backup"
    // part after the first would not match.
    EXPECT_TRUE(std::regex_match(restored, std::regex(".*/plant\\.backup-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.json"))) << restored;
    fs::remove_all(dir);
}

TEST(SetFiles, AreWrittenWholeOrNotAtAll) {
    const fs::path dir = fs::temp_directory_path() / ("kvx_write_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "set.json").string();
    session::WriteFileAtomically(file, "first\n");
    // The file exists already this time: it must be replaced in full, not added to or refused.
    session::WriteFileAtomically(file, "second\n");
    EXPECT_EQ(Slurp(file), "second\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a temporary file was left";
    EXPECT_THROW(session::WriteFileAtomically((dir / "missing" / "set.json").string(), "x"), std::runtime_error);
    // The failed write must leave the folder as it was: neither a temporary file nor the missing
    // folder may appear.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // Through a symbolic link: the file it names is written, the link stays.
    const fs::path link = dir / "link.json";
    fs::create_symlink(file, link);
    session::WriteFileAtomically(link.string(), "third\n");
    // Renaming a finished temporary file onto the link itself would replace the link with a plain
    // file and leave the file behind it with the old text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Slurp(file), "third\n");
    fs::remove_all(dir);
}

// A file that cannot be read is named with the system's reason (exit
// status 1 in the tool), not taken for a bad file.
TEST(SetFiles, AFileThatCannotBeReadSaysWhy) {
    auto offline = Started();
    const fs::path dir = fs::temp_directory_path() / ("kvx_read_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const struct {
        fs::path path;
        // Two reasons: a path with nothing there, and the folder itself, for which the message
        // says in its own words that a folder was given.
        const char* says;
    } cases[] = {{dir / "missing.json", "No such file or directory"}, {dir, "it is a folder"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        try {
            session::ReadSetFile(*offline, c.path.string());
            // Does not leave the function as FAIL would, so the remaining case is still checked
            // and the folder is removed at the end.
            ADD_FAILURE() << "read";
        } catch (const session::SetFileUnreadable& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    fs::remove_all(dir);
}

}  // namespace kvx
