// Placeholder until the relation table lands.
#include "model/catalog.hpp"

namespace kvx::model {
Names RefreshRelationNames() { return {}; }
Names UnitRelationNames() { return {}; }
void InitRelations(const Ref<host::DDLComponentModel>&, const Ref<host::DDLItemRefList>&) {}
Ref<host::DDLRefreshRelation> ComputeRefreshSpecifier(std::size_t, const Call&, Ref<host::DDLRefreshRelation> obj) {
    return obj;
}
Ref<host::DDLUnitRelation> ComputeUnitSpecifier(std::size_t, const Call&, Ref<host::DDLUnitRelation> obj) {
    return obj;
}
}  // namespace kvx::model
