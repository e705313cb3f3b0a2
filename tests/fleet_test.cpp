// Several instruments in one run, without the command line: the instrument
// list, the work on each in threads of its own, and the result file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "session/fleet.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kvx::session;

// The stream is a temporary, so the text is written out and the file closed before the path is
// returned. The process id keeps test processes running side by side apart, but within one process
// each call overwrites the same file.
fs::path ListFile(const std::string& text) {
    const fs::path p = fs::temp_directory_path() / ("kvx_fleet_list_" + std::to_string(::getpid()));
    std::ofstream(p) << text;
    return p;
}

TEST(InstrumentList, SkipsBlanksAndCommentsAndTrims) {
    // Six lines, three entries. The comment line, the empty line and the line of only a tab and a
    // carriage return give nothing, and a # after an address ends the entry there.
    const auto p = ListFile("# plant A\n\nhartip://10.0.0.1   \n  serial:/dev/ttyUSB0 # the modem\n\t\r\nhartip://10.0.0.2:5094\n");
    EXPECT_EQ(ReadDeviceList(p.string()),
              (std::vector<std::string>{"hartip://10.0.0.1", "serial:/dev/ttyUSB0", "hartip://10.0.0.2:5094"}));
    fs::remove(p);
}

TEST(InstrumentList, RefusesTwoAddressesOnALineAndAMissingFile) {
    const auto p = ListFile("hartip://10.0.0.1\nhartip://10.0.0.2 hartip://10.0.0.3\n");
    try {
        ReadDeviceList(p.string());
        FAIL() << "accepted";
    } catch (const BadRequest& e) {
        // Lines are counted from 1, and the good first line does not hide the bad second one.
        EXPECT_NE(std::string(e.what()).find("line 2: one address a line"), std::string::npos) << e.what();
    }
    fs::remove(p);
    // A list that cannot be read is a file failure with the system's reason, not a bad request.
    try {
        ReadDeviceList("/nonexistent/kvx/instruments.txt");
        FAIL() << "read";
    } catch (const BadRequest& e) {
        // This handler stands before the runtime_error one, so a BadRequest ends here even if it
        // is a kind of runtime_error.
        FAIL() << "taken for a bad request: " << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(": No such file or directory"), std::string::npos) << e.what();
    }
}

struct NameCase {
    const char* name;
    const char* tag;
    // Signed, so that -1 can stand for an id that is not known.
    std::int64_t deviceId;
    const char* expected;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ResultFileName : public ::testing::TestWithParam<NameCase> {};

// The list of taken names starts empty for each case, so no number is added here.
TEST_P(ResultFileName, IsTagAndDeviceIdInHex) {
    std::vector<std::string> taken;
    EXPECT_EQ(ResultName("out", GetParam().tag, GetParam().deviceId, ".json", taken), GetParam().expected);
}

// The id becomes six upper-case hex digits, so 5 gives 000005, and -1 gives 000000. Padding after
// the tag is dropped while a space inside it becomes an underscore, and "../../etc" shrinks to
// "etc", which keeps the file inside the out directory.
const NameCase kNames[] = {
    {"Plain", "LT-101", 0x01A2B7, "out/LT-101_01A2B7.json"},
    {"PaddedTag", "LT 7    ", 5, "out/LT_7_000005.json"},
    {"PathInTag", "../../etc", 1, "out/etc_000001.json"},
    {"EmptyTag", "", 0xFFFFFF, "out/untagged_FFFFFF.json"},
    {"UnknownId", "A", -1, "out/A_000000.json"},
};
INSTANTIATE_TEST_SUITE_P(Fleet, ResultFileName, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(ResultFileName, ATakenNameGetsANumber) {
    // One list serves all three calls. ResultName adds each name it gives out, which is how the
    // second call knows to append -2.
    std::vector<std::string> taken;
    EXPECT_EQ(ResultName(".", "LT", 1, ".json", taken), "LT_000001.json");
    EXPECT_EQ(ResultName(".", "LT", 1, ".json", taken), "LT_000001-2.json");
    EXPECT_EQ(ResultName(".", "LT", 1, ".json", taken), "LT_000001-3.json");
}

// An exception_ptr can't be read directly, so it is thrown again to reach its text. The 9 only has
// to differ from the 0 that a successful Outcome carries.
int Classified(std::exception_ptr error, std::string& message) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = e.what();
    }
    return 9;
}

