// Every question a host can ask about the registered items, asked in a
// started reference host, and traces compared without the object numbers the
// host happened to hand out.
//
// Used by the fault-injection and bad-input suites: both walk whatever the
// Init operations registered, so items added later are covered as well.
#pragma once

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "refhost/refhost.hpp"
#include "instrument/started_host.hpp"
#include "shell/server.hpp"

namespace kvx::questions {

using host::Ref;
using host::Text;
using host::Variant;
using instrument::StartedHost;
using Lines = std::vector<std::string>;

// Object numbers count every object a host ever made. Renumbers "Class#n"
// per class in order of first appearance, so that the trace of a question on
// a host that has answered other questions before compares equal with the
// trace on a fresh one.
class Renumberer {
public:
    std::string Line(const std::string& line) {
        std::string out;
        out.reserve(line.size() + 8);
        const char* const begin = line.data();
        const char* const end = begin + line.size();
        const char* copied = begin;  // everything before this is in `out`
        const char* p = begin;
        // Every object reference is a class name (letters, starting with a
        // capital) directly before '#' and digits.
        while ((p = static_cast<const char*>(std::memchr(p, '#', static_cast<std::size_t>(end - p)))) != nullptr) {
            const char* name = p;
            while (name > copied && IsLetter(name[-1])) --name;
            const char* digits = p + 1;
            std::uint64_t number = 0;
            while (digits < end && *digits >= '0' && *digits <= '9') number = number * 10 + static_cast<unsigned>(*digits++ - '0');
            if (name == p || !(*name >= 'A' && *name <= 'Z') || digits == p + 1) {
                ++p;
                continue;
            }
            auto& numbers = ClassNumbers(std::string_view(name, static_cast<std::size_t>(p - name)));
            auto found = numbers.try_emplace(number, static_cast<std::uint32_t>(numbers.size()) + 1).first;
            out.append(copied, static_cast<std::size_t>(p + 1 - copied));
            char buffer[16];
            auto written = std::to_chars(buffer, buffer + sizeof buffer, found->second);
            out.append(buffer, static_cast<std::size_t>(written.ptr - buffer));
            copied = p = digits;
        }
        out.append(copied, static_cast<std::size_t>(end - copied));
        return out;
    }

private:
    static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    std::unordered_map<std::uint64_t, std::uint32_t>& ClassNumbers(std::string_view cls) {
        for (auto& [name, numbers] : classes_) {
            if (name == cls) return numbers;
        }
        classes_.emplace_back(std::string(cls), std::unordered_map<std::uint64_t, std::uint32_t>{});
        return classes_.back().second;
    }
    // Few classes occur in one trace: a short list beats a map.
    std::deque<std::pair<std::string, std::unordered_map<std::uint64_t, std::uint32_t>>> classes_;
};

inline Lines Renumber(const Lines& lines) {
    Renumberer r;
    Lines out;
    out.reserve(lines.size());
    for (const auto& line : lines) out.push_back(r.Line(line));
    return out;
}

// The questions of IDDDataModel about one named item.
enum class Op {
#define KVX_ITEM_OPERATION(Short, Name, Kind) Short,
#include "host/operations.def"
};

inline const char* OpName(Op op) {
    static const char* const names[] = {
#define KVX_ITEM_OPERATION(Short, Name, Kind) #Name,
#include "host/operations.def"
    };
    return names[static_cast<int>(op)];
}

inline constexpr Op kAllOps[] = {
#define KVX_ITEM_OPERATION(Short, Name, Kind) Op::Short,
#include "host/operations.def"
};

// The item kind an operation asks about (operations.def). The description
// has no items of the edit displays' kind, under which the write-as-one
// relations are asked too, so neither of those operations selects anything.
inline constexpr std::int32_t KindOf(Op op) {
    constexpr std::int32_t kinds[] = {
#define KVX_ITEM_OPERATION(Short, Name, Kind) host::Kind,
#include "host/operations.def"
    };
    return kinds[static_cast<std::size_t>(op)];
}

// Asks one question as a host does: on the object registered for the name,
// or, for a name registered nowhere, on a fresh object of the operation's
// class. A method body runs with the host's current operator.
inline void Ask(StartedHost& s, Op op, const Text& name) {
    auto& h = s.Host();
    h.MakeCurrent();
    auto& dm = s.DataModel();
    switch (op) {
        case Op::VarAttrs: s.ComputeVariable(name); return;
        case Op::VarType: {
            Ref<host::DDLVariable> obj = s.ObjectFor<refhost::RefVariable>(name, host::kKindVariable);
            dm.ComputeVarType(h.kernel(), h.model(), name, obj);
            return;
        }
        case Op::VarValidity: s.VariableValidity(name); return;
        case Op::CmdAttrs: s.ComputeCommand(name); return;
        case Op::MenuAttrs: s.ComputeMenu(name); return;
        case Op::ArrayAttrs: s.ComputeArray(name); return;
        case Op::CollectionAttrs: s.ComputeCollection(name); return;
        case Op::RefreshSpecifier: s.ComputeRefreshRelation(name); return;
        case Op::UnitSpecifier: s.ComputeUnitRelation(name); return;
        case Op::MethodAttrs: s.ComputeMethod(name); return;
        case Op::MethodValidity: s.MethodValidity(name); return;
        case Op::MethodBody: s.ExecuteMethod(name); return;
        case Op::EditDisplayAttrs: {
            Ref<host::DDLEditDisplay> obj = h.Make<refhost::RefEditDisplay>();
            dm.ComputeEditDisplayAttrs(h.kernel(), h.model(), name, obj);
            return;
        }
        case Op::WriteAsOneSpecifier: {
            Ref<host::DDLWriteAsOneRelation> obj = h.Make<refhost::RefWriteAsOneRelation>();
            dm.ComputeWriteAsOneSpecifier(h.kernel(), h.model(), name, obj);
            return;
        }
    }
}

// How the operator and the instrument behave while a method body runs. The
// host answers every command without the simulated instrument, with the
// scenario's response code: the instrument keeps state of its own (values
// that move with every read), and a run must depend on nothing but the
// component and the scenario.
struct MethodScenario {
    const char* label;
    std::vector<std::string> answers;  // for a fresh scripted operator per run
    std::int32_t responseCode;         // for every command the bodies send
};

// The commands the method bodies send.
inline constexpr std::int32_t kMethodCommands[] = {38, 130, 131, 132, 133, 136, 137, 144, 145};

inline const std::vector<MethodScenario>& MethodScenarios() {
    static const std::vector<MethodScenario> scenarios{
        // "0" is the first option of a list, the value 0 for a prompt and an
        // acknowledgement of a message; after four answers the operator aborts.
        {"answers", {"0", "0", "0", "0"}, 0},
        {"failing_commands", {"0", "0", "0", "0"}, 16},
        {"operator_aborts", {}, 0},
    };
    return scenarios;
}

inline void ApplyScenario(refhost::RefHost& h, const MethodScenario& scenario) {
    h.SetInstrument(nullptr);
    for (std::int32_t command : kMethodCommands) h.Respond(command, scenario.responseCode);
}

inline void ResetOperator(refhost::RefHost& h, const MethodScenario& scenario) {
    h.SetOperator(std::make_shared<refhost::ScriptedOperator>(scenario.answers));
}

// A host started as a real host starts it: Init operations, then arrays,
// collections and every variable computed.
inline std::unique_ptr<StartedHost> Prepared() {
    auto s = std::make_unique<StartedHost>(shell::MakeDataModel());
    s->InitAll();
    s->Prepare();
    return s;
}

// The calls of one question as recorded.
template <class F>
const Lines& RecordRaw(refhost::RefHost& h, F&& question) {
    auto& recorder = h.recorder();
    recorder.Clear();
    recorder.Start();
    try {
        question();
    } catch (...) {
        recorder.Stop();
        throw;
    }
    recorder.Stop();
    return recorder.Lines();
}

// The calls of one question, renumbered.
template <class F>
Lines Record(refhost::RefHost& h, F&& question) {
    return Renumber(RecordRaw(h, std::forward<F>(question)));
}

// The first line where two traces part, for failure messages.
inline std::string FirstDifference(const Lines& actual, const Lines& expected, std::size_t expectedSize = SIZE_MAX) {
    expectedSize = std::min(expectedSize, expected.size());
    std::size_t i = 0;
    while (i < actual.size() && i < expectedSize && actual[i] == expected[i]) ++i;
    std::string out = "at line " + std::to_string(i + 1) + " of " + std::to_string(expectedSize) + " expected, " +
                      std::to_string(actual.size()) + " actual\n  expected: ";
    out += i < expectedSize ? expected[i] : std::string("(end)");
    out += "\n  actual:   ";
    out += i < actual.size() ? actual[i] : std::string("(end)");
    return out;
}

}  // namespace kvx::questions
