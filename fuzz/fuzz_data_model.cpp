// Fuzz target: one component and one reference host per input, driven by a
// sequence of steps decoded from the input: questions about names (registered,
// mangled or made up), --set style values and raw values of every type for
// variables, answers for the scripted operator, response codes for the
// instrument, method bodies, host failures injected at a chosen call, and
// registration run again.
//
// Besides what the sanitizers catch, the target checks what must hold for
// any input:
//   - a question about a name that selects nothing calls nothing on the
//     host (validity questions read the flag of Obj, once);
//   - a host error injected at call k reaches the caller with its own code;
//   - the only error the component raises of its own is the one for an
//     object the host did not give, and nothing but a HostError leaves it.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/data_model.hpp"
#include "refhost/instrument.hpp"
#include "refhost/refhost.hpp"
#include "refhost/session.hpp"
#include "shell/server.hpp"

namespace {

using namespace kvx;
using host::Ref;
using host::Text;
using host::Variant;
using refhost::Session;

// With KVX_FUZZ_TRACE set, every step and every host call goes to stderr
// (for reading what a crashing input did: kvx_fuzz crash-file).
bool Tracing() {
    static const bool on = std::getenv("KVX_FUZZ_TRACE") != nullptr;
    return on;
}
void Note(const std::string& what) {
    if (Tracing()) std::fprintf(stderr, "-- %s\n", what.c_str());
}

[[noreturn]] void Violation(const std::string& what) {
    std::fprintf(stderr, "kvx fuzz: %s\n", what.c_str());
    std::abort();
}

// The registered names of every kind, learnt once from a started host.
struct Catalogue {
    std::vector<std::pair<std::int32_t, Text>> items;  // kind, name
    std::set<std::pair<std::int32_t, Text>> registered;
    std::vector<Text> variables, methods;
};

const Catalogue& Names() {
    static const Catalogue catalogue = [] {
        Catalogue c;
        Session s(shell::MakeDataModel());
        s.InitAll();
        for (std::int32_t kind : {host::kKindVariable, host::kKindCommand, host::kKindMenu, host::kKindMethod,
                                  host::kKindRefreshRelation, host::kKindUnitRelation, host::kKindArray,
                                  host::kKindCollection}) {
            for (auto& name : s.Names(kind)) {
                c.items.emplace_back(kind, name);
                c.registered.emplace(kind, name);
                if (kind == host::kKindVariable) c.variables.push_back(name);
                if (kind == host::kKindMethod) c.methods.push_back(name);
            }
        }
        return c;
    }();
    return catalogue;
}

// The questions of IDDDataModel about a named item.
enum class Op : std::uint8_t {
    VarAttrs,
    VarType,
    VarValidity,
    CmdAttrs,
    MenuAttrs,
    ArrayAttrs,
    CollectionAttrs,
    RefreshSpecifier,
    UnitSpecifier,
    MethodAttrs,
    MethodValidity,
    MethodBody,
    EditDisplayAttrs,
    WriteAsOneSpecifier,
    kCount
};

const char* OpName(Op op) {
    static const char* const names[] = {"ComputeVarAttrs",        "ComputeVarType",          "ComputeVarValidity",
                                        "ComputeCmdAttrs",        "ComputeMenuAttrs",        "ComputeArrayAttrs",
                                        "ComputeCollectionAttrs", "ComputeRefreshSpecifier", "ComputeUnitSpecifier",
                                        "ComputeMethodAttrs",     "ComputeMethodValidity",   "ExecuteMethodBody",
                                        "ComputeEditDisplayAttrs", "ComputeWriteAsOneSpecifier"};
    return names[static_cast<int>(op)];
}

std::int32_t KindOf(Op op) {
    switch (op) {
        case Op::VarAttrs:
        case Op::VarType:
        case Op::VarValidity: return host::kKindVariable;
        case Op::CmdAttrs: return host::kKindCommand;
        case Op::MenuAttrs: return host::kKindMenu;
        case Op::ArrayAttrs: return host::kKindArray;
        case Op::CollectionAttrs: return host::kKindCollection;
        case Op::RefreshSpecifier: return host::kKindRefreshRelation;
        case Op::UnitSpecifier: return host::kKindUnitRelation;
        case Op::MethodAttrs:
        case Op::MethodValidity:
        case Op::MethodBody: return host::kKindMethod;
        default: return -1;
    }
}

// Text from the input, as the host would pass it: UTF-16 code units, any of
// them (unpaired surrogates and NUL included).
Text ConsumeText(FuzzedDataProvider& in, std::size_t maxUnits) {
    const std::size_t units = in.ConsumeIntegralInRange<std::size_t>(0, maxUnits);
    Text out;
    for (std::size_t i = 0; i < units && in.remaining_bytes() >= 2; ++i) {
        out.push_back(static_cast<char16_t>(in.ConsumeIntegral<std::uint16_t>()));
    }
    return out;
}

// A name: a registered one, a near miss of one, or one made up.
Text ConsumeName(FuzzedDataProvider& in) {
    const auto& items = Names().items;
    Text name = items[in.ConsumeIntegralInRange<std::size_t>(0, items.size() - 1)].second;
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
        case 1:
        case 2: return name;
        case 3: {  // one code unit changed
            if (name.empty()) return name;
            name[in.ConsumeIntegralInRange<std::size_t>(0, name.size() - 1)] =
                static_cast<char16_t>(in.ConsumeIntegral<std::uint16_t>());
            return name;
        }
        case 4: return name + ConsumeText(in, 4);
        case 5: return name.substr(0, in.ConsumeIntegralInRange<std::size_t>(0, name.size()));
        case 6: return ConsumeText(in, 40);
        default: return Text(in.ConsumeIntegralInRange<std::size_t>(0, 5000), u'a');
    }
}

