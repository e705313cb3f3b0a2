/*
 * Runs the steps of a fuzz input against a long-lived reference host and aborts the process when
 * the component breaks a rule. Begin hands out one of two started hosts after putting back what
 * the former input changed; the step functions then draw their choices from the input, in a fixed
 * order, and run the component inside Guarded, which judges the errors that come out. Steps share
 * the host, the operator's answers and the forced response codes, so earlier steps shape later
 * ones. A step that may write into a registered item must mark it with Touch first, or the change
 * leaks into the next input. Notes and host calls go to stderr or to a caller's vector when a
 * trace is wanted.
 */
#include "fuzz/harness.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "shell/server.hpp"

namespace kvx::fuzz {

using refhost::RefHost;

// ---------------------------------------------------------------------------
// Reporting

namespace {
// Not owned. The sink set by Listen reads this pointer at each host call, so the vector must
// outlive the input that is being traced.
std::vector<std::string>* collected = nullptr;

// "DDLVariable#12.SetLabel(...)" without the object numbers.
std::string WithoutNumbers(const std::string& line) {
    // Two lines that differ only in object numbers come out equal: "DDLVariable#12.SetLabel" and
    // "DDLVariable#7.SetLabel" both become "DDLVariable#.SetLabel".
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        out.push_back(line[i]);
        // The inner loop stops on the last digit and the outer ++i steps past it. Testing i + 1
        // first keeps a line that ends in '#' in bounds.
        if (line[i] == '#') {
            while (i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') ++i;
        }
    }
    return out;
}

// Records the host's calls where a trace is wanted; otherwise the recorder
// stays off (it costs a formatted line per call).
void Listen(RefHost& h) {
    auto& rec = h.recorder();
    // A collector takes precedence over stderr for host calls, while Note writes to both when both
    // are on.
    if (collected) {
        rec.SetSink([](const std::string& line) { collected->push_back(WithoutNumbers(line)); });
        rec.Start();
    } else if (Tracing()) {
        rec.SetSink([](const std::string& line) { std::fprintf(stderr, "   %s\n", line.c_str()); });
        rec.Start();
    } else {
        // The host is reused from input to input, so a sink left by an earlier, traced input has
        // to be removed here.
        rec.SetSink(nullptr);
        rec.Stop();
    }
    rec.Clear();
}
bool Listening() { return collected != nullptr || Tracing(); }
}  // namespace

bool Tracing() {
    // The environment is read on the first call only; setting the variable later in the process
    // has no effect.
    static const bool on = std::getenv("KVX_FUZZ_TRACE") != nullptr;
    return on;
}

void Note(const std::string& what) {
    if (collected) collected->push_back("-- " + WithoutNumbers(what));
    if (Tracing()) std::fprintf(stderr, "-- %s\n", what.c_str());
}

void Violation(const std::string& what) {
    std::fprintf(stderr, "kvx fuzz: %s\n", what.c_str());
    // abort ends the process with SIGABRT, which libFuzzer reports as a crash, keeping the input.
    std::abort();
}

// Takes effect for host calls when Listen next runs, so it must be called before Begin to collect
// an input's whole trace. Null turns collecting off.
void CollectTrace(std::vector<std::string>* lines) { collected = lines; }

// ---------------------------------------------------------------------------
// Names

const Catalogue& Names() {
    // Built once, from a host of its own that is gone when the lambda returns; the catalogue keeps
    // names, not items. Inputs pick from items by index, so a change in the order of kinds or of
    // registration makes a saved input select other names. The same pairs are kept again in a set
    // for lookups by kind and name.
    static const Catalogue catalogue = [] {
        Catalogue c;
        instrument::StartedHost s(shell::MakeDataModel());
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

// Picked by index as well: adding or moving an entry changes what saved inputs select.
const std::vector<Text> kControls = {u"operating_mode",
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

// ---------------------------------------------------------------------------
// Operator and instrument

void BoundedOperator::Count() {
    // The four kinds of question share one counter: kLimit of them are answered and the next one
    // throws. The source must stay "RefHost", because Guarded lets errors from that source pass
    // and would report another source as the component's own error. The counter is not set back,
    // so steps install a new operator for each run.
    if (++asked_ > kLimit) throw host::HostError(host::kErrFail, u"RefHost", u"the operator closed the dialogue");
}
bool BoundedOperator::Message(RefHost& h, const Text& text, const Variant& ids) {
    Count();
    return script_.Message(h, text, ids);
}
std::optional<Variant> BoundedOperator::Prompt(RefHost& h, const Text& prompt, const Variant& ids,
                                               const Text& variable) {
    Count();
    return script_.Prompt(h, prompt, ids, variable);
}
std::optional<std::int32_t> BoundedOperator::Select(RefHost& h, const Text& prompt, const Variant& ids,
                                                    const std::vector<Text>& options) {
    Count();
    return script_.Select(h, prompt, ids, options);
}
bool BoundedOperator::ResponseStatus(RefHost& h, std::int32_t command, std::int32_t code) {
    Count();
    return script_.ResponseStatus(h, command, code);
}

// Answers a command with the inner instrument's pair, or {0, 0} without one, and replaces only the
// first number when a code is forced. The inner instrument is asked even then, so that it sees
// each command and its second number is kept. With code 5 forced at occurrence 2, the first
// sending gets the plain answer, the second gets 5 and the third the plain answer again.
std::pair<std::int32_t, std::int32_t> ForcingInstrument::Send(RefHost& host, std::int32_t command) {
    std::pair<std::int32_t, std::int32_t> answer{0, 0};
    if (inner_) answer = inner_->Send(host, command);
    const std::int32_t occurrence = ++sent_[command];
    auto it = forced_.find(command);
    if (it == forced_.end()) return answer;
    // An entry for this very occurrence goes before one for all occurrences, whichever was added
    // first. Counting starts at 1, so an entry with 0 cannot match here. Of two entries for the
    // same occurrence, the earlier one wins.
    for (const auto& [code, at] : it->second) {
        if (at == occurrence) return {code, answer.second};
    }
    // Occurrence 0 stands for every sending that has no entry of its own.
    for (const auto& [code, at] : it->second) {
        if (at == 0) return {code, answer.second};
    }
    return answer;
}

void ForcingInstrument::Force(std::int32_t command, std::int32_t code, std::int32_t occurrence) {
    // Adds to what is already forced and replaces nothing. Occurrences count from the last Reset,
    // not from this call: after two sendings, a code forced at occurrence 1 is not used any more.
    forced_[command].emplace_back(code, occurrence);
}

// The inner instrument is borrowed, not owned. The old pointer is overwritten without being used,
// so it may already be dangling at this point.
void ForcingInstrument::Reset(instrument::SimulatedInstrument* inner) {
    inner_ = inner;
    if (inner_) inner_->Forget();
    forced_.clear();
    sent_.clear();
}

// ---------------------------------------------------------------------------
// The started host

namespace {

// After this many steps the host is started anew, so that the objects the
// component created (kept by the host until it ends) stay bounded.
constexpr std::size_t kStepsPerHost = 5000;

// One simulated instrument for both hosts: its first command computes a
// description of its own, which is slow. Its store is cleared per input; it
// is made anew after a fixed number of inputs, since it keeps each command's
// layout for every set of index values it has seen.
constexpr std::size_t kInputsPerInstrument = 2000;

instrument::SimulatedInstrument& Simulated() {
    static std::unique_ptr<instrument::SimulatedInstrument> instrument;
    static std::size_t inputs = 0;
    // The first call makes the instrument without counting, since || skips the increment; the
    // 2000th call after it makes a new one. Only calls count, so inputs that do not ask for the
    // simulated instrument leave the number alone. A replacement destroys the former instrument,
    // so a reference from an earlier call must not be kept.
    if (!instrument || ++inputs % kInputsPerInstrument == 0) {
        instrument = std::make_unique<instrument::SimulatedInstrument>(shell::MakeDataModel());
    }
    return *instrument;
}

// Puts back the state of a registered item that the component writes into:
// the object's own fields and, one level down, the contents of the lists and
// flag sets it holds (an attribute procedure may fill the list it finds in
// place instead of installing a new one).
std::function<void()> KeepVarType(const Ref<refhost::RefVarType>& t) {
    // Gives a function that does nothing for a null type, so the caller can run the result without
    // a test.
    if (!t) return [] {};
    // The copies are taken now, and holding t keeps the original type object alive even if the
    // component installs another in the variable. A field added to the type must be added both to
    // this list and to the assignments below, or its value carries over between inputs.
    return [t, typeCode = t->typeCode, size = t->size, rangeUpperIndex = t->rangeUpperIndex, minValues = t->minValues,
            maxValues = t->maxValues, scalingFactor = t->scalingFactor, displayFormat = t->displayFormat,
            editFormat = t->editFormat, enumUpperValue = t->enumUpperValue, bitEnumUpperValue = t->bitEnumUpperValue,
            enumValues = t->enumValues, bitEnumValues = t->bitEnumValues, indexedArray = t->indexedArray,
            indexValues = t->indexValues,
            indexValueItems = t->indexValues ? t->indexValues->values : std::vector<Variant>{}] {
        t->typeCode = typeCode;
        t->size = size;
        t->rangeUpperIndex = rangeUpperIndex;
        t->minValues = minValues;
        t->maxValues = maxValues;
        t->scalingFactor = scalingFactor;
        t->displayFormat = displayFormat;
        t->editFormat = editFormat;
        t->enumUpperValue = enumUpperValue;
        t->bitEnumUpperValue = bitEnumUpperValue;
        t->enumValues = enumValues;
        t->bitEnumValues = bitEnumValues;
        t->indexedArray = indexedArray;
        t->indexValues = indexValues;
        // Writes into the list that was there at the start, which the line above has just put
        // back.
        if (indexValues) indexValues->values = indexValueItems;
    };
}

template <class L, class F>
std::function<void()> KeepList(const Ref<L>& list, F L::*field) {
    if (!list) return [] {};
    // Copies the container held in the field, so entries added, removed or reordered in place are
    // undone. Entries that are references come back as the same objects, with whatever those
    // objects contain now.
    return [list, field, kept = (*list).*field] { (*list).*field = kept; };
}

// Takes a snapshot of one registered item and returns the function that writes it back. The part
// common to all items and the part of the concrete class are kept apart and run one after the
// other. The function holds the item itself, which keeps it alive for as long as the entry in
// restore_ exists. A variable's value is not covered here: Build keeps those in values_.
std::function<void()> KeepItem(const Ref<refhost::RefItem>& item) {
    std::function<void()> base = [item, itemRef = item->itemRef, first = item->itemRefFirst,
                                  second = item->itemRefSecond, component = item->component] {
        item->itemRef = itemRef;
        item->itemRefFirst = first;
        item->itemRefSecond = second;
        item->component = component;
    };
    std::function<void()> own;
    if (auto v = std::dynamic_pointer_cast<refhost::RefVariable>(item)) {
        // The captures run when the snapshot is made, so flags and type refer to the objects held
        // at that time. Putting back then takes two parts: the pointer to the original object, and
        // the original contents of that object.
        own = [v, classFlags = v->classFlags, flags = KeepList(v->classFlags, &refhost::RefClassFlags::flags),
               constantUnit = v->constantUnit, help = v->help, label = v->label, actions = v->actions,
               actionKind = v->actionKind, actionSecond = v->actionSecond, varType = v->varType,
               type = KeepVarType(v->varType), valid = v->valid, handlingWrite = v->handlingWrite,
               handlingRead = v->handlingRead] {
            v->classFlags = classFlags;
            flags();
            v->constantUnit = constantUnit;
            v->help = help;
            v->label = label;
            v->actions = actions;
            v->actionKind = actionKind;
            v->actionSecond = actionSecond;
            v->varType = varType;
            type();
            v->valid = valid;
            v->handlingWrite = handlingWrite;
            v->handlingRead = handlingRead;
        };
    } else if (auto c = std::dynamic_pointer_cast<refhost::RefCommand>(item)) {
        own = [c, number = c->number, operation = c->operation, transactions = c->transactions,
               transactionItems = KeepList(c->transactions, &refhost::RefTransactionList::items),
               responseCodes = c->responseCodes,
               responseCodeItems = KeepList(c->responseCodes, &refhost::RefResponseCodeList::items)] {
            c->number = number;
            c->operation = operation;
            c->transactions = transactions;
            transactionItems();
            c->responseCodes = responseCodes;
            responseCodeItems();
        };
    } else if (auto m = std::dynamic_pointer_cast<refhost::RefMenu>(item)) {
        own = [m, items = m->items, entries = KeepList(m->items, &refhost::RefMenuItemList::items), label = m->label] {
            m->items = items;
            entries();
            m->label = label;
        };
    } else if (auto a = std::dynamic_pointer_cast<refhost::RefArray>(item)) {
        own = [a, elements = a->elements, entries = KeepList(a->elements, &refhost::RefArrayElementList::items)] {
            a->elements = elements;
            entries();
        };
    } else if (auto c = std::dynamic_pointer_cast<refhost::RefCollection>(item)) {
        own = [c, members = c->members, entries = KeepList(c->members, &refhost::RefCollectionMemberList::items),
               label = c->label] {
            c->members = members;
            entries();
            c->label = label;
        };
    } else if (auto r = std::dynamic_pointer_cast<refhost::RefRefreshRelation>(item)) {
        own = [r, dependents = r->dependents, dependentRefs = KeepList(r->dependents, &refhost::RefRefList::refs),
               triggers = r->triggers, triggerRefs = KeepList(r->triggers, &refhost::RefRefList::refs)] {
            r->dependents = dependents;
            dependentRefs();
            r->triggers = triggers;
            triggerRefs();
        };
    } else if (auto u = std::dynamic_pointer_cast<refhost::RefUnitRelation>(item)) {
        own = [u, dependents = u->dependents, dependentRefs = KeepList(u->dependents, &refhost::RefRefList::refs),
               unit = u->unit] {
            u->dependents = dependents;
            dependentRefs();
            u->unit = unit;
        };
    } else if (auto m = std::dynamic_pointer_cast<refhost::RefMethod>(item)) {
        own = [m, classFlags = m->classFlags, flags = KeepList(m->classFlags, &refhost::RefMethodClassFlags::flags),
               label = m->label, help = m->help, valid = m->valid] {
            m->classFlags = classFlags;
            flags();
            m->label = label;
            m->help = help;
            m->valid = valid;
        };
    } else {
        // Without a snapshot, own would stay empty and calling it would throw. A new kind in
        // Names() therefore needs a branch above.
        Violation("a registered item of a class the fuzz host cannot put back");
    }
    return [base = std::move(base), own = std::move(own)] {
        base();
        own();
    };
}

}  // namespace

StartedHost::StartedHost(Start start) : start_(start) { Build(); }

void StartedHost::Build() {
    // Destroys the old session before the new one is made; assigning the new one directly would
    // keep two hosts alive during the start.
    session_.reset();
    session_ = std::make_unique<instrument::StartedHost>(shell::MakeDataModel());
    auto& h = session_->Host();
    instrument_ = std::make_shared<ForcingInstrument>();
    // Installed before registration and preparation, with no inner instrument yet, so a command
    // sent during the start is answered with {0, 0}.
    h.SetInstrument(instrument_);
    session_->InitAll();
    // The slow computation is paid once per started host instead of once per input. It has to come
    // before the snapshots below, which make its results the state that each input starts from.
    if (start_ == Start::Computed) session_->Prepare();
    // Identifiers for method messages, fixed once for every variable in
    // registry order, so that no input's run numbers them differently.
    values_.clear();
    // The old functions hold items of the former host, and touched_ holds bare pointers to them;
    // both have to go before the new items are entered.
    restore_.clear();
    touched_.clear();
    for (const auto& [kind, name] : Names().items) {
        auto item = h.Registered(name, kind);
        if (!item) Violation("a registered item is missing from the started host");
        // The bare pointer is a usable key because the function stored with it owns a reference to
        // the same item.
        restore_.emplace(item.get(), KeepItem(item));
        if (kind == host::kKindVariable) {
            h.IdOf(name);
            auto v = std::dynamic_pointer_cast<refhost::RefVariable>(item);
            values_.emplace_back(v, v->value);
        }
    }
    // PutBack cuts the list back to this length, which undoes additions made at the end.
    messages_ = h.model()->messages->messages.size();
    steps_ = 0;
}

// Cleaning happens at the start of an input and not at the end of the last, so an input may stop
// after any step without tidying up.
void StartedHost::PutBack() {
    if (steps_ >= kStepsPerHost) Build();
    // Fetched only after the possible Build, which destroys the host that an earlier reference
    // would name.
    auto& h = session_->Host();
    // Only marked items are written back, which spares a pass over the whole registry for each
    // input. The at call throws for an item that has no snapshot.
    for (const auto* item : touched_) restore_.at(item)();
    touched_.clear();
    // Values go back for every variable, marked or not: the steps that set values do not call
    // Touch.
    for (auto& [v, value] : values_) v->value = value;
    h.model()->messages->messages.resize(messages_);
    h.DisarmFault();
    h.SetOperator(std::make_shared<refhost::ScriptedOperator>());
    instrument_->Reset(nullptr);
    answers.clear();
    // A step on the other started host or on the scratch host of StepRegistration may have left
    // that one current.
    h.MakeCurrent();
    // Comes last so that the trace starts empty and with the sink wanted now.
    Listen(h);
}

StartedHost& StartedHost::Begin(Start start) {
    // Both hosts are built on the first call, whichever is asked for, and last until the process
    // ends. The returned reference is shared by all inputs that ask for the same start, so a
    // second Begin with that start wipes the state of the first.
    static StartedHost registered(Start::Registered);
    static StartedHost computed(Start::Computed);
    StartedHost& started = start == Start::Computed ? computed : registered;
    started.PutBack();
    Note(start == Start::Computed ? "a host with every item computed" : "a host with every item registered");
    return started;
}

// Reset also drops the forced codes and the counts of sent commands, so this belongs before any
// StepRespond of the input.
void StartedHost::UseSimulatedInstrument(bool on) { instrument_->Reset(on ? &Simulated() : nullptr); }

// Has to run before the component is called, since an error may end the call after it has already
// written to the item.
void StartedHost::Touch(std::int32_t kind, const Text& name) {
    if (auto item = Host().Registered(name, kind)) touched_.insert(item.get());
}

// For work whose writes cannot be tied to single items; the next PutBack then writes back the
// whole registry.
void StartedHost::TouchAll() {
    for (const auto& [item, restore] : restore_) touched_.insert(item);
}

// ---------------------------------------------------------------------------
// Questions

const char* OpName(Op op) {
    // Expanded from the same list as the kinds in KindOf, so one index serves both tables. kCount
    // is not a valid argument.
    static const char* const names[] = {
#define KVX_ITEM_OPERATION(Short, Name, Kind) #Name,
#include "host/operations.def"
    };
    return names[static_cast<int>(op)];
}

std::int32_t KindOf(Op op) {
    static constexpr std::int32_t kinds[] = {
#define KVX_ITEM_OPERATION(Short, Name, Kind) host::Kind,
#include "host/operations.def"
    };
    // Stops the build when the list and the enumeration differ in length.
    static_assert(std::size(kinds) == static_cast<std::size_t>(Op::kCount));
    return kinds[static_cast<std::size_t>(op)];
}

// Puts one question to the component and lets its errors through, so it is meant to run inside
// Guarded. The object handed over is the registered one if asked for and found, otherwise a fresh
// one.
void Ask(StartedHost& started, Op op, const Text& name, bool registeredObject) {
    auto& h = started.Host();
    h.MakeCurrent();
    auto& dm = started.Started().DataModel();
    const auto& k = h.kernel();
    const auto& m = h.model();
    const std::int32_t kind = KindOf(op);
    // The class looked up follows from the fresh object passed in. A name that is not registered
    // under this kind falls back to that fresh object.
    auto object = [&](auto made) -> decltype(made) {
        using T = typename decltype(made)::element_type;
        if (registeredObject) {
            if (auto found = h.Find<T>(name, kind)) {
                started.Touch(kind, name);
                return found;
            }
        }
        return made;
    };
    switch (op) {
        case Op::VarAttrs:
        case Op::VarType: {
            Ref<host::DDLVariable> obj = object(h.Make<refhost::RefVariable>());
            // A second reference to the object handed over, so that the check below notices if the
            // call puts another object into obj.
            const auto passed = obj;
            auto result = op == Op::VarAttrs ? dm.ComputeVarAttrs(k, m, name, obj) : dm.ComputeVarType(k, m, name, obj);
            if (result != obj || obj != passed) Violation("ComputeVarAttrs returned another object than it was given");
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
            // Always false here; runs as an abort method come from StepMethodBody.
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

// Runs a step and decides whether the way it ended is acceptable; a faultAt of 0 injects nothing.
// With faultAt 7, the seventh host call fails with code, and the step may finish normally if it
// made only six calls or handled the failure itself.
void Guarded(RefHost& h, std::size_t faultAt, std::int32_t code, const char* what, const std::function<void()>& step) {
    Note(std::string(what) + (faultAt > 0 ? ", failing at call " + std::to_string(faultAt) : std::string()));
    if (faultAt > 0) h.ArmFault(faultAt, code);
    try {
        step();
        // Without an error, the step made fewer calls than faultAt.
    } catch (const host::HostError& e) {
        // The injected error is known by its description and not by its code, so one that comes
        // back with a changed code is still recognised and reported.
        if (e.description() == u"injected failure") {
            if (faultAt == 0 || e.code() != code) {
                Violation(std::string(what) + ": an injected failure came back changed: " + e.what());
            }
        } else if (e.source() != u"RefHost" && e.code() != kObjectNotSet) {
            Violation(std::string(what) + " failed with an error of the component's own: " + e.what());
        }
    } catch (const std::exception& e) {
        Violation(std::string(what) + ": something else than a host error left the component: " + e.what());
    }
    // A fault that was never reached would otherwise strike in a later step.
    h.DisarmFault();
    // The sink has already had these lines, and keeping them would let the recorder grow through
    // the input. A step that wants to count its calls must therefore do so before it returns.
    if (Listening()) h.recorder().Clear();
}

// ---------------------------------------------------------------------------
// Steps

Text ConsumeText(Input& in, std::size_t maxUnits) {
    const std::size_t units = in.InRange<std::size_t>(0, maxUnits);
    Text out;
    // Stops early when fewer than two bytes are left, so the text can be shorter than the length
    // drawn.
    for (std::size_t i = 0; i < units && in.Remaining() >= 2; ++i) {
        out.push_back(static_cast<char16_t>(in.Integral<std::uint16_t>()));
    }
    return out;
}

Text ConsumeName(Input& in) {
    const auto& items = Names().items;
    // Drawn from all kinds together, so even an unchanged name often belongs to another kind than
    // the question asks about.
    Text name = items[in.Pick(items.size())].second;
    switch (in.InRange<int>(0, 7)) {
        case 0:
        case 1:
        case 2: return name;
        case 3: {  // one code unit changed
            if (name.empty()) return name;
            // The new unit can equal the old one, and the cut below can keep the full length. The
            // result may thus still be a registered name, which is why StepQuestion looks it up.
            name[in.Pick(name.size())] = static_cast<char16_t>(in.Integral<std::uint16_t>());
            return name;
        }
        case 4: return name + ConsumeText(in, 4);
        case 5: return name.substr(0, in.InRange<std::size_t>(0, name.size()));
        case 6: return ConsumeText(in, 40);
        default: return Text(in.InRange<std::size_t>(0, 5000), u'a');
    }
}

Text ConsumeVariableName(Input& in) {
    if (in.Bool()) return kControls[in.Pick(kControls.size())];
    const auto& vars = Names().variables;
    return vars[in.Pick(vars.size())];
}

Variant ConsumeVariant(Input& in, RefHost& h) {
    switch (in.InRange<int>(0, 8)) {
        case 0: return Variant();
        case 1: return Variant::ui1(in.Integral<std::uint8_t>());
        case 2: return Variant::i2(in.Integral<std::int16_t>());
        case 3: return Variant::i4(in.Integral<std::int32_t>());
        case 4: return Variant::r8(in.AnyDouble());
        case 5: return Variant::boolean(in.Bool());
        case 6: return Variant::text(ConsumeText(in, 12));
        case 7: return Variant::object(h.Make<refhost::RefItemRef>());
        default: {
            // From none to three elements, so the empty array comes up too.
            std::vector<std::int32_t> a(in.InRange<std::size_t>(0, 3));
            for (auto& x : a) x = in.Integral<std::int32_t>();
            return Variant::i4Array(a);
        }
    }
}

namespace {

// A value in the --set syntax of the kvx tool: i2:5, i4:5, r8:1.5,
// bool:true, str:text, empty, or a number. Nothing for text that is none.
std::optional<Variant> ParseSetValue(const std::string& text) {
    // Accepts a number only if it uses up the whole text and fits the type: "5x" gives nothing,
    // and neither does "i2:40000", which is beyond 16 bits.
    auto number = [](const std::string& s, auto& out) {
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
    };
    // Only the first colon separates, so "str:a:b" is the text "a:b".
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
    // Turns away unknown prefixes. An empty prefix, as in ":5", gets past this line but fails
    // below, where the whole text with its colon is parsed.
    if (!prefix.empty()) return std::nullopt;
    if (text.find_first_of(".eE") != std::string::npos) {
        double v = 0;
        return number(text, v) ? std::optional(Variant::r8(v)) : std::nullopt;
    }
    std::int64_t v = 0;
    if (!number(text, v)) return std::nullopt;
    // A plain integer takes the smallest type that holds it: 5 becomes i2, 40000 becomes i4, and
    // 3000000000 gives nothing.
    if (v >= -32768 && v <= 32767) return Variant::i2(static_cast<std::int16_t>(v));
    if (v >= INT32_MIN && v <= INT32_MAX) return Variant::i4(static_cast<std::int32_t>(v));
    return std::nullopt;
}

// An answer for the scripted operator: mostly the answers a person gives.
std::string ConsumeAnswer(Input& in) {
    switch (in.InRange<int>(0, 5)) {
        case 0: return "ok";
        case 1: return "abort";
        case 2: return std::to_string(in.InRange<int>(-1, 4));
        case 3: return std::to_string(in.Integral<std::int32_t>());
        case 4: {
            char buf[32];
            // The shortest form that reads back as the same double needs at most 24 characters, so
            // the buffer is large enough and the result needs no check.
            auto result = std::to_chars(buf, buf + sizeof buf, in.AnyDouble());
            return std::string(buf, result.ptr);
        }
        default: return in.Text8(12);
    }
}

constexpr std::int32_t kMethodCommands[] = {38, 130, 131, 132, 133, 136, 137, 144, 145};

}  // namespace

void StepQuestion(StartedHost& started, Input& in) {
    auto& h = started.Host();
    const Op op = static_cast<Op>(in.InRange<int>(0, static_cast<int>(Op::kCount) - 1));
    const Text name = ConsumeName(in);
    const bool registeredObject = in.Bool();
    // Kind and name must match together: a menu's name in a question about variables selects
    // nothing.
    const bool selects = Names().registered.count({KindOf(op), name}) != 0;
    if (op == Op::MethodBody) h.SetOperator(std::make_shared<BoundedOperator>(started.answers));
    if (!selects) {
        // Nothing selected: no call, except the flag a validity question reads.
        Note(std::string(OpName(op)) + " \"" + refhost::Utf8(name) + "\" (selects nothing)");
        auto& rec = h.recorder();
        // Recording is needed for the count even when no trace is wanted, so the former state is
        // kept to be put back afterwards.
        const bool wasOn = rec.On();
        rec.Clear();
        rec.Start();
        std::size_t calls = 0;
        std::string first;
        Guarded(h, 0, 0, "a question that selects nothing", [&] {
            Ask(started, op, name, registeredObject);
            // Read inside the step because Guarded clears the recorder when a trace is on. If Ask
            // throws, calls stays 0.
            calls = rec.Lines().size();
            if (calls > 0) first = rec.Lines().front();
        });
        if (!wasOn) rec.Stop();
        rec.Clear();
        // The number is exact, not an upper limit: a validity question that makes no call at all
        // is a violation too.
        const std::size_t allowed = op == Op::VarValidity || op == Op::MethodValidity ? 1 : 0;
        if (calls != allowed) {
            Violation("a name that selects nothing made " + std::to_string(calls) + " host calls, the first: " + first);
        }
    } else {
        Note(std::string(OpName(op)) + " \"" + refhost::Utf8(name) + "\"" +
             (registeredObject ? "" : " on a fresh object"));
        Guarded(h, 0, 0, "a question", [&] { Ask(started, op, name, registeredObject); });
    }
}

// Text that is no value changes nothing, though its bytes are used up.
void StepSetValue(StartedHost& started, Input& in) {
    const Text variable = ConsumeVariableName(in);
    const std::string text = in.Text8(24);
    if (auto value = ParseSetValue(text)) {
        Note("--set " + refhost::Utf8(variable) + "=" + text);
        started.Host().SetValue(variable, *value);
    }
}

void StepRawValue(StartedHost& started, Input& in) {
    const Text variable = ConsumeVariableName(in);
    const Variant value = ConsumeVariant(in, started.Host());
    Note("value " + refhost::Utf8(variable) + " = " + refhost::FormatVariant(value));
    started.Host().SetValue(variable, value);
}

void StepAnswers(StartedHost& started, Input& in) {
    // The new answers replace the old ones and serve each later method run until this step comes
    // again or the next input begins.
    started.answers.clear();
    const std::size_t count = in.InRange<std::size_t>(0, 12);
    for (std::size_t i = 0; i < count; ++i) started.answers.push_back(ConsumeAnswer(in));
    if (Listening()) {
        std::string all;
        for (const auto& a : started.answers) all += " [" + a + "]";
        Note("answers" + all);
    }
}

void StepRespond(StartedHost& started, Input& in) {
    const std::int32_t command =
        in.Bool() ? kMethodCommands[in.Pick(std::size(kMethodCommands))] : in.Integral<std::uint8_t>();
    const std::int32_t code = in.Integral<std::uint8_t>();
    // 0 forces the code for every sending, and 1 to 3 for that sending only, counted from the
    // start of the input.
    const std::int32_t occurrence = in.InRange<std::int32_t>(0, 3);
    Note("--respond " + std::to_string(command) + "=" + std::to_string(code) + "@" + std::to_string(occurrence));
    started.Instrument().Force(command, code, occurrence);
}

void StepMethodBody(StartedHost& started, Input& in, std::size_t faultAt, std::int32_t faultCode) {
    auto& h = started.Host();
    const auto& methods = Names().methods;
    const Text name = methods[in.Pick(methods.size())];
    h.SetOperator(std::make_shared<BoundedOperator>(started.answers));
    const bool inAbort = in.Bool();
    Note("ExecuteMethodBody \"" + refhost::Utf8(name) + "\"" + (inAbort ? " in abort" : ""));
    started.Touch(host::kKindMethod, name);
    Guarded(h, faultAt, faultCode, "a method body", [&] { started.Started().ExecuteMethod(name, inAbort); });
}

void StepInjectedQuestion(StartedHost& started, Input& in) {
    auto& h = started.Host();
    // Starts at 1, because Guarded takes 0 as no fault.
    const std::size_t k = in.InRange<std::size_t>(1, 400);
    // The top bit is set, so the code is negative as a 32-bit number, as failing HRESULTs are: a
    // drawn 0x0005 gives 0x80040005.
    const std::int32_t code = static_cast<std::int32_t>(0x80040000u | in.Integral<std::uint16_t>());
    const auto& items = Names().items;
    const auto& item = items[in.Pick(items.size())];
    const std::int32_t kind = item.first;
    const Text& name = item.second;
    std::vector<Op> ops;
    for (int o = 0; o < static_cast<int>(Op::kCount); ++o) {
        // Keeps the questions that fit the item's kind, so the name always selects something. Each
        // kind in Names() needs at least one such operation, or there is nothing to pick from.
        if (KindOf(static_cast<Op>(o)) == kind) ops.push_back(static_cast<Op>(o));
    }
    const Op op = ops[in.Pick(ops.size())];
    h.SetOperator(std::make_shared<BoundedOperator>(started.answers));
    Note(std::string(OpName(op)) + " \"" + refhost::Utf8(name) + "\"");
    // Works on the registered object, so a failure halfway leaves it partly written for the steps
    // that follow; Ask has marked it for PutBack.
    Guarded(h, k, code, "a question with an injected failure", [&] { Ask(started, op, name, true); });
}

void StepHostComputes(StartedHost& started, Input& in) {
    auto& s = started.Started();
    const auto& vars = Names().variables;
    const std::size_t from = in.Pick(vars.size());
    const std::size_t count = in.InRange<std::size_t>(0, 16);
    Note("the host computes arrays, collections and " + std::to_string(count) + " variables from " +
         refhost::Utf8(vars[from]));
    // One guard covers the whole series: the first error skips what is left, and the items
    // computed until then keep their results.
    Guarded(started.Host(), 0, 0, "the host's own computations", [&] {
        for (const auto& name : s.Names(host::kKindArray)) {
            started.Touch(host::kKindArray, name);
            s.ComputeArray(name);
        }
        for (const auto& name : s.Names(host::kKindCollection)) {
            started.Touch(host::kKindCollection, name);
            s.ComputeCollection(name);
        }
        // Stops at the last variable instead of wrapping: with 100 variables, starting at 95 with
        // a count of 16 computes five.
        for (std::size_t i = from; i < vars.size() && i < from + count; ++i) {
            started.Touch(host::kKindVariable, vars[i]);
            s.ComputeVariable(vars[i]);
        }
    });
}

void StepRegistration(Input& in) {
    const std::size_t k = in.Bool() ? in.InRange<std::size_t>(1, 3000) : 0;
    const std::int32_t code = static_cast<std::int32_t>(0x80041000u | in.Integral<std::uint8_t>());
    const int which = in.InRange<int>(0, 7);
    const bool again = in.Bool();
    // Uses a host of its own, since PutBack restores the contents of registered items and not the
    // registry itself.
    instrument::StartedHost scratch(shell::MakeDataModel());
    auto& h = scratch.Host();
    Listen(h);
    auto& dm = scratch.DataModel();
    h.MakeCurrent();
    const auto& mo = h.model();
    const auto& cl = h.commandList();
    const auto& rl = h.relationList();
    auto init = [&](int op) {
        switch (op) {
            case 0: dm.InitVariables(mo, cl, rl); break;
            case 1: dm.InitCommands(mo, cl, rl); break;
            case 2: dm.InitCollections(mo, cl, rl); break;
            case 3: dm.InitMenus(mo, cl, rl); break;
            case 4: dm.InitEditDisplays(mo, cl, rl); break;
            case 5: dm.InitMethods(mo, cl, rl); break;
            case 6: dm.InitRelations(mo, cl, rl); break;
            default: dm.InitArrays(mo, cl, rl); break;
        }
    };
    Note("registration up to Init operation " + std::to_string(which) + (again ? ", then that one again" : ""));
    // Brings the host to the state the chosen operation expects: for which = 3, operations 0, 1
    // and 2 run first, without a fault.
    for (int op = 0; op < which; ++op) Guarded(h, 0, 0, "an Init operation", [&] { init(op); });
    // When the operation is to run twice, the first pass stays free of faults and the fault is
    // kept for the pass over items that already exist.
    Guarded(h, again ? 0 : k, code, "an Init operation", [&] { init(which); });
    if (again) Guarded(h, k, code, "an Init operation over registered items", [&] { init(which); });
}

}  // namespace kvx::fuzz
