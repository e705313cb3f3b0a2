// The 8 arrays of the instrument: one row per array (its element kind and
// elements in list order), replayed by one builder into the host's DDLArray.
//
// Element order is list order, not index order: the host enumerates the
// elements in this order (for instance to offer an INDEX variable's valid
// values), and the indices are the instrument's own parameter addresses in
// commands 136, 137, 144 and 145, so they are reproduced exactly.
#include <array>
#include <span>
#include <string_view>

#include "model/catalog.hpp"
#include "model/presentation/array_table.hpp"
#include "support/items.hpp"
#include "support/texts.hpp"

namespace kvx::model {

Names ArrayNames() { return presentation::arrays::kArrayNames; }

void InitArrays(const Ref<host::DDLComponentModel>& model) {
    for (const presentation::arrays::ArrayRow& row : presentation::arrays::kArrays) {
        auto array = host::Create<host::DDLArray>();
        array->SetItemRef(support::MakeItemRef(row.name, host::kKindArray));
        support::AddComponent(model, array);
    }
}

Ref<host::DDLArray> ComputeArrayAttrs(std::size_t row, const Call&, Ref<host::DDLArray> obj) {
    if (row >= presentation::arrays::kArrayCount) return obj;
    const presentation::arrays::ArrayRow& array = presentation::arrays::kArrays[row];
    obj->SetElements(host::Create<host::DDLArrayElementList>());
    for (const presentation::arrays::ArrayElementRow& e : array.elements) {
        auto element = host::Create<host::DDLArrayElement>();
        element->SetIndex(e.index);
        element->SetItemRef(support::MakeItemRef(e.item, array.elementKind));
        element->SetDescription(support::SetterText(e.description));
        element->SetHelp(support::SetterText(u""));
        obj->Elements()->Add(element, 0, 0);
    }
    return obj;
}

}  // namespace kvx::model
