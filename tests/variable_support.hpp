// A reference host with the component loaded, for the variable suites:
// registration, preparation as a host does it, values of controlling
// variables, and call traces with object numbers counted from 1 per class in
// order of appearance (so that expectations do not depend on how many
// objects registration created before).
#pragma once

#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "refhost/refhost.hpp"
#include "instrument/started_host.hpp"
#include "shell/server.hpp"

namespace kvx::testing {

using host::Ref;
using host::Variant;
using refhost::RefVariable;

// Each class has its own table from old number to new, kept for the whole call, so an object keeps
// its number on later lines. DDLVariable#17, DDLVariable#5, DDLVariable#17 become #1, #2, #1. The
// tables end with the call, so numbers from two results can't be compared.
inline std::vector<std::string> Renumber(const std::vector<std::string>& lines) {
    static const std::regex object(R"(\b([A-Z][A-Za-z]*)#(\d+))");
    std::map<std::string, std::map<std::string, int>> seen;
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::string result;
        auto begin = std::sregex_iterator(line.begin(), line.end(), object);
        std::size_t last = 0;
        for (auto it = begin; it != std::sregex_iterator(); ++it) {
            const std::smatch& m = *it;
            auto& numbers = seen[m[1].str()];
            // The size is read before the insertion, so the first object of a class gets 0 + 1.
            // For a known object try_emplace keeps the stored number and drops the proposed one.
            auto found = numbers.try_emplace(m[2].str(), static_cast<int>(numbers.size()) + 1).first;
            // position(0) counts from the start of the line, not from the previous match, hence
            // the subtraction of `last`.
            result += line.substr(last, static_cast<std::size_t>(m.position(0)) - last);
            result += m[1].str() + "#" + std::to_string(found->second);
            last = static_cast<std::size_t>(m.position(0) + m.length(0));
        }
        result += line.substr(last);
        out.push_back(result);
    }
    return out;
}

class VariableHost {
public:
    enum class Stage {
        Fresh,       // nothing registered yet
        Registered,  // the eight Init operations have run
        Prepared,    // and arrays, collections and every variable were computed once, as a host does
    };
    // Stages build on each other: Prepared also runs InitAll, and Prepare comes after it because
    // it works on what was registered.
    explicit VariableHost(Stage stage = Stage::Prepared) : session_(shell::MakeDataModel()) {
        if (stage != Stage::Fresh) session_.InitAll();
        if (stage == Stage::Prepared) session_.Prepare();
    }

    refhost::RefHost& Host() { return session_.Host(); }
    instrument::StartedHost& Started() { return session_; }

    // Throws instead of returning null, so tests can dereference the result directly.
    Ref<RefVariable> Var(std::u16string_view name) {
        auto v = Host().Var(name);
        if (!v) throw std::runtime_error("not registered: " + refhost::Utf8(name));
        return v;
    }

    // A misspelled controlling variable stops the test here instead of leaving a condition on its
    // old value.
    void Set(std::u16string_view name, const Variant& value) {
        if (!Host().SetValue(name, value)) throw std::runtime_error("not registered: " + refhost::Utf8(name));
    }

    // Adds no check of its own: an unknown name passes through to the session, unlike in Var and
    // Set.
    Ref<RefVariable> Compute(std::u16string_view name) { return session_.ComputeVariable(host::Text(name)); }
    bool Validity(std::u16string_view name) { return session_.VariableValidity(host::Text(name)); }

    // The calls one operation makes, renumbered.
    template <class F>
    std::vector<std::string> Trace(F&& operation) {
        auto& recorder = Host().recorder();
        // Clearing first drops lines left by an earlier operation, so the trace holds this
        // operation's calls alone.
        recorder.Clear();
        recorder.Start();
        try {
            operation();
        } catch (...) {
            // Recording must end on this path too, or the calls made after a failed operation
            // would still be recorded.
            recorder.Stop();
            throw;
        }
        recorder.Stop();
        return Renumber(recorder.Lines());
    }
    std::vector<std::string> TraceCompute(std::u16string_view name) {
        return Trace([&] { Compute(name); });
    }
    std::vector<std::string> TraceValidity(std::u16string_view name) {
        return Trace([&] { Validity(name); });
    }

private:
    instrument::StartedHost session_;
};

