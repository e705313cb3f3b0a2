// Fuzz target: the run-time rules and validity conditions of the variables
// (formats, bounds and entry subsets that follow the configuration; the
// conditions that make a variable valid), and the value helpers they and the
// method bodies use (comparison with a constant, conversion to a number and
// to a 16-bit integer, bit shifts), over values of any type.
//
// The host here holds nothing but values: its kernel answers Variable for
// every registered variable name with an object whose Value is what the
// input gave (empty where it gave nothing), and its factory makes item
// references. A failure can be injected at call k.
//
// Checks, for any values:
//   - a rule reads nothing but registered variables, and reads afresh: a
//     second evaluation with the same values makes the same reads and gives
//     the same answer;
//   - an injected host error reaches the caller with its own code, and no
//     other error leaves a rule;
//   - a display or edit format is one the host can use ("6.Nf"); a bound is
//     a finite number, and a variable's minimum is not above its maximum;
//     an entry subset is not empty, holds distinct values up to the upper
//     value the variable announces, and is part of what the full list offers;
//   - comparison with a constant agrees with conversion to a number;
//     conversion to a 16-bit integer stays within half a unit of the number;
//     a shift keeps the type of its value, shifts by 0 change nothing, right
//     shifts are logical, and a value of another type is refused with the
//     host's invalid-argument error.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/input.hpp"
#include "fuzz/targets.hpp"
#include "host/host.hpp"
#include "model/catalog.hpp"
#include "model/variables/var_row.hpp"
#include "support/binary_shift.hpp"