// A value in the --set syntax of the kvx tool: i2:5, i4:5, r8:1.5,
// bool:true, str:text, empty, or a number. Nothing for text that is none.
std::optional<Variant> ParseSetValue(const std::string& text) {
    auto number = [](const std::string& s, auto& out) {
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
    };
    auto colon = text.find(':');
    const std::string prefix = colon == std::string::npos ? "" : text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? text : text.substr(colon + 1);
    if (text == "empty") return Variant();
    if (prefix == "str") return Variant::text(refhost::Utf16(rest));
    if (prefix == "bool") {
        if (rest == "true" || rest == "false") return Variant::boolean(rest == "true");
        return std::nullopt;
    }
    if (prefix == "i2") {
        std::int16_t v = 0;
        return number(rest, v) ? std::optional(Variant::i2(v)) : std::nullopt;
    }
    if (prefix == "i4") {
        std::int32_t v = 0;
        return number(rest, v) ? std::optional(Variant::i4(v)) : std::nullopt;
    }
    if (prefix == "r8") {
        double v = 0;
        return number(rest, v) ? std::optional(Variant::r8(v)) : std::nullopt;
    }
    if (!prefix.empty()) return std::nullopt;
    if (text.find_first_of(".eE") != std::string::npos) {
        double v = 0;
        return number(text, v) ? std::optional(Variant::r8(v)) : std::nullopt;
    }
    std::int64_t v = 0;
    if (!number(text, v)) return std::nullopt;
    if (v >= -32768 && v <= 32767) return Variant::i2(static_cast<std::int16_t>(v));
    if (v >= INT32_MIN && v <= INT32_MAX) return Variant::i4(static_cast<std::int32_t>(v));
    return std::nullopt;
}

