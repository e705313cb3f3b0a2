// kvx ui: a local web server for the instrument. It prints its address with
// a random access token; the page and every request need that token (the
// first request gives it in the address, then an HttpOnly, SameSite=Strict
// cookie carries it). Host and Origin are checked against DNS rebinding and
// cross-site requests. The page's files are written into the binary at build
// time: nothing is loaded from elsewhere.
//
// The server is its own module, loaded only when kvx ui runs: the HTTP
// library it links brings the TLS libraries, whose loading and start-up
// every other command of the tool would otherwise pay.
//
// This file only translates: requests into the session layer's calls (the
// menu's values wanted, WriteVariables with its checks, the watch's reads)
// and their results into JSON and server-sent events. One session with the
// instrument serves every browser, one request at a time; one browser at a
// time is the operator who may write, the others see who holds it.
#include "ui.hpp"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "session/live.hpp"
#include "session/menus.hpp"
#include "session/method_run.hpp"
#include "session/on_demand.hpp"
#include "session/operations.hpp"
#include "session/paramset.hpp"
#include "session/present.hpp"
#include "session/values.hpp"
#include "session/words.hpp"
#include "module.hpp"
#include "ui_assets.hpp"

extern char** environ;

namespace kvx::tool {

using nlohmann::ordered_json;
using refhost::Utf16;
using refhost::Utf8;

namespace {

// 32 random bytes as hexadecimal, from the system's random source.
std::string RandomToken() {
    std::random_device rd("/dev/urandom");
    std::string out;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        const unsigned b = rd() & 0xffu;
        out += hex[b >> 4];
        out += hex[b & 15u];
    }
    return out;
}

// The same whatever the position of the first difference: the time taken
// tells nothing about the token.
bool SameToken(const std::string& given, const std::string& token) {
    unsigned diff = given.size() == token.size() ? 0u : 1u;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        diff |= static_cast<unsigned>(static_cast<unsigned char>(g) ^ static_cast<unsigned char>(token[i]));
    }
    return diff == 0;
}

