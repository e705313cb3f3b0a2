// Menus, arrays and collections.
#include "refhost/host.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "refhost/detail.hpp"

namespace kvx::refhost {

using namespace detail;

// ---------------------------------------------------------------------------
// Menus

void RefMenuItem::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    // The flag records that the call was made, which tells an item that was given a null reference
    // from one that was never given any.
    itemRefSet = true;
    itemRef = Cast<RefItemRef>(ref);
}
void RefMenuItem::SetQualifier(std::int32_t index, bool on) {
    Log("SetQualifier", index, on);
    qualifiers[index] = on;
}
void RefMenuItemList::Add(const Ref<host::DDLMenuItem>& item, std::int32_t before, std::int32_t after) {
    Log("Add", item, before, after);
    auto i = Cast<RefMenuItem>(item);
    // before acts as a switch: any non-zero value puts the item at the front, and 0 puts it at the
    // end. Adding A with 0, B with 1 and C with 0 gives B, A, C. after is logged and has no effect
    // on the place.
    if (before != 0) {
        items.insert(items.begin(), i);
    } else {
        items.push_back(i);
    }
}

// The menu starts with a list of its own, so a caller can fill the one from Items without calling
// SetItems first.
RefMenu::RefMenu(RefHost& h) : RefItem(h, HostClass::DDLMenu), items(h.Make<RefMenuItemList>()) {}

Ref<host::DDLMenuItemList> RefMenu::Items() {
    Enter();
    return LogR<Ref<host::DDLMenuItemList>>("Items", items);
}
void RefMenu::SetItems(const Ref<host::DDLMenuItemList>& list) {
    Log("SetItems", list);
    // The list is replaced as a whole. Items added to the earlier list are not carried over, and a
    // caller still holding that list no longer reaches the menu through it.
    items = Cast<RefMenuItemList>(list);
}
void RefMenu::SetLabel(const Text& text) {
    Log("SetLabel", text);
    label = text;
}
void RefMenu::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    itemRef = Cast<RefItemRef>(ref);
}
Ref<host::DDLComponent> RefMenu::Component() {
    Enter();
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

// ---------------------------------------------------------------------------
// Arrays and collections

std::int16_t RefArrayElement::Index() {
    Enter();
    return LogR<std::int16_t>("Index", index);
}
void RefArrayElement::SetIndex(std::int16_t i) {
    Log("SetIndex", i);
    // The index is a plain property of the element. Setting it neither moves the element within
    // its list nor checks for another element with the same index.
    index = i;
}
void RefArrayElement::SetDescription(const Text& text) {
    Log("SetDescription", text);
    description = text;
}
void RefArrayElement::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}
void RefArrayElement::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    itemRef = Cast<RefItemRef>(ref);
}
void RefArrayElementList::Add(const Ref<host::DDLArrayElement>& element, std::int32_t before, std::int32_t after) {
    Log("Add", element, before, after);
    auto e = Cast<RefArrayElement>(element);
    // The placing rule is that of the menu item list: a non-zero before means the front, 0 means
    // the end. Two elements both added with before set to 1 therefore end up in reverse order.
    if (before != 0) {
        items.insert(items.begin(), e);
    } else {
        items.push_back(e);
    }
}
std::int32_t RefArrayElementList::Count() {
    Enter();
    return LogR<std::int32_t>("Count", static_cast<std::int32_t>(items.size()));
}
// The position counts from 0 in list order and is unrelated to the element's Index. If the first
// element has Index 5, it is still found at position 0.
Ref<host::DDLArrayElement> RefArrayElementList::Item(std::int32_t position) {
    Enter();
    // The test for a negative position guards the cast to an unsigned type. A bad position is
    // logged with a null result before Fail, which must not return, since the last line indexes
    // the vector.
    if (position < 0 || static_cast<std::size_t>(position) >= items.size()) {
        LogR<Ref<host::DDLArrayElement>>("Item", nullptr, position);
        Fail(kErrBadIndex, u"position outside the list");
    }
    return LogR<Ref<host::DDLArrayElement>>("Item", items[static_cast<std::size_t>(position)], position);
}

// The element list is made with the array, so Elements has one to return before SetElements is
// called.
RefArray::RefArray(RefHost& h) : RefItem(h, HostClass::DDLArray), elements(h.Make<RefArrayElementList>()) {}

Ref<host::DDLArrayElementList> RefArray::Elements() {
    Enter();
    return LogR<Ref<host::DDLArrayElementList>>("Elements", elements);
}
void RefArray::SetElements(const Ref<host::DDLArrayElementList>& list) {
    Log("SetElements", list);
    elements = Cast<RefArrayElementList>(list);
}
void RefArray::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    itemRef = Cast<RefItemRef>(ref);
}
Ref<host::DDLComponent> RefArray::Component() {
    Enter();
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

void RefCollectionMember::SetName(const Text& n) {
    Log("SetName", n);
    name = n;
}
void RefCollectionMember::SetDescription(const Text& text) {
    Log("SetDescription", text);
    description = text;
}
void RefCollectionMember::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}
void RefCollectionMember::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    itemRef = Cast<RefItemRef>(ref);
}
void RefCollectionMemberList::Add(const Ref<host::DDLCollectionMember>& member) {
    Log("Add", member);
    // Members are kept in the order of the calls, with no choice of place. Names are not compared,
    // so two members may carry the same one.
    items.push_back(Cast<RefCollectionMember>(member));
}

RefCollection::RefCollection(RefHost& h)
    : RefItem(h, HostClass::DDLCollection), members(h.Make<RefCollectionMemberList>()) {}

Ref<host::DDLCollectionMemberList> RefCollection::Members() {
    Enter();
    return LogR<Ref<host::DDLCollectionMemberList>>("Members", members);
}
void RefCollection::SetMembers(const Ref<host::DDLCollectionMemberList>& list) {
    Log("SetMembers", list);
    // As with menus and arrays, the new list takes the place of the one made in the constructor,
    // and its members are not merged.
    members = Cast<RefCollectionMemberList>(list);
}
void RefCollection::SetLabel(const Text& text) {
    Log("SetLabel", text);
    label = text;
}
void RefCollection::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    itemRef = Cast<RefItemRef>(ref);
}
Ref<host::DDLComponent> RefCollection::Component() {
    Enter();
    // The view comes from ComponentView on each call and is not kept in a field here.
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

}  // namespace kvx::refhost
