// Placeholder until the array and collection tables land.
#include "model/catalog.hpp"

namespace kvx::model {
Names ArrayNames() { return {}; }
void InitArrays(const Ref<host::DDLComponentModel>&) {}
Ref<host::DDLArray> ComputeArrayAttrs(std::size_t, const Call&, Ref<host::DDLArray> obj) { return obj; }
Names CollectionNames() { return {}; }
void InitCollections(const Ref<host::DDLComponentModel>&) {}
Ref<host::DDLCollection> ComputeCollectionAttrs(std::size_t, const Call&, Ref<host::DDLCollection> obj) {
    return obj;
}
}  // namespace kvx::model
