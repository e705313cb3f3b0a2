// Registration under load: many processes register and unregister the server
// at once against one registry file, through the module's entry points and
// directly, while other processes keep reading the file and writing entries
// of servers of their own. The file must be well-formed at every moment a
// reader looks, and no entry of another server may ever be lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "refhost/loader.hpp"
#include "shell/registry.hpp"
#include "shell/server.hpp"

namespace {

using namespace kvx;
namespace fs = std::filesystem;
using Entries = std::vector<shell::RegistryEntry>;

class RegistrationLoad : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kvx-registration-load-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = (folder / "registry").string();
        ::setenv("KVX_REGISTRY", path.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("KVX_REGISTRY");
        fs::remove_all(folder);
    }

    // Entries of a server that is not ours and that nobody touches.
    static Entries Resident() {
        return {{"HKCR\\CLSID\\{0F0F0F0F-1111-2222-3333-444444444444}", "", "Resident.Server"},
                {"HKCR\\CLSID\\{0F0F0F0F-1111-2222-3333-444444444444}\\InprocServer32", "", "/opt/resident.so"},
                {"HKCR\\CLSID\\{0F0F0F0F-1111-2222-3333-444444444444}\\InprocServer32", "ThreadingModel", "Both"},
                {"HKCR\\Resident.Server", "", "text with\ttab, line\nfeed and back\\slash"}};
    }
    // The entry process p writes in round r for a server of its own.
    static shell::RegistryEntry Own(int p, int r) {
        return {"HKCR\\CLSID\\{AAAAAAAA-0000-0000-0000-" + std::to_string(100000000000 + p) + "}", std::to_string(r),
                "/opt/other-" + std::to_string(p) + ".so"};
    }

    // Forks a child that runs body and exits with its result (0: all well).
    static pid_t Spawn(const std::function<int()>& body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            int status = 1;
            try {
                status = body();
            } catch (...) {
                status = 2;
            }
            ::_exit(status);
        }
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    fs::path folder;
    std::string path;
};

