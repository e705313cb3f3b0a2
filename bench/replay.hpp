// The floor of a question: the host calls the component made, recorded as a
// trace and replayed straight on the reference host's objects, with no
// component code in between. What the replay costs is what the host itself
// costs for that sequence of calls (plus a loop over prepared steps).
//
// A trace is compiled once into steps: every object of the trace gets a slot
// of its class, every argument is parsed into the value the call takes, and
// every operation is bound to a small function that makes the one call.
// Objects that exist before the traced calls (the kernel, the component
// model, the object the question fills) are bound by their trace identity.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/data_model.hpp"

namespace kvx::bench {

using host::Ref;
using host::Text;
using host::Variant;

// Where the idle walk leaves what it read, so that it is not optimised away.
extern std::uintptr_t benchmark_sink;

// Every host interface an object of a trace can have, one slot table each.
template <class... T>
struct TypeList {};
// Every class of the host's class list (host/classes.def); the list starts
// with a type that only opens it, so that each class adds ", host::Name".
template <class List>
struct WithoutFirst;
template <class First, class... T>
struct WithoutFirst<TypeList<First, T...>> {
    using type = TypeList<T...>;
};
using HostTypes = WithoutFirst<TypeList<void
#define KVX_HOST_CREATED_CLASS(Name, Short, Id) , host::Name
#define KVX_HOST_GIVEN_CLASS(Name, Short, Id) , host::Name
#include "host/classes.def"
                                        >>::type;

template <class List>
struct SlotTables;
template <class... T>
struct SlotTables<TypeList<T...>> {
    std::tuple<std::vector<Ref<T>>...> tables;
};

// Slot 0 of every class holds nothing (the trace's "nothing"); slot 1 takes
// results recorded as nothing.
constexpr int kNothing = 0;
constexpr int kDiscard = 1;

class Store;
struct Step;
using Action = void (*)(Store&, const Step&);

// One argument, in 12 bytes: steps are streamed through once per run, and a
// long trace must not turn the floor into a test of the memory bus.
struct Arg {
    enum Kind : std::uint16_t { kNone, kSlot, kNumber, kText, kValue };
    std::int32_t value = 0;   // slot; number or flag; index of a text
    std::int32_t pooled = 0;  // index of the argument as a value (for operations that take a value)
    Kind kind = kNone;
    std::uint16_t cls = 0;    // kSlot: the object's class (for an object passed as a value)
};

class Store {
public:
    template <class T>
    Ref<T>& At(int slot) {
        return std::get<std::vector<Ref<T>>>(slots_.tables)[static_cast<std::size_t>(slot)];
    }
    template <class T>
    void Resize(int count) {
        std::get<std::vector<Ref<T>>>(slots_.tables).resize(static_cast<std::size_t>(count));
    }
    // Texts and values of the program being run (texts also as UTF-8).
    const std::vector<Text>* texts = nullptr;
    const std::vector<std::string>* utf8 = nullptr;
    const std::vector<Variant>* values = nullptr;
    // An object passed inside a variant, by its class's slot reader.
    using Reader = Ref<host::HostObject> (*)(Store&, int);
    const std::vector<Reader>* readers = nullptr;
    Variant scratch;
    const Variant& ValueOf(const Arg& a) {
        if (a.kind == Arg::kSlot) {
            scratch = Variant::object((*readers)[a.cls](*this, a.value));
            return scratch;
        }
        return (*values)[static_cast<std::size_t>(a.pooled)];
    }

    // Lets go of every object (as the component lets go of what it held
    // when its call returns).
    void Clear() {
        std::apply([](auto&... table) { (ClearTable(table), ...); }, slots_.tables);
    }

private:
    template <class V>
    static void ClearTable(V& table) {
        for (auto& slot : table) slot.reset();
    }
    SlotTables<HostTypes> slots_;
};

struct Step {
    Action action = nullptr;
    int self = kNothing;    // slot of the object called
    int result = kDiscard;  // slot that takes an object result
    std::array<Arg, 3> args{};
};

// A compiled trace.
class Program {
public:
    // Compiles trace lines; throws std::runtime_error for a line it cannot
    // replay. `bound` lists the identities ("DDLKernel#1") of the objects that
    // exist before the first line.
    Program(const std::vector<std::string>& lines, const std::vector<std::string>& bound);

    // The objects that exist before the trace (the `bound` identities of
    // the constructor, in order), found once per host.
    using Objects = std::vector<Ref<host::HostObject>>;
    Objects Resolve(const std::function<Ref<host::HostObject>(const std::string&)>& objectFor) const;
    // Binds the objects that exist before the trace, then makes every call
    // of the trace on them and on what the calls return, then lets go of
    // every object. The host's class factory must be the current one.
    void Run(Store& store, const Objects& objects) const;
    // The replay's own share of Run: the same walk over the steps, each step
    // handed to a function that makes no call.
    void Walk(Store& store) const;
    // A store with a slot for every object of the trace.
    Store NewStore() const;

    std::size_t Size() const { return steps_.size(); }

private:
    struct Bound {
        std::string id;
        int slot;
        void (*bind)(Store&, int, const Ref<host::HostObject>&);
    };
    std::vector<Step> steps_;
    std::vector<Bound> bound_;
    std::vector<Text> texts_;
    std::vector<std::string> utf8_;
    std::vector<Variant> values_;
    std::vector<Store::Reader> readers_;
    std::vector<std::pair<void (*)(Store&, int), int>> sizes_;  // per class used: resize, slot count
};

}  // namespace kvx::bench