std::string CookieValue(const httplib::Request& req, const std::string& name) {
    const std::string cookies = req.get_header_value("Cookie");
    std::size_t at = 0;
    while (at < cookies.size()) {
        std::size_t end = cookies.find(';', at);
        if (end == std::string::npos) end = cookies.size();
        std::string part = cookies.substr(at, end - at);
        const auto first = part.find_first_not_of(' ');
        part = first == std::string::npos ? "" : part.substr(first);
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

bool IsLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// HOST:PORT, with [v6]:PORT.
std::pair<std::string, int> SplitListen(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw UsageError("--listen " + text + ": give ADDRESS:PORT, e.g. 127.0.0.1:8080");
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int port = -1;
    try {
        port = std::stoi(text.substr(colon + 1));
    } catch (const std::exception&) {
    }
    if (port < 0 || port > 65535) throw UsageError("--listen " + text + ": the port is a number from 0 to 65535");
    return {host, port};
}

ordered_json ValueOf(const host::Variant& v) {
    using T = host::Variant::Type;
    switch (v.type()) {
        case T::Empty: return nullptr;
        case T::Str: return Utf8(v.asText());
        case T::Bool: return v.asBool();
        case T::R8: return v.asR8();
        default: {
            double d = 0;
            if (v.toNumber(d)) return d;
            return refhost::FormatVariant(v);
        }
    }
}

// A variable as the page shows it: label, value in its display format,
// unit, validity, whether it may be written and what it accepts.
ordered_json VariableJson(instrument::StartedHost& s, const host::Text& name, const std::string& lang, const std::string& label = {}) {
    auto v = s.Host().Var(name);
    ordered_json j{{"variable", Utf8(name)}, {"label", label.empty() ? session::LabelText(v->label, name, lang) : label}};
    j["value"] = ValueOf(v->value);
    j["display"] = session::ValueText(s, *v, lang, false);
    const std::string unit = session::UnitOf(s, *v, lang);
    j["unit"] = unit.empty() ? ordered_json(nullptr) : ordered_json(unit);
    j["valid"] = s.VariableValidity(name);
    j["writable"] = v->handlingWrite;
    j["accepts"] = session::Accepted(*v, lang);
    return j;
}

ordered_json CommandsJson(const std::vector<session::CommandReport>& commands, const std::string& lang) {
    ordered_json out = ordered_json::array();
    for (const auto& c : commands) {
        out.push_back({{"command", c.command}, {"name", c.name}, {"code", c.code}, {"class", c.response.kind},
                       {"classText", session::Say("class-" + c.response.kind, lang)}, {"text", c.response.text}});
    }
    return out;
}


// A method run as a dialog in the page. The page's answers come by POST and
// wait here for the method; when the dialog is closed, the Abort button
// pressed, or the page's event stream drops (the tab closed, the connection
// lost), every further question is answered as ended: the method's abort
// path, as at the end of a terminal's input.
class DialogAnswers : public session::AnswerSource {
public:
    Answer Line() override { return Wait(std::nullopt); }
    Answer Key(int timeoutMs) override { return Wait(std::chrono::milliseconds(timeoutMs)); }
    bool Person() const override { return true; }

    void Give(std::string text) {
        std::lock_guard<std::mutex> g(m_);
        given_.push_back(std::move(text));
        cv_.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> g(m_);
        closed_ = true;
        cv_.notify_all();
    }

private:
    Answer Wait(std::optional<std::chrono::milliseconds> timeout) {
        std::unique_lock<std::mutex> l(m_);
        auto ready = [&] { return closed_ || !given_.empty(); };
        if (timeout) {
            if (!cv_.wait_for(l, *timeout, ready)) return {Status::Timeout, {}};
        } else {
            cv_.wait(l, ready);
        }
        if (closed_) return {Status::End, {}};
        Answer a{Status::Line, given_.front()};
        given_.pop_front();
        return a;
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> given_;
    bool closed_ = false;
};

// Events of one run, in order, for the page's stream.
class DialogEvents {
public:
    void Push(ordered_json event) {
        std::lock_guard<std::mutex> g(m_);
        events_.push_back(event.dump());
        cv_.notify_all();
    }
    // The events from `next` on, waiting up to a while for one.
    std::vector<std::string> From(std::size_t next, bool& finished) {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait_for(l, std::chrono::milliseconds(500), [&] { return events_.size() > next || finished_; });
        finished = finished_ && events_.size() <= next;
        return {events_.begin() + static_cast<long>(std::min(next, events_.size())), events_.end()};
    }
    void Finish() {
        std::lock_guard<std::mutex> g(m_);
        finished_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    bool finished_ = false;
};

// Each thing the method shows becomes one event.
class DialogRenderer : public session::Renderer {
public:
    explicit DialogRenderer(DialogEvents& events) : e_(events) {}
    void Message(std::int32_t kind, const std::string& text, bool live, int refreshSeconds) override {
        e_.Push({{"type", "message"}, {"kind", kind}, {"text", text}, {"live", live}, {"refresh", refreshSeconds}});
    }
    void Prompt(const session::PromptView& p) override {
        e_.Push({{"type", "prompt"}, {"text", p.text}, {"variable", p.variable}, {"label", p.label}, {"unit", p.unit},
                 {"accepted", p.accepted}, {"current", p.current}});
    }
    void List(const std::string& text, const std::vector<std::string>& options) override {
        e_.Push({{"type", "list"}, {"text", text}, {"options", options}});
    }
    void Answer(const std::string& answer, bool aborted) override {
        e_.Push({{"type", "answer"}, {"answer", answer}, {"aborted", aborted}});
    }
    void Rejected(const std::string& reason, bool again) override {
        e_.Push({{"type", "rejected"}, {"reason", reason}, {"again", again}});
    }
    void Help(const std::string& text) override { e_.Push({{"type", "help"}, {"text", text}}); }
    void Response(const session::ResponseView& r) override {
        e_.Push({{"type", "response"}, {"command", r.command}, {"name", r.commandName}, {"code", r.code}, {"text", r.text}, {"kind", r.kind}});
    }
    void Command(const refhost::CommandExchange& x, const std::string& name, bool write) override {
        e_.Push({{"type", "command"}, {"command", x.command}, {"name", name}, {"write", write}});
    }
    void Table(const session::TableView& t) override {
        e_.Push({{"type", "table"}, {"title", t.title}, {"columns", t.columns}, {"rows", t.rows}, {"current", t.current}});
    }

private:
    DialogEvents& e_;
};

struct Dialog {
    std::string id, method, browser;
    DialogAnswers answers;
    DialogEvents events;
    DialogRenderer renderer{events};
    std::thread worker;
    std::atomic<bool> done{false};
};

const char* OutcomeWord(session::Outcome o) {
    switch (o) {
        case session::Outcome::Completed: return "completed";
        case session::Outcome::Aborted: return "aborted";
        case session::Outcome::Failed: return "failed";
        case session::Outcome::BadAnswer: return "bad-answer";
        case session::Outcome::Interrupted: return "interrupted";
    }
    return "aborted";
}


// The component's version, as a set records it.
std::string ComponentVersion() {
    std::string v = Utf8(LoadKernelInformation()->GetLocalVersion());
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
}

// A session for a set at the desk: the description alone, nothing read.
std::unique_ptr<instrument::StartedHost> Offline() {
    auto s = std::make_unique<instrument::StartedHost>(LoadDataModel());
    s->InitAll();
    return s;
}

// A set as its file, its validity computed under its own configuration.
std::string SetFileText(session::ParameterSet set) {
    auto offline = Offline();
    session::Apply(*offline, set);
    return session::ToJson(*offline, set);
}

std::string FileStamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// A tag as part of a file name: letters, digits and '-' only.
std::string FileWord(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') out += c;
    }
    return out.empty() ? "instrument" : out;
}

class UiServer {
public:
    UiServer(Options& o, UiOptions u) : o_(o), u_(std::move(u)), token_(RandomToken()) {}

    int Run();

private:
    // The checks every request passes before its route: Host (against DNS
    // rebinding), Origin and Sec-Fetch-Site (against cross-site requests),
    // then the token, from the address on the way in, else the cookie.
    httplib::Server::HandlerResponse Admit(const httplib::Request& req, httplib::Response& res);
    void Refuse(const httplib::Request& req, httplib::Response& res, int status, const std::string& why);
    void Routes(httplib::Server& svr);

    std::string Lang(const httplib::Request& req) const {
        const std::string l = req.has_param("lang") ? req.get_param_value("lang") : o_.lang;
        return l == "de" || l == "fr" || l == "kt" ? l : "en";
    }
    static std::string Browser(const httplib::Request& req) { return CookieValue(req, "kvx_browser"); }
    static void Json(httplib::Response& res, const ordered_json& j, int status = 200) {
        res.status = status;
        res.set_content(j.dump(), "application/json; charset=utf-8");
    }
    // Started on the first request that talks to the instrument, so that
    // the server is up (and its address printed) at once.
    instrument::StartedHost& Instrument();
    ordered_json Identity(const std::string& lang);
    ordered_json MenuLevel(const std::string& menu, const std::string& lang);
    ordered_json StateJson(const std::string& browser);
    void Log(const std::string& line) {
        std::lock_guard<std::mutex> g(logLock_);
        std::cerr << "kvx ui: " << line << "\n";
    }
    void Remember(const std::vector<session::CommandReport>& commands) {
        for (const auto& c : commands) {
            recent_.push_back(c);
            if (recent_.size() > 20) recent_.pop_front();
        }
    }

    Options& o_;
    UiOptions u_;
    std::string token_;
    std::string host_;  // as listened on
    int port_ = 0;
    std::mutex logLock_;

    // The instrument: one request at a time talks to it.
    std::mutex work_;
    std::unique_ptr<instrument::StartedHost> session_;
    std::optional<session::Planner> planner_;
    std::deque<session::CommandReport> recent_;

    // The operator: the browser that holds the instrument, and its name.
    std::mutex holder_;
    std::string operatorBrowser_, operatorName_;
    std::chrono::steady_clock::time_point operatorSeen_;
    // The operator's page asks for the state every few seconds; a page not
    // heard of for this long (closed, the machine asleep) holds nothing.
    static constexpr std::chrono::seconds kHoldLapses{15};
    void Lapse() {
        if (!operatorBrowser_.empty() && std::chrono::steady_clock::now() - operatorSeen_ > kHoldLapses) {
            Log("operator " + operatorName_ + " not heard of: the instrument is free");
            operatorBrowser_.clear();
            operatorName_.clear();
        }
    }
    std::atomic<bool> stopping_{false};
    // Asked when the server stops: a write, upload or download in progress
    // stops at its next safe point.
    session::Cancellation cancel_;

    // The method dialog open now (one at a time: the operator's).
    std::mutex dialogLock_;
    std::shared_ptr<Dialog> dialog_;
    void StartDialog(const std::shared_ptr<Dialog>& d, const std::string& lang);
    void MethodRoutes(httplib::Server& svr);
    void SetRoutes(httplib::Server& svr);
    bool IsOperator(const std::string& browser) {
        std::lock_guard<std::mutex> g(holder_);
        Lapse();
        return !operatorBrowser_.empty() && operatorBrowser_ == browser;
    }
};

void UiServer::Refuse(const httplib::Request& req, httplib::Response& res, int status, const std::string& why) {
    Log(std::to_string(status) + " " + req.method + " " + req.path + " from " + req.remote_addr + ": " + why);
    res.status = status;
    res.set_content(why + "\n", "text/plain; charset=utf-8");
}

httplib::Server::HandlerResponse UiServer::Admit(const httplib::Request& req, httplib::Response& res) {
    using HR = httplib::Server::HandlerResponse;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; connect-src 'self'; frame-ancestors 'none'");
    // Host: a name that resolves elsewhere now and to us later (DNS
    // rebinding) is refused; only the address listened on and loopback's
    // names, with our port.
    const std::string port = ":" + std::to_string(port_);
    const std::string hostHeader = req.get_header_value("Host");
    std::set<std::string> hosts{"127.0.0.1" + port, "localhost" + port, "[::1]" + port};
    hosts.insert((host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + port);
    if (!hosts.count(hostHeader)) {
        Refuse(req, res, 403, "Host '" + hostHeader + "' is not this server's address");
        return HR::Handled;
    }
    const std::string scheme = u_.tlsCert.empty() ? "http://" : "https://";
    if (req.has_header("Origin") && req.get_header_value("Origin") != scheme + hostHeader) {
        Refuse(req, res, 403, "Origin '" + req.get_header_value("Origin") + "' is another site");
        return HR::Handled;
    }
    if (req.get_header_value("Sec-Fetch-Site") == "cross-site") {
        Refuse(req, res, 403, "a cross-site request");
        return HR::Handled;
    }
    // A request that changes anything comes from our own page: browsers
    // send Origin with every POST.
    if (req.method != "GET" && req.method != "HEAD" && !req.has_header("Origin")) {
        Refuse(req, res, 403, "a " + req.method + " without Origin");
        return HR::Handled;
    }
    // The way in: the token in the address becomes the cookie, and the
    // address is given again without it.
    if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
        if (!SameToken(req.get_param_value("token"), token_)) {
            Refuse(req, res, 401, "wrong token");
            return HR::Handled;
        }
        const std::string secure = u_.tlsCert.empty() ? "" : "; Secure";
        res.set_header("Set-Cookie", "kvx_token=" + token_ + "; Path=/; HttpOnly; SameSite=Strict" + secure);
        std::string browser = Browser(req);
        if (browser.empty()) browser = RandomToken().substr(0, 16);
        res.set_header("Set-Cookie", "kvx_browser=" + browser + "; Path=/; HttpOnly; SameSite=Strict" + secure);
        res.set_redirect("/", 303);
        return HR::Handled;
    }
    const std::string cookie = CookieValue(req, "kvx_token");
    if (cookie.empty()) {
        Refuse(req, res, 401, "no token: open the address kvx ui printed, with its ?token=");
        return HR::Handled;
    }
    if (!SameToken(cookie, token_)) {
        Refuse(req, res, 401, "wrong token");
        return HR::Handled;
    }
    return HR::Unhandled;
}

instrument::StartedHost& UiServer::Instrument() {
    if (!session_) {
        session_ = Start(o_, session::Preparation::CallerPlans);
        planner_.emplace(*session_, o_.generic ? session::Scope::Universal : session::Scope::Description);
    }
    return *session_;
}

ordered_json UiServer::Identity(const std::string& lang) {
    auto& s = Instrument();
    static const char16_t* names[] = {u"tag",          u"descriptor",          u"message",          u"manufacturer_id",
                                      u"device_type",  u"device_id",           u"universal_revision", u"transmitter_revision",
                                      u"software_revision", u"hardware_revision", u"device_status"};
    std::vector<host::Text> wanted;
    for (const auto* n : names) {
        if (s.Host().Var(n)) wanted.push_back(n);
    }
    auto more = session::UnitVariablesOf(s, wanted);
    more.insert(more.begin(), wanted.begin(), wanted.end());
    session::Want(s, more);
    ordered_json vars = ordered_json::array();
    for (const auto& n : wanted) vars.push_back(VariableJson(s, n, lang));
    // Device status, bit by bit, as the instrument's last reply gave it
    // (every reply's second status byte); where the instrument keeps no
    // wire, the host's device_status.
    const auto id = session::Identify(s, o_.device);
    std::optional<unsigned> status;
    std::string from = "reply";
    if (auto* instrument = s.Host().GetInstrument()) {
        if (auto wire = instrument->LastWire(); wire && wire->reply.size() >= 2) status = wire->reply[1];
    }
    if (!status) {
        from = "device_status";
        double d = 0;
        if (auto v = s.Host().Var(u"device_status"); v && v->value.toNumber(d)) status = static_cast<unsigned>(d);
    }
    ordered_json bits = ordered_json::array();
    for (unsigned b = 0; b < 8; ++b) bits.push_back({{"bit", b}, {"mask", 1u << b}, {"set", (status.value_or(0) >> b & 1u) != 0}});
    ordered_json commands = CommandsJson(std::vector<session::CommandReport>(recent_.begin(), recent_.end()), lang);
    return {{"device", o_.device}, {"summary", id.text}, {"fits", id.fits}, {"variables", vars},
            {"statusByte", status ? ordered_json(*status) : ordered_json(nullptr)}, {"statusFrom", from}, {"status", bits},
            {"commands", commands}};
}

ordered_json UiServer::MenuLevel(const std::string& name, const std::string& lang) {
    auto& s = Instrument();
    const host::Text menuName = Utf16(name);
    if (!s.Host().Registered(menuName, host::kKindMenu)) throw NoSuch("menu", name, NamesOf(s, host::kKindMenu), lang);
    // What this level shows is read, as the terminal's menu reads what it
    // prints: the variables it names and the variables their units come from.
    auto menu = s.ComputeMenu(menuName);
    std::vector<host::Text> shown;
    for (const auto& entry : menu->items->items) {
        if (entry->itemRef && entry->itemRef->kind == host::kKindVariable && s.Host().Var(entry->itemRef->name)) {
            shown.push_back(entry->itemRef->name);
        }
    }
    auto wanted = shown;
    for (const auto& u : session::UnitVariablesOf(s, shown)) wanted.push_back(u);
    session::Want(s, wanted);
    menu = s.ComputeMenu(menuName);
    for (const auto& n : shown) s.ComputeVariable(n);
    std::vector<std::string> labels;
    for (const auto& n : shown) labels.push_back(session::LabelText(s.Host().Var(n)->label, n, lang));
    labels = session::UniqueLabels(labels, shown);
    session::MenuWalk walk(s, o_.generic ? &*planner_ : nullptr);
    ordered_json entries = ordered_json::array();
    for (const auto& entry : menu->items->items) {
        if (!entry->itemRef || !walk.Shown(*entry)) continue;
        const auto& ref = *entry->itemRef;
        if (ref.kind == host::kKindMenu) {
            auto sub = s.ComputeMenu(ref.name);
            entries.push_back({{"menu", Utf8(ref.name)}, {"label", session::LabelText(sub->label, ref.name, lang)}});
        } else if (ref.kind == host::kKindVariable && s.Host().Var(ref.name)) {
            const auto at = std::find(shown.begin(), shown.end(), ref.name) - shown.begin();
            entries.push_back(VariableJson(s, ref.name, lang, labels[static_cast<std::size_t>(at)]));
        } else if (ref.kind == host::kKindMethod) {
            auto m = s.ComputeMethod(ref.name);
            entries.push_back({{"method", Utf8(ref.name)}, {"label", session::LabelText(m->label, ref.name, lang)},
                               {"valid", s.MethodValidity(ref.name)}});
        }
    }
    return {{"menu", name}, {"label", session::LabelText(menu->label, menuName, lang)}, {"entries", entries}};
}

ordered_json UiServer::StateJson(const std::string& browser) {
    std::lock_guard<std::mutex> g(holder_);
    Lapse();
    if (!browser.empty() && browser == operatorBrowser_) operatorSeen_ = std::chrono::steady_clock::now();
    return {{"device", o_.device},
            {"lang", o_.lang},
            {"operator", operatorBrowser_.empty() ? ordered_json(nullptr) : ordered_json(operatorName_)},
            {"you", !browser.empty() && browser == operatorBrowser_}};
}

void UiServer::Routes(httplib::Server& svr) {
    for (std::size_t i = 0; i < ui::kAssetCount; ++i) {
        const auto& a = ui::kAssets[i];
        svr.Get(std::string(a.path), [a](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(a.bytes), std::string(a.type));
        });
    }
    // Every answer that talks to the instrument: its errors as one line the
    // page shows where the person acted.
    auto guarded = [this](auto&& work) {
        return [this, work](const httplib::Request& req, httplib::Response& res) {
            try {
                work(req, res);
            } catch (const session::BadRequest& e) {
                Refuse(req, res, 400, e.what());
                Json(res, {{"error", e.what()}}, 400);
            } catch (const session::LinkFailed& e) {
                Log(std::string("the instrument does not answer: ") + e.what());
                Json(res, {{"error", e.what()}}, 502);
            } catch (const session::WrongInstrument& e) {
                Log(e.what());
                Json(res, {{"error", e.what()}}, 502);
            } catch (const host::HostError& e) {
                const std::string what = e.code() == session::kLinkFailureCode ? Utf8(e.description()) : e.what();
                Log(what);
                Json(res, {{"error", what}}, 502);
            } catch (const nlohmann::json::exception& e) {
                Refuse(req, res, 400, std::string("not the JSON expected: ") + e.what());
                Json(res, {{"error", "bad request"}}, 400);
            }
        };
    };
    svr.Get("/api/state", guarded([this](const httplib::Request& req, httplib::Response& res) { Json(res, StateJson(Browser(req))); }));
    svr.Post("/api/claim", guarded([this](const httplib::Request& req, httplib::Response& res) {
        const auto body = nlohmann::json::parse(req.body);
        std::string name = body.value("name", std::string());
        if (name.empty() || name.size() > 40) name = "operator";
        const std::string browser = Browser(req);
        {
            std::lock_guard<std::mutex> g(holder_);
            Lapse();
            if (browser.empty() || (!operatorBrowser_.empty() && operatorBrowser_ != browser)) {
                Json(res, {{"error", "held"}, {"operator", operatorName_}}, 409);
                return;
            }
            operatorBrowser_ = browser;
            operatorName_ = name;
            operatorSeen_ = std::chrono::steady_clock::now();
        }
        Log("operator: " + name);
        Json(res, StateJson(browser));
    }));
    svr.Post("/api/release", guarded([this](const httplib::Request& req, httplib::Response& res) {
        const std::string browser = Browser(req);
        {
            std::lock_guard<std::mutex> g(holder_);
            if (browser == operatorBrowser_) operatorBrowser_.clear(), operatorName_.clear();
        }
        Json(res, StateJson(browser));
    }));
    svr.Get("/api/identity", guarded([this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> g(work_);
        Json(res, Identity(Lang(req)));
    }));
    svr.Get("/api/menu", guarded([this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> g(work_);
        const std::string name = req.has_param("name") ? req.get_param_value("name") : "root_menu";
        Json(res, MenuLevel(name, Lang(req)));
    }));
    // A value written as `kvx write` writes it: checked first (a wrong value
    // goes nowhere and its one-line reason comes back for the field), then
    // written, confirmed by the instrument, and what the refresh relations
    // name read again.
    svr.Post("/api/write", guarded([this](const httplib::Request& req, httplib::Response& res) {
        const auto body = nlohmann::json::parse(req.body);
        const std::string name = body.at("name").get<std::string>();
        const std::string text = body.at("value").get<std::string>();
        const std::string lang = Lang(req);
        {
            std::lock_guard<std::mutex> g(holder_);
            Lapse();
            if (operatorBrowser_.empty() || operatorBrowser_ != Browser(req)) {
                Json(res, {{"error", operatorBrowser_.empty() ? "take control to write" : "read only: " + operatorName_ + " holds the instrument"}},
                     409);
                return;
            }
        }
        std::lock_guard<std::mutex> g(work_);
        auto& s = Instrument();
        session::WriteReport report;
        const std::vector<session::WriteRequest> requests{{Utf16(name), text}};
        try {
            // With the universal commands only, as kvx write --generic: a
            // device-specific name is refused first, then what they read is read.
            if (o_.generic) session::ReadUniversalBeforeWrite(s, requests, o_.device);
            report = session::WriteVariables(s, *planner_, requests, lang, cancel_);
        } catch (const session::BadRequest& e) {
            Log("refused " + name + "=" + text + ": " + e.what());
            Json(res, {{"refused", e.what()}}, 422);
            return;
        } catch (const std::invalid_argument& e) {
            Log("refused " + name + "=" + text + ": " + e.what());
            Json(res, {{"refused", e.what()}}, 422);
            return;
        }
        session::PrepareHeld(s);
        Remember(report.commands);
        ordered_json written = ordered_json::array(), refreshed = ordered_json::array(), notWritten = ordered_json::array();
        for (const auto& w : report.written) {
            written.push_back(VariableJson(s, w.name, lang));
            Log("written " + Utf8(w.name) + " = " + w.value);
        }
        for (const auto& r : report.refreshed) refreshed.push_back(VariableJson(s, r, lang));
        for (const auto& n : report.notWritten) notWritten.push_back(Utf8(n));
        ordered_json j{{"written", written}, {"notWritten", notWritten}, {"refreshed", refreshed},
                       {"commands", CommandsJson(report.commands, lang)}};
        if (report.failure) {
            j["failure"] = {{"command", report.failure->command}, {"code", report.failure->code}, {"text", report.failure->response.text}};
        }
        Json(res, j);
    }));
    // The variables a trend offers: the observation menu's dynamic values,
    // as kvx watch takes them when none are named.
    svr.Get("/api/observed", guarded([this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> g(work_);
        auto& s = Instrument();
        const std::string lang = Lang(req);
        ordered_json list = ordered_json::array();
        std::vector<host::Text> names;
        std::vector<std::string> labels;
        for (const auto& n : session::ObservedVariables(s, *planner_, o_.generic)) {
            names.push_back(Utf16(n));
            labels.push_back(session::LabelText(s.Host().Var(names.back())->label, names.back(), lang));
        }
        labels = session::UniqueLabels(labels, names);
        for (std::size_t i = 0; i < names.size(); ++i) list.push_back({{"variable", Utf8(names[i])}, {"label", labels[i]}});
        Json(res, {{"variables", list}, {"interval", session::WatchInterval(s)}});
    }));
    // A trend: the chosen variables read every interval as kvx watch reads
    // them, each sample one server-sent event, until the page goes away.
    svr.Get("/api/trend", guarded([this](const httplib::Request& req, httplib::Response& res) {
        std::vector<std::string> names;
        std::stringstream list(req.get_param_value("names"));
        for (std::string n; std::getline(list, n, ',');) {
            if (!n.empty()) names.push_back(n);
        }
        const std::string lang = Lang(req);
        std::vector<host::Text> selected;
        double interval = 1;
        ordered_json meta = ordered_json::array();
        {
            std::lock_guard<std::mutex> g(work_);
            auto& s = Instrument();
            if (names.empty()) names = session::ObservedVariables(s, *planner_, o_.generic);
            selected = session::SelectVariables(s, names, lang, o_.generic ? &*planner_ : nullptr);
            session::Want(s, session::UnitVariablesOf(s, selected));
            interval = std::clamp(req.has_param("interval") ? std::atof(req.get_param_value("interval").c_str()) : session::WatchInterval(s),
                                  0.2, 60.0);
            std::vector<std::string> labels;
            for (const auto& n : selected) labels.push_back(session::LabelText(s.Host().Var(n)->label, n, lang));
            labels = session::UniqueLabels(labels, selected);
            for (std::size_t i = 0; i < selected.size(); ++i) {
                const auto& n = selected[i];
                auto v = s.Host().Var(n);
                const std::string unit = session::UnitOf(s, *v, lang);
                meta.push_back({{"variable", Utf8(n)}, {"label", labels[i]},
                                {"unit", unit.empty() ? ordered_json(nullptr) : ordered_json(unit)}});
            }
        }
        const std::string first = "event: meta\ndata: " + ordered_json{{"variables", meta}, {"interval", interval}}.dump() + "\n\n";
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider("text/event-stream", [this, selected, interval, first, lang](std::size_t, httplib::DataSink& sink) {
            if (!sink.write(first.data(), first.size())) return false;
            auto next = std::chrono::steady_clock::now();
            while (!stopping_) {
                ordered_json values = ordered_json::object();
                ordered_json failed = ordered_json::array();
                const auto t = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
                try {
                    std::lock_guard<std::mutex> g(work_);
                    auto& s = Instrument();
                    auto report = session::ReadVariables(s, *planner_, selected, lang);
                    Remember(report.commands);
                    for (const auto& n : selected) values[Utf8(n)] = ValueOf(s.Host().Var(n)->value);
                    for (const auto& f : report.failed) failed.push_back(f.name + ": " + f.response.text);
                } catch (const std::exception& e) {
                    failed.push_back(e.what());
                }
                const std::string event = "event: sample\ndata: " + ordered_json{{"t", t}, {"values", values}, {"failed", failed}}.dump() + "\n\n";
                if (!sink.is_writable() || !sink.write(event.data(), event.size())) return false;
                next += std::chrono::milliseconds(static_cast<long>(interval * 1000));
                while (!stopping_ && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            sink.done();
            return true;
        });
    }));
}


void UiServer::StartDialog(const std::shared_ptr<Dialog>& d, const std::string& lang) {
    d->worker = std::thread([this, d, lang] {
        ordered_json end{{"type", "end"}};
        try {
            std::lock_guard<std::mutex> g(work_);
            auto& s = Instrument();
            session::MethodRun run(s, d->answers, d->renderer, lang);
            const auto result = run.Run(Utf16(d->method));
            session::PrepareHeld(s);
            ordered_json changes = ordered_json::array();
            for (const auto& c : result.changes) {
                changes.push_back({{"command", c.response.command}, {"name", c.response.commandName}, {"code", c.response.code},
                                   {"text", c.response.text}, {"confirmed", session::Confirmed(c)}, {"abortPath", c.abortPath}});
            }
            end["outcome"] = OutcomeWord(result.outcome);
            end["reason"] = result.reason;
            end["changes"] = changes;
            Log("method " + d->method + ": " + OutcomeWord(result.outcome) + ", " + std::to_string(result.changes.size()) + " change(s)");
        } catch (const std::exception& e) {
            end["outcome"] = "failed";
            end["reason"] = e.what();
            Log("method " + d->method + ": " + e.what());
        }
        d->events.Push(end);
        d->events.Finish();
        d->done = true;
    });
}

void UiServer::MethodRoutes(httplib::Server& svr) {
    // A method starts as a dialog, for the operator only, when it may run.
    svr.Post("/api/method/start", [this](const httplib::Request& req, httplib::Response& res) {
        std::string name;
        try {
            name = nlohmann::json::parse(req.body).at("name").get<std::string>();
        } catch (const nlohmann::json::exception& e) {
            Refuse(req, res, 400, std::string("not the JSON expected: ") + e.what());
            return;
        }
        const std::string lang = Lang(req);
        if (!IsOperator(Browser(req))) {
            Json(res, {{"error", "take control to run a method"}}, 409);
            return;
        }
        std::lock_guard<std::mutex> dl(dialogLock_);
        if (dialog_ && !dialog_->done) {
            Json(res, {{"error", "a method is running"}}, 409);
            return;
        }
        if (dialog_ && dialog_->worker.joinable()) dialog_->worker.join();
        try {
            std::lock_guard<std::mutex> g(work_);
            if (auto refusal = session::Refusal(Instrument(), name, false, lang)) {
                Json(res, {{"refused", *refusal}}, 422);
                return;
            }
        } catch (const session::BadRequest& e) {
            Refuse(req, res, 400, e.what());
            return;
        }
        auto d = std::make_shared<Dialog>();
        d->id = RandomToken().substr(0, 16);
        d->method = name;
        d->browser = Browser(req);
        dialog_ = d;
        Log("method " + name + " started");
        StartDialog(d, lang);
        Json(res, {{"id", d->id}});
    });
    auto find = [this](const httplib::Request& req) -> std::shared_ptr<Dialog> {
        std::lock_guard<std::mutex> dl(dialogLock_);
        if (dialog_ && req.get_param_value("id") == dialog_->id && dialog_->browser == Browser(req)) return dialog_;
        return nullptr;
    };
    // The dialog's events; when the stream drops before the method ended,
    // the method takes its abort path.
    svr.Get("/api/method/events", [this, find](const httplib::Request& req, httplib::Response& res) {
        auto d = find(req);
        if (!d) {
            Refuse(req, res, 404, "no such method dialog");
            return;
        }
        res.set_chunked_content_provider("text/event-stream", [this, d](std::size_t, httplib::DataSink& sink) {
            std::size_t next = 0;
            bool finished = false;
            while (!finished && !stopping_) {
                for (const auto& e : d->events.From(next, finished)) {
                    const std::string event = "data: " + e + "\n\n";
                    ++next;
                    if (!sink.write(event.data(), event.size())) {
                        d->answers.Close();
                        return false;
                    }
                }
                if (!finished && !sink.is_writable()) {
                    d->answers.Close();
                    return false;
                }
                // A comment line now and then: a page that went away is noticed.
                if (!finished && !sink.write(":\n", 2)) {
                    d->answers.Close();
                    return false;
                }
            }
            d->answers.Close();
            sink.done();
            return true;
        }, [d](bool) { d->answers.Close(); });
    });
    svr.Post("/api/method/answer", [this, find](const httplib::Request& req, httplib::Response& res) {
        auto d = find(req);
        if (!d) {
            Refuse(req, res, 404, "no such method dialog");
            return;
        }
        try {
            const auto body = nlohmann::json::parse(req.body);
            if (body.value("abort", false)) {
                Log("method " + d->method + ": aborted by the operator");
                d->answers.Close();
            } else {
                d->answers.Give(body.at("text").get<std::string>());
            }
        } catch (const nlohmann::json::exception& e) {
            Refuse(req, res, 400, std::string("not the JSON expected: ") + e.what());
            return;
        }
        Json(res, {{"ok", true}});
    });
}


void UiServer::SetRoutes(httplib::Server& svr) {
    auto failed = [this](const httplib::Request& req, httplib::Response& res, int status, const std::string& what) {
        Log(req.path + ": " + what);
        Json(res, {{"error", what}}, status);
    };
    // Upload: the instrument's configuration read into a set, handed to the
    // browser as its file.
    svr.Get("/api/set/upload", [this, failed](const httplib::Request& req, httplib::Response& res) {
        try {
            std::lock_guard<std::mutex> g(work_);
            auto& s = Instrument();
            auto r = session::Upload(s, ComponentVersion(), {}, cancel_);
            session::PrepareHeld(s);
            const std::string tag = r.set.instrument ? r.set.instrument->tag : std::string();
            res.set_header("Content-Disposition", "attachment; filename=\"" + FileWord(tag) + "-" + FileStamp() + ".json\"");
            res.set_header("X-Kvx-Problems", std::to_string(r.problems.size()));
            res.set_content(SetFileText(r.set), "application/json; charset=utf-8");
            Log("uploaded " + std::to_string(r.set.values.size()) + " values with " + std::to_string(r.sent) + " commands");
        } catch (const std::exception& e) {
            failed(req, res, 502, e.what());
        }
    });
    // Compare: a set file from the browser against what the instrument
    // holds now, grouped by the menu each value first appears in; values
    // not valid on a side are listed apart, not compared.
    svr.Post("/api/set/compare", [this, failed](const httplib::Request& req, httplib::Response& res) {
        const std::string lang = Lang(req);
        try {
            auto offline = Offline();
            session::ParameterSet file = session::ParseSet(*offline, req.body, lang);
            session::ParameterSet now;
            {
                std::lock_guard<std::mutex> g(work_);
                auto& s = Instrument();
                now = session::Upload(s, ComponentVersion(), {}, cancel_).set;
                session::PrepareHeld(s);
            }
            auto diffs = session::Diff(*offline, file, now, lang);
            ordered_json list = ordered_json::array();
            for (const auto& d : diffs) {
                list.push_back({{"menu", d.menu}, {"variable", session::KeyText(d.key)}, {"label", d.label}, {"unit", d.unit},
                                {"file", d.a ? ordered_json(*d.a) : ordered_json(nullptr)},
                                {"instrument", d.b ? ordered_json(*d.b) : ordered_json(nullptr)},
                                {"fileValid", d.aValid}, {"instrumentValid", d.bValid}, {"compared", d.Comparable()}});
            }
            Json(res, {{"differences", list}, {"differing", session::Differing(diffs)}});
        } catch (const session::SetFileError& e) {
            Refuse(req, res, 422, e.what());
            Json(res, {{"refused", e.what()}}, 422);
        } catch (const std::exception& e) {
            failed(req, res, 502, e.what());
        }
    });
    // The offline tree of a set file (offline_root_menu) with the file's
    // values, as kvx offline-menu shows it; nothing is read.
    svr.Post("/api/set/offline-menu", [this, failed](const httplib::Request& req, httplib::Response& res) {
        const std::string lang = Lang(req);
        try {
            auto offline = Offline();
            session::ParameterSet set = session::ParseSet(*offline, req.body, lang);
            res.set_content(session::OfflineMenuJson(*offline, set, lang), "application/json; charset=utf-8");
        } catch (const session::SetFileError& e) {
            Refuse(req, res, 422, e.what());
            Json(res, {{"refused", e.what()}}, 422);
        } catch (const std::exception& e) {
            failed(req, res, 500, e.what());
        }
    });
    // Download: the operator's set written to the instrument after the
    // instrument's configuration was read as a backup (handed back to the
    // browser with the report); only what differs is written, each value
    // checked first, the report says what was written and what was not.
    svr.Post("/api/set/download", [this, failed](const httplib::Request& req, httplib::Response& res) {
        const std::string lang = Lang(req);
        if (!IsOperator(Browser(req))) {
            Json(res, {{"error", "take control to download"}}, 409);
            return;
        }
        try {
            auto offline = Offline();
            session::ParameterSet set = session::ParseSet(*offline, req.body, lang);
            std::string backup;
            std::lock_guard<std::mutex> g(work_);
            auto& s = Instrument();
            auto keep = [&](session::ParameterSet& saved) { backup = SetFileText(saved); };
            auto run = session::DownloadWithBackup(s, *offline, set, keep, ComponentVersion(), {}, {}, lang, false, cancel_);
            session::PrepareHeld(s);
            const auto& r = run.result;
            std::vector<std::string> written, notWritten, skipped, unchanged;
            for (const auto& k : r.writtenKeys) written.push_back(session::KeyText(k));
            for (const auto& k : r.notWritten) notWritten.push_back(session::KeyText(k));
            for (const auto& k : run.plan.skipped) skipped.push_back(session::KeyText(k));
            for (const auto& k : run.plan.unchanged) unchanged.push_back(session::KeyText(k));
            ordered_json differ = ordered_json::array();
            for (const auto& [k, held] : r.differ) differ.push_back({{"variable", session::KeyText(k)}, {"instrument", held}});
            Log("download: " + std::to_string(r.written) + " of " + std::to_string(run.plan.writes.size()) + " commands written" +
                (r.failure ? ", stopped: " + *r.failure : ""));
            Json(res, {{"commands", run.plan.writes.size()}, {"written", r.written}, {"writtenVariables", written},
                       {"notWritten", notWritten}, {"skippedNotValid", skipped}, {"unchanged", unchanged}, {"warnings", r.warnings},
                       {"failure", r.failure ? ordered_json(*r.failure) : ordered_json(nullptr)}, {"writeProtected", r.writeProtected},
                       {"differ", differ}, {"backup", backup}, {"backupName", "backup-" + FileStamp() + ".json"}});
        } catch (const session::SetFileError& e) {
            Refuse(req, res, 422, e.what());
            Json(res, {{"refused", e.what()}}, 422);
        } catch (const std::exception& e) {
            failed(req, res, 502, e.what());
        }
    });
}

int UiServer::Run() {
    auto [host, port] = SplitListen(u_.listen);
    host_ = host;
    if (!IsLoopback(host) && (u_.tlsCert.empty() || u_.tlsKey.empty())) {
        throw UsageError("--listen " + u_.listen + " is beyond loopback: give --tls-cert FILE and --tls-key FILE as well");
    }
    if (u_.tlsCert.empty() != u_.tlsKey.empty()) throw UsageError("--tls-cert and --tls-key go together");
    std::unique_ptr<httplib::Server> svr;
    if (!u_.tlsCert.empty()) {
        auto secure = std::make_unique<httplib::SSLServer>(u_.tlsCert.c_str(), u_.tlsKey.c_str());
        if (!secure->is_valid()) throw UsageError("--tls-cert/--tls-key: the certificate or key cannot be used");
        svr = std::move(secure);
    } else {
        svr = std::make_unique<httplib::Server>();
    }
    // Room for several pages with their event streams open at once.
    svr->new_task_queue = [] { return new httplib::ThreadPool(32); };
    svr->set_payload_max_length(session::kSetMaxBytes + 1);
    svr->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return Admit(req, res); });
    svr->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        if (res.status >= 400 && res.status != 401 && res.status != 403 && res.status != 400 && res.status != 422) {
            Log(std::to_string(res.status) + " " + req.method + " " + req.path + " from " + req.remote_addr);
        }
    });
    Routes(*svr);
    MethodRoutes(*svr);
    SetRoutes(*svr);

    // SIGINT, SIGTERM and SIGHUP stop the server from a thread of their own;
    // the server's threads never see them.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    port_ = port == 0 ? svr->bind_to_any_port(host) : (svr->bind_to_port(host, port) ? port : -1);
    if (port_ <= 0) throw std::runtime_error("cannot listen on " + u_.listen);
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    const std::string address = (u_.tlsCert.empty() ? "http://" : "https://") + shownHost + ":" + std::to_string(port_) + "/?token=" + token_;
    std::cout << "kvx ui: the instrument " << o_.device << " at " << address << "\n"
              << "kvx ui: open that address (the token is the key: keep it to yourself); Ctrl-C stops the server\n"
              << std::flush;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!u_.noBrowser && ((display && *display) || (wayland && *wayland))) {
        // The browser gets the signals this process keeps for its waiter.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = 0;
        const char* argv[] = {"xdg-open", address.c_str(), nullptr};
        if (posix_spawnp(&pid, "xdg-open", nullptr, &attr, const_cast<char* const*>(argv), environ) != 0) {
            Log("no browser opened (xdg-open): open the address above");
        }
        posix_spawnattr_destroy(&attr);
    }

    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stops, &sig);
        stopping_ = true;
        cancel_.Request(sig);
        svr->stop();
    });
    svr->listen_after_bind();
    if (!stopping_) {
        // Stopped for another reason than a signal: the waiter is ended by one.
        stopping_ = true;
        ::kill(::getpid(), SIGTERM);
    }
    waiter.join();
    {
        std::lock_guard<std::mutex> dl(dialogLock_);
        if (dialog_) {
            dialog_->answers.Close();
            if (dialog_->worker.joinable()) dialog_->worker.join();
        }
    }
    std::lock_guard<std::mutex> g(work_);
    session_.reset();
    std::cout << "kvx ui: stopped\n";
    return exit_status::kOk;
}

}  // namespace

}  // namespace kvx::tool

// The one entry point of the module: kvx ui's server, run until stopped.
// Its errors travel as the tool's own exceptions (the module is the tool's:
// same build, same library).
extern "C" __attribute__((visibility("default"))) int kvx_ui_run(kvx::tool::Options* o,
                                                                 const kvx::tool::UiOptions* u) {
    kvx::tool::UiServer server(*o, *u);
    return server.Run();
}
