// The workloads of the benchmarks for valgrind (scripts/bench.sh callgrind):
// no benchmark library, no counting allocator, nothing but the runs.
//
//   kvx_probe callgrind   under callgrind with --collect-atstart=no: counts
//                         only the data-model operations (the collection is
//                         switched on and off around each), one dump per
//                         workload, named by what ran
//   kvx_probe load        one full load (for a heap profile)
#include <valgrind/callgrind.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model/catalog.hpp"
#include "workload.hpp"

namespace {

using namespace kvx;
using namespace kvx::bench;

void Toggle() { CALLGRIND_TOGGLE_COLLECT; }

void Dump(const std::string& label) { CALLGRIND_DUMP_STATS_AT(label.c_str()); }

// Every table's names, and the operation that asks them of another table
// (a name of another kind selects nothing there: the selection alone).
struct Table {
    const char* label;
    std::int32_t kind;
};
constexpr Table kTables[] = {{"variables", host::kKindVariable},    {"commands", host::kKindCommand},
                             {"menus", host::kKindMenu},            {"methods", host::kKindMethod},
                             {"arrays", host::kKindArray},          {"collections", host::kKindCollection},
                             {"refresh_relations", host::kKindRefreshRelation},
                             {"unit_relations", host::kKindUnitRelation}};

void DispatchThroughOperations() {
    Loaded l;
    l.host->MakeCurrent();
    InitAll(*l.dm, *l.host);
    Ref<host::DDLVariable> var = l.host->Make<refhost::RefVariable>();
    Ref<host::DDLCommand> cmd = l.host->Make<refhost::RefCommand>();
    const auto& k = l.host->kernel();
    const auto& m = l.host->model();
    auto& dm = *l.dm;
    for (const Table& t : kTables) {
        const auto& names = Registered()[t.kind];
        CALLGRIND_ZERO_STATS;
        gOperationEdge = Toggle;
        for (const auto& name : names) {
            if (t.kind == host::kKindVariable) {
                Operation([&] { dm.ComputeCmdAttrs(k, m, name, cmd); });
            } else {
                Operation([&] { dm.ComputeVarAttrs(k, m, name, var); });
            }
        }
        gOperationEdge = nullptr;
        Dump(std::string("miss-operation ") + t.label + " " + std::to_string(names.size()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "load") {
        FullLoad();
        return 0;
    }
    if (mode != "callgrind") {
        std::fprintf(stderr, "usage: kvx_probe callgrind|load\n");
        return 2;
    }
    // Callgrind counts calls (not instructions) while the collection is off
    // too; every dump therefore starts from zero right before the measured
    // operations, and nothing but those operations and the loop around them
    // runs until it is dumped.
    Registered();
    auto fullLoad = [](const std::string& label) {
        Loaded l;
        l.host->MakeCurrent();
        CALLGRIND_ZERO_STATS;
        gOperationEdge = Toggle;
        InitAll(*l.dm, *l.host);
        ComputeEverything(*l.dm, *l.host);
        gOperationEdge = nullptr;
        Dump(label);
    };
    // The first full load of the process: whatever is made on first use
    // counts here. Then a full load as every later host sees it.
    fullLoad("full-load-first 1");
    fullLoad("full-load 1");

    for (int i = 0; i < kQuestionCount; ++i) GetQuestion(kQuestions[i]);
    constexpr int kRuns = 10;
    for (int i = 0; i < kQuestionCount; ++i) {
        Question& q = GetQuestion(kQuestions[i]);
        q.loaded.host->MakeCurrent();
        q.before(*q.loaded.host);
        q.ask(q.loaded);
        // One dump per run (the report adds up dumps of one label).
        for (int r = 0; r < kRuns; ++r) {
            q.before(*q.loaded.host);
            CALLGRIND_ZERO_STATS;
            gOperationEdge = Toggle;
            q.ask(q.loaded);
            gOperationEdge = nullptr;
            Dump(std::string("question ") + q.label + " 1");
        }
    }

    DispatchThroughOperations();
    return 0;
}