// A value of any type straight from the input bytes.
Variant ConsumeVariant(FuzzedDataProvider& in, refhost::RefHost& h) {
    switch (in.ConsumeIntegralInRange<int>(0, 8)) {
        case 0: return Variant();
        case 1: return Variant::ui1(in.ConsumeIntegral<std::uint8_t>());
        case 2: return Variant::i2(in.ConsumeIntegral<std::int16_t>());
        case 3: return Variant::i4(in.ConsumeIntegral<std::int32_t>());
        case 4: {
            // Any bit pattern: NaNs, infinities, denormals, huge values.
            const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            return Variant::r8(d);
        }
        case 5: return Variant::boolean(in.ConsumeBool());
        case 6: return Variant::text(ConsumeText(in, 12));
        case 7: return Variant::object(h.Make<refhost::RefItemRef>());
        default: {
            std::vector<std::int32_t> a(in.ConsumeIntegralInRange<std::size_t>(0, 3));
            for (auto& x : a) x = in.ConsumeIntegral<std::int32_t>();
            return Variant::i4Array(a);
        }
    }
}

// The variables that rules, validity conditions and indexed references read
// come up more often than the others.
const Text kControls[] = {u"operating_mode",
                          u"relay_exist_mask",
                          u"relay_select",
                          u"type_of_lin_1",
                          u"type_of_lin_2",
                          u"selector_array_index_1",
                          u"selector_array_index_2",
                          u"disp_format_dist_1",
                          u"disp_format_dist_2",
                          u"disp_format_vol_1",
                          u"disp_format_vol_2",
                          u"select_distance_unit",
                          u"sensor_type_1",
                          u"sensor_type_2",
                          u"sensor_array_index_1",
                          u"sensor_array_index_2",
                          u"service_variable_array_index",
                          u"variable_array_index",
                          u"sort_index",
                          u"format_index"};

Text ConsumeVariableName(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return kControls[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kControls) - 1)];
    const auto& vars = Names().variables;
    return vars[in.ConsumeIntegralInRange<std::size_t>(0, vars.size() - 1)];
}

// An answer for the scripted operator: mostly the answers a person gives.
std::string ConsumeAnswer(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return "ok";
        case 1: return "abort";
        case 2: return std::to_string(in.ConsumeIntegralInRange<int>(-1, 4));
        case 3: return std::to_string(in.ConsumeIntegral<std::int32_t>());
        case 4: return std::to_string(in.ConsumeFloatingPoint<double>());
        default: return in.ConsumeRandomLengthString(12);
    }
}

constexpr std::int32_t kMethodCommands[] = {38, 130, 131, 132, 133, 136, 137, 144, 145};

// The scripted operator with a limit on how often it is asked. A body that
// runs as an abort method passes its abort points without stopping, so a
// looping body (a live value display, the table editor) run with InAbort
// true only ends when the host stops it: this operator does, by failing the
// call it is asked in, as a host whose user closes the dialogue.
class BoundedOperator : public refhost::Operator {
public:
    static constexpr int kLimit = 64;
    explicit BoundedOperator(std::vector<std::string> answers) : script_(std::move(answers)) {}
    bool Message(refhost::RefHost& h, const Text& text, const Variant& ids) override {
        Count();
        return script_.Message(h, text, ids);
    }
    std::optional<Variant> Prompt(refhost::RefHost& h, const Text& prompt, const Variant& ids,
                                  const Text& variable) override {
        Count();
        return script_.Prompt(h, prompt, ids, variable);
    }
    std::optional<std::int32_t> Select(refhost::RefHost& h, const Text& prompt, const Variant& ids,
                                       const std::vector<Text>& options) override {
        Count();
        return script_.Select(h, prompt, ids, options);
    }
    bool ResponseStatus(refhost::RefHost& h, std::int32_t command, std::int32_t code) override {
        Count();
        return script_.ResponseStatus(h, command, code);
    }

private:
    void Count() {
        if (++asked_ > kLimit) throw host::HostError(host::kErrFail, u"RefHost", u"the operator closed the dialogue");
    }
    refhost::ScriptedOperator script_;
    int asked_ = 0;
};

