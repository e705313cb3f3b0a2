// The host: creation by class identity, the component list, fault injection.
#include "refhost/host.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "refhost/detail.hpp"

namespace kvx::refhost {

using namespace detail;

namespace {

struct ClassEntry {
    std::string_view id;
    std::string_view name;
    Ref<host::HostObject> (*make)(RefHost&);
};

template <class T>
Ref<host::HostObject> MakeAs(RefHost& h) {
    return h.Make<T>();
}

const ClassEntry kClasses[] = {
    {host::ids::DDLItemRef, "DDLItemRef", MakeAs<RefItemRef>},
    {host::ids::DDLItemRefList, "DDLItemRefList", MakeAs<RefItemRefList>},
    {host::ids::DDLVariable, "DDLVariable", MakeAs<RefVariable>},
    {host::ids::DDLVarType, "DDLVarType", MakeAs<RefVarType>},
    {host::ids::DDLClassFlags, "DDLClassFlags", MakeAs<RefClassFlags>},
    {host::ids::DDLEnumValue, "DDLEnumValue", MakeAs<RefEnumValue>},
    {host::ids::DDLBitEnumValue, "DDLBitEnumValue", MakeAs<RefBitEnumValue>},
    {host::ids::DDLStatusClass, "DDLStatusClass", MakeAs<RefStatusClass>},
    {host::ids::DDLOutputClassList, "DDLOutputClassList", MakeAs<RefOutputClassList>},
    {host::ids::DDLOutputClass, "DDLOutputClass", MakeAs<RefOutputClass>},
    {host::ids::DDLVarDefaultList, "DDLVarDefaultList", MakeAs<RefVarDefaultList>},
    {host::ids::DDLCommand, "DDLCommand", MakeAs<RefCommand>},
    {host::ids::DDLTransaction, "DDLTransaction", MakeAs<RefTransaction>},
    {host::ids::DDLTransactionList, "DDLTransactionList", MakeAs<RefTransactionList>},
    {host::ids::DDLDataItem, "DDLDataItem", MakeAs<RefDataItem>},
    {host::ids::DDLDataItemList, "DDLDataItemList", MakeAs<RefDataItemList>},
    {host::ids::DDLResponseCode, "DDLResponseCode", MakeAs<RefResponseCode>},
    {host::ids::DDLResponseCodeList, "DDLResponseCodeList", MakeAs<RefResponseCodeList>},
    {host::ids::DDLMenu, "DDLMenu", MakeAs<RefMenu>},
    {host::ids::DDLMenuItem, "DDLMenuItem", MakeAs<RefMenuItem>},
    {host::ids::DDLMenuItemList, "DDLMenuItemList", MakeAs<RefMenuItemList>},
    {host::ids::DDLArray, "DDLArray", MakeAs<RefArray>},
    {host::ids::DDLArrayElement, "DDLArrayElement", MakeAs<RefArrayElement>},
    {host::ids::DDLArrayElementList, "DDLArrayElementList", MakeAs<RefArrayElementList>},
    {host::ids::DDLCollection, "DDLCollection", MakeAs<RefCollection>},
    {host::ids::DDLCollectionMember, "DDLCollectionMember", MakeAs<RefCollectionMember>},
    {host::ids::DDLCollectionMemberList, "DDLCollectionMemberList", MakeAs<RefCollectionMemberList>},
    {host::ids::DDLRefreshRelation, "DDLRefreshRelation", MakeAs<RefRefreshRelation>},
    {host::ids::DDLUnitRelation, "DDLUnitRelation", MakeAs<RefUnitRelation>},
    {host::ids::DDLRefList, "DDLRefList", MakeAs<RefRefList>},
    {host::ids::DDLEditDisplay, "DDLEditDisplay", MakeAs<RefEditDisplay>},
    {host::ids::DDLWriteAsOneRelation, "DDLWriteAsOneRelation", MakeAs<RefWriteAsOneRelation>},
    {host::ids::DDLMethod, "DDLMethod", MakeAs<RefMethod>},
    {host::ids::DDLMethodClassFlags, "DDLMethodClassFlags", MakeAs<RefMethodClassFlags>},
    {host::ids::DDLMethodValue, "DDLMethodValue", MakeAs<RefMethodValue>},
    {host::ids::Collection, "Collection", MakeAs<RefCollectionObject>},
};

}  // namespace

std::string_view detail::ClassIdOf(std::string_view className) {
    for (const auto& entry : kClasses) {
        if (entry.name == className) return entry.id;
    }
    if (className == "DDLKernel") return host::ids::DDLKernel;
    if (className == "DDLComponentModel") return host::ids::DDLComponentModel;
    if (className == "DDLComponent") return host::ids::DDLComponent;
    if (className == "DDLComponentList") return host::ids::DDLComponentList;
    if (className == "DDLMessageList") return host::ids::DDLMessageList;
    if (className == "DDLMethodContext") return host::ids::DDLMethodContext;
    return {};
}

// ---------------------------------------------------------------------------
// Host

RefHost::RefHost() {
    kernel_ = Make<RefKernel>();
    model_ = Make<RefComponentModel>();
    commandList_ = Make<RefItemRefList>();
    relationList_ = Make<RefItemRefList>();
    operator_ = std::make_shared<ScriptedOperator>();
    previousFactory_ = host::RegisterHostFactory(this);
}

RefHost::~RefHost() {
    if (host::CurrentHostFactory() == this) host::RegisterHostFactory(previousFactory_);
    // Break the links between objects so that everything is released.
    for (auto& object : arena_) {
        if (auto item = std::dynamic_pointer_cast<RefItem>(object)) item->component.reset();
    }
    arena_.clear();
}

Ref<host::HostObject> RefHost::CreateInstance(std::string_view classId) {
    BeforeCall();
    for (const auto& entry : kClasses) {
        if (entry.id == classId) {
            auto object = entry.make(*this);
            if (recorder_.On()) recorder_.Line("new " + FormatArg(object));
            return object;
        }
    }
    throw host::HostError(host::kErrClassNotRegistered, u"RefHost", u"class not registered: " + Utf16(classId));
}

Ref<RefItem> RefHost::Registered(std::u16string_view name, std::int32_t kind) const {
    auto component = model_->components->Find(name, kind);
    return component ? component->Item() : nullptr;
}

bool RefHost::SetValue(std::u16string_view variable, const Variant& value) {
    auto v = Var(variable);
    if (!v) return false;
    v->value = value;
    return true;
}

void RefHost::ArmFault(std::size_t k, std::int32_t code) {
    faultAt_ = k;
    faultCode_ = code;
    callsSinceArm_ = 0;
}

void RefHost::BeforeCall() {
    if (faultAt_ == 0) return;
    if (++callsSinceArm_ == faultAt_) {
        faultAt_ = 0;
        throw host::HostError(faultCode_, u"RefHost", u"injected failure");
    }
}

Operator& RefHost::GetOperator() { return *operator_; }

void RefHost::Respond(std::int32_t command, std::int32_t code, std::int32_t occurrence) {
    forced_[command].push_back({code, occurrence});
}

std::optional<std::int32_t> RefHost::ForcedResponse(std::int32_t command) {
    std::int32_t occurrence = ++sent_[command];
    auto it = forced_.find(command);
    if (it == forced_.end()) return std::nullopt;
    for (const auto& f : it->second) {
        if (f.occurrence == occurrence) return f.code;
    }
    for (const auto& f : it->second) {
        if (f.occurrence == 0) return f.code;
    }
    return std::nullopt;
}

std::int16_t RefHost::IdOf(std::u16string_view variable) {
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (ids_[i] == variable) return static_cast<std::int16_t>(i + 1);
    }
    ids_.emplace_back(variable);
    return static_cast<std::int16_t>(ids_.size());
}

Ref<RefVariable> RefHost::VariableById(std::int32_t id) const {
    if (id < 1 || static_cast<std::size_t>(id) > ids_.size()) return nullptr;
    return Var(ids_[static_cast<std::size_t>(id - 1)]);
}

}  // namespace kvx::refhost
