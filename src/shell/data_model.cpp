// DDDataModel: hands every question to the table of its item kind. The
// selection compares the name exactly (16-bit code units, letter case and
// blanks count) with the names of the table (name_selection.hpp); a name
// that matches nothing leaves Obj as it was.
#include "model/catalog.hpp"
#include "shell/name_selection.hpp"
#include "shell/server.hpp"
#include "support/items.hpp"

namespace kvx::shell {

namespace {

using model::Call;
using Kernel = host::IDDDataModel::Kernel;
using Model = host::IDDDataModel::Model;
using List = host::IDDDataModel::List;

// Runs an attribute or specifier procedure when the name selects one; the
// object it returns becomes Obj.
template <class Obj, class Proc, std::size_t N>
Ref<Obj> Answer(const NameTable<N>& table, const Kernel& kernel, const Model& componentModel, const Text& name,
                Ref<Obj>& obj, Proc proc) {
    // Row 0 is a valid match, so the test below is against kNoRow and not against zero.
    const std::size_t row = table.Find(name);
    if (row != kNoRow) {
        Call call{kernel, componentModel};
        // obj is the caller's own reference, so the assignment changes what the caller holds.
        // Callers that ignore the return value, such as ComputeMethodValidity, depend on this.
        // Require runs only on a match; with an unknown name obj is handed back unexamined.
        obj = proc(row, call, support::Require(obj));
    }
    return obj;
}

// One object answers for all item kinds and keeps no item state of its own: its only member is the
// weak reference to itself. The Init methods pass registration on to the model, and the Compute
// methods pair one name table with one model procedure. The table and the procedure must belong to
// the same kind, because the row number found in the table is all that tells the procedure which
// item is meant.
class DDDataModel final : public host::IDDDataModel {
public:
    // The count of live objects is what DllCanUnloadNow reads, so the constructor and destructor
    // must stay paired.
    DDDataModel() { ++ServerCounts::Objects(); }
    ~DDDataModel() override { --ServerCounts::Objects(); }

    Ref<host::HostObject> QueryInterface(std::string_view iid) override {
        // The two general interfaces, the class identity and the class's default and host
        // interfaces all lead to this same object; another identity ends in the exception below.
        if (SameGuid(iid, kIUnknown) || SameGuid(iid, kIDispatch) || SameGuid(iid, kDDDataModelClass.clsid) ||
            SameGuid(iid, kDDDataModelClass.defaultInterfaceId) || SameGuid(iid, kDDDataModelClass.hostInterfaceId)) {
            // lock() makes a further owner that shares the existing count. It yields null if
            // SetSelf has not run, which is why MakeDataModel calls it before handing the object
            // out.
            return self_.lock();
        }
        throw host::HostError(E_NOINTERFACE_, u"KVXQLZ_H5D050301.DDDataModel", u"No such interface supported");
    }
    void SetSelf(const Ref<DDDataModel>& self) { self_ = self; }

    Ref<host::Collection> GetCompilerAttrs() override { return host::Create<host::Collection>(); }

    void InitVariables(const Model& m, const List&, const List&) override { model::InitVariables(m); }
    // Commands and relations are the kinds that also need a list from the host. InitCommands
    // passes on the first list and InitRelations the second; the other Init methods leave both
    // unused.
    void InitCommands(const Model& m, const List& commands, const List&) override {
        model::InitCommands(m, commands);
    }
    void InitCollections(const Model& m, const List&, const List&) override { model::InitCollections(m); }
    void InitMenus(const Model& m, const List&, const List&) override { model::InitMenus(m); }
    // Nothing to register, in step with ComputeEditDisplayAttrs, which leaves obj unchanged.
    void InitEditDisplays(const Model&, const List&, const List&) override {}
    void InitMethods(const Model& m, const List&, const List&) override { model::InitMethods(m); }
    void InitRelations(const Model& m, const List&, const List& relations) override {
        model::InitRelations(m, relations);
    }
    void InitArrays(const Model& m, const List&, const List&) override { model::InitArrays(m); }