TEST(OnEachInstrument, KeepsTheOrderGivenAndGoesOnAfterAFailure) {
    const std::vector<std::string> devices{"a", "b", "c", "d", "e"};
    // The progress callback changes these without a lock, so the test relies on OnEach never
    // running it on two threads at once.
    std::size_t calls = 0, last = 0;
    auto outcomes = OnEach(
        devices, 3,
        [](const std::string& device) {
            if (device == "c") throw std::runtime_error("no answer from c");
            Outcome out;
            out.result = "did " + device;
            return out;
        },
        Classified, [&](std::size_t done, std::size_t total) {
            ++calls;
            last = done;
            EXPECT_EQ(total, 5u);
        });
    ASSERT_EQ(outcomes.size(), devices.size());
    // With three workers the finishing order can vary, so outcomes are matched by position in the
    // device list.
    for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(outcomes[i].device, devices[i]);
    EXPECT_EQ(outcomes[0].result, "did a");
    EXPECT_EQ(outcomes[4].result, "did e");
    EXPECT_EQ(outcomes[2].status, 9);
    EXPECT_EQ(outcomes[2].result, "no answer from c");
    EXPECT_EQ(outcomes[3].status, 0);
    // The failed instrument counts as done too, so progress still reaches 5 of 5.
    EXPECT_EQ(calls, 5u);
    EXPECT_EQ(last, 5u);
}

TEST(OnEachInstrument, RunsOnThreadsOfTheirOwnAtMostJobsAtOnce) {
    const std::vector<std::string> devices(6, "x");
    std::mutex lock;
    std::set<std::thread::id> threads;
    auto outcomes = OnEach(
        devices, 2,
        [&](const std::string&) {
            std::lock_guard<std::mutex> held(lock);
            threads.insert(std::this_thread::get_id());
            return Outcome{};
        },
        Classified);
    EXPECT_EQ(outcomes.size(), 6u);
    // At most, not exactly, two: one quick worker may take several devices before the other gets
    // any.
    EXPECT_LE(threads.size(), 2u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(UploadEachInstrument, NamesEachFileByTheInstrumentItRead) {
    std::vector<std::pair<std::string, std::string>> finished;
    std::mutex lock;
    auto outcomes = UploadEach(
        {"one", "two", "three"}, 2, "sets", ".json",
        [](const std::string& device) {
            if (device == "three") throw std::runtime_error("three is silent");
            UploadResult r;
            InstrumentIdentity id;
            id.tag = "LT";  // the same tag twice: the second file gets a number
            id.deviceId = 0x10;
            r.set.instrument = id;
            r.sent = 7;
            r.least = 6;
            return r;
        },
        [&](const UploadResult& r, Outcome& out) {
            // Finishing may run on either worker, so the shared list needs the lock. The file name
            // is already set in the outcome by this point.
            std::lock_guard<std::mutex> held(lock);
            finished.emplace_back(out.file, r.set.instrument->tag);
            out.result = "uploaded";
        },
        Classified);
    ASSERT_EQ(outcomes.size(), 3u);
    // Whichever of the two is named first gets the plain name, so the names are compared as a set.
    std::set<std::string> files{outcomes[0].file, outcomes[1].file};
    EXPECT_EQ(files, (std::set<std::string>{"sets/LT_000010.json", "sets/LT_000010-2.json"}));
    EXPECT_EQ(outcomes[0].commands, 7u);
    EXPECT_EQ(outcomes[0].leastCommands, 6u);
    EXPECT_EQ(outcomes[0].tag, "LT");
    EXPECT_EQ(outcomes[2].status, 9);
    // The name comes from the identity that was read, so a failed read leaves it empty and the
    // finishing step is not run for it.
    EXPECT_TRUE(outcomes[2].file.empty());
    EXPECT_EQ(finished.size(), 2u);
}

}  // namespace
