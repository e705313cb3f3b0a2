// kvx: looks at what the KLT 540 device-description component tells a host.
//
// Every command loads the component the way a host does (through the
// registry by class identity, falling back to the module beside the tool),
// starts a fresh reference host, runs the eight Init operations and, unless
// --raw, computes every array, collection and variable, then does its work.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "describe.hpp"
#include "host/data_model.hpp"
#include "menu.hpp"
#include "refhost/loader.hpp"
#include "refhost/session.hpp"
#include "shell/registry.hpp"
#include "shell/resources.hpp"
#include "shell/server.hpp"

namespace kvx::tool {
namespace {

using refhost::Utf16;
using refhost::Utf8;

// A bad argument: one line on stderr, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::vector<std::string> sets;
    std::vector<std::string> answers;
    std::vector<std::string> responds;
    bool json = false;
    bool raw = false;
    std::string lang = "en";
};

std::string ToolFolder() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

std::string ModuleBesideTool() { return ToolFolder() + "/KVXQLZ_H5D050301.so"; }

std::shared_ptr<refhost::ServerModule> LoadModule(const std::string& clsid) {
    auto module = refhost::ModuleForClass(clsid, ModuleBesideTool());
    if (!module) throw std::runtime_error("the server module is neither registered nor beside the tool");
    return module;
}

Ref<host::IDDDataModel> LoadDataModel() {
    static std::shared_ptr<refhost::ServerModule> module;
    module = LoadModule(std::string(shell::kDDDataModelClass.clsid));
    auto object = module->Create(std::string(shell::kDDDataModelClass.clsid),
                                 std::string(shell::kDDDataModelClass.hostInterfaceId));
    auto model = std::dynamic_pointer_cast<host::IDDDataModel>(object);
    if (!model) throw std::runtime_error("the server's DDDataModel does not implement IDDDataModel");
    return model;
}

Ref<host::IKernelInformation> LoadKernelInformation() {
    static std::shared_ptr<refhost::ServerModule> module;
    module = LoadModule(std::string(shell::kKernelInformationClass.clsid));
    auto object = module->Create(std::string(shell::kKernelInformationClass.clsid),
                                 std::string(shell::kKernelInformationClass.hostInterfaceId));
    auto info = std::dynamic_pointer_cast<host::IKernelInformation>(object);
    if (!info) throw std::runtime_error("the server's KernelInformation does not implement IKernelInformation");
    return info;
}

// --set values: i2:5, i4:5, r8:1.5, bool:true, str:text, empty, or a number.
host::Variant ParseValue(const std::string& text) {
    auto number = [&](const std::string& s, auto& out) {
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
    };
    auto colon = text.find(':');
    std::string prefix = colon == std::string::npos ? "" : text.substr(0, colon);
    std::string rest = colon == std::string::npos ? text : text.substr(colon + 1);
    if (text == "empty") return host::Variant();
    if (prefix == "str") return host::Variant::text(Utf16(rest));
    if (prefix == "bool") {
        if (rest == "true") return host::Variant::boolean(true);
        if (rest == "false") return host::Variant::boolean(false);
        throw UsageError("bad Boolean value '" + rest + "' (use bool:true or bool:false)");
    }
    if (prefix == "i2") {
        std::int16_t v = 0;
        if (!number(rest, v)) throw UsageError("bad 16-bit value '" + rest + "'");
        return host::Variant::i2(v);
    }
    if (prefix == "i4") {
        std::int32_t v = 0;
        if (!number(rest, v)) throw UsageError("bad 32-bit value '" + rest + "'");
        return host::Variant::i4(v);
    }
    if (prefix == "r8") {
        double v = 0;
        if (!number(rest, v)) throw UsageError("bad double value '" + rest + "'");
        return host::Variant::r8(v);
    }
    if (!prefix.empty()) throw UsageError("unknown value type '" + prefix + "' in '" + text + "'");
    if (text.find_first_of(".eE") != std::string::npos) {
        double v = 0;
        if (!number(text, v)) throw UsageError("bad value '" + text + "'");
        return host::Variant::r8(v);
    }
    std::int64_t v = 0;
    if (!number(text, v)) throw UsageError("bad value '" + text + "'");
    if (v >= -32768 && v <= 32767) return host::Variant::i2(static_cast<std::int16_t>(v));
    if (v >= INT32_MIN && v <= INT32_MAX) return host::Variant::i4(static_cast<std::int32_t>(v));
    throw UsageError("value '" + text + "' does not fit a 32-bit integer");
}

// CMD=CODE or CMD=CODE@N.
void ApplyResponds(refhost::RefHost& host, const std::vector<std::string>& responds) {
    for (const auto& r : responds) {
        int command = 0, code = 0, occurrence = 0;
        auto eq = r.find('=');
        auto at = r.find('@');
        auto num = [](const std::string& s, int& out) {
            auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
            return ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
        };
        bool ok = eq != std::string::npos && num(r.substr(0, eq), command) &&
                  num(r.substr(eq + 1, at == std::string::npos ? std::string::npos : at - eq - 1), code) &&
                  (at == std::string::npos || (num(r.substr(at + 1), occurrence) && occurrence > 0)) && code >= 0 &&
                  code <= 255;
        if (!ok) throw UsageError("bad --respond '" + r + "' (use CMD=CODE or CMD=CODE@N)");
        host.Respond(command, code, occurrence);
    }
}

void ApplySets(refhost::Session& session, const Options& o) {
    for (const auto& s : o.sets) {
        auto eq = s.find('=');
        if (eq == std::string::npos || eq == 0) throw UsageError("bad --set '" + s + "' (use NAME=VALUE)");
        auto value = ParseValue(s.substr(eq + 1));
        if (!session.Host().SetValue(Utf16(s.substr(0, eq)), value)) {
            throw UsageError("--set names no registered variable: '" + s.substr(0, eq) + "'");
        }
    }
}

// Reads the instrument's current values into the host, as a host does when
// it connects: every read command is sent once. The --set values then win,
// and the variables are computed again under the values now held.
void Upload(refhost::Session& session, const Options& o) {
    auto* instrument = session.Host().GetInstrument();
    if (instrument == nullptr) return;
    auto& h = session.Host();
    for (const auto& name : session.Names(host::kKindCommand)) {
        auto command = session.ComputeCommand(name);
        if (command->operation != 0 || !command->number || command->transactions->items.empty()) continue;
        // A read whose request carries an index variable is sent once per
        // value the index can take, so that every element is read.
        Ref<refhost::RefVariable> index;
        for (const auto& item : command->transactions->items.front()->request->items) {
            if (item->indexFlag.value_or(false) && item->reference) index = h.Var(item->reference->name);
        }
        std::vector<host::Variant> values;
        if (index && index->varType->indexValues) values = index->varType->indexValues->values;
        if (index && values.empty()) {
            for (const auto& entry : index->varType->enumValues) values.push_back(host::Variant::i2(static_cast<std::int16_t>(entry.first)));
        }
        if (values.empty()) {
            instrument->Send(h, *command->number);
            continue;
        }
        const host::Variant before = index->value;
        for (const auto& v : values) {
            index->value = v;
            instrument->Send(h, *command->number);
        }
        index->value = before;
    }
    ApplySets(session, o);
    if (!o.raw) session.Prepare();
}

// A session started as a host starts: Init, the --set values, preparation.
std::unique_ptr<refhost::Session> Start(const Options& o, bool init = true) {
    auto session = std::make_unique<refhost::Session>(LoadDataModel());
    session->Host().SetOperator(std::make_shared<refhost::ScriptedOperator>(o.answers));
    ApplyResponds(session->Host(), o.responds);
    if (!init) return session;
    session->InitAll();
    ApplySets(*session, o);
    if (!o.raw) session->Prepare();
    return session;
}

void Print(const Options& o, const ordered_json& j) {
    if (o.json) {
        std::cout << j.dump(2) << "\n";
    } else {
        std::cout << Pretty(j);
    }
}

// ---------------------------------------------------------------------------

ordered_json InfoJson() {
    auto info = LoadKernelInformation();
    auto picture = [](const Ref<host::IPicture>& p) {
        return ordered_json{{"width", p->Width()}, {"height", p->Height()}, {"imageBytes", p->ImageBytes().size()}};
    };
    ordered_json j;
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

std::int32_t KindCode(const std::string& kind) {
    static const std::pair<const char*, std::int32_t> kinds[] = {
        {"variable", host::kKindVariable}, {"command", host::kKindCommand},
        {"menu", host::kKindMenu},         {"method", host::kKindMethod},
        {"array", host::kKindArray},       {"collection", host::kKindCollection},
        {"refresh-relation", host::kKindRefreshRelation}, {"unit-relation", host::kKindUnitRelation}};
    for (const auto& [name, code] : kinds) {
        if (kind == name) return code;
    }
    throw UsageError("unknown item kind '" + kind +
                     "' (variable, command, menu, method, array, collection, refresh-relation, unit-relation)");
}

ordered_json ShowItem(refhost::Session& s, std::int32_t kind, const Text& name) {
    switch (kind) {
        case host::kKindVariable: return Describe(*s.ComputeVariable(name));
        case host::kKindCommand: return Describe(*s.ComputeCommand(name));
        case host::kKindMenu: return Describe(*s.ComputeMenu(name));
        case host::kKindMethod: return Describe(*s.ComputeMethod(name));
        case host::kKindArray: return Describe(*s.ComputeArray(name));
        case host::kKindCollection: return Describe(*s.ComputeCollection(name));
        case host::kKindRefreshRelation: return Describe(*s.ComputeRefreshRelation(name));
        case host::kKindUnitRelation: return Describe(*s.ComputeUnitRelation(name));
        default: return nullptr;
    }
}

ordered_json MessagesJson(refhost::Session& s) {
    ordered_json messages = ordered_json::array();
    for (const auto& m : s.Host().messages()) messages.push_back(Utf8(m));
    return messages;
}

ordered_json DumpJson(refhost::Session& s) {
    ordered_json j;
    j["server"] = InfoJson();
    auto all = [&](std::int32_t kind) {
        ordered_json list = ordered_json::array();
        for (const auto& name : s.Names(kind)) {
            ordered_json item = ShowItem(s, kind, name);
            if (kind == host::kKindVariable) item["valid"] = s.VariableValidity(name);
            if (kind == host::kKindMethod) item["valid"] = s.MethodValidity(name);
            list.push_back({{"name", Utf8(name)}, {"attributes", item}});
        }
        return list;
    };
    j["variables"] = all(host::kKindVariable);
    j["commands"] = all(host::kKindCommand);
    j["menus"] = all(host::kKindMenu);
    j["methods"] = all(host::kKindMethod);
    j["arrays"] = all(host::kKindArray);
    j["collections"] = all(host::kKindCollection);
    j["refreshRelations"] = all(host::kKindRefreshRelation);
    j["unitRelations"] = all(host::kKindUnitRelation);
    auto listNames = [](const Ref<refhost::RefItemRefList>& list) {
        ordered_json names = ordered_json::array();
        for (const auto& r : list->refs) names.push_back(Utf8(r->name));
        return names;
    };
    j["commandList"] = listNames(s.Host().commandList());
    j["relationList"] = listNames(s.Host().relationList());
    j["messages"] = MessagesJson(s);
    return j;
}

// ---------------------------------------------------------------------------
// kvx trace OPERATION [NAME]

const std::vector<std::string>& InitOperations() {
    static const std::vector<std::string> ops{"InitVariables", "InitCommands", "InitCollections", "InitMenus",
                                              "InitEditDisplays", "InitMethods", "InitRelations", "InitArrays"};
    return ops;
}

void RunInit(refhost::Session& s, const std::string& op) {
    auto& h = s.Host();
    auto& dm = s.DataModel();
    if (op == "InitVariables") dm.InitVariables(h.model(), h.commandList(), h.relationList());
    if (op == "InitCommands") dm.InitCommands(h.model(), h.commandList(), h.relationList());
    if (op == "InitCollections") dm.InitCollections(h.model(), h.commandList(), h.relationList());
    if (op == "InitMenus") dm.InitMenus(h.model(), h.commandList(), h.relationList());
    if (op == "InitEditDisplays") dm.InitEditDisplays(h.model(), h.commandList(), h.relationList());
    if (op == "InitMethods") dm.InitMethods(h.model(), h.commandList(), h.relationList());
    if (op == "InitRelations") dm.InitRelations(h.model(), h.commandList(), h.relationList());
    if (op == "InitArrays") dm.InitArrays(h.model(), h.commandList(), h.relationList());
}

// Runs one named operation; returns the text of its result for the trace's end.
std::string RunNamed(refhost::Session& s, const std::string& op, const Text& name) {
    auto& h = s.Host();
    auto& dm = s.DataModel();
    const auto& k = h.kernel();
    const auto& m = h.model();
    using namespace refhost;
    if (op == "ComputeVarAttrs" || op == "ComputeVarType" || op == "ComputeVarValidity") {
        Ref<host::DDLVariable> obj = s.ObjectFor<RefVariable>(name, host::kKindVariable);
        if (op == "ComputeVarAttrs") return FormatArg(dm.ComputeVarAttrs(k, m, name, obj));
        if (op == "ComputeVarType") return FormatArg(dm.ComputeVarType(k, m, name, obj));
        return FormatArg(dm.ComputeVarValidity(k, m, name, obj));
    }
    if (op == "ComputeCmdAttrs") {
        Ref<host::DDLCommand> obj = s.ObjectFor<RefCommand>(name, host::kKindCommand);
        return FormatArg(dm.ComputeCmdAttrs(k, m, name, obj));
    }
    if (op == "ComputeMenuAttrs") {
        Ref<host::DDLMenu> obj = s.ObjectFor<RefMenu>(name, host::kKindMenu);
        return FormatArg(dm.ComputeMenuAttrs(k, m, name, obj));
    }
    if (op == "ComputeArrayAttrs") {
        Ref<host::DDLArray> obj = s.ObjectFor<RefArray>(name, host::kKindArray);
        return FormatArg(dm.ComputeArrayAttrs(k, m, name, obj));
    }
    if (op == "ComputeCollectionAttrs") {
        Ref<host::DDLCollection> obj = s.ObjectFor<RefCollection>(name, host::kKindCollection);
        return FormatArg(dm.ComputeCollectionAttrs(k, m, name, obj));
    }
    if (op == "ComputeRefreshSpecifier") {
        Ref<host::DDLRefreshRelation> obj = s.ObjectFor<RefRefreshRelation>(name, host::kKindRefreshRelation);
        return FormatArg(dm.ComputeRefreshSpecifier(k, m, name, obj));
    }
    if (op == "ComputeUnitSpecifier") {
        Ref<host::DDLUnitRelation> obj = s.ObjectFor<RefUnitRelation>(name, host::kKindUnitRelation);
        return FormatArg(dm.ComputeUnitSpecifier(k, m, name, obj));
    }
    if (op == "ComputeMethodAttrs" || op == "ComputeMethodValidity") {
        Ref<host::DDLMethod> obj = s.ObjectFor<RefMethod>(name, host::kKindMethod);
        if (op == "ComputeMethodAttrs") return FormatArg(dm.ComputeMethodAttrs(k, m, name, obj));
        return FormatArg(dm.ComputeMethodValidity(k, m, name, obj));
    }
    if (op == "ComputeEditDisplayAttrs") {
        Ref<host::DDLEditDisplay> obj = h.Make<RefEditDisplay>();
        return FormatArg(dm.ComputeEditDisplayAttrs(k, m, name, obj));
    }
    if (op == "ComputeWriteAsOneSpecifier") {
        Ref<host::DDLWriteAsOneRelation> obj = h.Make<RefWriteAsOneRelation>();
        return FormatArg(dm.ComputeWriteAsOneSpecifier(k, m, name, obj));
    }
    if (op == "ExecuteMethodBody") {
        auto method = s.ObjectFor<RefMethod>(name, host::kKindMethod);
        Ref<host::DDLComponent> obj = method->ComponentView();
        bool inAbort = false;
        dm.ExecuteMethodBody(k, m, name, obj, inAbort);
        return "";
    }
    if (op == "GetCompilerAttrs") return FormatArg(dm.GetCompilerAttrs());
    throw UsageError("unknown operation '" + op + "'");
}

bool NeedsName(const std::string& op) {
    return op.rfind("Compute", 0) == 0 || op == "ExecuteMethodBody";
}

int Trace(const Options& o, const std::string& op, const std::optional<std::string>& name) {
    bool isInit = std::find(InitOperations().begin(), InitOperations().end(), op) != InitOperations().end();
    if (!isInit && op != "GetCompilerAttrs" && !NeedsName(op)) throw UsageError("unknown operation '" + op + "'");
    if (NeedsName(op) && !name) throw UsageError(op + " needs an item NAME");
    std::unique_ptr<refhost::Session> s = Start(o, !isInit);
    auto& rec = s->Host().recorder();
    std::string result;
    std::optional<std::string> failure;
    rec.SetSink([](const std::string& line) { std::cout << line << "\n"; });
    rec.Start();
    try {
        if (isInit) {
            RunInit(*s, op);
        } else {
            result = RunNamed(*s, op, name ? Utf16(*name) : Text());
        }
    } catch (const host::HostError& e) {
        failure = e.what();
    }
    rec.Stop();
    if (failure) {
        std::cout << "! " << *failure << "\n";
        return 1;
    }
    if (!result.empty()) std::cout << "= " << result << "\n";
    return 0;
}

// ---------------------------------------------------------------------------

int Register(bool unregister) {
    const std::string registry = shell::DefaultRegistryPath();
    try {
        shell::ReadRegistry(registry);  // a damaged file is reported, never overwritten
    } catch (const shell::RegistryError& e) {
        std::cerr << "kvx: " << e.what() << "\n";
        return 1;
    }
    auto module = refhost::ServerModule::Load(ModuleBesideTool());
    std::int32_t hr = unregister ? module->Unregister() : module->Register();
    if (hr != 0) {
        std::cerr << "kvx: " << (unregister ? "DllUnregisterServer" : "DllRegisterServer") << " failed with 0x"
                  << std::hex << static_cast<std::uint32_t>(hr) << "\n";
        return 1;
    }
    std::cout << (unregister ? "unregistered " : "registered ") << module->Path() << " in " << registry << "\n";
    return 0;
}

void AddCommon(CLI::App* cmd, Options& o) {
    cmd->add_option("--set", o.sets, "NAME=VALUE: a variable's current value (i2:5, i4:5, r8:1.5, bool:true, str:text, empty, or a number)");
    cmd->add_flag("--json", o.json, "JSON output");
    cmd->add_flag("--raw", o.raw, "skip computing arrays, collections and variables before the command");
    cmd->add_option("--answer", o.answers, "an operator answer: a value, a list index, ok, or abort (repeatable, in order)");
    cmd->add_option("--respond", o.responds, "CMD=CODE or CMD=CODE@N: the instrument answers command CMD with CODE");
    cmd->add_option("--lang", o.lang, "language of texts: en, de, fr or kt")->check(CLI::IsMember({"en", "de", "fr", "kt"}));
}

int Main(int argc, char** argv) {
    CLI::App app{"kvx: what the KLT 540 device-description component tells a host"};
    app.require_subcommand(1);
    Options o;
    std::string kind, name, op, method;
    std::optional<std::string> optName;
    std::optional<std::string> optKind;

    auto* info = app.add_subcommand("info", "every answer of KernelInformation");
    AddCommon(info, o);
    auto* items = app.add_subcommand("items", "registered items in registration order");
    items->add_option("KIND", optKind, "only items of this kind");
    AddCommon(items, o);
    auto* show = app.add_subcommand("show", "compute one item and print the filled object");
    show->add_option("KIND", kind, "variable, command, menu, method, array, collection, refresh-relation, unit-relation")->required();
    show->add_option("NAME", name, "item name")->required();
    AddCommon(show, o);
    auto* trace = app.add_subcommand("trace", "the host calls of one operation");
    trace->add_option("OPERATION", op, "an IDDDataModel operation, e.g. ComputeVarAttrs")->required();
    trace->add_option("NAME", optName, "item name");
    AddCommon(trace, o);
    auto* dump = app.add_subcommand("dump", "the whole description");
    AddCommon(dump, o);
    auto* menu = app.add_subcommand("menu", "the menu tree with current values");
    menu->add_option("NAME", optName, "menu to start from (default root_menu)");
    AddCommon(menu, o);
    auto* run = app.add_subcommand("run", "run a method against the simulated instrument");
    run->add_option("METHOD", method, "method name")->required();
    bool runTrace = false;
    run->add_flag("--trace", runTrace, "also print the call trace");
    AddCommon(run, o);
    auto* reg = app.add_subcommand("register", "register the server module beside the tool");
    auto* unreg = app.add_subcommand("unregister", "remove the server's registry entries");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "kvx: " << e.what() << "\n";
        return 2;
    }

    try {
        if (*info) {
            Print(o, InfoJson());
        } else if (*items) {
            auto s = Start(o);
            std::optional<std::int32_t> only;
            if (optKind) only = KindCode(*optKind);
            ordered_json list = ordered_json::array();
            for (const auto& c : s->Host().model()->components->components) {
                auto item = c->Item();
                if (!item || !item->itemRef || (only && item->itemRef->kind != *only)) continue;
                list.push_back({{"name", Utf8(item->itemRef->name)}, {"kind", KindName(item->itemRef->kind)}});
            }
            if (o.json) {
                std::cout << list.dump(2) << "\n";
            } else {
                for (const auto& i : list) std::cout << i["kind"].get<std::string>() << "\t" << i["name"].get<std::string>() << "\n";
            }
        } else if (*show) {
            auto code = KindCode(kind);
            auto s = Start(o);
            if (!s->Host().Registered(Utf16(name), code)) {
                throw UsageError("no " + kind + " named '" + name + "' is registered (kvx items " + kind + " lists them)");
            }
            ordered_json j = ShowItem(*s, code, Utf16(name));
            if (code == host::kKindVariable) j["valid"] = s->VariableValidity(Utf16(name));
            if (code == host::kKindMethod) j["valid"] = s->MethodValidity(Utf16(name));
            j["messages"] = MessagesJson(*s);
            Print(o, j);
        } else if (*trace) {
            return Trace(o, op, optName);
        } else if (*dump) {
            auto s = Start(o);
            Print(o, DumpJson(*s));
        } else if (*menu) {
            auto s = Start(o);
            Upload(*s, o);
            return PrintMenu(*s, optName ? Utf16(*optName) : Text(u"root_menu"), o.lang, o.json);
        } else if (*run) {
            auto s = Start(o);
            Upload(*s, o);
            return RunMethod(*s, Utf16(method), runTrace, o.answers.empty() && ::isatty(0), o.lang);
        } else if (*reg) {
            return Register(false);
        } else if (*unreg) {
            return Register(true);
        }
    } catch (const UsageError& e) {
        std::cerr << "kvx: " << e.what() << "\n";
        return 2;
    } catch (const host::HostError& e) {
        std::cerr << "kvx: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "kvx: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace kvx::tool

int main(int argc, char** argv) { return kvx::tool::Main(argc, argv); }
