// kvx run with a person at a terminal, driven through a pseudo-terminal:
// prompts in plain words, "?" for help, a wrong value asked again, Ctrl-C
// taking the abort path, a live display refreshing on its own until a key.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace kvx {
namespace {

class Terminal {
public:
    explicit Terminal(const std::string& args) {
        registry_ = std::filesystem::temp_directory_path() / ("kvx_term_reg_" + std::to_string(::getpid()));
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::setenv("NO_COLOR", "1", 1);
            ::setenv("KVX_REGISTRY", registry_.c_str(), 1);
            ::execl("/bin/sh", "sh", "-c", (std::string(KVX_TOOL_PATH) + " " + args).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    // Reads until `needle` has appeared `times` times in all output so far, or the time is up.
    bool WaitFor(const std::string& needle, std::size_t times = 1, int ms = 10000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (Count(needle) >= times) return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return Count(needle) >= times;
            output_.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::size_t Count(const std::string& needle) const {
        std::size_t n = 0;
        for (auto at = output_.find(needle); at != std::string::npos; at = output_.find(needle, at + 1)) ++n;
        return n;
    }
    void Type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    int Exit(int ms = 10000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            WaitFor("\x01never\x01", 1, 50);
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                waited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    const std::string& Output() const { return output_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool waited_ = false;
    std::string output_;
    std::filesystem::path registry_;
};

TEST(TerminalRun, PromptHelpRetryAndValue) {
    Terminal t("run sim_level --set operating_mode=7");
    ASSERT_TRUE(t.WaitFor("> ")) << t.Output();
    EXPECT_NE(t.Output().find("SIM. LEVEL"), std::string::npos) << t.Output();
    EXPECT_NE(t.Output().find("accepts a number from -6 to 80"), std::string::npos) << t.Output();
    EXPECT_EQ(t.Output().find("i2:"), std::string::npos) << "type tags leak into the prompt";
    t.Type("?\n");
    ASSERT_TRUE(t.WaitFor("> ", 2)) << t.Output();
    t.Type("999\n");
    ASSERT_TRUE(t.WaitFor("try again")) << t.Output();
    ASSERT_TRUE(t.WaitFor("> ", 3)) << t.Output();
    t.Type("1.5\n");
    ASSERT_TRUE(t.WaitFor("completed")) << t.Output();
    EXPECT_EQ(t.Exit(), 0) << t.Output();
    // After the help and after the refusal the question is asked again
    // once, with one "> ": no stray "> " line before it.
    EXPECT_EQ(t.Count("> \r\n"), 0u) << t.Output();
    EXPECT_EQ(t.Count("> \n"), 0u) << t.Output();
}

TEST(TerminalRun, CtrlCTakesTheAbortPathAndExits130) {
    Terminal t("run sim_level --set operating_mode=7");
    ASSERT_TRUE(t.WaitFor("> ")) << t.Output();
    t.Type("\x03");
    EXPECT_EQ(t.Exit(), 130) << t.Output();
    EXPECT_NE(t.Output().find("interrupted"), std::string::npos) << t.Output();
}

// A download from a served instrument that answers slowly, interrupted
// with Ctrl-C while it writes: it stops between two writes and reports as
// an error stop does (written, not written, how to restore), exit 130.
TEST(TerminalDownload, CtrlCStopsBetweenWritesAndReports) {
    Terminal serve("serve --hartip 127.0.0.1:0 --reply-delay 10ms");
    ASSERT_TRUE(serve.WaitFor("serving KLT 540")) << serve.Output();
    std::smatch port;
    const std::string banner = serve.Output();
    ASSERT_TRUE(std::regex_search(banner, port, std::regex("hartip://127\\.0\\.0\\.1:([0-9]+)"))) << banner;
    const auto dir = std::filesystem::temp_directory_path() / ("kvx_term_dl_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string set = (dir / "factory.json").string();
    {
        Terminal make("new -o " + set);
        ASSERT_EQ(make.Exit(), 0) << make.Output();
    }
    Terminal t("--device hartip://127.0.0.1:" + port[1].str() + " download --all " + set);
    ASSERT_TRUE(t.WaitFor("writing", 1, 30000)) << t.Output();
    t.Type("\x03");
    EXPECT_EQ(t.Exit(), 130) << t.Output();
    const std::string& out = t.Output();
    EXPECT_NE(out.find("download interrupted before"), std::string::npos) << out;
    EXPECT_NE(out.find("(Ctrl-C)"), std::string::npos) << out;
    EXPECT_NE(out.find("written values: "), std::string::npos) << out;
    EXPECT_NE(out.find("not written: "), std::string::npos) << out;
    EXPECT_NE(out.find("backup of the instrument's configuration: "), std::string::npos) << out;
    EXPECT_EQ(out.find("differs after reading back"), std::string::npos) << out;
    std::filesystem::remove_all(dir);
}

TEST(TerminalRun, CtrlDSaysAborted) {
    Terminal t("run sim_level --set operating_mode=7");
    ASSERT_TRUE(t.WaitFor("> ")) << t.Output();
    t.Type("\x04");
    EXPECT_EQ(t.Exit(), 3) << t.Output();
    EXPECT_NE(t.Output().find("\naborted"), std::string::npos) << t.Output();
}

TEST(TerminalRun, LiveDisplayRefreshesUntilAKey) {
    Terminal t("run temperature_peak_hold_1_meth");
    // Three displays with nothing typed: it refreshes on its own.
    ASSERT_TRUE(t.WaitFor("VH72-0", 3, 8000)) << t.Output();
    t.Type("x");
    // The key aborts; the abort method asks its reset question.
    ASSERT_TRUE(t.WaitFor("RESET VALUE?")) << t.Output();
    ASSERT_TRUE(t.WaitFor("> ", 1)) << t.Output();
    t.Type("NO\n");
    EXPECT_EQ(t.Exit(), 3) << t.Output();
}

TEST(TerminalRun, TableEditorShowsTheTable) {
    Terminal t("run edit_table_1");
    ASSERT_TRUE(t.WaitFor("> ")) << t.Output();
    EXPECT_NE(t.Output().find("POINT 32"), std::string::npos) << t.Output();
    t.Type("\n");
    EXPECT_EQ(t.Exit(), 3) << t.Output();
}

}  // namespace
}  // namespace kvx
