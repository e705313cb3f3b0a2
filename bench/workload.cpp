// The workloads of the benchmarks (workload.hpp).
#include "workload.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "model/catalog.hpp"
#include "tests/question_support.hpp"

namespace kvx::bench {

using host::Variant;

// Drives the data model through a reference host, as a full load or as one question, and records
// the host calls so that they can be replayed as a floor without the component. A full load is
// InitAll followed by ComputeEverything, which begins with Prepare; the compute loops take their
// names from Registered(). FullLoadFloor and MakeQuestion both record a run, compile it into a
// Program, replay that on another host and abort when the renumbered traces differ. Names, floor
// and questions live in function-local statics, so the first use pays for building them.
const Names& Registered() {
    // Built on a throwaway host with direct calls rather than Operation(), so a probe sees no
    // edges from it. InitEditDisplays is not called, and the kinds listed below include none for
    // edit displays.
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
            // Indexing inserts an empty list. Without it, a kind with no registered item would
            // make Names::operator[] throw, because that uses at().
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

// Each Init is an Operation of its own, so a set gOperationEdge fires 16 times for the eight
// calls. The host is not made current here; callers do that first.
void InitAll(host::IDDDataModel& dm, RefHost& h) {
    const auto& m = h.model();
    const auto& c = h.commandList();
    const auto& r = h.relationList();
    Operation([&] { dm.InitVariables(m, c, r); });
    Operation([&] { dm.InitCommands(m, c, r); });
    Operation([&] { dm.InitCollections(m, c, r); });
    Operation([&] { dm.InitMenus(m, c, r); });
    Operation([&] { dm.InitEditDisplays(m, c, r); });
    Operation([&] { dm.InitMethods(m, c, r); });
    Operation([&] { dm.InitRelations(m, c, r); });
    Operation([&] { dm.InitArrays(m, c, r); });
}

// Arrays, collections, then every variable: what a host computes at start so
// that lookups and copied texts are in place.
void Prepare(host::IDDDataModel& dm, RefHost& h) {
    const auto& k = h.kernel();
    const auto& m = h.model();
    for (const auto& name : Registered()[host::kKindArray]) {
        // The lookup stays outside Operation(), so the probe's edges enclose just the compute
        // call. The names were collected on a different host, so h must have been through InitAll
        // to have the same items registered.
        Ref<host::DDLArray> obj = h.Find<refhost::RefArray>(name, host::kKindArray);
        Operation([&] { dm.ComputeArrayAttrs(k, m, name, obj); });
    }
    for (const auto& name : Registered()[host::kKindCollection]) {
        Ref<host::DDLCollection> obj = h.Find<refhost::RefCollection>(name, host::kKindCollection);
        Operation([&] { dm.ComputeCollectionAttrs(k, m, name, obj); });
    }
    for (const auto& name : Registered()[host::kKindVariable]) {
        Ref<host::DDLVariable> obj = h.Var(name);
        Operation([&] { dm.ComputeVarAttrs(k, m, name, obj); });
    }
}

// The full load after the Init operations: every item of every kind and every
// validity.
void ComputeEverything(host::IDDDataModel& dm, RefHost& h) {
    Prepare(dm, h);
    const auto& k = h.kernel();
    const auto& m = h.model();
    // Second pass over the variables: Prepare has already computed the attributes of all of them,
    // so no validity is asked before every variable has its attributes.
    for (const auto& name : Registered()[host::kKindVariable]) {
        Ref<host::DDLVariable> obj = h.Var(name);
        Operation([&] { dm.ComputeVarValidity(k, m, name, obj); });
    }
    for (const auto& name : Registered()[host::kKindCommand]) {
        Ref<host::DDLCommand> obj = h.Find<refhost::RefCommand>(name, host::kKindCommand);
        Operation([&] { dm.ComputeCmdAttrs(k, m, name, obj); });
    }
    for (const auto& name : Registered()[host::kKindMenu]) {
        Ref<host::DDLMenu> obj = h.Find<refhost::RefMenu>(name, host::kKindMenu);
        Operation([&] { dm.ComputeMenuAttrs(k, m, name, obj); });
    }
    for (const auto& name : Registered()[host::kKindMethod]) {
        Ref<host::DDLMethod> obj = h.Find<refhost::RefMethod>(name, host::kKindMethod);
        Operation([&] { dm.ComputeMethodAttrs(k, m, name, obj); });
        // For methods, validity follows the same method's attributes at once, not in a later pass
        // as for variables.
        Operation([&] { dm.ComputeMethodValidity(k, m, name, obj); });
    }
    for (const auto& name : Registered()[host::kKindRefreshRelation]) {
        Ref<host::DDLRefreshRelation> obj = h.Find<refhost::RefRefreshRelation>(name, host::kKindRefreshRelation);
        Operation([&] { dm.ComputeRefreshSpecifier(k, m, name, obj); });
    }
    for (const auto& name : Registered()[host::kKindUnitRelation]) {
        Ref<host::DDLUnitRelation> obj = h.Find<refhost::RefUnitRelation>(name, host::kKindUnitRelation);
        Operation([&] { dm.ComputeUnitSpecifier(k, m, name, obj); });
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
    // Keep this list in step with HostObjectFor, which turns these same ids back into objects of a
    // given host.
    return {h.kernel()->Id(), h.model()->Id(), h.commandList()->Id(), h.relationList()->Id(),
            h.model()->components->Id(), h.model()->messages->Id()};
}

Ref<host::HostObject> HostObjectFor(RefHost& h, const std::string& id) {
    for (Ref<host::HostObject> o : std::initializer_list<Ref<host::HostObject>>{
             h.kernel(), h.model(), h.commandList(), h.relationList(), h.model()->components,
             h.model()->messages}) {
        // Id() belongs to RefObject, not to the HostObject interface, hence the cast; an object
        // added to the list above must derive from RefObject.
        if (std::dynamic_pointer_cast<refhost::RefObject>(o)->Id() == id) return o;
    }
    return nullptr;
}

const Program& FullLoadFloor() {
    static const Program program = [] {
        // This recording run passes through Operation() as well, so a gOperationEdge already set
        // fires during the first call.
        Loaded l;
        l.host->MakeCurrent();
        auto& rec = l.host->recorder();
        rec.Start();
        InitAll(*l.dm, *l.host);
        ComputeEverything(*l.dm, *l.host);
        rec.Stop();
        Program p(rec.Lines(), HostObjects(*l.host));
        // The floor makes exactly the component's calls: replayed on a fresh
        // host with the recorder on, it gives the same trace.
        RefHost h;
        h.MakeCurrent();
        auto store = p.NewStore();
        h.recorder().Start();
        // The ids come from the trace of l.host but are looked up on h. That works because a
        // host's own objects carry the same ids on both hosts; an id without a match resolves to
        // nullptr.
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


// Resolves anew on each run, since the bindings point into the host created here. Call
// FullLoadFloor() beforehand to keep the one-time recording and check out of a measured run.
void FullLoadFloorRun(Store& store) {
    const auto& program = FullLoadFloor();
    RefHost h;
    h.MakeCurrent();
    program.Run(store, program.Resolve([&](const std::string& id) { return HostObjectFor(h, id); }));
}

// ---------------------------------------------------------------------------
// Single questions on a started host.
namespace {

// An object of the floor's host by trace identity: one of the host's own, or
// the item the question fills, or that item's component view.
Ref<host::HostObject> BoundObject(RefHost& h, const Ref<refhost::RefItem>& item, const std::string& id) {
    // The component view is the fallback for whatever id matches nothing else, so pass only ids
    // from the bound list that MakeQuestion builds.
    if (auto o = HostObjectFor(h, id)) return o;
    if (item->Id() == id) return std::dynamic_pointer_cast<host::HostObject>(item);
    return item->ComponentView();
}

Question& MakeQuestion(const std::string& label, std::int32_t kind, const Text& name,
                       std::function<void(RefHost&)> setUp, std::function<void(RefHost&)> before,
                       std::function<void(Loaded&, const Text&, const Ref<host::HostObject>&)> ask) {
    static std::map<std::string, std::unique_ptr<Question>> questions;
    // A label seen before returns its stored question and the other arguments are ignored. The map
    // holds pointers, so returned references stay valid as more questions are added.
    auto& q = questions[label];
    if (q) return *q;
    q = std::make_unique<Question>();
    q->label = label;
    // Both hosts take the same steps, so that ids recorded on one can be found on the other.
    // loaded comes second and is therefore the current host when the question is recorded below.
    for (Loaded* l : {&q->floorLoaded, &q->loaded}) {
        auto& h = *l->host;
        h.MakeCurrent();
        h.SetInstrument(nullptr);  // commands succeed; no simulated device behind them
        InitAll(*l->dm, h);
        Prepare(*l->dm, h);
        // Runs after Prepare, so values set here were not yet in place when Prepare computed the
        // attributes.
        setUp(h);
    }
    auto& h = *q->loaded.host;
    auto item = h.Registered(name, kind);
    if (!item) throw std::runtime_error("not registered: " + refhost::Utf8(name));
    q->obj = std::dynamic_pointer_cast<host::HostObject>(item);
    q->objView = item->ComponentView();
    q->before = std::move(before);
    // The closure keeps the object of q->loaded's host, so ask must be given that same Loaded and
    // not floorLoaded.
    q->ask = [ask, name, obj = q->obj](Loaded& l) { ask(l, name, obj); };
    // One run with the recorder on gives the floor's calls.
    q->before(h);
    auto& rec = h.recorder();
    // Cleared and started only after before() has run, so the floor holds the question's calls and
    // none from the preparation.
    rec.Clear();
    rec.Start();
    q->ask(q->loaded);
    rec.Stop();
    auto bound = HostObjects(h);
    // Unlike in the full load, the item and its view already exist when recording starts, so they
    // are bound along with the host's own objects.
    bound.push_back(item->Id());
    bound.push_back(item->ComponentView()->Id());
    q->floor = std::make_unique<Program>(rec.Lines(), bound);
    auto& fh = *q->floorLoaded.host;
    auto floorItem = fh.Registered(name, kind);
    // Resolved once, against the floor's host, and reused by later runs of the floor.
    q->objects = q->floor->Resolve([&](const std::string& id) { return BoundObject(fh, floorItem, id); });
    // The floor makes exactly the component's calls.
    const auto expected = questions::Renumber(rec.Lines());
    // The expected trace had to be taken first, because this drops the recorded lines.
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
    // After a first call the floor's host is left current; after a cached one nothing has changed.
    // Make loaded's host current before calling ask.
    return *q;
}

// Op is a template argument, so all attribute questions share this body; T must be the interface
// type that Op takes. The cast is done before Operation() and is not measured.
template <class T, auto Op>
void AskAttrs(Loaded& l, const Text& name, const Ref<host::HostObject>& o) {
    Ref<T> obj = std::dynamic_pointer_cast<T>(o);
    Operation([&] { ((*l.dm).*Op)(l.host->kernel(), l.host->model(), name, obj); });
}

std::vector<std::string> EditTableAnswers() { return {"3", "1.5", "2.5"}; }

}  // namespace

// A label that matches no branch ends up at the edit_table_1 question, stored under the label
// given, so a new entry in kQuestions needs its own branch here.
Question& GetQuestion(const std::string& label) {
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
            // The number is known only once ComputeCmdAttrs has filled it in, so the commands are
            // computed on a throwaway host to find the name. This search precedes MakeQuestion's
            // lookup and so runs on every call with this label.
            Loaded l;
            l.host->MakeCurrent();
            InitAll(*l.dm, *l.host);
            Prepare(*l.dm, *l.host);
            for (const auto& n : Registered()[host::kKindCommand]) {
                // Kept as a RefCommand because number is read from the reference type; obj is the
                // same object seen through the interface.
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
            // A method body is run on the item's component view rather than on the DDLMethod, so
            // AskAttrs does not fit here.
            Ref<host::DDLComponent> view = std::dynamic_pointer_cast<refhost::RefItem>(o)->ComponentView();
            // Local to the run, so an abort in one run does not carry over into the next.
            bool inAbort = false;
            Operation([&] { l.dm->ExecuteMethodBody(l.host->kernel(), l.host->model(), name, view, inAbort); });
        });
}


}  // namespace kvx::bench
