// What the host-based fuzz targets share: the registered names, a started
// reference host that lives as long as the process and is put back before
// every input, the scripted operator with a limit, response codes forced per
// command, the questions of IDDDataModel, and the checks every step makes.
//
// Checks, for any input:
//   - a question about a name that selects nothing calls nothing on the host
//     (validity questions read the flag of Obj, once);
//   - a host error injected at call k reaches the caller with its own code;
//   - the only error the component raises of its own is the one for an
//     object the host did not give, and nothing but a HostError leaves it.
// A broken check aborts the process with a line on stderr (libFuzzer keeps
// the input as a crash file).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fuzz/input.hpp"
#include "host/data_model.hpp"
#include "instrument/simulator.hpp"
#include "refhost/refhost.hpp"
#include "instrument/started_host.hpp"

namespace kvx::fuzz {

using host::Ref;
using host::Text;
using host::Variant;

// ---------------------------------------------------------------------------
// Reporting

// With KVX_FUZZ_TRACE set, every step and every host call goes to stderr
// (for reading what a crashing input did: kvx_fuzz_<target> crash-file).
bool Tracing();
void Note(const std::string& what);
[[noreturn]] void Violation(const std::string& what);

// Collects every step and host call of the following inputs, with object
// numbers left out (they count objects since the host was started, which
// differs between runs); nullptr stops collecting. Used by the regression
// replay to compare two runs of one input.
void CollectTrace(std::vector<std::string>* lines);

// ---------------------------------------------------------------------------
// Names

struct Catalogue {
    std::vector<std::pair<std::int32_t, Text>> items;  // kind, name, in registration order
    std::set<std::pair<std::int32_t, Text>> registered;
    std::vector<Text> variables, methods;
};
const Catalogue& Names();

// The variables that rules, validity conditions and indexed references read.
extern const std::vector<Text> kControls;

// ---------------------------------------------------------------------------
// The host's side of method runs

// The scripted operator with a limit on how often it is asked. A body that
// runs as an abort method passes its abort points without stopping, so a
// looping body (a live value display, the table editor) run with InAbort
// true only ends when the host stops it: this operator does, by failing the
// call it is asked in, as a host whose user closes the dialogue.
class BoundedOperator : public refhost::Operator {
public:
    static constexpr int kLimit = 64;
    explicit BoundedOperator(std::vector<std::string> answers) : script_(std::move(answers)) {}
    bool Message(refhost::RefHost& h, const Text& text, const Variant& ids) override;
    std::optional<Variant> Prompt(refhost::RefHost& h, const Text& prompt, const Variant& ids,
                                  const Text& variable) override;
    std::optional<std::int32_t> Select(refhost::RefHost& h, const Text& prompt, const Variant& ids,
                                       const std::vector<Text>& options) override;
    bool ResponseStatus(refhost::RefHost& h, std::int32_t command, std::int32_t code) override;

private:
    void Count();
    refhost::ScriptedOperator script_;
    int asked_ = 0;
};

// The instrument a method's commands reach: the simulated one or none (every
// command then succeeds), with response codes forced per command, for every
// occurrence or for the n-th one. Its counts start afresh with every input.
class ForcingInstrument : public refhost::Instrument {
public:
    std::pair<std::int32_t, std::int32_t> Send(refhost::RefHost& host, std::int32_t command) override;
    void Force(std::int32_t command, std::int32_t code, std::int32_t occurrence);
    void Reset(instrument::SimulatedInstrument* inner);

private:
    instrument::SimulatedInstrument* inner_ = nullptr;
    std::unordered_map<std::int32_t, std::vector<std::pair<std::int32_t, std::int32_t>>> forced_;  // code, occurrence
    std::unordered_map<std::int32_t, std::int32_t> sent_;
};

// ---------------------------------------------------------------------------
// A started host, kept for the whole process and put back before each input

// The reference host with the component loaded and the eight Init operations
// run, optionally with every array, collection and variable computed. Begin
// puts back everything an input can change: every variable's value, the
// registered items the input passed to the component (their attributes and
// the lists they hold), the message list, the operator, forced response
// codes, injected faults and the simulated instrument's store. So the outcome
// of an input does not depend on the inputs before it. Objects the component
// created stay in the host's arena until the host is started anew, which
// happens after a fixed number of steps.
class StartedHost {
public:
    enum class Start { Registered, Computed };
    // The host of that kind, put back to how it was started.
    static StartedHost& Begin(Start start);