namespace kvx::fuzz {

namespace {

using host::Ref;
using host::Text;
using host::Variant;
using model::variables::VarRow;

[[noreturn]] void Broken(const std::string& what) {
    std::fprintf(stderr, "kvx fuzz: %s\n", what.c_str());
    std::abort();
}

std::string Ascii(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

class ValueHost;

// Calls on the host: counted for fault injection and kept as a list of
// variable reads.
class ValueHost : public host::HostClassFactory {
public:
    std::map<Text, Variant, std::less<>> values;
    std::set<Text, std::less<>> registered;
    std::vector<Text> reads;
    std::size_t faultAt = 0, calls = 0;
    std::int32_t faultCode = 0;

    void Enter() {
        if (faultAt != 0 && ++calls == faultAt) {
            faultAt = 0;
            throw host::HostError(faultCode, u"FuzzHost", u"injected failure");
        }
    }
    Ref<host::HostObject> CreateInstance(std::string_view classId) override;
};

class ItemRef : public host::DDLItemRef {
public:
    explicit ItemRef(ValueHost& h) : host_(h) {}
    Ref<host::HostObject> QueryInterface(std::string_view) override {
        throw host::HostError(host::kErrNoInterface, u"FuzzHost", u"no other interface");
    }
    Text ItemName() override {
        host_.Enter();
        return name;
    }
    std::int32_t ItemKind() override {
        host_.Enter();
        return kind;
    }
    void SetItem(const Text& n, std::int32_t k) override {
        host_.Enter();
        name = n;
        kind = k;
    }
    Text name;
    std::int32_t kind = -1;

private:
    ValueHost& host_;
};

Ref<host::HostObject> ValueHost::CreateInstance(std::string_view classId) {
    Enter();
    if (classId == host::ids::DDLItemRef) return std::make_shared<ItemRef>(*this);
    throw host::HostError(host::kErrClassNotRegistered, u"FuzzHost", u"a rule created an object other than a reference");
}

[[noreturn]] void NotForRules(const char* what) {
    Broken(std::string("a rule called ") + what + " on the host");
}

// A registered variable as a rule sees it: its current value, nothing else.
class ValueVariable : public host::DDLVariable {
public:
    ValueVariable(ValueHost& h, Text name) : host_(h), name_(std::move(name)) {}
    Ref<host::HostObject> QueryInterface(std::string_view) override { NotForRules("QueryInterface"); }
    Ref<host::DDLClassFlags> ClassFlags() override { NotForRules("DDLVariable.ClassFlags"); }
    void SetConstantUnit(const Text&) override { NotForRules("DDLVariable.SetConstantUnit"); }
    void SetHelp(const Text&) override { NotForRules("DDLVariable.SetHelp"); }
    void SetLabel(const Text&) override { NotForRules("DDLVariable.SetLabel"); }
    void SetActions(const Ref<host::DDLItemRefList>&, std::int32_t, std::int32_t) override {
        NotForRules("DDLVariable.SetActions");
    }
    Ref<host::DDLVarType> VarType() override { NotForRules("DDLVariable.VarType"); }
    void SetVarType(const Ref<host::DDLVarType>&) override { NotForRules("DDLVariable.SetVarType"); }
    bool Valid() override { NotForRules("DDLVariable.Valid"); }
    void SetValid(bool) override { NotForRules("DDLVariable.SetValid"); }
    void SetHandling(std::int32_t, bool) override { NotForRules("DDLVariable.SetHandling"); }
    void SetItemRef(const Ref<host::DDLItemRef>&) override { NotForRules("DDLVariable.SetItemRef"); }
    Ref<host::DDLComponent> Component() override { NotForRules("DDLVariable.Component"); }
    Variant Value() override {
        host_.Enter();
        auto it = host_.values.find(name_);
        return it == host_.values.end() ? Variant() : it->second;
    }

private:
    ValueHost& host_;
    Text name_;
};

class ValueKernel : public host::DDLKernel {
public:
    explicit ValueKernel(ValueHost& h) : host_(h) {}
    Ref<host::HostObject> QueryInterface(std::string_view) override { NotForRules("QueryInterface"); }
    Ref<host::DDLVariable> Variable(const Ref<host::DDLItemRef>& ref) override {
        host_.Enter();
        auto r = std::dynamic_pointer_cast<ItemRef>(ref);
        if (!r) Broken("a rule looked a variable up without a reference of this host");
        if (r->kind != host::kKindVariable || !host_.registered.count(r->name)) {
            Broken("a rule read \"" + Ascii(r->name) + "\" (kind " + std::to_string(r->kind) +
                   "), which is no registered variable");
        }
        host_.reads.push_back(r->name);
        return std::make_shared<ValueVariable>(host_, r->name);
    }
    Ref<host::DDLArray> Array(const Ref<host::DDLItemRef>&) override { NotForRules("DDLKernel.Array"); }
    Ref<host::DDLCollection> Collection(const Ref<host::DDLItemRef>&) override { NotForRules("DDLKernel.Collection"); }
    Ref<host::DDLComponent> ArrayElement(const Ref<host::DDLArray>&, const Variant&) override {
        NotForRules("DDLKernel.ArrayElement");
    }
    Ref<host::DDLComponent> CollectionMember(const Ref<host::DDLCollection>&, const Variant&) override {
        NotForRules("DDLKernel.CollectionMember");
    }
    Ref<host::DDLMethod> Method(const Ref<host::DDLItemRef>&) override { NotForRules("DDLKernel.Method"); }

private:
    ValueHost& host_;
};

// The variables the rules read, and values that make them take their branches.
const std::u16string_view kControls[] = {
    u"operating_mode",         u"relay_exist_mask",       u"relay_select",       u"type_of_lin_1",
    u"type_of_lin_2",          u"selector_array_index_1", u"selector_array_index_2", u"disp_format_dist_1",
    u"disp_format_dist_2",     u"disp_format_vol_1",      u"disp_format_vol_2",  u"select_distance_unit",
    u"sensor_type_1",          u"sensor_type_2"};

Text ConsumeText(Input& in, std::size_t maxUnits) {
    const std::size_t units = in.InRange<std::size_t>(0, maxUnits);
    Text out;
    for (std::size_t i = 0; i < units && !in.Empty(); ++i) {
        // Mostly characters of numbers, so that texts that read as numbers come up.
        static const char16_t kNumberish[] = u" +-.0123456789eE&hHxX";
        out.push_back(in.Bool() ? kNumberish[in.Pick(std::size(kNumberish) - 1)]
                                : static_cast<char16_t>(in.Integral<std::uint16_t>()));
    }
    return out;
}

Variant ConsumeValue(Input& in) {
    switch (in.InRange<int>(0, 9)) {
        case 0: return Variant();
        case 1: return Variant::ui1(in.Integral<std::uint8_t>());
        case 2: return Variant::i2(in.InRange<std::int16_t>(-2, 100));  // near the constants the rules compare with
        case 3: return Variant::i2(in.Integral<std::int16_t>());
        case 4: return Variant::i4(in.Integral<std::int32_t>());
        case 5: return Variant::r8(in.AnyDouble());
        case 6: return Variant::r8(static_cast<double>(in.InRange<int>(-8, 100)) + in.InRange<int>(-4, 4) * 0.25);
        case 7: return Variant::boolean(in.Bool());
        case 8: return Variant::text(ConsumeText(in, 10));
        default: {
            std::vector<std::int32_t> a(in.InRange<std::size_t>(0, 2));
            for (auto& x : a) x = in.Integral<std::int32_t>();
            return Variant::i4Array(a);
        }
    }
}

bool IsFormat(std::u16string_view f) {
    return f.size() == 4 && f[0] == u'6' && f[1] == u'.' && f[2] >= u'0' && f[2] <= u'9' && f[3] == u'f';
}

// One evaluation of a rule: its answer as text, plus the reads it made.
struct Outcome {
    std::string answer;
    std::vector<Text> reads;
    bool failed = false;
};

std::string Describe(const Variant& v) {
    double d = 0;
    switch (v.type()) {
        case Variant::Type::I2: return "i2 " + std::to_string(v.asI2());
        case Variant::Type::I4: return "i4 " + std::to_string(v.asI4());
        case Variant::Type::R8: {
            char buf[40];
            std::snprintf(buf, sizeof buf, "r8 %.17g", v.asR8());
            return buf;
        }
        default: return v.toNumber(d) ? "number" : "other";
    }
}

Outcome Evaluate(ValueHost& h, const model::Call& call, const std::function<std::string(const model::Call&)>& rule,
                 std::size_t faultAt, std::int32_t faultCode, const std::string& what) {
    Outcome out;
    h.reads.clear();
    h.calls = 0;
    h.faultAt = faultAt;
    h.faultCode = faultCode;
    try {
        out.answer = rule(call);
    } catch (const host::HostError& e) {
        if (e.description() != u"injected failure" || faultAt == 0 || e.code() != faultCode) {
            Broken(what + ": an error other than the injected one left the rule: " + e.what());
        }
        out.failed = true;
    } catch (const std::exception& e) {
        Broken(what + ": something else than a host error left the rule: " + e.what());
    }
    h.faultAt = 0;
    out.reads = h.reads;
    return out;
}

// The checks of one row's rules with the host's current values.
void CheckRow(ValueHost& h, const model::Call& call, const VarRow& row, std::size_t faultAt, std::int32_t faultCode) {
    const std::string name = Ascii(row.name);
    struct Named {
        const char* what;
        std::function<std::string(const model::Call&)> rule;
    };
    std::vector<Named> rules;
    std::optional<double> low, high;
    if (row.validity) {
        rules.push_back({"validity", [&](const model::Call& c) { return std::string(row.validity(c) ? "1" : "0"); }});
    }
    for (auto [what, rule] : {std::pair{"display format", row.displayRule}, std::pair{"edit format", row.editRule}}) {
        if (!rule) continue;
        rules.push_back({what, [&, what = what, rule = rule](const model::Call& c) {
                             const auto format = rule(c);
                             if (!IsFormat(format)) {
                                 Broken(name + ": " + what + " \"" + Ascii(format) + "\" is no format the host can use");
                             }
                             return Ascii(format);
                         }});
    }
    auto bound = [&](const char* what, model::variables::BoundRule rule, std::optional<double>& into) {
        return Named{what, [&, what, rule](const model::Call& c) {
                         const Variant v = rule(c);
                         double d = 0;
                         if (!(v.type() == Variant::Type::I2 || v.type() == Variant::Type::I4 ||
                               v.type() == Variant::Type::R8) ||
                             !v.toNumber(d) || !std::isfinite(d)) {
                             Broken(name + ": " + what + " is no finite number: " + Describe(v));
                         }
                         into = d;
                         return Describe(v);
                     }};
    };
    if (row.minRule) rules.push_back(bound("minimum", row.minRule, low));
    if (row.maxRule) rules.push_back(bound("maximum", row.maxRule, high));
    if (row.entriesRule) {
        rules.push_back({"entries", [&](const model::Call& c) {
                             const auto entries = row.entriesRule(c);
                             std::set<std::int32_t> seen;
                             std::string text;
                             for (const auto& e : entries) {
                                 if (e.value < 0 || e.value > row.upperValue || !seen.insert(e.value).second) {
                                     Broken(name + ": entry " + std::to_string(e.value) +
                                            " repeats or lies outside 0 to the upper value " +
                                            std::to_string(row.upperValue));
                                 }
                                 text += std::to_string(e.value) + " ";
                             }
                             if (entries.empty()) Broken(name + ": an empty entry list");
                             return text;
                         }});
    }
    for (const auto& r : rules) {
        const std::string what = name + " " + r.what;
        const Outcome first = Evaluate(h, call, r.rule, faultAt, faultCode, what);
        if (first.failed) continue;
        // Nothing is cached: the same values give the same reads and answer.
        const Outcome again = Evaluate(h, call, r.rule, 0, 0, what);
        if (again.reads != first.reads || again.answer != first.answer) {
            Broken(what + ": a second evaluation with the same values read or answered differently (" + first.answer +
                   " / " + again.answer + ")");
        }
        if (first.reads.empty()) Broken(what + ": the rule read no controlling variable");
    }
    // The fixed bound where the other one follows a rule.
    if (row.min.present() && !low) row.min.ToVariant().toNumber(low.emplace());
    if (row.max.present() && !high) row.max.ToVariant().toNumber(high.emplace());
    if ((row.minRule || row.maxRule) && low && high && *low > *high) {
        Broken(name + ": minimum " + std::to_string(*low) + " above maximum " + std::to_string(*high));
    }
    // An entry subset is part of the full list (operating_mode 1 offers every entry).
    if (row.entriesRule && faultAt == 0) {
        const auto chosen = row.entriesRule(call);
        const Variant mode = h.values[u"operating_mode"];
        h.values[u"operating_mode"] = Variant::i2(1);
        const auto full = row.entriesRule(call);
        h.values[u"operating_mode"] = mode;
        for (const auto& e : chosen) {
            bool found = false;
            for (const auto& f : full) found = found || f.value == e.value;
            if (!found) Broken(name + ": entry " + std::to_string(e.value) + " is not in the full list");
        }
    }
}

// The same value: same type and, for a double, the same bits (a NaN is the
// same NaN, though it equals nothing).
bool Same(const Variant& a, const Variant& b) {
    if (a.type() != b.type()) return false;
    if (a.type() != Variant::Type::R8) return a == b;
    const double x = a.asR8(), y = b.asR8();
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// The value helpers on one value.
void CheckValue(const Variant& v, std::int16_t constant, std::int32_t count) {
    double d = 0;
    const bool numeric = v.toNumber(d);
    if (host::equalsConstant(v, constant) != (numeric && d == constant)) {
        Broken("comparison with " + std::to_string(constant) + " disagrees with the value's number (" + Describe(v) + ")");
    }
    std::int16_t whole = 0;
    if (host::toInt16(v, whole) && (!numeric || !(std::fabs(d - whole) <= 0.5))) {
        Broken("conversion to a 16-bit integer gave " + std::to_string(whole) + " for " + Describe(v));
    }
    for (bool left : {true, false}) {
        const char* what = left ? "LShift" : "RShift";
        const bool integer =
            v.type() == Variant::Type::UI1 || v.type() == Variant::Type::I2 || v.type() == Variant::Type::I4;
        try {
            const Variant shifted = left ? support::LShift(v, count) : support::RShift(v, count);
            if (count == 0 && !Same(shifted, v)) Broken(std::string(what) + " by 0 changed the value");
            if (count != 0 && !integer) Broken(std::string(what) + " accepted a value that is no integer");
            if (count != 0 && shifted.type() != v.type()) Broken(std::string(what) + " changed the value's type");
            if (!left && count > 0) {
                std::uint64_t bits = 0;
                unsigned width = 0;
                if (v.type() == Variant::Type::UI1) bits = v.asUI1(), width = 8;
                if (v.type() == Variant::Type::I2) bits = static_cast<std::uint16_t>(v.asI2()), width = 16;
                if (v.type() == Variant::Type::I4) bits = static_cast<std::uint32_t>(v.asI4()), width = 32;
                const std::uint64_t expected = static_cast<std::uint64_t>(count) >= width ? 0 : bits >> count;
                std::uint64_t got = 0;
                if (width == 8) got = shifted.asUI1();
                if (width == 16) got = static_cast<std::uint16_t>(shifted.asI2());
                if (width == 32) got = static_cast<std::uint32_t>(shifted.asI4());
                if (got != expected) Broken("RShift is no logical shift for " + Describe(v));
            }
        } catch (const host::HostError& e) {
            if (integer || count == 0 || e.code() != host::kErrInvalidArg) {
                Broken(std::string(what) + " failed: " + e.what());
            }
        }
    }
}

}  // namespace

int FuzzRules(const std::uint8_t* data, std::size_t size) {
    static ValueHost host = [] {
        ValueHost h;
        for (auto name : model::VariableNames()) h.registered.emplace(name);
        return h;
    }();
    static const Ref<host::DDLKernel> kernel = std::make_shared<ValueKernel>(host);
    static const Ref<host::DDLComponentModel> noModel;
    static const std::vector<const VarRow*> ruled = [] {
        std::vector<const VarRow*> rows;
        for (const auto& row : model::variables::AllVariables()) {
            if (row.validity || row.displayRule || row.editRule || row.minRule || row.maxRule || row.entriesRule) {
                rows.push_back(&row);
            }
        }
        return rows;
    }();

    Input in(data, size);
    host::HostClassFactory* previous = host::RegisterHostFactory(&host);
    const model::Call call{kernel, noModel};
    for (int step = 0; step < 32 && !in.Empty(); ++step) {
        switch (in.InRange<int>(0, 3)) {
            case 0:
            case 1:  // a value for a controlling variable
                host.values[Text(kControls[in.Pick(std::size(kControls))])] = ConsumeValue(in);
                break;
            case 2: {  // the rules of a row, perhaps with a failure at call k
                const VarRow& row = *ruled[in.Pick(ruled.size())];
                const std::size_t k = in.Bool() ? in.InRange<std::size_t>(1, 40) : 0;
                const auto code = static_cast<std::int32_t>(0x80040000u | in.Integral<std::uint16_t>());
                CheckRow(host, call, row, k, code);
                break;
            }
            default: {  // the value helpers
                const Variant v = ConsumeValue(in);
                const auto constant = in.Integral<std::int16_t>();
                const auto count = in.Bool() ? in.InRange<std::int32_t>(-40, 40) : in.Integral<std::int32_t>();
                CheckValue(v, constant, count);
                break;
            }
        }
    }
    // Every rule over the values the input left, where it asks for that.
    if (in.Bool()) {
        for (const VarRow* row : ruled) CheckRow(host, call, *row, 0, 0);
    }
    host::RegisterHostFactory(previous);
    // Free what the input allocated: libFuzzer checks for leaks after an input
    // that allocated more than it freed.
    host.values.clear();
    std::vector<Text>().swap(host.reads);
    return 0;
}

}  // namespace kvx::fuzz
