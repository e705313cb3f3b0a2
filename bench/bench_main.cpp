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

#include <algorithm>
#include <atomic>
#include <ctime>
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
#include "workload.hpp"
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
using namespace kvx::bench;

// ---------------------------------------------------------------------------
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

void BM_Question_Component(benchmark::State& state) {
    Question& q = GetQuestion(kQuestions[state.range(0)]);
    q.loaded.host->MakeCurrent();
    for (auto _ : state) {
        q.before(*q.loaded.host);
        q.ask(q.loaded);
    }
    state.SetLabel(q.label);
}

void BM_Question_Floor(benchmark::State& state) {
    Question& q = GetQuestion(kQuestions[state.range(0)]);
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
    Question& q = GetQuestion(kQuestions[state.range(0)]);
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

// Thread CPU time: the machines this runs on are shared, and a thread's
// CPU time does not count what other processes take.
double ThreadCpuNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The component and its floor measured in turns in this one process: each
// sample times `batch` runs of one, then `batch` runs of the other (the
// order swapped every sample), so that both see the same machine. Returns
// the median time of one run of each, in nanoseconds.
struct Alternated {
    double component, floor;
};
constexpr int kSamples = 41;
template <class C, class F>
Alternated Alternate(C&& component, F&& floor) {
    auto timed = [](auto& run, int batch) {
        const double start = ThreadCpuNanoseconds();
        for (int i = 0; i < batch; ++i) run();
        return ThreadCpuNanoseconds() - start;
    };
    // Batches of about a millisecond of the component.
    component();
    floor();
    const double once = timed(component, 1);
    const int batch = std::max(1, static_cast<int>(1e6 / std::max(once, 1.0)));
    std::vector<double> a, b;
    for (int s = 0; s < kSamples; ++s) {
        if (s % 2 == 0) {
            a.push_back(timed(component, batch));
            b.push_back(timed(floor, batch));
        } else {
            b.push_back(timed(floor, batch));
            a.push_back(timed(component, batch));
        }
    }
    return {Median(a) / batch, Median(b) / batch};
}

void Summary(const Collector& c) {
    std::printf("\nSummary (%u cores)\n", std::thread::hardware_concurrency());
    std::printf("component, floor: thread CPU time of one run, median of %d samples taken in turns in this process;\n"
                "ratio: component over floor; walk: the replay's own walk over the steps (no calls, Google Benchmark\n"
                "median); ratio2: component over the floor without that walk; ratio GB: component over floor from\n"
                "the separate Google Benchmark runs above (CPU time medians)\n",
                kSamples);
    std::printf("%-20s %12s %12s %7s %10s %7s %8s %13s %13s %7s\n", "question", "component", "floor", "ratio", "walk",
                "ratio2", "ratio GB", "allocs comp.", "allocs floor", "calls");
    auto row = [&](const std::string& label, const std::string& base, const std::string& suffix, Alternated t,
                   std::size_t allocsC, std::size_t allocsF, std::size_t calls) {
        const double a = t.component, b = t.floor, w = c.Nanoseconds(base + "_Walk" + suffix);
        const double ga = c.Nanoseconds(base + "_Component" + suffix), gb = c.Nanoseconds(base + "_Floor" + suffix);
        std::printf("%-20s %9.1f us %9.1f us %7.2f", label.c_str(), a / 1e3, b / 1e3, a / b);
        if (w >= 0) {
            std::printf(" %7.1f us %7.2f", w / 1e3, a / (b - w));
        } else {
            std::printf(" %10s %7s", "-", "-");
        }
        if (ga >= 0 && gb >= 0) {
            std::printf(" %8.2f", ga / gb);
        } else {
            std::printf(" %8s", "-");
        }
        std::printf(" %13zu %13zu %7zu\n", allocsC, allocsF, calls);
    };
    {
        const auto& program = FullLoadFloor();
        auto store = program.NewStore();
        // Allocations of one run, counted outside the timing.
        const std::size_t comp = AllocationsOf([] { FullLoad(); });
        const std::size_t floor = AllocationsOf([&] { FullLoadFloorRun(store); });
        const Alternated t = Alternate([] { FullLoad(); }, [&] { FullLoadFloorRun(store); });
        row("full load", "BM_FullLoad", "", t, comp, floor, program.Size());
    }
    for (int i = 0; i < kQuestionCount; ++i) {
        Question& q = GetQuestion(kQuestions[i]);
        auto store = q.floor->NewStore();
        auto component = [&] {
            q.loaded.host->MakeCurrent();
            q.before(*q.loaded.host);
            q.ask(q.loaded);
        };
        auto floor = [&] {
            q.floorLoaded.host->MakeCurrent();
            q.before(*q.floorLoaded.host);
            q.floor->Run(store, q.objects);
        };
        q.loaded.host->MakeCurrent();
        q.before(*q.loaded.host);
        const std::size_t comp = AllocationsOf([&] { q.ask(q.loaded); });
        q.floorLoaded.host->MakeCurrent();
        q.before(*q.floorLoaded.host);
        const std::size_t floorAllocs = AllocationsOf([&] { q.floor->Run(store, q.objects); });
        const Alternated t = Alternate(component, floor);
        std::string suffix = "/";
        suffix += std::to_string(i);
        row(q.label, "BM_Question", suffix, t, comp, floorAllocs, q.floor->Size());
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
