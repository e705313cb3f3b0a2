// Server registration and the module's entry points: round trip, other
// servers' entries kept, concurrent registrations, a damaged registry file,
// creation by class identity from another process, unload accounting.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/data_model.hpp"
#include "refhost/loader.hpp"
#include "shell/registry.hpp"
#include "shell/server.hpp"

namespace {

using namespace kvx;
namespace fs = std::filesystem;

// Exercises registration against a real registry file and a real module. The fixture gives each
// test an empty folder and points KVX_REGISTRY at a file in it, so the direct calls, the loaded
// module, the command line tool and forked children all work on the same file. Most tests first
// write entries of another server, then register and unregister, and compare what ReadRegistry
// returns. The EntryPoints tests at the end use no registry: they load the module by path and
// check its object counting and class lookup.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test runs that go on at the same time out of each
        // other's folders.
        folder = fs::temp_directory_path() /
                 ("kvx-registry-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left behind.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Only the name is set here. The file does not exist until the first edit writes it, so
        // the tests also cover starting from a missing registry.
        path = (folder / "registry").string();
        ::setenv("KVX_REGISTRY", path.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("KVX_REGISTRY");
        fs::remove_all(folder);
    }
    // Returns the raw text without parsing, because the damaged files compared with it cannot be
    // read through ReadRegistry.
    std::string ReadAll() const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The last entry holds a tab, a newline and a backslash in its data. The file separates fields
    // by tabs and entries by lines, so these survive a round trip only if they are escaped on
    // writing and restored on reading.
    static std::vector<shell::RegistryEntry> Others() {
        return {{"HKCR\\CLSID\\{11111111-2222-3333-4444-555555555555}", "", "Other.Server"},
                {"HKCR\\CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "", "/opt/other.so"},
                {"HKCR\\Other.Server", "", "tab\there, newline\nthere, backslash\\"}};
    }
    fs::path folder;
    std::string path;
};

TEST_F(Registry, RoundTripKeepsOtherEntries) {
    shell::EditRegistry(path, [](auto& entries) {
        auto others = Others();
        entries.insert(entries.end(), others.begin(), others.end());
    });
    shell::RegisterServer(path, "/srv/KVXQLZ_H5D050301.so");
    auto entries = shell::ReadRegistry(path);
    auto ours = shell::ServerEntries("/srv/KVXQLZ_H5D050301.so");
    EXPECT_EQ(entries.size(), Others().size() + ours.size());
    for (const auto& e : ours) EXPECT_NE(std::find(entries.begin(), entries.end(), e), entries.end()) << e.key;
    // The class identity is found with braces and lower case here, and without braces in upper
    // case on the next line, so the lookup must not depend on either.
    EXPECT_EQ(shell::FindInprocServer(path, "{39911c47-ed54-4f6e-8068-eb638a60fe1a}"), "/srv/KVXQLZ_H5D050301.so");
    EXPECT_EQ(shell::FindInprocServer(path, "A2B1DD2F-400D-434E-A77A-98A640B75B52"), "/srv/KVXQLZ_H5D050301.so");

    // Registering again from another place replaces, never duplicates.
    shell::RegisterServer(path, "/new/KVXQLZ_H5D050301.so");
    // The count stays the same because a new module path changes the data of the entries and not
    // how many there are.
    EXPECT_EQ(shell::ReadRegistry(path).size(), Others().size() + ours.size());
    EXPECT_EQ(shell::FindInprocServer(path, "39911C47-ED54-4F6E-8068-EB638A60FE1A"), "/new/KVXQLZ_H5D050301.so");

    shell::UnregisterServer(path);
    // Compares whole vectors, so the other server's entries must keep their order as well as their
    // content.
    EXPECT_EQ(shell::ReadRegistry(path), Others());
    EXPECT_FALSE(shell::FindInprocServer(path, "39911C47-ED54-4F6E-8068-EB638A60FE1A"));
}

TEST_F(Registry, EntriesNameClassesProgramIdentifiersAndTypeLibrary) {
    auto entries = shell::ServerEntries("/srv/x.so");
    // Matches key, name and data together; an empty name stands for the key's default value.
    auto has = [&](const std::string& key, const std::string& name, const std::string& data) {
        return std::find(entries.begin(), entries.end(), shell::RegistryEntry{key, name, data}) != entries.end();
    };
    EXPECT_TRUE(has("HKCR\\CLSID\\{A2B1DD2F-400D-434E-A77A-98A640B75B52}\\InprocServer32", "", "/srv/x.so"));
    EXPECT_TRUE(has("HKCR\\CLSID\\{A2B1DD2F-400D-434E-A77A-98A640B75B52}\\InprocServer32", "ThreadingModel", "Apartment"));
    EXPECT_TRUE(has("HKCR\\CLSID\\{39911C47-ED54-4F6E-8068-EB638A60FE1A}\\ProgID", "", "KVXQLZ_H5D050301.DDDataModel"));
    EXPECT_TRUE(has("HKCR\\KVXQLZ_H5D050301.KernelInformation\\CLSID", "", "{A2B1DD2F-400D-434E-A77A-98A640B75B52}"));
    EXPECT_TRUE(has("HKCR\\TypeLib\\{46F91651-08A9-4DEB-861D-61FC01C81827}\\1.0", "", "KVXQLZ_H5D050301"));
    // The module path is registered for the type library too, not just as the in-process server.
    EXPECT_TRUE(has("HKCR\\TypeLib\\{46F91651-08A9-4DEB-861D-61FC01C81827}\\1.0\\0\\win32", "", "/srv/x.so"));
}

TEST_F(Registry, DamagedFileIsReportedAndNeverOverwritten) {
    // The rows cover a missing header, a line without fields, an unknown escape and a file of zero
    // bytes. An empty file counts as damaged while a missing one does not: other tests begin
    // without a file and their first edit succeeds.
    for (const std::string& damaged : {std::string("not a registry\n"), std::string("KVX-REGISTRY 1\nno tabs here\n"),
                                      std::string("KVX-REGISTRY 1\na\tb\tc\\q\n"), std::string(""),
                                      // cut off in the middle of its last line
                                      std::string("KVX-REGISTRY 1\nSoftware\\Classes\\CLSID\tInprocServer32\t/srv/x.s")}) {
        { std::ofstream(path, std::ios::trunc) << damaged; }
        EXPECT_THROW(shell::ReadRegistry(path), shell::RegistryError);
        // Both changes have to read the old entries first, so they fail before anything is
        // written.
        EXPECT_THROW(shell::RegisterServer(path, "/srv/x.so"), shell::RegistryError);
        EXPECT_THROW(shell::UnregisterServer(path), shell::RegistryError);
        EXPECT_EQ(ReadAll(), damaged);
        // The module's entry point reports failure and leaves the file as it was.
        auto module = refhost::ServerModule::Load(KVX_MODULE_PATH);
        // The entry point signals the failure by a nonzero result, where the direct calls above
        // throw.
        EXPECT_NE(module->Register(), 0);
        EXPECT_EQ(ReadAll(), damaged);
    }
}

// Several processes register and unregister at once, each also writing an
// entry of its own: afterwards every process's own entry is still there and
// the file is well-formed.
TEST_F(Registry, ConcurrentRegistrationsLoseNothing) {
    // Six processes with fifteen rounds each leave 90 different entries to look for afterwards.
    constexpr int kProcesses = 6, kRounds = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            // An exception must not leave the child, or it would unwind into the copy of the test
            // runner that fork made. It becomes exit status 1, and _exit then skips the parent's
            // exit handlers and buffered output.
            try {
                for (int r = 0; r < kRounds; ++r) {
                    shell::RegisterServer(path, "/srv/p" + std::to_string(p) + ".so");
                    shell::EditRegistry(path, [&](auto& entries) {
                        entries.push_back({"HKCR\\Server" + std::to_string(p), std::to_string(r), "x"});
                    });
                    // Runs in the odd rounds, so registrations and removals from different
                    // processes overlap. Each removal must spare the ServerN entries, which belong
                    // to no class of this server.
                    if (r % 2 == 1) shell::UnregisterServer(path);
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto entries = shell::ReadRegistry(path);
    for (int p = 0; p < kProcesses; ++p) {
        for (int r = 0; r < kRounds; ++r) {
            shell::RegistryEntry mine{"HKCR\\Server" + std::to_string(p), std::to_string(r), "x"};
            // The name is the round number, so a single lost update shows up as one missing pair
            // of process and round.
            EXPECT_NE(std::find(entries.begin(), entries.end(), mine), entries.end()) << p << " " << r;
        }
    }
    // No temporary file is left behind.
    for (const auto& f : fs::directory_iterator(folder)) {
        EXPECT_EQ(f.path().string().find(".tmp."), std::string::npos) << f.path();
    }
}

// kvx register, then a host in another process creates both classes by
// class identity through the registry; kvx unregister removes exactly the
// server's entries.
TEST_F(Registry, ToolRegistersForOtherProcesses) {
    shell::EditRegistry(path, [](auto& entries) {
        auto others = Others();
        entries.insert(entries.end(), others.begin(), others.end());
    });
    const std::string tool = KVX_TOOL_PATH;
    // The tool is a child process and finds the test's registry through the inherited KVX_REGISTRY
    // variable.
    ASSERT_EQ(std::system((tool + " register > /dev/null").c_str()), 0);
    auto registered = shell::FindInprocServer(path, std::string(shell::kDDDataModelClass.clsid));
    ASSERT_TRUE(registered);
    EXPECT_TRUE(fs::exists(*registered));

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The count is passed back as the exit status, so zero means that both classes could be
        // created.
        int failures = 0;
        for (const auto& cls : shell::kServerClasses) {
            try {
                auto module = refhost::ModuleForClass(std::string(cls.clsid), "");
                if (!module) {
                    ++failures;
                    continue;
                }
                // Creation goes through the module that the registry lookup named, asking for the
                // interface the host uses.
                auto object = module->Create(std::string(cls.clsid), std::string(cls.hostInterfaceId));
                if (!object) ++failures;
            } catch (...) {
                ++failures;
            }
        }
        ::_exit(failures);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(std::system((tool + " unregister > /dev/null").c_str()), 0);
    EXPECT_EQ(shell::ReadRegistry(path), Others());
}

TEST(EntryPoints, UnloadAccountingCountsObjectsAndLocks) {
    auto module = refhost::ServerModule::Load(KVX_MODULE_PATH);
    // The result 0 means the module may be unloaded, and 1 that an object or a lock still holds
    // it.
    EXPECT_EQ(module->CanUnloadNow(), 0);
    {
        auto object = module->Create(std::string(shell::kDDDataModelClass.clsid),
                                     std::string(shell::kDDDataModelClass.hostInterfaceId));
        // The object lives until the end of this block; its release brings the count back to zero
        // for the check after it.
        EXPECT_EQ(module->CanUnloadNow(), 1);
    }
    EXPECT_EQ(module->CanUnloadNow(), 0);
    auto factory = std::dynamic_pointer_cast<shell::ClassFactory>(
        module->ClassObject(std::string(shell::kKernelInformationClass.clsid)));
    ASSERT_TRUE(factory);
    EXPECT_EQ(module->CanUnloadNow(), 1);  // the factory itself is a live object
    factory->LockServer(true);
    auto info = std::dynamic_pointer_cast<host::IKernelInformation>(
        factory->CreateInstance(std::string(shell::kKernelInformationClass.hostInterfaceId)));
    ASSERT_TRUE(info);
    factory.reset();
    // Factory and instance are both gone now, so the lock alone has to keep the module loaded.
    info.reset();
    EXPECT_EQ(module->CanUnloadNow(), 1);  // still locked
    auto again = std::dynamic_pointer_cast<shell::ClassFactory>(
        module->ClassObject(std::string(shell::kKernelInformationClass.clsid)));
    // Releases the lock through a different factory object than the one that took it, which works
    // only if the lock count belongs to the module and not to the factory.
    again->LockServer(false);
    // This factory counts as a live object too and must go before the last check.
    again.reset();
    EXPECT_EQ(module->CanUnloadNow(), 0);
}

TEST(EntryPoints, ClassObjectsByIdentity) {
    auto module = refhost::ServerModule::Load(KVX_MODULE_PATH);
    EXPECT_THROW(module->ClassObject("00000000-0000-0000-0000-000000000000"), host::HostError);
    for (const auto& cls : shell::kServerClasses) {
        // Each class has to answer to its host interface, its default interface and IDispatch. The
        // last is given in braces, as is the class identity, so both spellings of an interface
        // identity are covered.
        for (std::string iid : {std::string(cls.hostInterfaceId), std::string(cls.defaultInterfaceId),
                                "{" + std::string(shell::kIDispatch) + "}"}) {
            EXPECT_TRUE(module->Create("{" + std::string(cls.clsid) + "}", iid)) << cls.name << " " << iid;
        }
        // A known class with an unknown interface must throw rather than return an empty object.
        EXPECT_THROW(module->Create(std::string(cls.clsid), "DEADBEEF-0000-0000-0000-000000000000"), host::HostError);
    }
}

}  // namespace
