// The 36 menus of the instrument: one row per menu (label and entries), in
// registration order, replayed by one builder into the host's DDLMenu.
//
// Menu content is fixed. The only run-time work is resolving the two display
// entries of each root menu (the DIGITAL_VALUE members of the primary and
// secondary variable, reached through `dynamic_variables`) and the two
// connection-menu entries that show members of the `DTMData` collection.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "model/catalog.hpp"
#include "model/presentation/menu_rows.hpp"
#include "model/presentation/menu_table.hpp"
#include "support/items.hpp"
#include "support/texts.hpp"
#include "support/resolve.hpp"

namespace kvx::model {

namespace presentation {
namespace {

// The entry's item reference, resolved where the entry goes through an array
// element or a collection member.
Ref<host::DDLItemRef> EntryRef(const MenuEntry& entry, const Call& call) {
    switch (entry.reach) {
        case Reach::Direct:
            return support::MakeItemRef(entry.item, entry.kind);
        case Reach::ArrayMember:
            return support::ResolveMember(call.kernel, call.model, entry.base,
                                          {.constant = entry.element, .variable = {}}, entry.item,
                                          support::KindCheck::MenuEntry, entry.site);
        case Reach::CollectionMember: {
            // Nothing is checked on the way: a missing collection or member
            // fails the call with the host's error.
            auto collection = call.kernel->Collection(support::MakeItemRef(entry.base, host::kKindCollection));
            auto view = support::Require(support::Require(collection)->Component())->AsCollection();
            auto member = call.kernel->CollectionMember(view, host::Variant::text(Text(entry.item)));
            return support::Require(member)->ItemRef();
        }
    }
    return nullptr;
}

}  // namespace

}  // namespace presentation

Names MenuNames() { return presentation::menus::kMenuNames; }

void InitMenus(const Ref<host::DDLComponentModel>& model) {
    // Each registration binds the menu object made ready beforehand, then
    // makes a fresh one for the next name, so one more DDLMenu is created
    // than there are menus.
    auto menu = host::Create<host::DDLMenu>();
    for (const presentation::MenuRow& row : presentation::menus::kMenus) {
        auto ref = support::MakeItemRef(row.name, host::kKindMenu);
        menu->SetItemRef(ref);
        support::AddComponent(model, menu);
        menu = host::Create<host::DDLMenu>();
    }
}

Ref<host::DDLMenu> ComputeMenuAttrs(std::size_t row, const Call& call, Ref<host::DDLMenu> obj) {
    if (row >= presentation::menus::kMenuCount) return obj;
    const presentation::MenuRow& menu = presentation::menus::kMenus[row];
    if (menu.label) obj->SetLabel(support::SetterText(*menu.label));
    obj->SetItems(host::Create<host::DDLMenuItemList>());
    for (const presentation::MenuEntry& entry : menu.entries) {
        auto item = host::Create<host::DDLMenuItem>();
        item->SetItemRef(presentation::EntryRef(entry, call));
        if (entry.qualifier != presentation::kNoQualifier) item->SetQualifier(entry.qualifier, true);
        obj->Items()->Add(item, 0, 0);
    }
    return obj;
}

}  // namespace kvx::model
