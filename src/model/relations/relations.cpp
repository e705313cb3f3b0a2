// The 16 refresh relations and 4 unit relations of the instrument.
//
// One table holds all 20 in registration order (the host registers both
// kinds in one interleaved sequence into the one relation list); the refresh
// and unit dispatch tables are the rows of each kind, in that same order.
// Every member and every unit variable is a variable; nothing depends on
// current values.
#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "model/catalog.hpp"
#include "model/relations/relation_table.hpp"
#include "support/items.hpp"

namespace kvx::model {

namespace relations {
namespace {

Ref<host::DDLItemRef> VariableRef(std::u16string_view name) {
    return support::MakeItemRef(name, host::kKindVariable);
}

template <class Relation>
void Register(const Ref<host::DDLComponentModel>& model, const Ref<host::DDLItemRefList>& relationList,
              const RelationRow& row) {
    auto relation = host::Create<Relation>();
    auto ref = support::MakeItemRef(row.name, row.kind);
    relationList->Add(ref);
    relation->SetItemRef(ref, 0, 0);
    support::AddComponent(model, relation);
}

}  // namespace
}  // namespace relations

Names RefreshRelationNames() { return relations::kRefreshTable.names; }
Names UnitRelationNames() { return relations::kUnitTable.names; }

void InitRelations(const Ref<host::DDLComponentModel>& model, const Ref<host::DDLItemRefList>& relationList) {
    for (const relations::RelationRow& row : relations::kRelations) {
        if (row.kind == host::kKindRefreshRelation) {
            relations::Register<host::DDLRefreshRelation>(model, relationList, row);
        } else {
            relations::Register<host::DDLUnitRelation>(model, relationList, row);
        }
    }
}

Ref<host::DDLRefreshRelation> ComputeRefreshSpecifier(std::size_t row, const Call&,
                                                      Ref<host::DDLRefreshRelation> obj) {
    if (row >= relations::kRefreshCount) return obj;
    const relations::RelationRow& relation = relations::kRelations[relations::kRefreshTable.rows[row]];
    obj->SetDependents(host::Create<host::DDLRefList>());
    for (std::u16string_view name : relation.dependents) {
        auto ref = relations::VariableRef(name);
        obj->Dependents()->Add(ref);
    }
    obj->SetTriggers(host::Create<host::DDLRefList>());
    for (std::u16string_view name : relation.triggers) {
        auto ref = relations::VariableRef(name);
        obj->Triggers()->Add(ref);
    }
    return obj;
}

Ref<host::DDLUnitRelation> ComputeUnitSpecifier(std::size_t row, const Call&, Ref<host::DDLUnitRelation> obj) {
    if (row >= relations::kUnitCount) return obj;
    const relations::RelationRow& relation = relations::kRelations[relations::kUnitTable.rows[row]];
    obj->SetUnit(relations::VariableRef(relation.unit));
    obj->SetDependents(host::Create<host::DDLRefList>());
    for (std::u16string_view name : relation.dependents) {
        auto ref = relations::VariableRef(name);
        obj->Dependents()->Add(ref);
    }
    return obj;
}

}  // namespace kvx::model
