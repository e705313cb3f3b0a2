// kvx: what the KLT 540 device-description component tells a host, and the
// host's work with the instrument.
//
// Every command loads the component the way a host does (through the
// registry by class identity, falling back to the module beside the tool),
// starts a fresh reference host, runs the eight Init operations and, unless
// --raw, computes every array, collection and variable and reads the
// instrument's values, then does its work. This file holds the arguments and
// the printing; the behaviour lives in the session layer.
#include <csignal>
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mentions.hpp"
#include "app.hpp"
#include "describe.hpp"
#include "help.hpp"
#include "host/data_model.hpp"
#include "menu.hpp"
#include "module.hpp"
#ifndef KVX_DESCRIPTION_ONLY
#include "paramset.hpp"
#endif
#include "instrument/started_host.hpp"
#ifndef KVX_DESCRIPTION_ONLY
#include "serve.hpp"
#endif
#ifndef KVX_DESCRIPTION_ONLY
#include "live.hpp"
#endif
#if !defined(_WIN32) && !defined(KVX_DESCRIPTION_ONLY)
#include "ui.hpp"
#endif
#if !defined(_WIN32) && !defined(KVX_DESCRIPTION_ONLY)
#include "hart/hartip_link.hpp"
#endif
#include "json_text.hpp"
#include "session/cancel.hpp"
#include "session/items.hpp"
#include "session/on_demand.hpp"
#include "session/live.hpp"
#include "session/method_run.hpp"
#include "session/names.hpp"
#include "session/present.hpp"
#include "session/questions.hpp"
#include "session/values.hpp"
#include "session/words.hpp"
#include "shell/resources.hpp"
#include "shell/server.hpp"