// Readers: while the writers run, every read finds a whole registry that
// still holds the resident server. Returns the number of bad reads.
int ReadWhileWriting(const std::string& path, const Entries& resident, const std::string& stopFile) {
    int bad = 0, reads = 0;
    while (!fs::exists(stopFile) || reads < 10) {
        try {
            auto entries = shell::ReadRegistry(path);
            for (const auto& e : resident) {
                if (std::find(entries.begin(), entries.end(), e) == entries.end()) ++bad;
            }
        } catch (const shell::RegistryError&) {
            ++bad;
        }
        ++reads;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return bad;
}

TEST_F(RegistrationLoad, ManyProcessesRegisterAndUnregisterAtOnce) {
    constexpr int kWriters = 8, kReaders = 2, kRounds = 25, kRepetitions = 3;
    const std::string module = KVX_MODULE_PATH;
    shell::EditRegistry(path, [](Entries& entries) {
        auto resident = Resident();
        entries.insert(entries.end(), resident.begin(), resident.end());
    });

    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        const std::string stopFile = (folder / ("stop" + std::to_string(repetition))).string();
        std::vector<pid_t> readers, writers;
        for (int i = 0; i < kReaders; ++i) {
            readers.push_back(Spawn([&] { return ReadWhileWriting(path, Resident(), stopFile) == 0 ? 0 : 3; }));
        }
        for (int p = 0; p < kWriters; ++p) {
            writers.push_back(Spawn([&, p] {
                // Half of the writers go through the module's entry points,
                // as a registration tool does; the others call the
                // registration code directly with their own module path.
                std::shared_ptr<refhost::ServerModule> loaded;
                if (p % 2 == 0) loaded = refhost::ServerModule::Load(module);
                for (int r = 0; r < kRounds; ++r) {
                    if (loaded) {
                        if (loaded->Register() != 0) return 4;
                    } else {
                        shell::RegisterServer(path, "/srv/writer-" + std::to_string(p) + ".so");
                    }
                    // A server of this process's own: this round's entry
                    // added, the one of two rounds ago removed (rounds count
                    // on over the repetitions).
                    const int round = repetition * kRounds + r;
                    shell::EditRegistry(path, [&](Entries& entries) {
                        entries.push_back(Own(p, round));
                        std::erase(entries, Own(p, round - 2));
                    });
                    if (r % 3 != 0) {
                        if (loaded) {
                            if (loaded->Unregister() != 0) return 5;
                        } else {
                            shell::UnregisterServer(path);
                        }
                    }
                }
                return 0;
            }));
        }
        for (pid_t pid : writers) EXPECT_EQ(Wait(pid), 0) << "writer failed in repetition " << repetition;
        { std::ofstream stop(stopFile); }
        for (pid_t pid : readers) EXPECT_EQ(Wait(pid), 0) << "a reader saw a damaged registry or a lost entry";

        // Each writer's own server holds exactly its last two rounds; the
        // resident server is whole; this server is registered or not, but
        // never partly.
        auto entries = shell::ReadRegistry(path);
        for (const auto& e : Resident()) EXPECT_NE(std::find(entries.begin(), entries.end(), e), entries.end());
        for (int p = 0; p < kWriters; ++p) {
            for (int round = 0; round < (repetition + 1) * kRounds; ++round) {
                const bool kept = round >= (repetition + 1) * kRounds - 2;
                EXPECT_EQ(std::count(entries.begin(), entries.end(), Own(p, round)), kept ? 1 : 0)
                    << "writer " << p << " round " << round;
            }
        }
        const auto ours = shell::ServerEntries("");
        std::size_t present = 0;
        for (const auto& e : ours) {
            present += std::count_if(entries.begin(), entries.end(),
                                     [&](const auto& x) { return x.key == e.key && x.name == e.name; });
        }
        EXPECT_TRUE(present == 0 || present == ours.size()) << present << " of " << ours.size();
        // Registration replaces this server's entries instead of adding a
        // second set, whoever registered last.
        EXPECT_EQ(entries.size(), Resident().size() + 2u * kWriters + present);
    }
    // No temporary file is left behind.
    for (const auto& f : fs::directory_iterator(folder)) {
        EXPECT_EQ(f.path().filename().string().find(".tmp."), std::string::npos) << f.path();
    }
    // Unregistering leaves exactly the other servers.
    shell::UnregisterServer(path);
    EXPECT_EQ(shell::ReadRegistry(path).size(), Resident().size() + 2u * kWriters);
}

// A registering process killed at any moment leaves the registry as it was
// before its change or after it, never in between.
TEST_F(RegistrationLoad, KilledRegistrationsLeaveAWholeFile) {
    shell::EditRegistry(path, [](Entries& entries) {
        auto resident = Resident();
        entries.insert(entries.end(), resident.begin(), resident.end());
    });
    for (int attempt = 0; attempt < 20; ++attempt) {
        pid_t pid = Spawn([&] {
            for (int r = 0;; ++r) {
                shell::RegisterServer(path, "/srv/killed-" + std::to_string(r) + ".so");
                shell::UnregisterServer(path);
            }
            return 0;
        });
        ASSERT_GT(pid, 0);
        // Let it run a varying while, then kill it without warning.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * attempt));
        ::kill(pid, SIGKILL);
        EXPECT_EQ(Wait(pid), 128 + SIGKILL);
        Entries entries;
        ASSERT_NO_THROW(entries = shell::ReadRegistry(path)) << "attempt " << attempt;
        for (const auto& e : Resident()) EXPECT_NE(std::find(entries.begin(), entries.end(), e), entries.end());
        const std::size_t ours = entries.size() - Resident().size();
        EXPECT_TRUE(ours == 0 || ours == shell::ServerEntries("").size()) << "attempt " << attempt << ": " << ours;
    }
    // The lock of a killed process is released with it: registration goes on.
    shell::RegisterServer(path, "/srv/after.so");
    EXPECT_EQ(shell::FindInprocServer(path, std::string(shell::kDDDataModelClass.clsid)), "/srv/after.so");
}

}  // namespace
