// DDDataModel: hands every question to the table of its item kind. The
// selection compares the name exactly (16-bit code units, letter case and
// blanks count) with the names of the table; a name that matches nothing
// leaves Obj as it was.
#include <optional>
#include <unordered_map>

#include "model/catalog.hpp"
#include "shell/server.hpp"
#include "support/items.hpp"

namespace kvx::shell {

namespace {

using model::Call;
using Kernel = host::IDDDataModel::Kernel;
using Model = host::IDDDataModel::Model;
using List = host::IDDDataModel::List;

// Exact-match lookup of a table's names, built once from the table itself.
class NameIndex {
public:
    explicit NameIndex(model::Names names) {
        rows_.reserve(names.size());
        for (std::size_t row = 0; row < names.size(); ++row) rows_.emplace(names[row], row);
    }
    std::optional<std::size_t> Find(const Text& name) const {
        auto it = rows_.find(std::u16string_view(name));
        if (it == rows_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::unordered_map<std::u16string_view, std::size_t> rows_;
};

const NameIndex& Variables() { static const NameIndex index(model::VariableNames()); return index; }
const NameIndex& Commands() { static const NameIndex index(model::CommandNames()); return index; }
const NameIndex& Menus() { static const NameIndex index(model::MenuNames()); return index; }
const NameIndex& Arrays() { static const NameIndex index(model::ArrayNames()); return index; }
const NameIndex& Collections() { static const NameIndex index(model::CollectionNames()); return index; }
const NameIndex& RefreshRelations() { static const NameIndex index(model::RefreshRelationNames()); return index; }
const NameIndex& UnitRelations() { static const NameIndex index(model::UnitRelationNames()); return index; }
const NameIndex& Methods() { static const NameIndex index(model::MethodNames()); return index; }

// Runs an attribute or specifier procedure when the name selects one; the
// object it returns becomes Obj.
template <class Obj, class Proc>
Ref<Obj> Answer(const NameIndex& table, const Kernel& kernel, const Model& componentModel, const Text& name,
                Ref<Obj>& obj, Proc proc) {
    const Text selector = name;  // the name is only ever read from a copy
    if (auto row = table.Find(selector)) {
        Call call{kernel, componentModel};
        obj = proc(*row, call, support::Require(obj));
    }
    return obj;
}

class DDDataModel final : public host::IDDDataModel {
public:
    DDDataModel() { ++ServerCounts::Objects(); }
    ~DDDataModel() override { --ServerCounts::Objects(); }

    Ref<host::HostObject> QueryInterface(std::string_view iid) override {
        if (SameGuid(iid, kIUnknown) || SameGuid(iid, kIDispatch) || SameGuid(iid, kDDDataModelClass.clsid) ||
            SameGuid(iid, kDDDataModelClass.defaultInterfaceId) || SameGuid(iid, kDDDataModelClass.hostInterfaceId)) {
            return self_.lock();
        }
        throw host::HostError(E_NOINTERFACE_, u"KVXQLZ_H5D050301.DDDataModel", u"No such interface supported");
    }
    void SetSelf(const Ref<DDDataModel>& self) { self_ = self; }

    Ref<host::Collection> GetCompilerAttrs() override { return host::Create<host::Collection>(); }

    void InitVariables(const Model& m, const List&, const List&) override { model::InitVariables(m); }
    void InitCommands(const Model& m, const List& commands, const List&) override {
        model::InitCommands(m, commands);
    }
    void InitCollections(const Model& m, const List&, const List&) override { model::InitCollections(m); }
    void InitMenus(const Model& m, const List&, const List&) override { model::InitMenus(m); }
    void InitEditDisplays(const Model&, const List&, const List&) override {}
    void InitMethods(const Model& m, const List&, const List&) override { model::InitMethods(m); }
    void InitRelations(const Model& m, const List&, const List& relations) override {
        model::InitRelations(m, relations);
    }
    void InitArrays(const Model& m, const List&, const List&) override { model::InitArrays(m); }

    Ref<host::DDLArray> ComputeArrayAttrs(const Kernel& k, const Model& m, const Text& name,
                                          Ref<host::DDLArray>& obj) override {
        return Answer(Arrays(), k, m, name, obj, model::ComputeArrayAttrs);
    }
    Ref<host::DDLCommand> ComputeCmdAttrs(const Kernel& k, const Model& m, const Text& name,
                                          Ref<host::DDLCommand>& obj) override {
        return Answer(Commands(), k, m, name, obj, model::ComputeCommandAttrs);
    }
    Ref<host::DDLCollection> ComputeCollectionAttrs(const Kernel& k, const Model& m, const Text& name,
                                                    Ref<host::DDLCollection>& obj) override {
        return Answer(Collections(), k, m, name, obj, model::ComputeCollectionAttrs);
    }
    Ref<host::DDLEditDisplay> ComputeEditDisplayAttrs(const Kernel&, const Model&, const Text&,
                                                      Ref<host::DDLEditDisplay>& obj) override {
        return obj;  // the device description has no edit displays
    }
    Ref<host::DDLMenu> ComputeMenuAttrs(const Kernel& k, const Model& m, const Text& name,
                                        Ref<host::DDLMenu>& obj) override {
        return Answer(Menus(), k, m, name, obj, model::ComputeMenuAttrs);
    }
    Ref<host::DDLMethod> ComputeMethodAttrs(const Kernel& k, const Model& m, const Text& name,
                                            Ref<host::DDLMethod>& obj) override {
        return Answer(Methods(), k, m, name, obj, model::ComputeMethodAttrs);
    }
    Ref<host::DDLRefreshRelation> ComputeRefreshSpecifier(const Kernel& k, const Model& m, const Text& name,
                                                          Ref<host::DDLRefreshRelation>& obj) override {
        return Answer(RefreshRelations(), k, m, name, obj, model::ComputeRefreshSpecifier);
    }
    Ref<host::DDLUnitRelation> ComputeUnitSpecifier(const Kernel& k, const Model& m, const Text& name,
                                                    Ref<host::DDLUnitRelation>& obj) override {
        return Answer(UnitRelations(), k, m, name, obj, model::ComputeUnitSpecifier);
    }
    Ref<host::DDLVariable> ComputeVarAttrs(const Kernel& k, const Model& m, const Text& name,
                                           Ref<host::DDLVariable>& obj) override {
        return Answer(Variables(), k, m, name, obj, model::ComputeVariableAttrs);
    }
    Ref<host::DDLWriteAsOneRelation> ComputeWriteAsOneSpecifier(const Kernel&, const Model&, const Text&,
                                                                Ref<host::DDLWriteAsOneRelation>& obj) override {
        return obj;  // the instrument declares no write-as-one relations
    }
    void ExecuteMethodBody(const Kernel& k, const Model& m, const Text& name, Ref<host::DDLComponent>& obj,
                           bool& inAbort) override {
        const Text selector = name;
        if (auto row = Methods().Find(selector)) {
            Call call{k, m};
            model::ExecuteMethodBody(*row, call, selector, obj, inAbort);
        }
    }
    bool ComputeMethodValidity(const Kernel& k, const Model& m, const Text& name, Ref<host::DDLMethod>& obj) override {
        Answer(Methods(), k, m, name, obj, model::ComputeMethodValidity);
        return support::Require(obj)->Valid();
    }
    Ref<host::DDLVariable> ComputeVarType(const Kernel& k, const Model& m, const Text& name,
                                          Ref<host::DDLVariable>& obj) override {
        return ComputeVarAttrs(k, m, name, obj);
    }
    bool ComputeVarValidity(const Kernel& k, const Model& m, const Text& name, Ref<host::DDLVariable>& obj) override {
        Answer(Variables(), k, m, name, obj, model::ComputeVariableValidity);
        return support::Require(obj)->Valid();
    }

private:
    std::weak_ptr<DDDataModel> self_;
};

}  // namespace

Ref<host::IDDDataModel> MakeDataModel() {
    auto object = std::make_shared<DDDataModel>();
    object->SetSelf(object);
    return object;
}

}  // namespace kvx::shell