namespace kvx::tool {
namespace {

using refhost::Utf16;
using refhost::Utf8;

void Print(const Options& o, const ordered_json& j) {
    if (o.json) {
        std::cout << JsonText(j) << "\n";
    } else {
        std::cout << Pretty(j);
    }
}

// Texts of the description for people: the language's part, padding
// trimmed, everywhere a label, help, description or unit stands.
void Localize(ordered_json& j, const std::string& language) {
    if (j.is_object()) {
        for (auto& [key, value] : j.items()) {
            if (value.is_string() && (key == "label" || key == "help" || key == "description" || key == "unit")) {
                value = session::DisplayText(std::u16string_view(Utf16(value.get<std::string>())), language);
            } else {
                Localize(value, language);
            }
        }
    } else if (j.is_array()) {
        for (auto& e : j) Localize(e, language);
    }
}

ordered_json InfoJson() {
    auto info = LoadKernelInformation();
    auto picture = [](const Ref<host::IPicture>& p) {
        return ordered_json{{"width", p->Width()}, {"height", p->Height()}, {"imageBytes", p->ImageBytes().size()}};
    };
    ordered_json j = Object(15);
    j["manufacturerIcon"] = picture(info->ManufacturerIcon());
    j["manufacturerName"] = Utf8(info->ManufacturerName());
    j["deviceIcon"] = picture(info->DeviceIcon());
    j["deviceName"] = Utf8(info->DeviceName());
    j["deviceDescription"] = Utf8(info->DeviceDescription());
    j["externalHelpFile"] = Utf8(info->ExternalHelpFile());
    ordered_json std = ordered_json::object();
    ordered_json ext = ordered_json::object();
    for (int id = 0; id <= 13; ++id) {
        std[std::to_string(id)] = Utf8(info->StdMenuEntry(id));
        ext[std::to_string(id)] = Utf8(info->ExtMenuEntry(id));
    }
    j["stdMenuEntry"] = std;
    j["extMenuEntry"] = ext;
    j["serverPath"] = Utf8(info->ServerPath());
    j["serverName"] = Utf8(info->ServerName());
    j["localVersion"] = Utf8(info->GetLocalVersion());
    const auto& v = shell::kVersionRecord;
    auto dotted = [](const auto& a) {
        return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
    };
    ordered_json strings = ordered_json::object();
    for (const auto& e : v.strings) strings[Utf8(e.key)] = Utf8(e.value);
    char translation[32];
    std::snprintf(translation, sizeof translation, "0x%04X 0x%04X", v.language, v.codePage);
    j["versionRecord"] = {{"fileVersion", dotted(v.fileVersion)},
                          {"productVersion", dotted(v.productVersion)},
                          {"fileFlags", v.fileFlags},
                          {"fileOs", "32-bit Windows"},
                          {"fileType", "dynamic-link library"},
                          {"translation", translation},
                          {"strings", strings}};
    const auto& t = shell::kTypeLibrary;
    ordered_json types = ordered_json::array();
    for (const auto& d : t.types) types.push_back({{"name", d.name}, {"kind", d.kind}, {"guid", d.guid}, {"detail", d.detail}});
    ordered_json refs = ordered_json::array();
    for (const auto& r : t.references) {
        refs.push_back({{"file", r.name}, {"guid", r.guid}, {"version", std::to_string(r.major) + "." + std::to_string(r.minor)}});
    }
    j["typeLibrary"] = {{"name", t.name},       {"guid", t.guid},
                        {"version", std::to_string(t.major) + "." + std::to_string(t.minor)},
                        {"systemKind", t.systemKind}, {"helpString", t.helpString},
                        {"helpFile", t.helpFile},     {"types", types},
                        {"references", refs}};
    j["stringTable"] = {{std::to_string(shell::kCompanyStringId), Utf8(shell::kCompanyString)}};
    auto hex = [](const auto& bytes) {
        std::string out;
        char b[4];
        for (auto x : bytes) {
            std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>(x));
            out += b;
        }
        return out;
    };
    j["interfaceIdentityResources"] = {
        {std::string(shell::kKernelInformationIidResource),
         hex(shell::InterfaceIdentityResource(shell::kKernelInformationClass.defaultInterfaceId))},
        {std::string(shell::kDataModelIidResource),
         hex(shell::InterfaceIdentityResource(shell::kDDDataModelClass.defaultInterfaceId))}};
    return j;
}

// The component's messages, from the `from`-th on (those an item's own
// computation produced, where `from` was taken just before it).
ordered_json MessagesJson(instrument::StartedHost& s, std::size_t from = 0) {
    ordered_json messages = ordered_json::array();
    const auto& all = s.Host().messages();
    for (std::size_t i = from; i < all.size(); ++i) messages.push_back(Utf8(all[i]));
    return messages;
}

// The whole description, member by member, to `out`: a tree where the text
// for people is made from it, JSON text where it is printed as JSON. Each
// item is written as soon as it is computed.
class DumpOut {
public:
    virtual ~DumpOut() = default;
    virtual void Member(const char* key, ordered_json value) = 0;
    virtual void BeginList(const char* key) = 0;
    virtual void Item(const session::ItemAnswer& answer) = 0;  // one element of the list begun last
    virtual void EndList() = 0;
};

// An item that could not be computed: the host's error in its place.
ordered_json HostErrorJson(const session::ItemAnswer& answer) { return {{"hostError", *answer.hostError}}; }

// Builds the tree.
class DumpTree final : public DumpOut {
public:
    ordered_json tree = Object(13);
    void Member(const char* key, ordered_json value) override { tree[key] = std::move(value); }
    void BeginList(const char* key) override { list_ = &(tree[key] = ordered_json::array()); }
    void Item(const session::ItemAnswer& answer) override {
        ordered_json entry = Object(2);
        entry["name"] = Utf8(answer.name);
        entry["attributes"] = answer.hostError ? HostErrorJson(answer) : DescribeItem(*answer.item, answer.valid);
        list_->push_back(std::move(entry));
    }
    void EndList() override { list_ = nullptr; }

private:
    ordered_json* list_ = nullptr;
};

// Writes the text dump(2) gives for the same tree, one member at a time.
class DumpText final : public DumpOut {
public:
    DumpText() {
        text_.reserve(std::size_t{1} << 20);  // the whole description is most of a megabyte
        json_.BeginObject();
    }
    void Member(const char* key, ordered_json value) override {
        json_.Key(key);
        json_.Value(value);
    }
    void BeginList(const char* key) override {
        json_.Key(key);
        json_.BeginArray();
    }
    void Item(const session::ItemAnswer& answer) override {
        json_.BeginObject();
        json_.Key("name");
        json_.Scalar(Utf8(answer.name));
        json_.Key("attributes");
        if (answer.hostError) {
            json_.Value(HostErrorJson(answer));
        } else {
            WriteDescription(json_, *answer.item, answer.valid);
        }
        json_.End();
    }
    void EndList() override { json_.End(); }
    // Ends the object: the text as dump(2) gives it.
    std::string& Close() {
        json_.End();
        return text_;
    }

private:
    std::string text_;
    JsonWriter json_{text_};
};

void DumpJson(instrument::StartedHost& s, DumpOut& out) {
    out.Member("server", InfoJson());
    static const std::pair<std::int32_t, const char*> sections[] = {
        {host::kKindVariable, "variables"},   {host::kKindCommand, "commands"},
        {host::kKindMenu, "menus"},           {host::kKindMethod, "methods"},
        {host::kKindArray, "arrays"},         {host::kKindCollection, "collections"},
        {host::kKindRefreshRelation, "refreshRelations"}, {host::kKindUnitRelation, "unitRelations"}};
    static_assert(std::size(sections) == session::kItemKinds.size());
    for (const auto& [kind, key] : sections) {
        out.BeginList(key);
        session::ComputeEvery(s, kind, [&](const session::ItemAnswer& answer) { out.Item(answer); });
        out.EndList();
    }
    auto listNames = [](const Ref<refhost::RefItemRefList>& list) {
        ordered_json names = ordered_json::array();
        for (const auto& r : list->refs) names.push_back(Utf8(r->name));
        return names;
    };
    out.Member("commandList", listNames(s.Host().commandList()));
    out.Member("relationList", listNames(s.Host().relationList()));
    out.Member("messages", MessagesJson(s));
}

// ---------------------------------------------------------------------------
// kvx trace OPERATION [NAME]

int Trace(const Options& o, const std::string& opArg, const std::optional<std::string>& name, bool list, bool every) {
    if (list) {
        for (const auto& op : session::Operations()) {
            if (o.json) {
                std::cout << ordered_json{{"operation", op.name}, {"itemKind", op.kind ? ordered_json(KindName(*op.kind)) : ordered_json(nullptr)}}.dump() << "\n";
            } else {
                std::cout << op.name << (op.kind ? "\t" + KindName(*op.kind) + " NAME" : std::string()) << "\n";
            }
        }
        return exit_status::kOk;
    }
    if (opArg.empty()) throw UsageError("trace needs an OPERATION (kvx trace --list lists them)");
    const session::OperationInfo* info = &session::FindOperation(opArg, o.lang);
    const std::string op = info->name;
    if (every && name) throw UsageError("--every traces every item of the operation's kind: give no NAME");
    if (every && !info->kind) throw UsageError(op + " takes no NAME, so --every has no items to go through");
    if (info->kind && !name && !every) throw UsageError(op + " needs an item NAME");
    if (!info->kind && name) throw UsageError(op + " takes no NAME");
    const bool isInit = op.rfind("Init", 0) == 0;
    std::unique_ptr<instrument::StartedHost> s = Start(o, isInit ? session::Preparation::Nothing : session::Preparation::Computed);
    // A name that selects nothing is traced (the component makes no call for
    // it), then reported with exit status 2.
    std::optional<UsageError> unknown;
    if (name && info->kind && *info->kind != host::kKindEditDisplay && !s->Host().Registered(Utf16(*name), *info->kind)) {
        unknown = NoSuch(KindName(*info->kind), *name, NamesOf(*s, *info->kind), o.lang);
    }
    auto& rec = s->Host().recorder();
    rec.SetSink([&](const std::string& line) {
        if (o.json) {
            std::cout << ordered_json{{"call", line}}.dump() << "\n";
        } else {
            std::cout << line << "\n";
        }
    });
    // One operation for one name: its calls, then its result or the error
    // that ended it. Returns whether it ended with an error.
    auto traceOne = [&](const Text& item) {
        const session::Asked asked = session::AskRecorded(*s, op, item);
        if (asked.hostError) {
            std::cout << (o.json ? ordered_json{{"error", *asked.hostError}}.dump() : "! " + *asked.hostError) << "\n";
            return true;
        }
        if (!asked.result.empty()) std::cout << (o.json ? ordered_json{{"result", asked.result}}.dump() : "= " + asked.result) << "\n";
        return false;
    };
    if (every) {
        // Every registered item of the kind, in registration order, one
        // after another in this one session; each headed by its name.
        bool failed = false;
        for (const auto& item : s->Names(*info->kind)) {
            std::cout << (o.json ? ordered_json{{"item", Utf8(item)}}.dump() : "# " + Utf8(item)) << "\n";
            failed = traceOne(item) || failed;
        }
        return failed ? exit_status::kFailure : exit_status::kOk;
    }
    if (traceOne(name ? Utf16(*name) : Text())) return exit_status::kFailure;
    if (unknown) throw *unknown;
    return exit_status::kOk;
}

// ---------------------------------------------------------------------------

}  // namespace

