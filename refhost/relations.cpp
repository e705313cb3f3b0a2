// Relations.
#include "refhost/host.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "refhost/detail.hpp"

namespace kvx::refhost {

using namespace detail;

// ---------------------------------------------------------------------------
// Relations

void RefRefList::Add(const Ref<host::DDLItemRef>& ref) {
    // Log gets the reference as the component passed it, before Cast; the other setters here keep
    // the same order.
    Log("Add", ref);
    // Entries keep the order of the Add calls, and a reference added twice is held twice.
    refs.push_back(Cast<RefItemRef>(ref));
}

// Both lists are made together with the relation, so Dependents and Triggers have a list to hand
// out before any setter runs.
RefRefreshRelation::RefRefreshRelation(RefHost& h)
    : RefItem(h, HostClass::DDLRefreshRelation), dependents(h.Make<RefRefList>()), triggers(h.Make<RefRefList>()) {}

Ref<host::DDLRefList> RefRefreshRelation::Dependents() {
    Enter();
    return LogR<Ref<host::DDLRefList>>("Dependents", dependents);
}
void RefRefreshRelation::SetDependents(const Ref<host::DDLRefList>& list) {
    Log("SetDependents", list);
    // The new list replaces the one made in the constructor; entries already added to that one are
    // not carried over.
    dependents = Cast<RefRefList>(list);
}
Ref<host::DDLRefList> RefRefreshRelation::Triggers() {
    Enter();
    return LogR<Ref<host::DDLRefList>>("Triggers", triggers);
}
void RefRefreshRelation::SetTriggers(const Ref<host::DDLRefList>& list) {
    Log("SetTriggers", list);
    triggers = Cast<RefRefList>(list);
}
void RefRefreshRelation::SetItemRef(const Ref<host::DDLItemRef>& ref, std::int32_t first, std::int32_t second) {
    Log("SetItemRef", ref, first, second);
    // The reference and its two numbers are inherited members. They are overwritten together, so
    // no number from an earlier call stays beside a new reference, and both numbers are stored
    // without a range check.
    itemRef = Cast<RefItemRef>(ref);
    itemRefFirst = first;
    itemRefSecond = second;
}
Ref<host::DDLComponent> RefRefreshRelation::Component() {
    Enter();
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

// Only dependents gets an object here; unit keeps the default of Ref until SetUnit is called.
RefUnitRelation::RefUnitRelation(RefHost& h) : RefItem(h, HostClass::DDLUnitRelation), dependents(h.Make<RefRefList>()) {}

Ref<host::DDLRefList> RefUnitRelation::Dependents() {
    Enter();
    return LogR<Ref<host::DDLRefList>>("Dependents", dependents);
}
void RefUnitRelation::SetDependents(const Ref<host::DDLRefList>& list) {
    Log("SetDependents", list);
    dependents = Cast<RefRefList>(list);
}
void RefUnitRelation::SetUnit(const Ref<host::DDLItemRef>& u) {
    Log("SetUnit", u);
    unit = Cast<RefItemRef>(u);
}
void RefUnitRelation::SetItemRef(const Ref<host::DDLItemRef>& ref, std::int32_t first, std::int32_t second) {
    Log("SetItemRef", ref, first, second);
    itemRef = Cast<RefItemRef>(ref);
    itemRefFirst = first;
    itemRefSecond = second;
}
Ref<host::DDLComponent> RefUnitRelation::Component() {
    Enter();
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

}  // namespace kvx::refhost