    Ref<host::DDLArray> ComputeArrayAttrs(const Kernel& k, const Model& m, const Text& name,
                                          Ref<host::DDLArray>& obj) override {
        return Answer(kArrayTable, k, m, name, obj, model::ComputeArrayAttrs);
    }
    Ref<host::DDLCommand> ComputeCmdAttrs(const Kernel& k, const Model& m, const Text& name,
                                          Ref<host::DDLCommand>& obj) override {
        return Answer(kCommandTable, k, m, name, obj, model::ComputeCommandAttrs);
    }
    Ref<host::DDLCollection> ComputeCollectionAttrs(const Kernel& k, const Model& m, const Text& name,
                                                    Ref<host::DDLCollection>& obj) override {
        return Answer(kCollectionTable, k, m, name, obj, model::ComputeCollectionAttrs);
    }
    Ref<host::DDLEditDisplay> ComputeEditDisplayAttrs(const Kernel&, const Model&, const Text&,
                                                      Ref<host::DDLEditDisplay>& obj) override {
        return obj;  // the device description has no edit displays
    }
    Ref<host::DDLMenu> ComputeMenuAttrs(const Kernel& k, const Model& m, const Text& name,
                                        Ref<host::DDLMenu>& obj) override {
        return Answer(kMenuTable, k, m, name, obj, model::ComputeMenuAttrs);
    }
    Ref<host::DDLMethod> ComputeMethodAttrs(const Kernel& k, const Model& m, const Text& name,
                                            Ref<host::DDLMethod>& obj) override {
        return Answer(kMethodTable, k, m, name, obj, model::ComputeMethodAttrs);
    }
    Ref<host::DDLRefreshRelation> ComputeRefreshSpecifier(const Kernel& k, const Model& m, const Text& name,
                                                          Ref<host::DDLRefreshRelation>& obj) override {
        return Answer(kRefreshRelationTable, k, m, name, obj, model::ComputeRefreshSpecifier);
    }
    Ref<host::DDLUnitRelation> ComputeUnitSpecifier(const Kernel& k, const Model& m, const Text& name,
                                                    Ref<host::DDLUnitRelation>& obj) override {
        return Answer(kUnitRelationTable, k, m, name, obj, model::ComputeUnitSpecifier);
    }
    Ref<host::DDLVariable> ComputeVarAttrs(const Kernel& k, const Model& m, const Text& name,
                                           Ref<host::DDLVariable>& obj) override {
        return Answer(kVariableTable, k, m, name, obj, model::ComputeVariableAttrs);
    }
    Ref<host::DDLWriteAsOneRelation> ComputeWriteAsOneSpecifier(const Kernel&, const Model&, const Text&,
                                                                Ref<host::DDLWriteAsOneRelation>& obj) override {
        return obj;  // the instrument declares no write-as-one relations
    }
    void ExecuteMethodBody(const Kernel& k, const Model& m, const Text& name, Ref<host::DDLComponent>& obj,
                           bool& inAbort) override {
        // Does its own lookup instead of using Answer, since a method body returns no object and
        // reports through inAbort. An unknown name runs nothing and leaves both obj and inAbort as
        // they were.
        const std::size_t row = kMethodTable.Find(name);
        if (row != kNoRow) {
            Call call{k, m};
            // The name goes along with the row, and obj is passed without Require, unlike in
            // Answer.
            model::ExecuteMethodBody(row, call, name, obj, inAbort);
        }
    }
    bool ComputeMethodValidity(const Kernel& k, const Model& m, const Text& name, Ref<host::DDLMethod>& obj) override {
        // The result is dropped because Answer has already stored it in obj.
        Answer(kMethodTable, k, m, name, obj, model::ComputeMethodValidity);
        // Reads the object after the procedure has run. For an unknown name this is the validity
        // obj came in with, not false.
        return support::Require(obj)->Valid();
    }
    Ref<host::DDLVariable> ComputeVarType(const Kernel& k, const Model& m, const Text& name,
                                          Ref<host::DDLVariable>& obj) override {
        // The type has no procedure of its own: the whole attribute procedure runs, so a type
        // query has the same effect on obj as an attribute query.
        return ComputeVarAttrs(k, m, name, obj);
    }
    bool ComputeVarValidity(const Kernel& k, const Model& m, const Text& name, Ref<host::DDLVariable>& obj) override {
        // Same pattern as ComputeMethodValidity: the procedure updates obj, and the answer is then
        // read from it.
        Answer(kVariableTable, k, m, name, obj, model::ComputeVariableValidity);
        return support::Require(obj)->Valid();
    }

private:
    // Weak, because an owning reference to itself would keep the count above zero for good: the
    // object would never be destroyed and the module never reported as ready to unload.
    std::weak_ptr<DDDataModel> self_;
};

}  // namespace

Ref<host::IDDDataModel> MakeDataModel() {
    auto object = std::make_shared<DDDataModel>();
    // Has to follow make_shared, as no shared owner exists yet while the constructor runs.
    object->SetSelf(object);
    return object;
}

}  // namespace kvx::shell