// A signal that ends the process: the HART-IP sessions still open are
// closed first (a session close to each, no waiting), so that the device
// frees them now and not when their inactivity timers run out; then the
// signal ends the process as it would have.
void EndBySignal(int sig) {
#if !defined(_WIN32) && !defined(KVX_DESCRIPTION_ONLY)
    hart::CloseOpenSessionsFromSignal();
#endif
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Ctrl-C, SIGTERM and SIGHUP end any subcommand this way unless it catches
// them for a way out of its own (run, write, upload, download, watch, serve).
void CatchEndingSignals() {
#ifndef _WIN32
    struct sigaction sa {};
    sa.sa_handler = EndBySignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
#endif
}

// The end of a subcommand whose work is all printed: the process ends here,
// without taking the host's objects apart one by one (the process's end
// frees them at once); the HART-IP sessions still open are closed first.
// The description-only build runs many commands in one process (its batch
// host): there it returns the status like any other subcommand.
int EndProcess(int status) {
#if !defined(_WIN32) && !defined(KVX_DESCRIPTION_ONLY)
    std::cout.flush();
    std::cerr.flush();
    hart::CloseOpenSessionsFromSignal();
    std::_Exit(status);
#else
    return status;
#endif
}

session::Cancellation& Cancel() {
    static session::Cancellation cancel;
    return cancel;
}

namespace {
std::atomic<int> g_interrupts{0};

// The first Ctrl-C, SIGTERM or SIGHUP: the work in progress sees it at its
// next safe point (between exchanges; a method's answer sources at once) and
// takes its way out, which closes the session; a second one ends the
// process at once, its sessions closed.
void OnInterrupt(int sig) {
    if (g_interrupts.fetch_add(1) == 0) {
        Cancel().Request(sig);
    } else {
        EndBySignal(sig);
    }
}
}  // namespace

void CatchInterrupt() {
#ifndef _WIN32
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a waiting read returns
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
#else
    std::signal(SIGINT, OnInterrupt);
#endif
}

std::string SignalName() {
    switch (Cancel().Signal()) {
#ifndef _WIN32
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
#endif
        default: return "Ctrl-C";
    }
}

int InterruptedStatus() {
    const int sig = Cancel().Signal();
    return sig > 0 ? 128 + sig : exit_status::kInterrupted;
}

namespace {

int Show(const Options& o, std::optional<std::string> kindArg, std::optional<std::string> nameArg) {
    if (kindArg && !nameArg) {
        nameArg = kindArg;
        kindArg.reset();
    }
    if (!nameArg) throw UsageError("show needs an item NAME");
    std::optional<std::int32_t> code;
    if (kindArg) code = session::KindOfWord(*kindArg);
    // A variable is looked at alone: only what it needs is computed.
    const bool variable = !code || *code == host::kKindVariable;
    auto s = Start(o, session::Preparation::CallerPlans, {}, variable ? nameArg : std::nullopt);
    const std::string& name = *nameArg;
    if (!code) code = session::KindOfName(*s, name, o.lang);
    if (!s->Host().Registered(Utf16(name), *code)) throw NoSuch(KindName(*code), name, NamesOf(*s, *code), o.lang);
    if (o.generic) GenericOnly(*s, *code, name);
    // What the component says while this item is computed, not what the
    // start said about other items before their values were read.
    const std::size_t messagesBefore = s->Host().messages().size();
    // A variable's own value is shown: it is read if the host does not hold it.
    if (*code == host::kKindVariable) {
        std::vector<host::Text> shown{Utf16(name)};
        for (const auto& unit : session::UnitVariablesOf(*s, shown)) shown.push_back(unit);
        session::Want(*s, shown);
    }
    ordered_json j = DescribeItem(session::Compute(*s, *code, Utf16(name)));
    if (*code == host::kKindVariable) {
        j["valid"] = s->VariableValidity(Utf16(name));
        auto v = s->Host().Var(Utf16(name));
        j["shown"] = v->value.type() == host::Variant::Type::Str ? Utf8(v->value.asText()) : session::ValueText(*s, *v, o.lang);
        const std::string accepts = session::Accepted(*v, o.lang);
        if (!accepts.empty()) j["accepts"] = accepts;
    }
    if (*code == host::kKindMethod) j["valid"] = s->MethodValidity(Utf16(name));
    j["messages"] = MessagesJson(*s, messagesBefore);
    if (!o.json) Localize(j, o.lang);
    Print(o, j);
    return EndProcess(exit_status::kOk);
}

int Items(const Options& o, const std::optional<std::string>& kindArg) {
    std::optional<std::int32_t> only;
    if (kindArg) only = session::KindOfWord(*kindArg);
    Options bare = o;
    bare.raw = true;  // registration alone names every item
    auto s = Start(bare);
    ordered_json list = ordered_json::array();
    for (const auto& item : session::Registered(*s, only)) {
        list.push_back({{"name", Utf8(item.name)}, {"kind", KindName(item.kind)}});
    }
    if (o.json) {
        std::cout << list.dump(2) << "\n";
    } else {
        for (const auto& i : list) std::cout << i["kind"].get<std::string>() << "\t" << i["name"].get<std::string>() << "\n";
    }
    return exit_status::kOk;
}

int Main(int argc, char** argv) {
    CatchEndingSignals();
    SayMentionsInCommandWords();
    CLI::App app{"kvx: the KLT 540 device description as a host sees it, and a technician's work with the instrument"};
    app.require_subcommand(1);
    app.fallthrough();
    Options o;
    app.set_version_flag("--version", std::string("kvx ") + KVX_VERSION + " (component KVXQLZ_H5D050301 " + KVX_VERSION + ")");
    app.add_flag("--json", o.json, "machine-readable output (JSON; JSON lines for trace and run)");
    app.add_option("--device", o.devices, "the instrument: sim (the simulator in this process), hartip://HOST[:PORT][?transport=udp|tcp&poll=N] (secured: &version=2 with psk-identity=NAME&psk-file=FILE or ca=FILE[&cert=FILE&key=FILE]), serial:PATH[?poll=N&preambles=N&rts=1]; either with &timeout=MS&retries=N (defaults: hartip 4000 ms and 2, serial 305 ms and 3); upload and diff take several (repeat it)")
        ->allow_extra_args(false)
        ->each([&o](const std::string& d) { o.device = d; });
    app.add_flag("--generic", o.generic, "any HART instrument: universal commands only, its own items hidden");
    app.add_option("--lang", o.lang, "language of texts and of the tool's words: en, de, fr or kt")
        ->check(CLI::IsMember({"en", "de", "fr", "kt"}));

    auto addSet = [&](CLI::App* c) {
        c->add_option("--set", o.sets, "NAME=VALUE: give a variable's current value first (checked against the description)");
    };
    auto addSetRaw = [&](CLI::App* c) {
        c->add_option("--set-raw", o.rawSets,
                      "NAME=VALUE: give the host any value, unchecked (i2:5, r8:2.5, str:x, empty, a number), to see how the component answers it");
    };
    auto addRaw = [&](CLI::App* c) {
        c->add_flag("--raw", o.raw, "only the Init operations first: no variables computed, no values read");
    };
    auto addRespond = [&](CLI::App* c) {
        c->add_option("--respond", o.responds, "CMD=CODE or CMD=CODE@N: the instrument answers command CMD with CODE");
    };

    std::optional<std::string> optKind, optName, showKind, showName, traceOp, menuName, helpTopic, shellName;
    std::string method;

    // Each subcommand's options are defined when it is the one given (or
    // when help, the manual page or a completion script lists them all).
    auto* info = app.add_subcommand("info", "every answer of KernelInformation, resources, version record");
    auto* items = app.add_subcommand("items", "registered items in registration order");
    OptionsWhenGiven(items, [&, items] { items->add_option("KIND", optKind, "only items of this kind"); });
    auto* show = app.add_subcommand("show", "compute one item and print the filled object");
    OptionsWhenGiven(show, [&, show] {
        show->add_option("KIND", showKind, "variable, command, menu, method, array, collection, refresh-relation, unit-relation (optional when the name is unique)");
        show->add_option("NAME", showName, "item name");
        addSet(show);
        addSetRaw(show);
        addRaw(show);
        addRespond(show);
    });
    auto* trace = app.add_subcommand("trace", "the host calls of one operation");
    bool traceList = false;
    bool traceEvery = false;
    OptionsWhenGiven(trace, [&, trace] {
        trace->add_option("OPERATION", traceOp, "an IDDDataModel operation (any case), e.g. ComputeVarAttrs");
        trace->add_option("NAME", optName, "item name");
        trace->add_flag("--list", traceList, "list the operations and the kind of name each takes");
        trace->add_flag("--every", traceEvery, "the operation for every item of its kind, in registration order, in one session (each headed by \"# NAME\")");
        addSet(trace);
        addSetRaw(trace);
        addRaw(trace);
    });
    auto* dump = app.add_subcommand("dump", "the whole description");
    OptionsWhenGiven(dump, [&, dump] {
        addSet(dump);
        addSetRaw(dump);
        addRaw(dump);
        addRespond(dump);
    });
    auto* menu = app.add_subcommand("menu", "the menu tree with current values");
    std::optional<std::string> offlineSet;
    OptionsWhenGiven(menu, [&, menu] {
        auto* menuStart = menu->add_option("NAME", menuName, "menu to start from (default root_menu)");
        menu->add_option("--offline", offlineSet, "FILE: the offline menu tree with a parameter set's values")->excludes(menuStart);
        addSet(menu);
        addRespond(menu);
    });
    auto* run = app.add_subcommand("run", "run a method against the instrument");
    RunOptions ro;
    OptionsWhenGiven(run, [&, run] {
        run->add_option("METHOD", method, "method name")->required();
        run->add_option("--answer", o.answers, "an operator answer: a value, a list number or text, ok, or abort (repeatable, in order)");
        run->add_flag("--trace", ro.trace, "also print the call trace");
        run->add_flag("--force", ro.force, "run a method that is not valid for the current configuration");
        addSet(run);
        addRespond(run);
    });
    auto* reg = app.add_subcommand("register", "register the server module beside the tool");
    auto* unreg = app.add_subcommand("unregister", "remove the server's registry entries");
    auto* help = app.add_subcommand("help", "help for kvx or one subcommand, with examples");
    OptionsWhenGiven(help, [&, help] { help->add_option("SUBCOMMAND", helpTopic, "a subcommand"); });
    auto* completion = app.add_subcommand("completion", "shell completion script: kvx completion bash|zsh|fish");
    OptionsWhenGiven(completion, [&, completion] {
        completion->add_option("SHELL", shellName, "bash, zsh or fish")->required()->check(CLI::IsMember({"bash", "zsh", "fish"}));
    });
    auto* man = app.add_subcommand("man", "the manual page (roff), generated from the same help");
    // Subcommands defined in their own files.
    std::vector<SubcommandAction> extras;
#ifndef KVX_DESCRIPTION_ONLY
    AddLiveCommands(app, o, extras);
#endif
#ifndef KVX_DESCRIPTION_ONLY
    AddServeCommand(app, o, extras);
#endif
#ifndef KVX_DESCRIPTION_ONLY
    AddParameterSetCommands(app, o, extras);
#endif
#if !defined(_WIN32) && !defined(KVX_DESCRIPTION_ONLY)
    AddUiCommand(app, o, extras);
#endif
    AddExamplesAndStatuses(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // No subcommand taken: the first word that is not an option is
        // probably a mistyped one.
        if (app.get_subcommands().empty()) {
            std::vector<std::string> names;
            for (const auto* sub : app.get_subcommands({})) names.push_back(sub->get_name());
            for (int i = 1; i < argc; ++i) {
                const std::string word = argv[i];
                if (!word.empty() && word[0] == '-') {
                    // An option that takes a value takes the next word too.
                    const CLI::Option* opt = word.find('=') == std::string::npos ? app.get_option_no_throw(word) : nullptr;
                    if (opt && opt->get_items_expected_min() > 0) ++i;
                    continue;
                }
                if (word.empty()) continue;
                const std::string hint = session::DidYouMean(word, names, o.lang);
                if (hint.empty()) break;
                std::cerr << "kvx: " << session::Say("no-subcommand", o.lang, {word, hint, "kvx help"}) << "\n";
                return exit_status::kUsage;
            }
        }
        std::cerr << "kvx: " << e.what() << (app.get_subcommands().empty() ? "" : " (kvx help " + app.get_subcommands().front()->get_name() + ")") << "\n";
        return exit_status::kUsage;
    }

    // The subcommands defined here join those of their own files: one table,
    // and main runs the one given.
    extras.push_back({info, [&] {
                          Print(o, InfoJson());
                          return exit_status::kOk;
                      }});
    extras.push_back({items, [&] { return Items(o, optKind); }});
    extras.push_back({show, [&] { return Show(o, showKind, showName); }});
    extras.push_back({trace, [&] { return Trace(o, traceOp.value_or(""), optName, traceList, traceEvery); }});
    extras.push_back({dump, [&] {
                          if (o.generic) throw UsageError("dump shows the whole description: leave out --generic, or use menu, read or identify");
                          auto s = Start(o, session::Preparation::CallerPlans);
                          session::WantEvery(*s);  // every value is shown
                          if (o.json) {
                              DumpText text;
                              DumpJson(*s, text);
                              std::cout << text.Close() << "\n";
                          } else {
                              DumpTree tree;
                              DumpJson(*s, tree);
                              Localize(tree.tree, o.lang);
                              Print(o, tree.tree);
                          }
                          return EndProcess(exit_status::kOk);
                      }});
    extras.push_back({menu, [&] {
                          if (offlineSet) {
#ifndef KVX_DESCRIPTION_ONLY
                              return OfflineMenu(o, *offlineSet);
#else
                              throw UsageError("this build has no parameter sets");
#endif
                          }
                          return Menu(o, menuName.value_or("root_menu"));
                      }});
    extras.push_back({run, [&] {
                          if (o.generic) throw UsageError("methods use this instrument's own commands: run needs its description (leave out --generic)");
                          auto s = Start(o);
                          ro.answers = o.answers;
                          ro.language = o.lang;
                          ro.json = o.json;
                          CatchInterrupt();
                          return RunMethod(*s, method, ro);
                      }});
    extras.push_back({reg, [&] { return Register(false, o.json); }});
    extras.push_back({unreg, [&] { return Register(true, o.json); }});
    extras.push_back({help, [&] {
                          DefineEveryOption();
                          return PrintHelp(app, helpTopic);
                      }});
    extras.push_back({completion, [&] {
                          DefineEveryOption();
                          std::cout << Completion(app, *shellName);
                          return exit_status::kOk;
                      }});
    extras.push_back({man, [&] {
                          DefineEveryOption();
                          std::cout << ManPage(app);
                          return exit_status::kOk;
                      }});

    try {
        for (const auto& extra : extras) {
            if (*extra.command) return extra.action();
        }
    } catch (const session::Interrupted&) {
        // Stopped while reading, before anything was written or saved.
        std::cerr << "kvx: " << session::Say("t-interrupted-reading", o.lang, {SignalName()}) << "\n";
        return InterruptedStatus();
    } catch (const UsageError& e) {
        std::cerr << "kvx: " << e.what() << "\n";
        return exit_status::kUsage;
    } catch (const session::WrongInstrument& e) {
        std::cerr << "kvx: " << e.what() << "\n";
        return exit_status::kWrongInstrument;
    } catch (const session::LinkFailed& e) {
        std::cerr << "kvx: " << e.what() << "\n";
        return exit_status::kNoAnswer;
    } catch (const host::HostError& e) {
        if (e.code() == session::kLinkFailureCode) {
            std::cerr << "kvx: " << refhost::Utf8(e.description()) << "\n";
            return exit_status::kNoAnswer;
        }
        std::cerr << "kvx: " << e.what() << "\n";
        return exit_status::kFailure;
    } catch (const std::exception& e) {
        std::cerr << "kvx: " << e.what() << "\n";
        return exit_status::kFailure;
    }
    return exit_status::kOk;
}

}  // namespace
}  // namespace kvx::tool

int main(int argc, char** argv) { return kvx::tool::Main(argc, argv); }
