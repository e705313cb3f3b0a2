// The HART commands a full `kvx menu` view sends, against the least number
// that brings every variable it shows (each read command once per needed
// index value, the variables their units come from included, command 0
// counted once: every connection sends it first).
//
// It starts `kvx serve -v` on loopback, optionally writes configuration
// values with `kvx write` (so that units and validity differ from the
// defaults), runs `kvx --device hartip://… menu --json`, and counts the
// requests in the server's frame log. The least number is found here by its
// own search over the commands' declarations. Then a host in this process
// connects to the same server, reads every read command at every index value
// (as the view did when it read everything first) and checks that every value
// and validity the view showed is what that host shows.
//
//   menu_bench [--menu NAME] [--write NAME=VALUE]... [--kvx PATH]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instrument/started_host.hpp"
#include "session/live.hpp"
#include "session/present.hpp"
#include "shell/server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kvx::refhost::Utf16;
using kvx::refhost::Utf8;
namespace session = kvx::session;
namespace host = kvx::host;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Served {
    pid_t pid = -1;
    std::string address;
    fs::path log;
    ~Served() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// kvx serve on a free loopback port, every frame logged to a file.
bool Serve(const std::string& kvx, const fs::path& dir, Served& served) {
    served.log = dir / "serve.log";
    served.pid = ::fork();
    if (served.pid == 0) {
        const int fd = ::open(served.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) ::_exit(126);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(kvx.c_str(), "kvx", "serve", "-v", "--hartip", "127.0.0.1:0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    static const std::regex port("on hartip://127\\.0\\.0\\.1:([0-9]+)");
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end) {
        std::smatch m;
        const std::string text = Slurp(served.log);
        if (std::regex_search(text, m, port)) {
            served.address = "hartip://127.0.0.1:" + m[1].str();
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

struct Run {
    int status = -1;
    std::string out, err;
};

Run Kvx(const std::string& kvx, const fs::path& dir, const std::string& args) {
    const fs::path out = dir / "out", err = dir / "err";
    const std::string command = "NO_COLOR=1 KVX_REGISTRY=" + (dir / "registry").string() + " timeout 120 " + kvx + " " + args +
                                " < /dev/null > " + out.string() + " 2> " + err.string();
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
}

// The requests in the frame log from `offset` on: command numbers in order.
std::vector<int> Requests(const std::string& log, std::size_t offset) {
    std::vector<int> out;
    static const std::regex request("<- \\S+ \\S+ STX \\[[^\\]]*\\] cmd ([0-9]+)");
    std::istringstream in(log.substr(offset));
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, request)) out.push_back(std::stoi(m[1].str()));
    }
    return out;
}

void CollectVariables(const nlohmann::json& node, std::vector<std::string>& out) {
    if (node.is_object()) {
        if (node.contains("variable") && node["variable"].is_string()) out.push_back(node["variable"].get<std::string>());
        for (const auto& [key, value] : node.items()) CollectVariables(value, out);
    } else if (node.is_array()) {
        for (const auto& e : node) CollectVariables(e, out);
    }
}

// The fewest steps that bring every variable, found on its own: the steps
// that alone bring some variable are taken, then the smallest set of the
// other steps that brings the rest, tried by size.
std::optional<std::vector<session::Planner::Step>> Least(const session::Planner& planner, const std::vector<host::Text>& variables,
                                                         std::vector<session::Planner::Step> chosen) {
    std::vector<std::vector<session::Planner::Step>> readers;
    for (const auto& v : variables) {
        auto r = planner.ReadersOf(v);
        if (!r.empty()) readers.push_back(std::move(r));
    }
    auto brought = [&](const std::vector<session::Planner::Step>& steps, const std::vector<session::Planner::Step>& by) {
        return std::any_of(steps.begin(), steps.end(), [&](const auto& s) { return std::find(by.begin(), by.end(), s) != by.end(); });
    };
    for (const auto& r : readers) {
        if (r.size() == 1 && !brought(r, chosen)) chosen.push_back(r.front());
    }
    std::vector<std::vector<session::Planner::Step>> rest;
    std::vector<session::Planner::Step> options;
    for (const auto& r : readers) {
        if (brought(r, chosen)) continue;
        rest.push_back(r);
        for (const auto& s : r) {
            if (std::find(options.begin(), options.end(), s) == options.end()) options.push_back(s);
        }
    }
    if (options.size() > 24) return std::nullopt;
    const std::uint32_t all = 1u << options.size();
    std::optional<std::uint32_t> bestMask;
    for (std::uint32_t mask = 0; mask < all; ++mask) {
        if (bestMask && __builtin_popcount(mask) >= __builtin_popcount(*bestMask)) continue;
        std::vector<session::Planner::Step> pick;
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (mask & (1u << i)) pick.push_back(options[i]);
        }
        if (std::all_of(rest.begin(), rest.end(), [&](const auto& r) { return brought(r, pick); })) bestMask = mask;
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (*bestMask & (1u << i)) chosen.push_back(options[i]);
    }
    return chosen;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kvx = KVX_TOOL_PATH, menu = "root_menu";
    std::vector<std::string> writes;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--kvx") {
            kvx = v;
        } else if (a == "--menu") {
            menu = v;
        } else if (a == "--write") {
            writes.push_back(v);
        } else {
            std::cerr << "usage: menu_bench [--menu NAME] [--write NAME=VALUE]... [--kvx PATH]\n";
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::cerr << "usage: menu_bench [--menu NAME] [--write NAME=VALUE]... [--kvx PATH]\n";
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("kvx_menu_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};
    int status = 0;
    {
        Served served;
        if (!Serve(kvx, dir, served)) {
            std::cerr << "menu_bench: kvx serve did not start (" << kvx << ")\n";
            return 1;
        }
        const std::string device = "--device " + served.address;
        for (const auto& w : writes) {
            auto r = Kvx(kvx, dir, device + " write " + w);
            if (r.status != 0) {
                std::cerr << "menu_bench: kvx write " << w << " failed: " << r.out << r.err;
                return 1;
            }
        }
        const std::size_t offset = Slurp(served.log).size();
        auto view = Kvx(kvx, dir, device + " menu " + menu + " --json");
        if (view.status != 0) {
            std::cerr << "menu_bench: kvx menu failed (" << view.status << "): " << view.err;
            return 1;
        }
        std::this_thread::sleep_for(100ms);  // the last reply's log line
        const auto sent = Requests(Slurp(served.log), offset);
        std::vector<std::string> shown;
        CollectVariables(nlohmann::json::parse(view.out), shown);
        std::sort(shown.begin(), shown.end());
        shown.erase(std::unique(shown.begin(), shown.end()), shown.end());

        // A host in this process on the same instrument: every read command
        // at every index value.
        kvx::instrument::StartedHost s(kvx::shell::MakeDataModel());
        s.InitAll();
        s.Prepare();
        session::Connect(s, served.address);
        auto* instrument = dynamic_cast<session::LinkInstrument*>(s.Host().GetInstrument());
        session::Planner planner(s);
        std::vector<session::Planner::Step> every;
        for (const auto& name : s.Names(host::kKindVariable)) {
            for (const auto& step : planner.ReadersOf(name)) {
                if (std::find(every.begin(), every.end(), step) == every.end()) every.push_back(step);
            }
        }
        for (const auto& step : every) session::SendStep(s, step);
        s.Prepare();

        std::vector<host::Text> needed;
        for (const auto& n : shown) needed.push_back(Utf16(n));
        for (const auto& u : session::UnitVariablesOf(s, needed)) {
            if (std::find(needed.begin(), needed.end(), u) == needed.end()) needed.push_back(u);
        }
        auto least = Least(planner, needed, {session::Planner::Step{0, {}}});
        if (!least) {
            std::cerr << "menu_bench: too many alternative reads to search\n";
            return 1;
        }

        // Every value and validity the view showed, against that host's.
        std::map<std::string, nlohmann::json> byName;
        std::function<void(const nlohmann::json&)> index = [&](const nlohmann::json& node) {
            if (node.is_object()) {
                if (node.contains("variable") && node["variable"].is_string()) byName[node["variable"].get<std::string>()] = node;
                for (const auto& [k, v] : node.items()) index(v);
            } else if (node.is_array()) {
                for (const auto& e : node) index(e);
            }
        };
        index(nlohmann::json::parse(view.out));
        std::vector<std::string> differ;
        std::size_t live = 0;
        for (const auto& [name, node] : byName) {
            auto v = s.Host().Var(Utf16(name));
            const std::string display = session::ValueText(s, *v, "en");
            const bool valid = s.VariableValidity(Utf16(name));
            // A dynamic value (a measurement) moves between two reads: its
            // unit and validity are compared, not the number.
            const bool dynamic = v->classFlags && v->classFlags->IsSet(9);
            live += dynamic;
            const std::string unit = session::UnitOf(s, *v, "en");
            const bool sameShown = dynamic ? node["unit"] == (unit.empty() ? nlohmann::json(nullptr) : nlohmann::json(unit))
                                           : node["display"] == display;
            if (!sameShown || node["valid"] != valid) {
                differ.push_back(name + ": shown " + node["display"].dump() + (node["valid"].get<bool>() ? "" : " [not valid]") +
                                 ", after every read " + nlohmann::json(display).dump() + (valid ? "" : " [not valid]"));
            }
        }

        // Per command: how many times (index values).
        auto summary = [](const std::vector<int>& commands) {
            std::map<int, int> n;
            for (int c : commands) ++n[c];
            std::string t;
            for (const auto& [c, k] : n) t += (t.empty() ? "" : ", ") + std::to_string(c) + (k > 1 ? " x" + std::to_string(k) : "");
            return t;
        };
        std::vector<int> leastCommands;
        for (const auto& st : *least) leastCommands.push_back(st.command);
        const std::string sentText = summary(sent), leastText = summary(leastCommands);
        const double ratio = least->empty() ? 0.0 : static_cast<double>(sent.size()) / static_cast<double>(least->size());
        std::printf("kvx menu %s --json against kvx serve over loopback HART-IP (UDP)%s\n", menu.c_str(),
                    writes.empty() ? "" : ", after kvx write of the configuration below");
        for (const auto& w : writes) std::printf("  written first: %s\n", w.c_str());
        std::printf("variables shown:                               %zu (with the variables their units come from: %zu)\n",
                    shown.size(), needed.size());
        std::printf("commands the view sent:                        %zu   (%s)\n", sent.size(), sentText.c_str());
        std::printf("least that covers them:                        %zu   (%s)\n", least->size(), leastText.c_str());
        std::printf("ratio:                                         %.2f   (goal 1.00)\n", ratio);
        std::printf("every read command at every index value:       %zu   (command 0 at connection included)\n",
                    (instrument ? instrument->Sent() : every.size()) + 1);
        std::printf("values and validity shown as after every read: %zu of %zu (of the %zu dynamic values unit and validity)\n",
                    byName.size() - differ.size(), byName.size(), live);
        for (const auto& d : differ) std::printf("  differs: %s\n", d.c_str());
        if (!differ.empty()) status = 1;
    }
    return status;
}
