// What the benchmarks run: a host started with the component (the full
// load) and the single questions on a started host, each with its floor (the
// same host calls replayed without the component, replay.hpp).
//
// Every data-model operation goes through Operation(), so that a probe can
// mark exactly where the component's calls begin and end (the instruction
// counts of scripts/bench.sh callgrind count only what lies in between).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/data_model.hpp"
#include "refhost/refhost.hpp"
#include "replay.hpp"
#include "shell/server.hpp"

namespace kvx::bench {

using refhost::RefHost;

// Called right before and right after every data-model operation of the
// workloads below; nothing when null.
inline void (*gOperationEdge)() = nullptr;

template <class F>
inline void Operation(F&& call) {
    if (gOperationEdge) gOperationEdge();
    call();
    if (gOperationEdge) gOperationEdge();
}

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
const Names& Registered();

// The eight Init operations in interface order.
void InitAll(host::IDDDataModel& dm, RefHost& h);
// Arrays, collections, then every variable: what a host computes at start so
// that lookups and copied texts are in place.
void Prepare(host::IDDDataModel& dm, RefHost& h);
// Prepare, then every item of every kind and every validity.
void ComputeEverything(host::IDDDataModel& dm, RefHost& h);
// A new host, the data model, the Init operations and ComputeEverything.
void FullLoad();

// The objects a host has before any call of the component, by trace identity.
std::vector<std::string> HostObjects(RefHost& h);
Ref<host::HostObject> HostObjectFor(RefHost& h, const std::string& id);

// The full load's host calls, compiled (checked once: replayed, they give the
// component's trace).
const Program& FullLoadFloor();
// One run of the floor of the full load on a new host.
void FullLoadFloorRun(Store& store);

// A single question on a started host.
struct Question {
    std::string label;
    Loaded loaded;       // the host the component answers in
    Loaded floorLoaded;  // a host in the same state for the floor: neither
                         // run inherits the objects the other one piled up
    // Makes the host ready for one run (the operator's script, for a body).
    std::function<void(RefHost&)> before = [](RefHost&) {};
    std::function<void(Loaded&)> ask;
    std::unique_ptr<Program> floor;
    Program::Objects objects;  // what the floor binds
    Ref<host::HostObject> obj, objView;
};

// units_code (132 entries), full_calibration_1 with all its rules in force,
// command 145, root_menu, the body of edit_table_1 with a scripted operator.
inline constexpr const char* kQuestions[] = {"units_code", "full_calibration_1", "command_145", "root_menu",
                                             "edit_table_1"};
inline constexpr int kQuestionCount = 5;
// The question of that label, made on first use (with its floor, checked).
Question& GetQuestion(const std::string& label);

}  // namespace kvx::bench