// Asks one question; true when the name selects an item of the operation.
void Ask(Session& s, Op op, const Text& name, bool registeredObject) {
    auto& h = s.Host();
    h.MakeCurrent();
    auto& dm = s.DataModel();
    const auto& k = h.kernel();
    const auto& m = h.model();
    const std::int32_t kind = KindOf(op);
    auto object = [&](auto made) -> decltype(made) {
        using T = typename decltype(made)::element_type;
        if (registeredObject && kind >= 0) {
            if (auto found = h.Find<T>(name, kind)) return found;
        }
        return made;
    };
    switch (op) {
        case Op::VarAttrs:
        case Op::VarType: {
            Ref<host::DDLVariable> obj = object(h.Make<refhost::RefVariable>());
            auto before = obj;
            auto result = op == Op::VarAttrs ? dm.ComputeVarAttrs(k, m, name, obj) : dm.ComputeVarType(k, m, name, obj);
            if (result != obj || !obj) Violation("ComputeVarAttrs returned another object than it left in Obj");
            (void)before;
            return;
        }
        case Op::VarValidity: {
            Ref<host::DDLVariable> obj = object(h.Make<refhost::RefVariable>());
            dm.ComputeVarValidity(k, m, name, obj);
            return;
        }
        case Op::CmdAttrs: {
            Ref<host::DDLCommand> obj = object(h.Make<refhost::RefCommand>());
            dm.ComputeCmdAttrs(k, m, name, obj);
            return;
        }
        case Op::MenuAttrs: {
            Ref<host::DDLMenu> obj = object(h.Make<refhost::RefMenu>());
            dm.ComputeMenuAttrs(k, m, name, obj);
            return;
        }
        case Op::ArrayAttrs: {
            Ref<host::DDLArray> obj = object(h.Make<refhost::RefArray>());
            dm.ComputeArrayAttrs(k, m, name, obj);
            return;
        }
        case Op::CollectionAttrs: {
            Ref<host::DDLCollection> obj = object(h.Make<refhost::RefCollection>());
            dm.ComputeCollectionAttrs(k, m, name, obj);
            return;
        }
        case Op::RefreshSpecifier: {
            Ref<host::DDLRefreshRelation> obj = object(h.Make<refhost::RefRefreshRelation>());
            dm.ComputeRefreshSpecifier(k, m, name, obj);
            return;
        }
        case Op::UnitSpecifier: {
            Ref<host::DDLUnitRelation> obj = object(h.Make<refhost::RefUnitRelation>());
            dm.ComputeUnitSpecifier(k, m, name, obj);
            return;
        }
        case Op::MethodAttrs: {
            Ref<host::DDLMethod> obj = object(h.Make<refhost::RefMethod>());
            dm.ComputeMethodAttrs(k, m, name, obj);
            return;
        }
        case Op::MethodValidity: {
            Ref<host::DDLMethod> obj = object(h.Make<refhost::RefMethod>());
            dm.ComputeMethodValidity(k, m, name, obj);
            return;
        }
        case Op::MethodBody: {
            auto method = object(h.Make<refhost::RefMethod>());
            Ref<host::DDLComponent> obj = method->ComponentView();
            bool inAbort = false;
            dm.ExecuteMethodBody(k, m, name, obj, inAbort);
            return;
        }
        case Op::EditDisplayAttrs: {
            Ref<host::DDLEditDisplay> obj = h.Make<refhost::RefEditDisplay>();
            dm.ComputeEditDisplayAttrs(k, m, name, obj);
            return;
        }
        default: {
            Ref<host::DDLWriteAsOneRelation> obj = h.Make<refhost::RefWriteAsOneRelation>();
            dm.ComputeWriteAsOneSpecifier(k, m, name, obj);
            return;
        }
    }
}

// The error the component raises where the host gave nothing in place of an
// object it must call (as an automation client does): for instance a member
// of the DTMData collection before the host has computed that collection.
constexpr std::int32_t kObjectNotSet = static_cast<std::int32_t>(0x800A005B);

