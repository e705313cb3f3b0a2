// The workloads of the benchmarks for valgrind (scripts/bench.sh callgrind):
// no benchmark library, no counting allocator, nothing but the runs.
//
//   kvx_probe callgrind   under callgrind with --collect-atstart=no: counts
//                         only the data-model operations (the collection is
//                         switched on and off around each), one dump per
//                         workload, named by what ran
//   kvx_probe load        one full load (for a heap profile)
//   kvx_probe module FILE under callgrind with --collect-atstart=no: one full
//                         load of the server module FILE as a host opens it
//                         (at run time, its data model created through its
//                         class factory), only the operations counted
#include <valgrind/callgrind.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model/catalog.hpp"
#include "refhost/loader.hpp"
#include "shell/server.hpp"
#include "shell/name_selection.hpp"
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

// The selection alone, called directly: every name of a table (hits), and
// names the table does not hold (misses): the other tables' names, each of
// its own names with the first letter's case changed, with a blank added,
// with the last code unit dropped, and the empty name.
volatile std::size_t gSink = 0;

template <std::size_t N>
void Select(const shell::NameTable<N>& table, const std::string& label, const std::vector<Text>& names) {
    CALLGRIND_ZERO_STATS;
    Toggle();
    std::size_t sum = 0;
    for (const auto& name : names) sum += table.Find(name);
    Toggle();
    gSink = sum;
    Dump(label + " " + std::to_string(names.size()));
}

template <std::size_t N>
void SelectHitsAndMisses(const shell::NameTable<N>& table, const char* label, std::int32_t kind) {
    const auto& own = Registered()[kind];
    std::vector<Text> misses;
    for (const Table& t : kTables) {
        if (t.kind == kind) continue;
        for (const auto& name : Registered()[t.kind]) {
            if (table.Find(name) == shell::kNoRow) misses.push_back(name);
        }
    }
    for (const auto& name : own) {
        Text changed = name;
        changed[0] = static_cast<char16_t>(changed[0] ^ 0x20);
        misses.push_back(changed);
        misses.push_back(name + u" ");
        misses.push_back(name.substr(0, name.size() - 1));
    }
    misses.push_back(Text());
    Select(table, std::string("select-hit ") + label, own);
    Select(table, std::string("select-miss ") + label, misses);
}

void SelectionAlone() {
    SelectHitsAndMisses(shell::kVariableTable, "variables", host::kKindVariable);
    SelectHitsAndMisses(shell::kCommandTable, "commands", host::kKindCommand);
    SelectHitsAndMisses(shell::kMenuTable, "menus", host::kKindMenu);
    SelectHitsAndMisses(shell::kMethodTable, "methods", host::kKindMethod);
    SelectHitsAndMisses(shell::kArrayTable, "arrays", host::kKindArray);
    SelectHitsAndMisses(shell::kCollectionTable, "collections", host::kKindCollection);
    SelectHitsAndMisses(shell::kRefreshRelationTable, "refresh_relations", host::kKindRefreshRelation);
    SelectHitsAndMisses(shell::kUnitRelationTable, "unit_relations", host::kKindUnitRelation);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "load") {
        FullLoad();
        return 0;
    }
    if (mode == "module" && argc > 2) {
        // The component as a host meets it: a module opened at run time,
        // whose thread-local variables live apart from the program's.
        auto module = refhost::ServerModule::Load(argv[2]);
        RefHost h;  // outlives the data model, as in a host
        const auto& cls = shell::kDDDataModelClass;
        auto dm = std::dynamic_pointer_cast<host::IDDDataModel>(
            module->Create(std::string(cls.clsid), std::string(cls.hostInterfaceId)));
        if (!dm) {
            std::fprintf(stderr, "kvx_probe: %s serves no data model\n", argv[2]);
            return 1;
        }
        Registered();
        h.MakeCurrent();
        CALLGRIND_ZERO_STATS;
        gOperationEdge = Toggle;
        InitAll(*dm, h);
        ComputeEverything(*dm, h);
        gOperationEdge = nullptr;
        Dump("module full load");
        return 0;
    }
    if (mode != "callgrind") {
        std::fprintf(stderr, "usage: kvx_probe callgrind|load|module FILE\n");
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
    SelectionAlone();
    return 0;
}
