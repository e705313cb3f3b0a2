#include "instrument/started_host.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <typeinfo>

#include "instrument/simulator.hpp"

namespace kvx::instrument {

// Commands that method bodies send reach a simulated instrument that reads
// the same description.
StartedHost::StartedHost(Ref<host::IDDDataModel> dataModel) : dataModel_(std::move(dataModel)) {
    host_.SetInstrument(std::make_shared<SimulatedInstrument>(dataModel_));
}

void StartedHost::InitAll() {
    host_.MakeCurrent();
    auto& h = host_;
    dataModel_->InitVariables(h.model(), h.commandList(), h.relationList());
    dataModel_->InitCommands(h.model(), h.commandList(), h.relationList());
    dataModel_->InitCollections(h.model(), h.commandList(), h.relationList());
    dataModel_->InitMenus(h.model(), h.commandList(), h.relationList());
    dataModel_->InitEditDisplays(h.model(), h.commandList(), h.relationList());
    dataModel_->InitMethods(h.model(), h.commandList(), h.relationList());
    dataModel_->InitRelations(h.model(), h.commandList(), h.relationList());
    dataModel_->InitArrays(h.model(), h.commandList(), h.relationList());
}

void StartedHost::Prepare() {
    host_.MakeCurrent();
    for (const auto& name : Names(host::kKindArray)) ComputeArray(name);
    for (const auto& name : Names(host::kKindCollection)) ComputeCollection(name);
    for (const auto& name : Names(host::kKindVariable)) ComputeVariable(name);
    preparedValues_ = Values();
}

void StartedHost::PrepareFor(const std::vector<Text>& variables) {
    const auto& names = Names(host::kKindVariable);
    auto last = names.end();
    for (const auto& variable : variables) {
        const auto at = std::find(names.begin(), names.end(), variable);
        if (at != names.end() && (last == names.end() || at > last)) last = at;
    }
    if (last == names.end()) return Prepare();
    host_.MakeCurrent();
    for (const auto& name : Names(host::kKindArray)) ComputeArray(name);
    for (const auto& name : Names(host::kKindCollection)) ComputeCollection(name);
    preparedValues_.reset();  // not every item: no upload may take it as prepared
    // Alone first, in registration order: the component computes a variable
    // from its own declaration and the values it reads, so alone it gives
    // what it gives after every variable before it. One whose entries take
    // their texts from another's fails alone; then every variable as far as
    // the furthest is computed, in registration order.
    std::vector<Text> alone;
    for (const auto& name : names) {
        if (std::find(variables.begin(), variables.end(), name) != variables.end()) alone.push_back(name);
    }
    try {
        for (const auto& name : alone) ComputeVariable(name);
    } catch (const host::HostError&) {
        for (auto it = names.begin(); it != std::next(last); ++it) ComputeVariable(*it);
    }
}

std::vector<host::Variant> StartedHost::Values() {
    std::vector<host::Variant> values;
    for (const auto& name : Names(host::kKindVariable)) {
        auto v = host_.Var(name);
        values.push_back(v ? v->value : host::Variant());
    }
    return values;
}

bool StartedHost::PreparedUnderCurrentValues() { return preparedValues_ && *preparedValues_ == Values(); }

const std::vector<Text>& StartedHost::Names(std::int32_t kind) const {
    const auto& components = host_.model()->components->components;
    auto& kept = names_[kind];
    if (kept.registered != components.size() || kept.storage != components.data()) {
        kept.names.clear();
        for (const auto& component : components) {
            auto item = component->Item();
            if (item && item->itemRef && item->itemRef->kind == kind) kept.names.push_back(item->itemRef->name);
        }
        kept.registered = components.size();
        kept.storage = components.data();
    }
    return kept.names;
}

namespace {
// The object the operation handed back, as the host's own class (the classes
// are final and implement the interface directly); the object given when it
// handed back something else.
template <class T, class I>
Ref<T> Back(const Ref<I>& object, const Ref<T>& fallback) {
    if (object && typeid(*object.get()) == typeid(T)) return std::static_pointer_cast<T>(object);
    return fallback;
}
}  // namespace

// One question of the data model on the object registered for (name, kind),
// or on a fresh one of the host's class: what the operation answers.
template <class T, class I, class R>
auto StartedHost::Ask(const Text& name, std::int32_t kind, Operation<I, R> operation) {
    host_.MakeCurrent();
    auto obj = ObjectFor<T>(name, kind);
    Ref<I> io = obj;
    auto answer = ((*dataModel_).*operation)(host_.kernel(), host_.model(), name, io);
    if constexpr (std::is_same_v<R, bool>) {
        return answer;
    } else {
        return Back(answer, obj);
    }
}

using DataModel = host::IDDDataModel;

Ref<RefVariable> StartedHost::ComputeVariable(const Text& name) {
    return Ask<RefVariable>(name, host::kKindVariable, &DataModel::ComputeVarAttrs);
}
bool StartedHost::VariableValidity(const Text& name) {
    return Ask<RefVariable>(name, host::kKindVariable, &DataModel::ComputeVarValidity);
}
Ref<RefCommand> StartedHost::ComputeCommand(const Text& name) {
    return Ask<RefCommand>(name, host::kKindCommand, &DataModel::ComputeCmdAttrs);
}
Ref<RefMenu> StartedHost::ComputeMenu(const Text& name) {
    return Ask<RefMenu>(name, host::kKindMenu, &DataModel::ComputeMenuAttrs);
}
Ref<RefArray> StartedHost::ComputeArray(const Text& name) {
    return Ask<RefArray>(name, host::kKindArray, &DataModel::ComputeArrayAttrs);
}
Ref<RefCollection> StartedHost::ComputeCollection(const Text& name) {
    return Ask<RefCollection>(name, host::kKindCollection, &DataModel::ComputeCollectionAttrs);
}
Ref<RefRefreshRelation> StartedHost::ComputeRefreshRelation(const Text& name) {
    return Ask<RefRefreshRelation>(name, host::kKindRefreshRelation, &DataModel::ComputeRefreshSpecifier);
}
Ref<RefUnitRelation> StartedHost::ComputeUnitRelation(const Text& name) {
    return Ask<RefUnitRelation>(name, host::kKindUnitRelation, &DataModel::ComputeUnitSpecifier);
}
Ref<RefMethod> StartedHost::ComputeMethod(const Text& name) {
    return Ask<RefMethod>(name, host::kKindMethod, &DataModel::ComputeMethodAttrs);
}
bool StartedHost::MethodValidity(const Text& name) {
    return Ask<RefMethod>(name, host::kKindMethod, &DataModel::ComputeMethodValidity);
}
void StartedHost::ExecuteMethod(const Text& name, bool inAbort) {
    host_.MakeCurrent();
    auto method = ObjectFor<RefMethod>(name, host::kKindMethod);
    Ref<host::DDLComponent> component = method->ComponentView();
    dataModel_->ExecuteMethodBody(host_.kernel(), host_.model(), name, component, inAbort);
}

}  // namespace kvx::instrument