// Everything the component set on a variable, in a comparable form.
inline std::string Snapshot(const RefVariable& v) {
    using refhost::FormatVariant;
    using refhost::Utf8;
    std::string s;
    // An unset text prints as - and an empty one as "", so the two stay distinguishable in a
    // comparison.
    auto opt = [](const std::optional<host::Text>& text) { return text ? "\"" + Utf8(*text) + "\"" : "-"; };
    s += "label=" + opt(v.label) + " help=" + opt(v.help) + " unit=" + opt(v.constantUnit);
    s += " valid=" + std::to_string(v.valid) + " read=" + std::to_string(v.handlingRead) +
         " write=" + std::to_string(v.handlingWrite) + " classes=";
    // Lists flags that are on; one reset to false and one never touched give the same output.
    for (auto [index, on] : v.classFlags->flags) {
        if (on) s += std::to_string(index) + ",";
    }
    // Requires a type descriptor on the variable; there is no null check.
    const auto& t = *v.varType;
    auto num = [](const auto& value) { return value ? std::to_string(*value) : std::string("-"); };
    s += " code=" + num(t.typeCode) + " size=" + num(t.size) + " upperIndex=" + num(t.rangeUpperIndex);
    s += " scaling=" + (t.scalingFactor ? FormatVariant(*t.scalingFactor) : std::string("-"));
    s += " display=" + opt(t.displayFormat) + " edit=" + opt(t.editFormat);
    for (const auto& [index, value] : t.minValues) s += " min" + std::to_string(index) + "=" + FormatVariant(value);
    for (const auto& [index, value] : t.maxValues) s += " max" + std::to_string(index) + "=" + FormatVariant(value);
    s += " enumUpper=" + num(t.enumUpperValue) + " bitUpper=" + num(t.bitEnumUpperValue);
    for (const auto& [value, entry] : t.enumValues) {
        s += " e" + std::to_string(value) + "=" + Utf8(entry->description) + "/" + opt(entry->help);
    }
    for (const auto& [bit, entry] : t.bitEnumValues) {
        s += " b" + std::to_string(bit) + "=" + Utf8(entry->description) + "/" + opt(entry->help);
        if (entry->statusClass) {
            s += " status=";
            for (auto [index, on] : entry->statusClass->flags) {
                if (on) s += std::to_string(index) + ",";
            }
            if (entry->statusClass->outputClasses) {
                for (const auto& o : entry->statusClass->outputClasses->items) {
                    s += " out=" + num(o->kind);
                    // Output class flags are printed with their value, as in ",0:1,1:0", so a flag
                    // set to false shows up here, unlike a class flag.
                    for (auto [index, on] : o->flags) s += "," + std::to_string(index) + ":" + std::to_string(on);
                }
            }
        }
    }
    // An empty list still prints " index=", while a missing list prints nothing.
    if (t.indexValues) {
        s += " index=";
        for (const auto& value : t.indexValues->values) s += FormatVariant(value) + ",";
    }
    if (v.actions) {
        s += " actions=" + std::to_string(v.actionKind) + "/" + std::to_string(v.actionSecond) + ":";
        for (const auto& ref : v.actions->refs) s += Utf8(ref->name) + "@" + std::to_string(ref->kind) + ",";
    }
    return s;
}

// The lines that read a variable's value: "...SetItem(\"name\", i4:0)".
inline int CountReads(const std::vector<std::string>& trace, const std::string& variable) {
    // Counts item references naming the variable, so a lookup made to copy an entry text counts as
    // well. The closing quote in the pattern keeps "tag" from matching "tag_2".
    int reads = 0;
    for (const std::string& line : trace) {
        if (line.find(".SetItem(\"" + variable + "\", i4:0)") != std::string::npos) ++reads;
    }
    return reads;
}

}  // namespace kvx::testing
