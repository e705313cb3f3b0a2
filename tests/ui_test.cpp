// kvx ui's guard on loopback: the token (in the address on the way in, then
// the cookie), the Host and Origin checks against DNS rebinding and
// cross-site requests, refusals with a 4xx and a log line, and the server
// still up after each; serving beyond loopback only with a certificate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process_support.hpp"

namespace {

namespace fs = std::filesystem;
using kvx::testing_support::Slurp;

// Removes its folder when destroyed. The error code version of remove_all is used because an
// exception leaving a destructor would end the process.
struct TestDir {
    fs::path path = fs::temp_directory_path() / ("kvx_ui_test_" + std::to_string(::getpid()));
    TestDir() { fs::create_directories(path); }
    ~TestDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& Dir() {
    // Made on first use and destroyed when the test process ends normally, so all tests of the run
    // share one folder.
    static const TestDir dir;
    return dir.path;
}

// kvx ui on the simulator, on a free loopback port; the address and token
// come from its first line.
class Ui {
public:
    // Port 0 lets the system choose a free port. The extra arguments come after the fixed ones.
    // The name gives each server its own output files, so a second one does not overwrite what the
    // first has written.
    explicit Ui(std::vector<std::string> extra = {}, const std::string& name = "ui") {
        out_ = Dir() / (name + ".out");
        err_ = Dir() / (name + ".err");
        std::vector<std::string> args{"kvx", "ui", "--listen", "127.0.0.1:0", "--no-browser"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            // A child that fails leaves through _exit and not exit. A normal exit would destroy
            // the static TestDir in the child too and delete the folder the parent is using.
            if (!std::freopen(out_.c_str(), "w", stdout) || !std::freopen(err_.c_str(), "w", stderr)) ::_exit(126);
            ::setenv("KVX_REGISTRY", (Dir() / "registry").c_str(), 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            // The pointers lead into the strings of args, which stay in place until execv has
            // taken them over. The list has to end with a null pointer.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(KVX_TOOL_PATH, argv.data());
            ::_exit(127);
        }
        // Accepts http and https, so the same class serves the plain and the TLS tests.
        static const std::regex address("https?://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]+)");
        // 1200 rounds of 50 ms. If the address does not appear, port_ stays 0, and the tests check
        // for that first to show the log in place of a row of failed connections.
        for (int i = 0; i < 1200 && port_ == 0; ++i) {  // up to a minute on a busy machine
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::smatch m;
            // The file is read anew in each round. The text needs a name of its own because the
            // matches in m point into it.
            const std::string text = Slurp(out_);
            if (std::regex_search(text, m, address)) {
                port_ = std::stoi(m[1]);
                token_ = m[2];
            }
        }
    }
    ~Ui() {
        // If fork failed, pid_ is -1, and kill with -1 would signal every process it may reach.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    int Port() const { return port_; }
    const std::string& Token() const { return token_; }
    // Read from the file at each call, so lines written since the last request are included.
    std::string Log() const { return Slurp(err_); }
    // waitpid gives 0 while the child is alive, its id once it has ended, and -1 after that, so
    // only 0 counts as running. A kill with signal 0 would still succeed for an ended child that
    // nobody has waited for.
    bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string token_;
    fs::path out_, err_;
};

// One raw request over loopback; the whole answer (the server closes after
// it, Connection: close), or empty when none came within ten seconds.
std::string Send(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // The connection goes to loopback whatever the request says in its Host line, which is what
    // lets the tests send a foreign name to this server.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // MSG_NOSIGNAL turns a connection closed too early into an error; without it the signal would
    // end the test process. A request sent only in part is treated like a failed connection and
    // gives an empty answer.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pollfd p{fd, POLLIN, 0};
        // Waits in steps of 200 ms so that the ten-second limit is looked at even when nothing
        // arrives.
        while (std::chrono::steady_clock::now() < end && ::poll(&p, 1, 200) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // 0 means the server has closed and the answer is complete; below 0 is an error. What
            // arrived before is returned in both cases.
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// Gives 0 for an answer that does not begin with an HTTP/1.1 status line, an empty one included,
// so "no HTTP answer" can be compared like any status.
int Status(const std::string& answer) {
    static const std::regex line("^HTTP/1\\.1 ([0-9]{3})");
    std::smatch m;
    return std::regex_search(answer, m, line) ? std::stoi(m[1]) : 0;
}

// Each header passed in must end with its own line break, as the pieces are simply joined.
// Connection: close is needed because Send reads until the server closes.
std::string Request(const std::string& method, const std::string& target, const std::string& headers, const std::string& body = {}) {
    std::string r = method + " " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n";
    // A POST states its length even when the body is empty. For the body {"name":"x"} that is 12.
    if (!body.empty() || method == "POST") r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// One server runs for the whole suite, so what a test changes on it is seen by the next one. A
// test that claims the instrument therefore has to release it.
class UiGuard : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui = new Ui(); }
    static void TearDownTestSuite() {
        // Ends the server at the end of the suite. A static pointer alone would not run the
        // destructor, and the process would go on.
        delete ui;
        ui = nullptr;
    }
    static inline Ui* ui = nullptr;
    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(ui->Port()) + "\r\n"; }
    // Carries two values: kvx_token gives access, and kvx_browser tells one browser from another
    // when it comes to who operates.
    std::string Cookie() const { return "Cookie: kvx_browser=b1; kvx_token=" + ui->Token() + "\r\n"; }
    std::string Origin() const { return "Origin: http://127.0.0.1:" + std::to_string(ui->Port()) + "\r\n"; }
};

TEST_F(UiGuard, TheTokenOpensThePageAsAnHttpOnlyStrictCookieAndTheAddressIsGivenAgainWithoutIt) {
    ASSERT_NE(ui->Port(), 0) << ui->Log();
    // Checked first, since the next test cuts the token to 63 characters and relies on that being
    // one short.
    ASSERT_EQ(ui->Token().size(), 64u);
    // The token in the address is good for one step: the answer is a redirect to / and a cookie.
    // The redirect takes the token out of the address the browser shows and keeps.
    const std::string in = Send(ui->Port(), Request("GET", "/?token=" + ui->Token(), Host()));
    EXPECT_EQ(Status(in), 303) << in;
    EXPECT_NE(in.find("Location: /\r\n"), std::string::npos) << in;
    EXPECT_NE(in.find("Set-Cookie: kvx_token=" + ui->Token() + "; Path=/; HttpOnly; SameSite=Strict"), std::string::npos) << in;
    // The test plays the browser and follows the redirect itself, now with the cookie and a plain
    // address.
    const std::string page = Send(ui->Port(), Request("GET", "/", Host() + Cookie()));
    EXPECT_EQ(Status(page), 200);
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(page.find("<script src=\"/app.js\">"), std::string::npos);
    // Every file of the page is the tool's own: the page and its code name
    // no other address, and the browser is told to load from nowhere else.
    EXPECT_EQ(page.find("://"), std::string::npos);
    for (const char* asset : {"/app.js", "/words.js", "/style.css", "/uplot.js", "/uplot.css"}) {
        const std::string a = Send(ui->Port(), Request("GET", asset, Host() + Cookie()));
        EXPECT_EQ(Status(a), 200) << asset;
        // The two uplot files must be served as well, but their content is not searched for
        // addresses.
        if (std::string(asset).rfind("/uplot", 0) != 0) EXPECT_EQ(a.find("://"), std::string::npos) << asset;
    }
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
}

TEST_F(UiGuard, RequestsWithoutTheRightTokenOrFromAnotherSiteAreRefusedWithALogLineAndTheServerStaysUp) {
    ASSERT_NE(ui->Port(), 0) << ui->Log();
    const std::string port = std::to_string(ui->Port());
    std::string almost = ui->Token();
    // Changes just the last digit, and to one that surely differs: 0 becomes 1, anything else
    // becomes 0. The length stays at 64, so a comparison has to reach the last character to
    // notice.
    almost.back() = almost.back() == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::string request;
        int status;
        // Text that must appear in the server's log, or null where the test asks for no log line.
        const char* logged;
    };
    // Most rows are a good request with one thing wrong, so the status points at the check that
    // refused it: 401 for the token, 403 for Host, Origin or a cross-site fetch, 400 for what
    // cannot be read, 404 for an unknown path and 409 for a write without operating. The Host and
    // Origin rows carry the right cookie, which must not help them.
    const Case cases[] = {
        {"no token", Request("GET", "/", Host()), 401, "no token"},
        {"no token for the data", Request("GET", "/api/menu", Host()), 401, "no token"},
        {"no token for a file", Request("GET", "/app.js", Host()), 401, "no token"},
        {"a wrong token on the way in", Request("GET", "/?token=" + almost, Host()), 401, "wrong token"},
        {"a shorter token", Request("GET", "/?token=" + ui->Token().substr(0, 63), Host()), 401, "wrong token"},
        {"a wrong cookie", Request("GET", "/api/state", Host() + "Cookie: kvx_token=" + almost + "\r\n"), 401, "wrong token"},
        {"a rebound name", Request("GET", "/", "Host: attacker.example:" + port + "\r\n" + Cookie()), 403, "Host 'attacker.example"},
        {"another port", Request("GET", "/", "Host: 127.0.0.1:1\r\n" + Cookie()), 403, "Host '127.0.0.1:1'"},
        {"no Host", Request("GET", "/", Cookie()), 403, "Host ''"},
        {"another site's page", Request("GET", "/api/state", Host() + Cookie() + "Origin: http://attacker.example\r\n"), 403,
         "Origin 'http://attacker.example'"},
        {"a cross-site fetch", Request("GET", "/api/state", Host() + Cookie() + "Sec-Fetch-Site: cross-site\r\n"), 403, "cross-site"},
        {"a POST without Origin", Request("POST", "/api/claim", Host() + Cookie(), "{\"name\":\"x\"}"), 403, "without Origin"},
        {"a POST of no JSON", Request("POST", "/api/claim", Host() + Cookie() + Origin(), "{name"), 400, "not the JSON expected"},
        {"an unknown path", Request("GET", "/etc/passwd", Host() + Cookie()), 404, "404 GET /etc/passwd"},
        {"a write by a browser that does not operate", Request("POST", "/api/write", Host() + Cookie() + Origin(), "{\"name\":\"tag\",\"value\":\"X\"}"),
         409, nullptr},
        {"a request line that is none", "BREW /pot\r\n\r\n", 400, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = Send(ui->Port(), c.request);
        EXPECT_EQ(Status(answer), c.status) << answer;
        EXPECT_EQ(answer.find("LT-101"), std::string::npos) << "nothing of the instrument in a refusal";
        if (c.logged) EXPECT_NE(ui->Log().find(c.logged), std::string::npos) << ui->Log();
        // A refusal may end neither the process nor its service, so the process is looked at first
        // and then a good request must get its answer.
        EXPECT_TRUE(ui->Running());
        EXPECT_EQ(Status(Send(ui->Port(), Request("GET", "/api/state", Host() + Cookie()))), 200) << "the server stays up";
    }
}

TEST_F(UiGuard, OneBrowserOperatesAndAnotherSeesWhoHoldsTheInstrument) {
    ASSERT_NE(ui->Port(), 0) << ui->Log();
    // Both browsers hold the same valid token and differ in kvx_browser alone, so the token cannot
    // be what decides who operates.
    const std::string first = "Cookie: kvx_browser=first; kvx_token=" + ui->Token() + "\r\n";
    const std::string second = "Cookie: kvx_browser=second; kvx_token=" + ui->Token() + "\r\n";
    const std::string held = Send(ui->Port(), Request("POST", "/api/claim", Host() + first + Origin(), "{\"name\":\"Dana\"}"));
    ASSERT_EQ(Status(held), 200) << held;
    EXPECT_NE(held.find("\"you\":true"), std::string::npos);
    // The refusal names the present operator, which lets the page say who has to release the
    // instrument.
    const std::string refused = Send(ui->Port(), Request("POST", "/api/claim", Host() + second + Origin(), "{\"name\":\"Eve\"}"));
    EXPECT_EQ(Status(refused), 409);
    EXPECT_NE(refused.find("\"operator\":\"Dana\""), std::string::npos) << refused;
    // Reading the state needs no claim: the second browser gets an answer, with you set to false.
    const std::string seen = Send(ui->Port(), Request("GET", "/api/state", Host() + second));
    EXPECT_NE(seen.find("\"operator\":\"Dana\",\"you\":false"), std::string::npos) << seen;
    EXPECT_EQ(Status(Send(ui->Port(), Request("POST", "/api/release", Host() + first + Origin(), "{}"))), 200);
    // The same claim that got 409 before now succeeds, which shows that the release took effect.
    EXPECT_EQ(Status(Send(ui->Port(), Request("POST", "/api/claim", Host() + second + Origin(), "{\"name\":\"Eve\"}"))), 200);
    // Leaves the shared server without an operator for whichever test runs next.
    EXPECT_EQ(Status(Send(ui->Port(), Request("POST", "/api/release", Host() + second + Origin(), "{}"))), 200);
}

TEST(UiListen, BeyondLoopbackOnlyWithACertificateAndItsKey) {
    struct Case {
        std::string args;
        const char* says;
    };
    // A certificate without its key is refused on loopback too, with a message of its own. The
    // certificate file named does not exist, yet the message is about the missing key, so the
    // pairing is reported before the file. 70000 lies above the highest port, 65535.
    const Case cases[] = {
        {"--listen 0.0.0.0:0", "beyond loopback: give --tls-cert FILE and --tls-key FILE"},
        {"--listen 0.0.0.0:0 --tls-cert /nonexistent.pem", "beyond loopback: give --tls-cert FILE and --tls-key FILE"},
        {"--listen 127.0.0.1:0 --tls-cert /nonexistent.pem", "--tls-cert and --tls-key go together"},
        {"--listen 127.0.0.1", "give ADDRESS:PORT"},
        {"--listen 127.0.0.1:70000", "a number from 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto out = Dir() / "listen.out", err = Dir() / "listen.err";
        // The time limit ends a tool that starts serving despite the bad arguments. The status
        // would then be 124 and not the expected 2.
        const auto r = kvx::testing_support::RunShell("KVX_REGISTRY=" + (Dir() / "registry").string() + " timeout 60 " + KVX_TOOL_PATH +
                                                          " ui --no-browser " + c.args + " < /dev/null > " + out.string() + " 2> " + err.string(),
                                                      out, err);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("token="), std::string::npos) << "nothing served";
    }
}

}  // namespace

namespace {

// With a certificate and its key the page is served over TLS only, and the
// cookie is Secure as well.
TEST(UiTls, ServedOverTlsWithASecureCookie) {
    // The test needs the openssl command twice, to make a certificate and to act as the client, so
    // without it the test is skipped and does not fail.
    if (std::system("command -v openssl > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
    const auto key = Dir() / "ui.key", cert = Dir() / "ui.pem";
    const auto out = Dir() / "openssl.out", err = Dir() / "openssl.err";
    // A self-signed certificate, valid for one day. The option -nodes leaves the key without a
    // passphrase, as nobody is there to type one.
    auto made = kvx::testing_support::RunShell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key.string() + " -out " + cert.string() +
                                                   " -days 1 -subj /CN=127.0.0.1 > " + out.string() + " 2> " + err.string(),
                                               out, err);
    ASSERT_EQ(made.status, 0) << made.err;
    Ui ui({"--tls-cert", cert.string(), "--tls-key", key.string()}, "tls");
    ASSERT_NE(ui.Port(), 0) << ui.Log();
    EXPECT_NE(Slurp(Dir() / "tls.out").find("https://127.0.0.1:"), std::string::npos);
    const std::string port = std::to_string(ui.Port());
    // The line breaks are written as \\r\\n so that the shell's printf, and not C++, turns them
    // into real ones. With -quiet the client prints no details of the connection, so the output
    // begins with the status line, and it goes on reading after its input has ended instead of
    // closing before the answer.
    auto over = [&](const std::string& target) {
        const std::string request = "GET " + target + " HTTP/1.1\\r\\nHost: 127.0.0.1:" + port + "\\r\\nConnection: close\\r\\n\\r\\n";
        return kvx::testing_support::RunShell("printf '" + request + "' | timeout 20 openssl s_client -connect 127.0.0.1:" + port +
                                                  " -quiet > " + out.string() + " 2> " + err.string(),
                                              out, err)
            .out;
    };
    const std::string in = over("/?token=" + ui.Token());
    EXPECT_EQ(Status(in), 303) << in;
    EXPECT_NE(in.find("; HttpOnly; SameSite=Strict; Secure"), std::string::npos) << in;
    // This request brings neither cookie nor token, so encryption alone opens nothing.
    EXPECT_EQ(Status(over("/")), 401);
    // Plain HTTP on the same port gets no page.
    EXPECT_EQ(Status(Send(ui.Port(), Request("GET", "/?token=" + ui.Token(), "Host: 127.0.0.1:" + port + "\r\n"))), 0);
    // Bytes that are no TLS must cost the server no more than that one connection.
    EXPECT_TRUE(ui.Running());
}

// The web server is a module beside the tool, loaded by kvx ui alone: a tool
// without it says which file it could not load, and serves nothing.
TEST(UiModule, AToolWithoutTheModuleSaysWhichFileItCouldNotLoad) {
    // A folder that receives the tool and nothing else, so the module is missing from its side.
    const auto lonely = Dir() / "lonely";
    fs::create_directories(lonely);
    fs::copy_file(KVX_TOOL_PATH, lonely / "kvx", fs::copy_options::overwrite_existing);
    const auto out = Dir() / "lonely.out", err = Dir() / "lonely.err";
    auto r = kvx::testing_support::RunShell("KVX_REGISTRY=" + (Dir() / "registry").string() + " timeout 20 " + (lonely / "kvx").string() +
                                                " ui --no-browser --listen 127.0.0.1:0 > " + out.string() + " 2> " + err.string(),
                                            out, err);
    EXPECT_NE(r.status, 0);
    // timeout ends with 124 when it had to stop the tool. That is not 0 either, so the check above
    // would take a tool that went on serving for one that refused.
    EXPECT_NE(r.status, 124) << "it served instead";
    // The path in the message lies beside the copy, which shows that the tool looks for its module
    // next to itself and not where it was built.
    EXPECT_NE(r.err.find((lonely / "kvx_ui.so").string() + " does not load"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("token="), std::string::npos) << r.out;
}

}  // namespace
