// Refresh, unit, edit-display and write-as-one relations.
#pragma once

#include "refhost/presentation.hpp"

namespace kvx::refhost {

// ---------------------------------------------------------------------------
// Relations

class RefRefList final : public RefObject, public host::DDLRefList {
public:
    // The list starts with no entries and grows through Add alone; the interface methods shown
    // here offer no way to remove one.
    explicit RefRefList(RefHost& h) : RefObject(h, HostClass::DDLRefList) {}
    std::vector<Ref<RefItemRef>> refs;
    void Add(const Ref<host::DDLItemRef>& ref) override;
};

// A relation is a RefItem as well as a host interface, which gives it the item reference that
// SetItemRef fills.
class RefRefreshRelation final : public RefItem, public host::DDLRefreshRelation {
public:
    explicit RefRefreshRelation(RefHost& h);
    // Each getter returns the object held here, so entries that are added through the returned
    // list belong to the relation without a call to the setter.
    Ref<RefRefList> dependents, triggers;
    Ref<host::DDLRefList> Dependents() override;
    void SetDependents(const Ref<host::DDLRefList>& list) override;
    Ref<host::DDLRefList> Triggers() override;
    void SetTriggers(const Ref<host::DDLRefList>& list) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref, std::int32_t first, std::int32_t second) override;
    Ref<host::DDLComponent> Component() override;
};

// Works like the refresh relation, with a single unit reference in the place of the trigger list.
class RefUnitRelation final : public RefItem, public host::DDLUnitRelation {
public:
    explicit RefUnitRelation(RefHost& h);
    Ref<RefRefList> dependents;
    // The interface methods declared here set the unit but do not read it back; host code reads
    // this member.
    Ref<RefItemRef> unit;
    Ref<host::DDLRefList> Dependents() override;
    void SetDependents(const Ref<host::DDLRefList>& list) override;
    void SetUnit(const Ref<host::DDLItemRef>& unit) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref, std::int32_t first, std::int32_t second) override;
    Ref<host::DDLComponent> Component() override;
};

// Adds no state or methods of its own: what it carries is its host class, passed to RefObject.
class RefEditDisplay final : public RefObject, public host::DDLEditDisplay {
public:
    explicit RefEditDisplay(RefHost& h) : RefObject(h, HostClass::DDLEditDisplay) {}
};

class RefWriteAsOneRelation final : public RefObject, public host::DDLWriteAsOneRelation {
public:
    explicit RefWriteAsOneRelation(RefHost& h) : RefObject(h, HostClass::DDLWriteAsOneRelation) {}
};

}  // namespace kvx::refhost
