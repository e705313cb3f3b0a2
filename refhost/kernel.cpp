// Base objects, item references, components, the message list and the kernel lookups.
#include "refhost/host.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "refhost/detail.hpp"

namespace kvx::refhost {

using namespace detail;

// ---------------------------------------------------------------------------
// Base objects

RefObject::RefObject(RefHost& host, HostClass hostClass)
    : host_(host), class_(hostClass), number_(host.NextNumber(hostClass)) {}

// Accepts the object's own class identity or one listed in extraInterfaces, and answers with the
// same object through self, never a separate one. An object whose self was not set gets the same
// error as an unknown identity, so whoever creates an object must fill self first.
Ref<host::HostObject> RefObject::QueryInterface(std::string_view iid) {
    Enter();
    bool known = iid == InfoOf(class_).id;
    for (auto extra : extraInterfaces) known = known || iid == extra;
    Ref<host::HostObject> result = known ? self.lock() : nullptr;
    // Recorded before the failure below, so a refused query still leaves its "-> nothing" line in
    // the trace.
    if (host_.recorder().On()) {
        host_.recorder().Line(Id() + ".QueryInterface(" + JsonQuote(Utf16(iid)) + ") -> " +
                              (result ? Id() : std::string("nothing")));
    }
    if (!result) Fail(host::kErrNoInterface, u"interface not supported");
    return result;
}

// The item owns its component, while the component points back only weakly, so the pair forms no
// ownership cycle. The first request also uses up the next DDLComponent number, which shows in
// trace ids.
Ref<RefComponent> RefItem::ComponentView() {
    if (!component) {
        component = Host().Make<RefComponent>();
        // Shares ownership with self but points at this: HostObject is a virtual base, so self
        // cannot be cast down statically.
        component->item = Ref<RefItem>(self.lock(), this);
    }
    return component;
}

// Getters call Enter themselves because LogR only records. Log already counts the call for fault
// injection, so an Enter beside it would count one call twice.
Text RefItemRef::ItemName() {
    Enter();
    return LogR<Text>("ItemName", name);
}
std::int32_t RefItemRef::ItemKind() {
    Enter();
    return LogR<std::int32_t>("ItemKind", kind);
}
void RefItemRef::SetItem(const Text& n, std::int32_t k) {
    // Logged before the fields change, so an injected fault leaves the old name and kind in place.
    Log("SetItem", n, k);
    name = n;
    kind = k;
}

// Gives null when the item is gone or has no reference yet; neither is an error here.
Ref<host::DDLItemRef> RefComponent::ItemRef() {
    Enter();
    auto it = Item();
    return LogR<Ref<host::DDLItemRef>>("ItemRef", it ? it->itemRef : nullptr);
}

namespace {
// An expired item and an item of another class fail alike. The As methods evaluate this before
// LogR runs, so a refused conversion is counted as a call but leaves no trace line.
template <class T>
Ref<T> ViewAs(RefComponent& c) {
    auto item = ItemAs<T>(c.Item());
    if (!item) Fail(host::kErrNoInterface, u"the component is an item of another kind");
    return item;
}
}  // namespace

Ref<host::DDLVariable> RefComponent::AsVariable() {
    Enter();
    return LogR<Ref<host::DDLVariable>>("AsVariable", ViewAs<RefVariable>(*this));
}
Ref<host::DDLMethod> RefComponent::AsMethod() {
    Enter();
    return LogR<Ref<host::DDLMethod>>("AsMethod", ViewAs<RefMethod>(*this));
}
Ref<host::DDLArray> RefComponent::AsArray() {
    Enter();
    return LogR<Ref<host::DDLArray>>("AsArray", ViewAs<RefArray>(*this));
}
Ref<host::DDLCollection> RefComponent::AsCollection() {
    Enter();
    return LogR<Ref<host::DDLCollection>>("AsCollection", ViewAs<RefCollection>(*this));
}

Ref<RefComponent> RefComponentList::Find(std::u16string_view name, std::int32_t kind) const {
    auto it = index_.find(ItemKeyView{kind, name});
    return it == index_.end() ? nullptr : it->second;
}

// A null reference and an unregistered name both end in kErrNotFound, after a line with the null
// result is recorded. A reference that is not a RefItemRef fails earlier, in Cast, and leaves no
// line.
Ref<host::DDLComponent> RefComponentList::Item(const Ref<host::DDLItemRef>& ref) {
    Enter();
    auto r = Cast<RefItemRef>(ref);
    Ref<RefComponent> found = r ? Find(r->name, r->kind) : nullptr;
    auto result = LogR<Ref<host::DDLComponent>>("Item", found, ref);
    if (!found) Fail(kErrNotFound, u"no registered item of that name and kind");
    return result;
}

void RefComponentList::Add(const Ref<host::DDLComponent>& component) {
    Log("Add", component);
    auto c = Cast<RefComponent>(component);
    // Cast passes null through as null, so it needs this check of its own.
    if (!c) Fail(host::kErrInvalidArg, u"nothing cannot be added to the component list");
    components.push_back(c);
    // A component without an item or item reference stays in components, but Find cannot reach it.
    if (auto item = c->Item(); item && item->itemRef) {
        // The first registration of a kind and name wins: after two adds of the same pair,
        // components holds both and Find returns the first. A later SetItem on the reference does
        // not move the entry.
        index_.try_emplace(ItemKey{item->itemRef->kind, item->itemRef->name}, c);
    }
}

void RefMessageList::Add(const Text& message) {
    Log("Add", message);
    messages.push_back(message);
}

void RefItemRefList::Add(const Ref<host::DDLItemRef>& ref) {
    Log("Add", ref);
    // Null is stored as an entry and counts in Count.
    refs.push_back(Cast<RefItemRef>(ref));
}
std::int32_t RefItemRefList::Count() {
    Enter();
    return LogR<std::int32_t>("Count", static_cast<std::int32_t>(refs.size()));
}
Ref<host::DDLItemRef> RefItemRefList::Item(std::int32_t position) {
    Enter();
    // Positions count from zero: with three references, 0 to 2 are valid, while -1 and 3 are
    // recorded with a null result and then fail.
    if (position < 0 || static_cast<std::size_t>(position) >= refs.size()) {
        LogR<Ref<host::DDLItemRef>>("Item", nullptr, position);
        Fail(kErrBadIndex, u"position outside the list");
    }
    return LogR<Ref<host::DDLItemRef>>("Item", refs[static_cast<std::size_t>(position)], position);
}

// Both lists are made while the model is still being constructed, so they enter the host's arena
// before it.
RefComponentModel::RefComponentModel(RefHost& h)
    : RefObject(h, HostClass::DDLComponentModel),
      components(h.Make<RefComponentList>()),
      messages(h.Make<RefMessageList>()) {}

Ref<host::DDLMethodContext> RefComponentModel::MethodContext(const Ref<host::DDLComponent>& obj, const Text& name) {
    Enter();
    // Make passes a constructor only the host, and this one also needs the name. The steps Make
    // would do are therefore done by hand: self is set here, and Adopt keeps the context alive as
    // long as the host. The component argument only goes into the trace.
    auto context = std::make_shared<RefMethodContext>(Host(), name);
    context->self = context;
    context->extraInterfaces.push_back(host::ids::DDLMethodContextSecond);
    context->abortMethods = Host().Make<RefItemRefList>();
    Host().Adopt(context);
    return LogR<Ref<host::DDLMethodContext>>("MethodContext", context, obj, name);
}
Ref<host::DDLComponentList> RefComponentModel::Components() {
    Enter();
    return LogR<Ref<host::DDLComponentList>>("Components", components);
}
Ref<host::DDLMessageList> RefComponentModel::Messages() {
    Enter();
    return LogR<Ref<host::DDLMessageList>>("Messages", messages);
}

// ---------------------------------------------------------------------------
// Kernel

namespace {
// Only the name comes from the reference; the kind is the caller's, so the reference's own kind
// plays no part. Failures are thrown before the caller's LogR and leave no trace line.
template <class T>
Ref<T> Lookup(RefHost& host, const Ref<host::DDLItemRef>& ref, std::int32_t kind) {
    auto r = Cast<RefItemRef>(ref);
    if (!r) Fail(host::kErrInvalidArg, u"no item reference given");
    auto item = host.Find<T>(r->name, kind);
    if (!item) Fail(kErrNotFound, u"no registered item named " + r->name);
    return item;
}
}  // namespace

Ref<host::DDLVariable> RefKernel::Variable(const Ref<host::DDLItemRef>& ref) {
    Enter();
    auto found = Lookup<RefVariable>(Host(), ref, host::kKindVariable);
    return LogR<Ref<host::DDLVariable>>("Variable", found, ref);
}
Ref<host::DDLArray> RefKernel::Array(const Ref<host::DDLItemRef>& ref) {
    Enter();
    auto found = Lookup<RefArray>(Host(), ref, host::kKindArray);
    return LogR<Ref<host::DDLArray>>("Array", found, ref);
}
Ref<host::DDLCollection> RefKernel::Collection(const Ref<host::DDLItemRef>& ref) {
    Enter();
    auto found = Lookup<RefCollection>(Host(), ref, host::kKindCollection);
    return LogR<Ref<host::DDLCollection>>("Collection", found, ref);
}
Ref<host::DDLMethod> RefKernel::Method(const Ref<host::DDLItemRef>& ref) {
    Enter();
    auto found = Lookup<RefMethod>(Host(), ref, host::kKindMethod);
    return LogR<Ref<host::DDLMethod>>("Method", found, ref);
}

// Unlike the lookups by reference, a miss is no error: a null array, an index that is not a number
// or an unregistered item gives a recorded null.
Ref<host::DDLComponent> RefKernel::ArrayElement(const Ref<host::DDLArray>& array, const Variant& index) {
    Enter();
    auto a = Cast<RefArray>(array);
    Ref<RefComponent> found;
    double wanted = 0;
    if (a && a->elements && index.toNumber(wanted)) {
        for (const auto& element : a->elements->items) {
            // Compared as numbers without rounding, so 2.5 does not match element 2.
            if (element->index == wanted && element->itemRef) {
                auto item = Host().Registered(element->itemRef->name, element->itemRef->kind);
                if (item) found = item->ComponentView();
                // The first match ends the search even when its item is not registered; a later
                // element with the same index is not tried.
                break;
            }
        }
    }
    return LogR<Ref<host::DDLComponent>>("ArrayElement", found, array, index);
}

Ref<host::DDLComponent> RefKernel::CollectionMember(const Ref<host::DDLCollection>& collection,
                                                    const Variant& member) {
    Enter();
    auto c = Cast<RefCollection>(collection);
    Ref<RefComponent> found;
    // Only a string names a member; a number is not converted and gives null.
    if (c && c->members && member.type() == Variant::Type::Str) {
        for (const auto& m : c->members->items) {
            if (m->name && *m->name == member.asText() && m->itemRef) {
                auto item = Host().Registered(m->itemRef->name, m->itemRef->kind);
                if (item) found = item->ComponentView();
                break;
            }
        }
    }
    return LogR<Ref<host::DDLComponent>>("CollectionMember", found, collection, member);
}

}  // namespace kvx::refhost