    instrument::StartedHost& Started() { return *session_; }
    refhost::RefHost& Host() { return session_->Host(); }
    ForcingInstrument& Instrument() { return *instrument_; }
    // The simulated instrument behind the host (started on first use).
    void UseSimulatedInstrument(bool on);

    // The registered item of (kind, name) is about to be passed to the
    // component: it is put back before the next input.
    void Touch(std::int32_t kind, const Text& name);
    void TouchAll();
    // Counts a step towards starting the host anew (a step that leaves many
    // objects behind, such as reading a whole parameter set, counts more).
    void Step(std::size_t weight = 1) { steps_ += weight; }

    // The operator's answers for the next method runs of this input.
    std::vector<std::string> answers;

private:
    explicit StartedHost(Start start);
    void Build();
    void PutBack();

    Start start_;
    std::unique_ptr<instrument::StartedHost> session_;
    std::shared_ptr<ForcingInstrument> instrument_;
    std::vector<std::pair<Ref<refhost::RefVariable>, Variant>> values_;
    std::unordered_map<const refhost::RefItem*, std::function<void()>> restore_;
    std::unordered_set<const refhost::RefItem*> touched_;
    std::size_t messages_ = 0;
    std::size_t steps_ = 0;
};

// ---------------------------------------------------------------------------
// Questions

// The questions of IDDDataModel about a named item.
enum class Op : std::uint8_t {
#define KVX_ITEM_OPERATION(Short, Name, Kind) Short,
#include "host/operations.def"
    kCount
};
const char* OpName(Op op);
std::int32_t KindOf(Op op);

// Asks one question about name, on its registered object or a fresh one.
void Ask(StartedHost& started, Op op, const Text& name, bool registeredObject);

// Runs a step. A host error may end it: the injected one, which must come
// back with its own code; one the reference host raises itself (a lookup of
// something the host does not have, such as an enumeration entry of a
// variable not computed yet), which passes through; or the component's
// answer to an object the host did not give. Any other error is a finding.
void Guarded(refhost::RefHost& h, std::size_t faultAt, std::int32_t code, const char* what,
             const std::function<void()>& step);

// ---------------------------------------------------------------------------
// Steps decoded from the input

Text ConsumeText(Input& in, std::size_t maxUnits);
Text ConsumeName(Input& in);
Text ConsumeVariableName(Input& in);
Variant ConsumeVariant(Input& in, refhost::RefHost& h);

// A question about a registered, mangled or made-up name; a name that
// selects nothing is checked to make no host call.
void StepQuestion(StartedHost& started, Input& in);
// A value in the kvx tool's --set syntax, or a value of any type.
void StepSetValue(StartedHost& started, Input& in);
void StepRawValue(StartedHost& started, Input& in);
// The operator's answers for the method runs that follow.
void StepAnswers(StartedHost& started, Input& in);
// A response code forced for a command (every time or its n-th occurrence).
void StepRespond(StartedHost& started, Input& in);
// A method body (also run as an abort method), with the operator's answers.
void StepMethodBody(StartedHost& started, Input& in, std::size_t faultAt, std::int32_t faultCode);
// A question about a registered item with a host failure at call k.
void StepInjectedQuestion(StartedHost& started, Input& in);
// The host computes arrays, collections and a run of variables, in its order.
void StepHostComputes(StartedHost& started, Input& in);
// Registration in a host of its own, with a failure injected at call k of
// one Init operation, optionally run a second time over registered items.
void StepRegistration(Input& in);

}  // namespace kvx::fuzz
