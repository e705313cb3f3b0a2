// Benchmarks of the component against the floor its host sets.
//
//   full load         a host starts: the component's data model is created,
//                     the eight Init operations run, every item of every
//                     kind is computed and every validity asked
//   single questions  units_code (132 entries), full_calibration_1 with its
//                     rules in force, command 145, root_menu, and the method
//                     body edit_table_1 with a scripted operator
//   floor             the same host calls, recorded from the component once
//                     and replayed straight on the reference host
//   dispatch          every name of every table looked up by an operation
//
// After the runs a summary prints the component's time over the floor for
// the full load and each single question, the allocations of one question,
// and the time per name of the dispatch. The recorder is off while timing:
// formatting trace lines would cost more than everything else together.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/data_model.hpp"
#include "model/catalog.hpp"
#include "refhost/refhost.hpp"
#include "replay.hpp"
#include "shell/server.hpp"
#include "tests/question_support.hpp"

// ---------------------------------------------------------------------------
// Every allocation of the process is counted.

namespace {
std::atomic<std::size_t> gAllocations{0};

void* Allocate(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace kvx;
using host::Ref;
using host::Text;
using host::Variant;
using refhost::RefHost;

// ---------------------------------------------------------------------------
// A host with the component, started as a host starts it.

struct Loaded {
    std::unique_ptr<RefHost> host = std::make_unique<RefHost>();
    Ref<host::IDDDataModel> dm = shell::MakeDataModel();
};

// The registered names of every kind, in registration order.
struct Names {
    std::map<std::int32_t, std::vector<Text>> byKind;
    const std::vector<Text>& operator[](std::int32_t kind) const { return byKind.at(kind); }
};

const Names& Registered() {
    static const Names names = [] {
        Names n;
        RefHost h;
        auto dm = shell::MakeDataModel();
        h.MakeCurrent();
        dm->InitVariables(h.model(), h.commandList(), h.relationList());
        dm->InitCommands(h.model(), h.commandList(), h.relationList());
        dm->InitCollections(h.model(), h.commandList(), h.relationList());
        dm->InitMenus(h.model(), h.commandList(), h.relationList());
        dm->InitMethods(h.model(), h.commandList(), h.relationList());
        dm->InitRelations(h.model(), h.commandList(), h.relationList());
        dm->InitArrays(h.model(), h.commandList(), h.relationList());
        for (std::int32_t kind : {host::kKindVariable, host::kKindCommand, host::kKindMenu, host::kKindMethod,
                                  host::kKindRefreshRelation, host::kKindUnitRelation, host::kKindArray,
                                  host::kKindCollection}) {
            n.byKind[kind];
        }
        for (const auto& c : h.model()->components->components) {
            auto item = c->Item();
            n.byKind[item->itemRef->kind].push_back(item->itemRef->name);
        }
        return n;
    }();
    return names;
}

void InitAll(host::IDDDataModel& dm, RefHost& h) {
    const auto& m = h.model();
    const auto& c = h.commandList();
    const auto& r = h.relationList();
    dm.InitVariables(m, c, r);
    dm.InitCommands(m, c, r);
    dm.InitCollections(m, c, r);
    dm.InitMenus(m, c, r);
    dm.InitEditDisplays(m, c, r);
    dm.InitMethods(m, c, r);
    dm.InitRelations(m, c, r);
    dm.InitArrays(m, c, r);
}

// Arrays, collections, then every variable: what a host computes at start so
// that lookups and copied texts are in place.
void Prepare(host::IDDDataModel& dm, RefHost& h) {
    const auto& k = h.kernel();
    const auto& m = h.model();
    for (const auto& name : Registered()[host::kKindArray]) {
        Ref<host::DDLArray> obj = h.Find<refhost::RefArray>(name, host::kKindArray);
        dm.ComputeArrayAttrs(k, m, name, obj);
    }
    for (const auto& name : Registered()[host::kKindCollection]) {
        Ref<host::DDLCollection> obj = h.Find<refhost::RefCollection>(name, host::kKindCollection);
        dm.ComputeCollectionAttrs(k, m, name, obj);
    }
    for (const auto& name : Registered()[host::kKindVariable]) {
        Ref<host::DDLVariable> obj = h.Var(name);
        dm.ComputeVarAttrs(k, m, name, obj);
    }
}

// The full load after the Init operations: every item of every kind and every
// validity.
void ComputeEverything(host::IDDDataModel& dm, RefHost& h) {
    Prepare(dm, h);
    const auto& k = h.kernel();
    const auto& m = h.model();
    for (const auto& name : Registered()[host::kKindVariable]) {
        Ref<host::DDLVariable> obj = h.Var(name);
        dm.ComputeVarValidity(k, m, name, obj);
    }
    for (const auto& name : Registered()[host::kKindCommand]) {
        Ref<host::DDLCommand> obj = h.Find<refhost::RefCommand>(name, host::kKindCommand);
        dm.ComputeCmdAttrs(k, m, name, obj);
    }
    for (const auto& name : Registered()[host::kKindMenu]) {
        Ref<host::DDLMenu> obj = h.Find<refhost::RefMenu>(name, host::kKindMenu);
        dm.ComputeMenuAttrs(k, m, name, obj);
    }
    for (const auto& name : Registered()[host::kKindMethod]) {
        Ref<host::DDLMethod> obj = h.Find<refhost::RefMethod>(name, host::kKindMethod);
        dm.ComputeMethodAttrs(k, m, name, obj);
        dm.ComputeMethodValidity(k, m, name, obj);
    }
    for (const auto& name : Registered()[host::kKindRefreshRelation]) {
        Ref<host::DDLRefreshRelation> obj = h.Find<refhost::RefRefreshRelation>(name, host::kKindRefreshRelation);
        dm.ComputeRefreshSpecifier(k, m, name, obj);
    }
    for (const auto& name : Registered()[host::kKindUnitRelation]) {
        Ref<host::DDLUnitRelation> obj = h.Find<refhost::RefUnitRelation>(name, host::kKindUnitRelation);
        dm.ComputeUnitSpecifier(k, m, name, obj);
    }
}

void FullLoad() {
    Loaded l;
    l.host->MakeCurrent();
    InitAll(*l.dm, *l.host);
    ComputeEverything(*l.dm, *l.host);
}

// The objects a host has before any call of the component, by trace identity.
std::vector<std::string> HostObjects(RefHost& h) {
    return {h.kernel()->Id(), h.model()->Id(), h.commandList()->Id(), h.relationList()->Id(),
            h.model()->components->Id(), h.model()->messages->Id()};
}

Ref<host::HostObject> HostObjectFor(RefHost& h, const std::string& id) {
    for (Ref<host::HostObject> o : std::initializer_list<Ref<host::HostObject>>{
             h.kernel(), h.model(), h.commandList(), h.relationList(), h.model()->components,
             h.model()->messages}) {
        if (std::dynamic_pointer_cast<refhost::RefObject>(o)->Id() == id) return o;
    }
    return nullptr;
}

const bench::Program& FullLoadFloor() {
    static const bench::Program program = [] {
        Loaded l;
        l.host->MakeCurrent();
        auto& rec = l.host->recorder();
        rec.Start();
        InitAll(*l.dm, *l.host);
        ComputeEverything(*l.dm, *l.host);
        rec.Stop();
        bench::Program p(rec.Lines(), HostObjects(*l.host));
        // The floor makes exactly the component's calls: replayed on a fresh
        // host with the recorder on, it gives the same trace.
        RefHost h;
        h.MakeCurrent();
        auto store = p.NewStore();
        h.recorder().Start();
        p.Run(store, p.Resolve([&](const std::string& id) { return HostObjectFor(h, id); }));
        h.recorder().Stop();
        if (questions::Renumber(h.recorder().Lines()) != questions::Renumber(rec.Lines())) {
            std::fprintf(stderr, "the floor of the full load does not make the component's calls\n");
            std::abort();
        }
        return p;
    }();
    return program;
}

void BM_FullLoad_Component(benchmark::State& state) {
    Registered();
    for (auto _ : state) FullLoad();
}

void BM_FullLoad_Floor(benchmark::State& state) {
    const auto& program = FullLoadFloor();
    auto store = program.NewStore();
    for (auto _ : state) {
        RefHost h;
        h.MakeCurrent();
        program.Run(store, program.Resolve([&](const std::string& id) { return HostObjectFor(h, id); }));
    }
    state.counters["calls"] = static_cast<double>(program.Size());
}

// The replay's own cost in the floor: the walk over the steps without calls.
void BM_FullLoad_Walk(benchmark::State& state) {
    const auto& program = FullLoadFloor();
    auto store = program.NewStore();
    for (auto _ : state) program.Walk(store);
}

BENCHMARK(BM_FullLoad_Component)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullLoad_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullLoad_Walk)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Single questions on a started host.

struct Question {
    std::string label;
    Loaded loaded;       // the host the component answers in
    Loaded floorLoaded;  // a host in the same state for the floor: neither
                         // run inherits the objects the other one piled up
    // Makes the host ready for one run (the operator's script, for a body).
    std::function<void(RefHost&)> before = [](RefHost&) {};
    std::function<void(Loaded&)> ask;
    std::unique_ptr<bench::Program> floor;
    bench::Program::Objects objects;  // what the floor binds
    Ref<host::HostObject> obj, objView;
};

// An object of the floor's host by trace identity: one of the host's own, or
// the item the question fills, or that item's component view.
Ref<host::HostObject> BoundObject(RefHost& h, const Ref<refhost::RefItem>& item, const std::string& id) {
    if (auto o = HostObjectFor(h, id)) return o;
    if (item->Id() == id) return std::dynamic_pointer_cast<host::HostObject>(item);
    return item->ComponentView();
}

Question& MakeQuestion(const std::string& label, std::int32_t kind, const Text& name,
                       std::function<void(RefHost&)> setUp, std::function<void(RefHost&)> before,
                       std::function<void(Loaded&, const Text&, const Ref<host::HostObject>&)> ask) {
    static std::map<std::string, std::unique_ptr<Question>> questions;
    auto& q = questions[label];
    if (q) return *q;
    q = std::make_unique<Question>();
    q->label = label;
    for (Loaded* l : {&q->floorLoaded, &q->loaded}) {
        auto& h = *l->host;
        h.MakeCurrent();
        h.SetInstrument(nullptr);  // commands succeed; no simulated device behind them
        InitAll(*l->dm, h);
        Prepare(*l->dm, h);
        setUp(h);
    }
    auto& h = *q->loaded.host;
    auto item = h.Registered(name, kind);
    if (!item) throw std::runtime_error("not registered: " + refhost::Utf8(name));
    q->obj = std::dynamic_pointer_cast<host::HostObject>(item);
    q->objView = item->ComponentView();
    q->before = std::move(before);
    q->ask = [ask, name, obj = q->obj](Loaded& l) { ask(l, name, obj); };
    // One run with the recorder on gives the floor's calls.
    q->before(h);
    auto& rec = h.recorder();
    rec.Clear();
    rec.Start();
    q->ask(q->loaded);
    rec.Stop();
    auto bound = HostObjects(h);
    bound.push_back(item->Id());
    bound.push_back(item->ComponentView()->Id());
    q->floor = std::make_unique<bench::Program>(rec.Lines(), bound);
    auto& fh = *q->floorLoaded.host;
    auto floorItem = fh.Registered(name, kind);
    q->objects = q->floor->Resolve([&](const std::string& id) { return BoundObject(fh, floorItem, id); });
    // The floor makes exactly the component's calls.
    const auto expected = questions::Renumber(rec.Lines());
    rec.Clear();
    auto store = q->floor->NewStore();
    fh.MakeCurrent();
    q->before(fh);
    fh.recorder().Start();
    q->floor->Run(store, q->objects);
    fh.recorder().Stop();
    if (questions::Renumber(fh.recorder().Lines()) != expected) {
        std::fprintf(stderr, "the floor of %s does not make the component's calls\n", label.c_str());
        std::abort();
    }
    fh.recorder().Clear();
    return *q;
}

template <class T, auto Op>
void AskAttrs(Loaded& l, const Text& name, const Ref<host::HostObject>& o) {
    Ref<T> obj = std::dynamic_pointer_cast<T>(o);
    ((*l.dm).*Op)(l.host->kernel(), l.host->model(), name, obj);
}

std::vector<std::string> EditTableAnswers() { return {"3", "1.5", "2.5"}; }

Question& Get(const std::string& label) {
    auto noSetUp = [](RefHost&) {};
    auto nothingBefore = [](RefHost&) {};
    if (label == "units_code") {
        return MakeQuestion(label, host::kKindVariable, u"units_code", noSetUp, nothingBefore,
                            AskAttrs<host::DDLVariable, &host::IDDDataModel::ComputeVarAttrs>);
    }
    if (label == "full_calibration_1") {
        // Feet, three decimals, linear: every rule of the variable applies.
        return MakeQuestion(
            label, host::kKindVariable, u"full_calibration_1",
            [](RefHost& h) {
                h.SetValue(u"select_distance_unit", Variant::i2(44));
                h.SetValue(u"disp_format_dist_1", Variant::i2(3));
                h.SetValue(u"type_of_lin_1", Variant::i2(0));
            },
            nothingBefore, AskAttrs<host::DDLVariable, &host::IDDDataModel::ComputeVarAttrs>);
    }
    if (label == "command_145") {
        // The command whose number is 145.
        Text name;
        {
            Loaded l;
            l.host->MakeCurrent();
            InitAll(*l.dm, *l.host);
            Prepare(*l.dm, *l.host);
            for (const auto& n : Registered()[host::kKindCommand]) {
                auto c = l.host->Find<refhost::RefCommand>(n, host::kKindCommand);
                Ref<host::DDLCommand> obj = c;
                l.dm->ComputeCmdAttrs(l.host->kernel(), l.host->model(), n, obj);
                if (c->number == 145) name = n;
            }
        }
        return MakeQuestion(label, host::kKindCommand, name, noSetUp, nothingBefore,
                            AskAttrs<host::DDLCommand, &host::IDDDataModel::ComputeCmdAttrs>);
    }
    if (label == "root_menu") {
        return MakeQuestion(label, host::kKindMenu, u"root_menu", noSetUp, nothingBefore,
                            AskAttrs<host::DDLMenu, &host::IDDDataModel::ComputeMenuAttrs>);
    }
    // edit_table_1: line 3, level 1.5, volume 2.5, written; then the operator
    // aborts at the next line.
    return MakeQuestion(
        label, host::kKindMethod, u"edit_table_1", noSetUp,
        [](RefHost& h) { h.SetOperator(std::make_shared<refhost::ScriptedOperator>(EditTableAnswers())); },
        [](Loaded& l, const Text& name, const Ref<host::HostObject>& o) {
            Ref<host::DDLComponent> view = std::dynamic_pointer_cast<refhost::RefItem>(o)->ComponentView();
            bool inAbort = false;
            l.dm->ExecuteMethodBody(l.host->kernel(), l.host->model(), name, view, inAbort);
        });
}

const char* const kQuestions[] = {"units_code", "full_calibration_1", "command_145", "root_menu", "edit_table_1"};

void BM_Question_Component(benchmark::State& state) {
    Question& q = Get(kQuestions[state.range(0)]);
    q.loaded.host->MakeCurrent();
    for (auto _ : state) {
        q.before(*q.loaded.host);
        q.ask(q.loaded);
    }
    state.SetLabel(q.label);
}

void BM_Question_Floor(benchmark::State& state) {
    Question& q = Get(kQuestions[state.range(0)]);
    q.floorLoaded.host->MakeCurrent();
    auto store = q.floor->NewStore();
    for (auto _ : state) {
        q.before(*q.floorLoaded.host);
        q.floor->Run(store, q.objects);
    }
    state.SetLabel(q.label);
    state.counters["calls"] = static_cast<double>(q.floor->Size());
}

void BM_Question_Walk(benchmark::State& state) {
    Question& q = Get(kQuestions[state.range(0)]);
    auto store = q.floor->NewStore();
    for (auto _ : state) q.floor->Walk(store);
    state.SetLabel(q.label);
}

BENCHMARK(BM_Question_Component)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Question_Floor)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Question_Walk)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Name dispatch: every name of a table, looked up by an operation. A name of
// another table passes through the whole selection (copy of the name, hash,
// lookup) and selects nothing, so that no item procedure runs: that is the
// dispatch alone. Validity of the variables and methods whose validity is
// unconditional adds the hit: the name selects its row, the procedure
// returns Obj untouched, and Obj's flag is read (one host call).

