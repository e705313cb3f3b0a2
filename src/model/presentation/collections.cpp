// The 8 collections of the instrument: one row per collection (optional
// label, members in list order), replayed by one builder into the host's
// DDLCollection. Every member is a variable; member help is always empty.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "model/catalog.hpp"
#include "model/presentation/collection_table.hpp"
#include "support/items.hpp"
#include "support/texts.hpp"

namespace kvx::model {

Names CollectionNames() { return presentation::collections::kCollectionNames; }

void InitCollections(const Ref<host::DDLComponentModel>& model) {
    for (const presentation::collections::CollectionRow& row : presentation::collections::kCollections) {
        auto collection = host::Create<host::DDLCollection>();
        collection->SetItemRef(support::MakeItemRef(row.name, host::kKindCollection));
        support::AddComponent(model, collection);
    }
}

Ref<host::DDLCollection> ComputeCollectionAttrs(std::size_t row, const Call&, Ref<host::DDLCollection> obj) {
    if (row >= presentation::collections::kCollectionCount) return obj;
    const presentation::collections::CollectionRow& collection = presentation::collections::kCollections[row];
    if (collection.label) obj->SetLabel(support::SetterText(*collection.label));
    obj->SetMembers(host::Create<host::DDLCollectionMemberList>());
    for (const presentation::collections::MemberRow& m : collection.members) {
        auto member = host::Create<host::DDLCollectionMember>();
        member->SetName(support::SetterText(m.name));
        member->SetItemRef(support::MakeItemRef(m.variable, host::kKindVariable));
        member->SetDescription(support::SetterText(m.description));
        member->SetHelp(support::SetterText(u""));
        obj->Members()->Add(member);
    }
    return obj;
}

}  // namespace kvx::model
