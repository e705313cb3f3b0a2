// Menus, arrays and collections.
#pragma once

#include "refhost/flag_map.hpp"
#include "refhost/commands.hpp"

namespace kvx::refhost {

// ---------------------------------------------------------------------------
// Menus

class RefMenuItem final : public RefObject, public host::DDLMenuItem {
public:
    explicit RefMenuItem(RefHost& h) : RefObject(h, HostClass::DDLMenuItem) {}
    // Tells a SetItemRef call with a null reference apart from no call at all, since itemRef is
    // null in both cases.
    bool itemRefSet = false;
    Ref<RefItemRef> itemRef;
    FlagMap qualifiers;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
    void SetQualifier(std::int32_t index, bool on) override;
};

// The ordered children of a menu, filled through Add and kept as concrete RefMenuItem objects, so
// an item of another implementation is rejected.
class RefMenuItemList final : public RefObject, public host::DDLMenuItemList {
public:
    explicit RefMenuItemList(RefHost& h) : RefObject(h, HostClass::DDLMenuItemList) {}
    std::vector<Ref<RefMenuItem>> items;
    // A non-zero before puts the item at the front, whatever its value; zero appends it. With A
    // and B in the list, adding C with before 1 gives C, A, B.
    void Add(const Ref<host::DDLMenuItem>& item, std::int32_t before, std::int32_t after) override;
};

class RefMenu final : public RefItem, public host::DDLMenu {
public:
    explicit RefMenu(RefHost& h);
    // Created together with the menu, so Items gives a usable list before SetItems is called;
    // SetItems replaces that list and does not merge into it.
    Ref<RefMenuItemList> items;
    std::optional<Text> label;
    Ref<host::DDLMenuItemList> Items() override;
    void SetItems(const Ref<host::DDLMenuItemList>& list) override;
    void SetLabel(const Text& label) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLComponent> Component() override;
};

// ---------------------------------------------------------------------------
// Arrays and collections

class RefArrayElement final : public RefObject, public host::DDLArrayElement {
public:
    explicit RefArrayElement(RefHost& h) : RefObject(h, HostClass::DDLArrayElement) {}
    // The number by which RefKernel::ArrayElement finds the element; it is independent of the
    // element's position in the list.
    std::int16_t index = 0;
    std::optional<Text> description, help;
    // Names the item behind this element by name and kind. The kernel resolves it at lookup time,
    // so the item may be registered later than the element is added.
    Ref<RefItemRef> itemRef;
    std::int16_t Index() override;
    void SetIndex(std::int16_t index) override;
    void SetDescription(const Text& text) override;
    void SetHelp(const Text& text) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
};

class RefArrayElementList final : public RefObject, public host::DDLArrayElementList {
public:
    explicit RefArrayElementList(RefHost& h) : RefObject(h, HostClass::DDLArrayElementList) {}
    std::vector<Ref<RefArrayElement>> items;
    void Add(const Ref<host::DDLArrayElement>& element, std::int32_t before, std::int32_t after) override;
    std::int32_t Count() override;
    // The position counts from zero and is a place in the vector, not an element's index; one
    // outside the list throws.
    Ref<host::DDLArrayElement> Item(std::int32_t position) override;
};

class RefArray final : public RefItem, public host::DDLArray {
public:
    explicit RefArray(RefHost& h);
    Ref<RefArrayElementList> elements;
    Ref<host::DDLArrayElementList> Elements() override;
    void SetElements(const Ref<host::DDLArrayElementList>& list) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLComponent> Component() override;
};

class RefCollectionMember final : public RefObject, public host::DDLCollectionMember {
public:
    explicit RefCollectionMember(RefHost& h) : RefObject(h, HostClass::DDLCollectionMember) {}
    // A member whose name was not set is passed over by RefKernel::CollectionMember, which
    // compares the whole name exactly.
    std::optional<Text> name, description, help;
    Ref<RefItemRef> itemRef;
    void SetName(const Text& name) override;
    void SetDescription(const Text& text) override;
    void SetHelp(const Text& text) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
};

class RefCollectionMemberList final : public RefObject, public host::DDLCollectionMemberList {
public:
    explicit RefCollectionMemberList(RefHost& h) : RefObject(h, HostClass::DDLCollectionMemberList) {}
    std::vector<Ref<RefCollectionMember>> items;
    void Add(const Ref<host::DDLCollectionMember>& member) override;
};

class RefCollection final : public RefItem, public host::DDLCollection {
public:
    explicit RefCollection(RefHost& h);
    // Filled at construction, but SetMembers may replace it with null, which
    // RefKernel::CollectionMember treats as a collection without members.
    Ref<RefCollectionMemberList> members;
    std::optional<Text> label;
    Ref<host::DDLCollectionMemberList> Members() override;
    void SetMembers(const Ref<host::DDLCollectionMemberList>& list) override;
    void SetLabel(const Text& label) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLComponent> Component() override;
};

}  // namespace kvx::refhost