struct Table {
    const char* label;
    std::int32_t kind;
};
const Table kTables[] = {{"variables", host::kKindVariable},    {"commands", host::kKindCommand},
                         {"menus", host::kKindMenu},            {"methods", host::kKindMethod},
                         {"arrays", host::kKindArray},          {"collections", host::kKindCollection},
                         {"refresh_relations", host::kKindRefreshRelation},
                         {"unit_relations", host::kKindUnitRelation}};

// The operation each table's names are asked of: one of another table.
void AskOtherTable(host::IDDDataModel& dm, const host::IDDDataModel::Kernel& k, const host::IDDDataModel::Model& m,
                   std::int32_t kind, const Text& name, Ref<host::DDLVariable>& var, Ref<host::DDLCommand>& cmd) {
    if (kind == host::kKindVariable) {
        benchmark::DoNotOptimize(dm.ComputeCmdAttrs(k, m, name, cmd));
    } else {
        benchmark::DoNotOptimize(dm.ComputeVarAttrs(k, m, name, var));
    }
}

Loaded& DispatchHost() {
    static Loaded l = [] {
        Loaded x;
        x.host->MakeCurrent();
        InitAll(*x.dm, *x.host);
        return x;
    }();
    return l;
}

void BM_Dispatch(benchmark::State& state) {
    const Table& t = kTables[state.range(0)];
    auto& l = DispatchHost();
    l.host->MakeCurrent();
    const auto& names = Registered()[t.kind];
    Ref<host::DDLVariable> var = l.host->Make<refhost::RefVariable>();
    Ref<host::DDLCommand> cmd = l.host->Make<refhost::RefCommand>();
    auto& dm = *l.dm;
    const auto& k = l.host->kernel();
    const auto& m = l.host->model();
    for (auto _ : state) {
        for (const auto& name : names) AskOtherTable(dm, k, m, t.kind, name, var, cmd);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
    state.SetLabel(t.label);
    state.counters["names"] = static_cast<double>(names.size());
}

BENCHMARK(BM_Dispatch)->DenseRange(0, 7);

// Variables and methods whose validity question makes exactly one call.
std::vector<Text> UnconditionalValidity(std::int32_t kind) {
    auto& l = DispatchHost();
    auto& h = *l.host;
    h.MakeCurrent();
    std::vector<Text> out;
    for (const auto& name : Registered()[kind]) {
        auto& rec = h.recorder();
        rec.Clear();
        rec.Start();
        if (kind == host::kKindVariable) {
            Ref<host::DDLVariable> obj = h.Var(name);
            l.dm->ComputeVarValidity(h.kernel(), h.model(), name, obj);
        } else {
            Ref<host::DDLMethod> obj = h.Find<refhost::RefMethod>(name, kind);
            l.dm->ComputeMethodValidity(h.kernel(), h.model(), name, obj);
        }
        rec.Stop();
        if (rec.Lines().size() == 1) out.push_back(name);
        rec.Clear();
    }
    return out;
}

void BM_DispatchHit_Validity(benchmark::State& state) {
    const std::int32_t kind = state.range(0) == 0 ? host::kKindVariable : host::kKindMethod;
    const auto names = UnconditionalValidity(kind);
    auto& l = DispatchHost();
    auto& h = *l.host;
    h.MakeCurrent();
    std::vector<Ref<host::DDLVariable>> vars;
    std::vector<Ref<host::DDLMethod>> methods;
    for (const auto& name : names) {
        if (kind == host::kKindVariable) vars.push_back(h.Var(name));
        if (kind == host::kKindMethod) methods.push_back(h.Find<refhost::RefMethod>(name, kind));
    }
    auto& dm = *l.dm;
    const auto& k = h.kernel();
    const auto& m = h.model();
    for (auto _ : state) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (kind == host::kKindVariable) {
                benchmark::DoNotOptimize(dm.ComputeVarValidity(k, m, names[i], vars[i]));
            } else {
                benchmark::DoNotOptimize(dm.ComputeMethodValidity(k, m, names[i], methods[i]));
            }
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
    state.SetLabel(kind == host::kKindVariable ? "variables" : "methods");
    state.counters["names"] = static_cast<double>(names.size());
}

BENCHMARK(BM_DispatchHit_Validity)->DenseRange(0, 1);

// What a selection consists of, each alone, over the 273 variable names: the
// copy of the name that the selection works on, and the hash of the name.
void BM_DispatchPart_CopyName(benchmark::State& state) {
    const auto& names = Registered()[host::kKindVariable];
    for (auto _ : state) {
        for (const auto& name : names) {
            Text copy = name;
            benchmark::DoNotOptimize(copy.data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
    state.counters["names"] = static_cast<double>(names.size());
}
void BM_DispatchPart_HashName(benchmark::State& state) {
    const auto& names = Registered()[host::kKindVariable];
    std::hash<std::u16string_view> hash;
    for (auto _ : state) {
        for (const auto& name : names) benchmark::DoNotOptimize(hash(name));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
    state.counters["names"] = static_cast<double>(names.size());
}
// The lookup alone, in a map of the same kind as the selection's (built from
// the same table), without the operation around it.
void BM_DispatchPart_Lookup(benchmark::State& state) {
    const auto& names = Registered()[host::kKindVariable];
    std::unordered_map<std::u16string_view, std::size_t> rows;
    const auto table = model::VariableNames();
    for (std::size_t row = 0; row < table.size(); ++row) rows.emplace(table[row], row);
    for (auto _ : state) {
        for (const auto& name : names) benchmark::DoNotOptimize(rows.find(name));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
    state.counters["names"] = static_cast<double>(names.size());
}
BENCHMARK(BM_DispatchPart_CopyName);
BENCHMARK(BM_DispatchPart_Lookup);
BENCHMARK(BM_DispatchPart_HashName);

// ---------------------------------------------------------------------------
// The summary.

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions, the median stands for the benchmark.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && (run.run_type != Run::RT_Iteration || medians.count(run.run_name.str()))) continue;
            if (median) medians.insert(run.run_name.str());
            // CPU time: the machines this runs on are shared, and every
            // benchmark here runs on one thread.
            const std::string key = run.run_name.str();
            times[key] = run.GetAdjustedCPUTime();  // in the run's time unit
            units[key] = run.time_unit;
            if (auto it = run.counters.find("names"); it != run.counters.end()) names[key] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Nanoseconds(const std::string& name) const {
        auto it = times.find(name);
        if (it == times.end()) return -1;
        return it->second * 1e9 / benchmark::GetTimeUnitMultiplier(units.at(name));
    }
    std::map<std::string, double> times, names;
    std::map<std::string, benchmark::TimeUnit> units;
    std::set<std::string> medians;
};

template <class F>
std::size_t AllocationsOf(F&& f) {
    const std::size_t before = gAllocations.load(std::memory_order_relaxed);
    f();
    return gAllocations.load(std::memory_order_relaxed) - before;
}

void Summary(const Collector& c) {
    std::printf("\nSummary (%u cores; CPU time per run)\n", std::thread::hardware_concurrency());
    std::printf("ratio: component over floor; walk: the replay's own walk over the steps (no calls);\n"
                "ratio2: component over the floor without that walk\n");
    std::printf("%-20s %12s %12s %7s %10s %7s %13s %13s %7s\n", "question", "component", "floor", "ratio", "walk",
                "ratio2", "allocs comp.", "allocs floor", "calls");
    auto row = [&](const std::string& label, const std::string& base, const std::string& suffix, std::size_t allocsC,
                   std::size_t allocsF, std::size_t calls) {
        const double a = c.Nanoseconds(base + "_Component" + suffix), b = c.Nanoseconds(base + "_Floor" + suffix),
                     w = c.Nanoseconds(base + "_Walk" + suffix);
        if (a < 0 || b < 0 || w < 0) return;
        std::printf("%-20s %9.1f us %9.1f us %7.2f %7.1f us %7.2f %13zu %13zu %7zu\n", label.c_str(), a / 1e3, b / 1e3,
                    a / b, w / 1e3, a / (b - w), allocsC, allocsF, calls);
    };
    // Allocations of one run, measured outside the timing.
    {
        const auto& program = FullLoadFloor();
        auto store = program.NewStore();
        const std::size_t comp = AllocationsOf([] { FullLoad(); });
        const std::size_t floor = AllocationsOf([&] {
            RefHost h;
            h.MakeCurrent();
            program.Run(store, program.Resolve([&](const std::string& id) { return HostObjectFor(h, id); }));
        });
        row("full load", "BM_FullLoad", "", comp, floor, program.Size());
    }
    for (int i = 0; i < 5; ++i) {
        Question& q = Get(kQuestions[i]);
        q.loaded.host->MakeCurrent();
        auto store = q.floor->NewStore();
        q.before(*q.loaded.host);
        const std::size_t comp = AllocationsOf([&] { q.ask(q.loaded); });
        q.floorLoaded.host->MakeCurrent();
        q.before(*q.floorLoaded.host);
        const std::size_t floor = AllocationsOf([&] { q.floor->Run(store, q.objects); });
        std::string suffix = "/";
        suffix += std::to_string(i);
        row(q.label, "BM_Question", suffix, comp, floor, q.floor->Size());
    }
    std::printf("\nName dispatch, per name (a name of the table asked of another table's operation)\n");
    for (int i = 0; i < 8; ++i) {
        std::string name = "BM_Dispatch/";
        name += std::to_string(i);
        const double ns = c.Nanoseconds(name);
        if (ns < 0) continue;
        const double count = c.names.at(name);
        std::printf("  %-20s %6.0f names %8.1f ns/name\n", kTables[i].label, count, ns / count);
    }
    std::printf("Selection that hits, per name (unconditional validity: dispatch, the row, one Valid call)\n");
    for (int i = 0; i < 2; ++i) {
        std::string name = "BM_DispatchHit_Validity/";
        name += std::to_string(i);
        const double ns = c.Nanoseconds(name);
        if (ns < 0) continue;
        const double count = c.names.at(name);
        std::printf("  %-20s %6.0f names %8.1f ns/name\n", i == 0 ? "variables" : "methods", count, ns / count);
    }
    std::printf("Parts of a selection, per variable name\n");
    for (const char* part : {"BM_DispatchPart_CopyName", "BM_DispatchPart_HashName", "BM_DispatchPart_Lookup"}) {
        const double ns = c.Nanoseconds(part);
        if (ns < 0) continue;
        std::printf("  %-26s %8.1f ns/name\n", part + 16, ns / c.names.at(part));
    }
    std::printf("Targets: full load within 1.5 times the floor; dispatch under 50 ns per name.\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    Summary(collector);
    benchmark::Shutdown();
    return 0;
}