// Runs a step. A host error may end it: the injected one, which must come
// back with its own code; one the reference host raises itself (a lookup of
// something the host does not have, such as an enumeration entry of a
// variable not computed yet), which passes through; or the component's
// answer to an object the host did not give. Any other error is a finding.
template <class F>
void Guarded(refhost::RefHost& h, std::size_t faultAt, std::int32_t code, const char* what, F&& step) {
    Note(std::string(what) + (faultAt > 0 ? ", failing at call " + std::to_string(faultAt) : std::string()));
    if (faultAt > 0) h.ArmFault(faultAt, code);
    try {
        step();
        // Without an error, the step made fewer calls than faultAt.
    } catch (const host::HostError& e) {
        if (e.description() == u"injected failure") {
            if (faultAt == 0 || e.code() != code) {
                Violation(std::string(what) + ": an injected failure came back changed: " + e.what());
            }
        } else if (e.source() != u"RefHost" && e.code() != kObjectNotSet) {
            Violation(std::string(what) + " failed with an error of the component's own: " + e.what());
        }
    }
    h.DisarmFault();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const Catalogue& catalogue = Names();

    Session s(shell::MakeDataModel());
    auto& h = s.Host();
    if (Tracing()) {
        h.recorder().SetSink([](const std::string& line) { std::fprintf(stderr, "   %s\n", line.c_str()); });
        h.recorder().Start();
    }
    // The simulated instrument answers commands in one input of four (its
    // first command starts a description of its own, which is slow); in the
    // others every command succeeds unless a code is forced.
    if (in.ConsumeIntegralInRange<int>(0, 3) != 0) h.SetInstrument(nullptr);
    s.InitAll();
    // Computing every variable first (as the kvx tool does) is the slow part
    // of an input: only now and then.
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) s.Prepare();
    std::vector<std::string> answers;

    for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, 15)) {
            case 0:
            case 1:
            case 9:
            case 10:
            case 11: {  // a question
                const Op op = static_cast<Op>(in.ConsumeIntegralInRange<int>(0, static_cast<int>(Op::kCount) - 1));
                const Text name = ConsumeName(in);
                const bool registeredObject = in.ConsumeBool();
                const bool selects = catalogue.registered.count({KindOf(op), name}) != 0;
                if (op == Op::MethodBody) {
                    h.SetOperator(std::make_shared<BoundedOperator>(answers));
                }
                if (!selects) {
                    // Nothing selected: no call, except the flag a validity
                    // question reads.
                    Note(std::string(OpName(op)) + " \"" + refhost::Utf8(name) + "\" (selects nothing)");
                    auto& rec = h.recorder();
                    rec.Clear();
                    rec.Start();
                    Guarded(h, 0, 0, "a question that selects nothing", [&] { Ask(s, op, name, registeredObject); });
                    if (!Tracing()) rec.Stop();
                    const std::size_t allowed = op == Op::VarValidity || op == Op::MethodValidity ? 1 : 0;
                    if (rec.Lines().size() != allowed) {
                        Violation("a name that selects nothing made " + std::to_string(rec.Lines().size()) +
                                  " host calls, the first: " + rec.Lines().front());
                    }
                    rec.Clear();
                } else {
                    Note(std::string(OpName(op)) + " \"" + refhost::Utf8(name) + "\"" +
                         (registeredObject ? "" : " on a fresh object"));
                    Guarded(h, 0, 0, "a question", [&] { Ask(s, op, name, registeredObject); });
                }
                break;
            }
            case 2: {  // a --set value
                const Text variable = ConsumeVariableName(in);
                const std::string text = in.ConsumeRandomLengthString(24);
                if (auto value = ParseSetValue(text)) {
                    Note("--set " + refhost::Utf8(variable) + "=" + text);
                    h.SetValue(variable, *value);
                }
                break;
            }
            case 3: {  // a value of any type
                const Text variable = ConsumeVariableName(in);
                const Variant value = ConsumeVariant(in, h);
                Note("value " + refhost::Utf8(variable) + " = " + refhost::FormatVariant(value));
                h.SetValue(variable, value);
                break;
            }
            case 4: {  // the operator's answers for the next method runs
                answers.clear();
                const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 12);
                for (std::size_t i = 0; i < count; ++i) answers.push_back(ConsumeAnswer(in));
                break;
            }
            case 5: {  // a response code for a command
                const std::int32_t command =
                    in.ConsumeBool() ? kMethodCommands[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kMethodCommands) - 1)]
                                     : in.ConsumeIntegral<std::uint8_t>();
                const std::int32_t code = in.ConsumeIntegral<std::uint8_t>();
                const std::int32_t occurrence = in.ConsumeIntegralInRange<std::int32_t>(0, 3);
                Note("--respond " + std::to_string(command) + "=" + std::to_string(code) + "@" + std::to_string(occurrence));
                h.Respond(command, code, occurrence);
                break;
            }
            case 6:
            case 12: {  // a method body with the operator's answers
                const auto& methods = catalogue.methods;
                const Text name = methods[in.ConsumeIntegralInRange<std::size_t>(0, methods.size() - 1)];
                h.SetOperator(std::make_shared<BoundedOperator>(answers));
                const bool inAbort = in.ConsumeBool();
                Note("ExecuteMethodBody \"" + refhost::Utf8(name) + "\"" + (inAbort ? " in abort" : ""));
                Guarded(h, 0, 0, "a method body", [&] { s.ExecuteMethod(name, inAbort); });
                break;
            }
            case 7:
            case 13:
            case 14: {  // a host failure at call k of a question or method body
                const std::size_t k = in.ConsumeIntegralInRange<std::size_t>(1, 400);
                const std::int32_t code = static_cast<std::int32_t>(0x80040000u | in.ConsumeIntegral<std::uint16_t>());
                const auto& item = catalogue.items[in.ConsumeIntegralInRange<std::size_t>(0, catalogue.items.size() - 1)];
                const std::int32_t kind = item.first;
                const Text& name = item.second;
                std::vector<Op> ops;
                for (int o = 0; o < static_cast<int>(Op::kCount); ++o) {
                    if (KindOf(static_cast<Op>(o)) == kind) ops.push_back(static_cast<Op>(o));
                }
                const Op op = ops[in.ConsumeIntegralInRange<std::size_t>(0, ops.size() - 1)];
                h.SetOperator(std::make_shared<BoundedOperator>(answers));
                Note(std::string(OpName(op)) + " \"" + refhost::Utf8(name) + "\"");
                Guarded(h, k, code, "a question with an injected failure", [&] { Ask(s, op, name, true); });
                break;
            }
            case 8: {  // registration again (on a host that already has every item)
                const std::size_t k = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(1, 3000) : 0;
                const std::int32_t code = static_cast<std::int32_t>(0x80041000u | in.ConsumeIntegral<std::uint8_t>());
                const int which = in.ConsumeIntegralInRange<int>(0, 7);
                auto& dm = s.DataModel();
                Guarded(h, k, code, "an Init operation", [&] {
                    h.MakeCurrent();
                    const auto& mo = h.model();
                    const auto& cl = h.commandList();
                    const auto& rl = h.relationList();
                    switch (which) {
                        case 0: dm.InitVariables(mo, cl, rl); break;
                        case 1: dm.InitCommands(mo, cl, rl); break;
                        case 2: dm.InitCollections(mo, cl, rl); break;
                        case 3: dm.InitMenus(mo, cl, rl); break;
                        case 4: dm.InitEditDisplays(mo, cl, rl); break;
                        case 5: dm.InitMethods(mo, cl, rl); break;
                        case 6: dm.InitRelations(mo, cl, rl); break;
                        default: dm.InitArrays(mo, cl, rl); break;
                    }
                });
                break;
            }
            default: {  // the host computes what a real host computes at start
                Guarded(h, 0, 0, "preparation", [&] { s.Prepare(); });
                break;
            }
        }
    }
    return 0;
}
