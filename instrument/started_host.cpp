#include "instrument/started_host.hpp"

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
}

std::vector<Text> StartedHost::Names(std::int32_t kind) const {
    std::vector<Text> names;
    for (const auto& component : host_.model()->components->components) {
        auto item = component->Item();
        if (item && item->itemRef && item->itemRef->kind == kind) names.push_back(item->itemRef->name);
    }
    return names;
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

Ref<RefVariable> StartedHost::ComputeVariable(const Text& name) {
    host_.MakeCurrent();
    auto obj = ObjectFor<RefVariable>(name, host::kKindVariable);
    Ref<host::DDLVariable> io = obj;
    return Back(dataModel_->ComputeVarAttrs(host_.kernel(), host_.model(), name, io), obj);
}
bool StartedHost::VariableValidity(const Text& name) {
    host_.MakeCurrent();
    Ref<host::DDLVariable> io = ObjectFor<RefVariable>(name, host::kKindVariable);
    return dataModel_->ComputeVarValidity(host_.kernel(), host_.model(), name, io);
}
Ref<RefCommand> StartedHost::ComputeCommand(const Text& name) {
    host_.MakeCurrent();
    auto obj = ObjectFor<RefCommand>(name, host::kKindCommand);
    Ref<host::DDLCommand> io = obj;
    return Back(dataModel_->ComputeCmdAttrs(host_.kernel(), host_.model(), name, io), obj);
}
Ref<RefMenu> StartedHost::ComputeMenu(const Text& name) {
    host_.MakeCurrent();
    auto obj = ObjectFor<RefMenu>(name, host::kKindMenu);
    Ref<host::DDLMenu> io = obj;
    return Back(dataModel_->ComputeMenuAttrs(host_.kernel(), host_.model(), name, io), obj);
}
Ref<RefArray> StartedHost::ComputeArray(const Text& name) {
    host_.MakeCurrent();
    auto obj = ObjectFor<RefArray>(name, host::kKindArray);
    Ref<host::DDLArray> io = obj;
    return Back(dataModel_->ComputeArrayAttrs(host_.kernel(), host_.model(), name, io), obj);
}
Ref<RefCollection> StartedHost::ComputeCollection(const Text& name) {
    host_.MakeCurrent();
    auto obj = ObjectFor<RefCollection>(name, host::kKindCollection);
    Ref<host::DDLCollection> io = obj;
    return Back(dataModel_->ComputeCollectionAttrs(host_.kernel(), host_.model(), name, io), obj);
}
Ref<RefRefreshRelation> StartedHost::ComputeRefreshRelation(const Text& name) {
    host_.MakeCurrent();
    auto obj = ObjectFor<RefRefreshRelation>(name, host::kKindRefreshRelation);
    Ref<host::DDLRefreshRelation> io = obj;
    return Back(dataModel_->ComputeRefreshSpecifier(host_.kernel(), host_.model(), name, io), obj);
}
Ref<RefUnitRelation> StartedHost::ComputeUnitRelation(const Text& name) {
    host_.MakeCurrent();
    auto obj = ObjectFor<RefUnitRelation>(name, host::kKindUnitRelation);
    Ref<host::DDLUnitRelation> io = obj;
    return Back(dataModel_->ComputeUnitSpecifier(host_.kernel(), host_.model(), name, io), obj);
}
Ref<RefMethod> StartedHost::ComputeMethod(const Text& name) {
    host_.MakeCurrent();
    auto obj = ObjectFor<RefMethod>(name, host::kKindMethod);
    Ref<host::DDLMethod> io = obj;
    return Back(dataModel_->ComputeMethodAttrs(host_.kernel(), host_.model(), name, io), obj);
}
bool StartedHost::MethodValidity(const Text& name) {
    host_.MakeCurrent();
    Ref<host::DDLMethod> io = ObjectFor<RefMethod>(name, host::kKindMethod);
    return dataModel_->ComputeMethodValidity(host_.kernel(), host_.model(), name, io);
}
void StartedHost::ExecuteMethod(const Text& name, bool inAbort) {
    host_.MakeCurrent();
    auto method = ObjectFor<RefMethod>(name, host::kKindMethod);
    Ref<host::DDLComponent> component = method->ComponentView();
    dataModel_->ExecuteMethodBody(host_.kernel(), host_.model(), name, component, inAbort);
}

}  // namespace kvx::instrument
