// Replays what fuzzing kept: every input that once broke a check
// (fuzz/regressions/<target>/) and the seed corpus (fuzz/corpus/<target>/),
// through the same target functions the libFuzzer binaries call. A broken
// check aborts the process with a "kvx fuzz:" line naming it, after the line
// naming the input.
//
// The host-based targets keep one started host for the whole process and
// put it back before each input; the second suite checks that this works:
// an input's steps and host calls are the same whether it runs first or
// after every other kept input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"
#include "fuzz/targets.hpp"

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    int (*entry)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {
    {"questions", kvx::fuzz::FuzzQuestions},
    {"method_bodies", kvx::fuzz::FuzzMethodBodies},
    {"rules", kvx::fuzz::FuzzRules},
#ifdef KVX_FUZZ_DECODERS
    {"decoders", kvx::fuzz::FuzzDecoders},
    {"secured", kvx::fuzz::FuzzSecuredStream},
    {"served", kvx::fuzz::FuzzServedDevice},
#endif
#ifdef KVX_FUZZ_PARAMSETS
    {"paramsets", kvx::fuzz::FuzzParamSets},
#endif
};

const Target kHostTargets[] = {
    {"questions", kvx::fuzz::FuzzQuestions},
    {"method_bodies", kvx::fuzz::FuzzMethodBodies},
#ifdef KVX_FUZZ_PARAMSETS
    {"paramsets", kvx::fuzz::FuzzParamSets},
#endif
};

std::vector<fs::path> Files(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Replay(const Target& target, const fs::path& file) {
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    const auto bytes = Read(file);
    target.entry(bytes.data(), bytes.size());
}

std::string TargetName(const testing::TestParamInfo<Target>& info) { return info.param.name; }
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

class KeptInputs : public testing::TestWithParam<Target> {};

TEST_P(KeptInputs, EveryRegressionAndSeedPassesItsChecks) {
    const fs::path root = KVX_FUZZ_DIR;
    const auto regressions = Files(root / "regressions" / GetParam().name);
    const auto seeds = Files(root / "corpus" / GetParam().name);
    for (const auto& file : regressions) Replay(GetParam(), file);
    for (const auto& file : seeds) Replay(GetParam(), file);
    // A seed corpus that went missing would make this replay nothing.
    EXPECT_FALSE(seeds.empty()) << "no seeds in " << (root / "corpus" / GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptInputs, testing::ValuesIn(kTargets), TargetName);

class StartedHostPutBack : public testing::TestWithParam<Target> {};

TEST_P(StartedHostPutBack, AnInputRunsTheSameFirstAndAfterEveryOther) {
    const fs::path root = KVX_FUZZ_DIR;
    auto files = Files(root / "regressions" / GetParam().name);
    const auto seeds = Files(root / "corpus" / GetParam().name);
    files.insert(files.end(), seeds.begin(), seeds.end());
    ASSERT_FALSE(files.empty());

    auto trace = [&](const fs::path& file) {
        std::vector<std::string> lines;
        kvx::fuzz::CollectTrace(&lines);
        Replay(GetParam(), file);
        kvx::fuzz::CollectTrace(nullptr);
        return lines;
    };
    std::vector<std::vector<std::string>> forward;
    for (const auto& file : files) forward.push_back(trace(file));
    for (std::size_t i = files.size(); i-- > 0;) {
        const auto backward = trace(files[i]);
        ASSERT_EQ(forward[i].size(), backward.size()) << files[i];
        for (std::size_t line = 0; line < backward.size(); ++line) {
            ASSERT_EQ(forward[i][line], backward[line]) << files[i] << ", line " << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, StartedHostPutBack, testing::ValuesIn(kHostTargets), TargetName);

}  // namespace
