// Base of every reference-host object, item references, components, the message list and the kernel lookups.
#pragma once

#include <cstring>
#include <typeinfo>

#include "refhost/recorder.hpp"

namespace kvx::refhost {

// ---------------------------------------------------------------------------
// The reference host's classes: the name its traces give each object and the
// class identity it is created by (and answers to), indexed by HostClass, in
// the order of the host's class list (host/classes.def).

enum class HostClass : std::uint8_t {
#define KVX_HOST_CREATED_CLASS(Name, Short, Id) Name,
#define KVX_HOST_GIVEN_CLASS(Name, Short, Id) Name,
#include "host/classes.def"
};

struct HostClassInfo {
    std::string_view name;
    std::string_view id;
};

inline constexpr HostClassInfo kHostClasses[] = {
#define KVX_HOST_CREATED_CLASS(Name, Short, Id) {#Name, host::ids::Name},
#define KVX_HOST_GIVEN_CLASS(Name, Short, Id) {#Name, host::ids::Name},
#include "host/classes.def"
};
inline constexpr std::size_t kHostClassCount = sizeof kHostClasses / sizeof kHostClasses[0];

inline constexpr const HostClassInfo& InfoOf(HostClass c) { return kHostClasses[static_cast<std::size_t>(c)]; }

// ---------------------------------------------------------------------------
// Base of every reference-host object.

class RefObject : public virtual host::HostObject {
public:
    RefObject(RefHost& host, HostClass hostClass);
    Ref<host::HostObject> QueryInterface(std::string_view iid) override;

    RefHost& Host() const { return host_; }
    HostClass Class() const { return class_; }
    std::string_view ClassName() const { return InfoOf(class_).name; }
    int Number() const { return number_; }
    std::string Id() const { return std::string(ClassName()) + "#" + std::to_string(number_); }
    // Additional interface identities this object answers to.
    std::vector<std::string_view> extraInterfaces;
    std::weak_ptr<host::HostObject> self;

protected:
    // Counts a call of the component for fault injection (getters call it
    // first; Log does it for setters).
    void Enter();
    // Records "Id.op(args)" when the recorder is on.
    template <class... A>
    void Log(const char* op, const A&... args);
    // Records "Id.op(args) -> result" and returns the result.
    template <class R, class... A>
    R LogR(const char* op, R result, const A&... args);

private:
    RefHost& host_;
    HostClass class_;
    int number_;
};

class RefItemRef;
class RefComponent;

// Item objects (variables, commands, ...) share their binding to an item
// reference and their component view.
class RefItem : public RefObject {
public:
    using RefObject::RefObject;
    Ref<RefItemRef> itemRef;
    std::int32_t itemRefFirst = 0, itemRefSecond = 0;
    Ref<RefComponent> component;  // created on first request
    Ref<RefComponent> ComponentView();
};

// The item as its own class T, or nothing when it is an item of another kind.
// The classes of items are final, so the exact type decides.
template <class T>
Ref<T> ItemAs(const Ref<RefItem>& item) {
    if (!item || typeid(*item.get()) != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(item);
}

class RefItemRef final : public RefObject, public host::DDLItemRef {
public:
    explicit RefItemRef(RefHost& h) : RefObject(h, HostClass::DDLItemRef) {}
    Text name;
    std::int32_t kind = 0;
    Text ItemName() override;
    std::int32_t ItemKind() override;
    void SetItem(const Text& name, std::int32_t kind) override;
};

class RefComponent final : public RefObject, public host::DDLComponent {
public:
    explicit RefComponent(RefHost& h) : RefObject(h, HostClass::DDLComponent) {}
    std::weak_ptr<RefItem> item;
    Ref<RefItem> Item() const { return item.lock(); }
    Ref<host::DDLItemRef> ItemRef() override;
    Ref<host::DDLVariable> AsVariable() override;
    Ref<host::DDLMethod> AsMethod() override;
    Ref<host::DDLArray> AsArray() override;
    Ref<host::DDLCollection> AsCollection() override;
};

class RefComponentList final : public RefObject, public host::DDLComponentList {
public:
    // Room for a description's items from the start: the index is not
    // rebuilt (every name hashed again) as the Init operations fill it.
    explicit RefComponentList(RefHost& h) : RefObject(h, HostClass::DDLComponentList) { index_.reserve(1024); }
    std::vector<Ref<RefComponent>> components;
    Ref<host::DDLComponent> Item(const Ref<host::DDLItemRef>& ref) override;
    void Add(const Ref<host::DDLComponent>& component) override;
    // The registered component of (name, kind), or nothing.
    Ref<RefComponent> Find(std::u16string_view name, std::int32_t kind) const;

private:
    // (kind, name) of a registered item, kept as registered; looked up by a
    // view of the name, so that a lookup copies nothing.
    struct ItemKey {
        std::int32_t kind;
        Text name;
    };
    struct ItemKeyView {
        std::int32_t kind;
        std::u16string_view name;
    };
    struct ItemKeyHash {
        using is_transparent = void;
        std::size_t operator()(const ItemKeyView& key) const noexcept {
            return std::hash<std::u16string_view>{}(key.name) ^ static_cast<std::size_t>(key.kind);
        }
        std::size_t operator()(const ItemKey& key) const noexcept { return (*this)(ItemKeyView{key.kind, key.name}); }
    };
    struct ItemKeyEqual {
        using is_transparent = void;
        static ItemKeyView View(const ItemKey& key) { return {key.kind, key.name}; }
        static ItemKeyView View(const ItemKeyView& key) { return key; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept {
            auto x = View(a), y = View(b);
            // Equal code units: one memcmp, not the character traits' loop.
            return x.kind == y.kind && x.name.size() == y.name.size() &&
                   std::memcmp(x.name.data(), y.name.data(), x.name.size() * sizeof(char16_t)) == 0;
        }
    };
    std::unordered_map<ItemKey, Ref<RefComponent>, ItemKeyHash, ItemKeyEqual> index_;
};

class RefMessageList final : public RefObject, public host::DDLMessageList {
public:
    explicit RefMessageList(RefHost& h) : RefObject(h, HostClass::DDLMessageList) {}
    std::vector<Text> messages;
    void Add(const Text& message) override;
};

class RefItemRefList final : public RefObject, public host::DDLItemRefList {
public:
    explicit RefItemRefList(RefHost& h) : RefObject(h, HostClass::DDLItemRefList) {}
    std::vector<Ref<RefItemRef>> refs;
    void Add(const Ref<host::DDLItemRef>& ref) override;
    std::int32_t Count() override;
    Ref<host::DDLItemRef> Item(std::int32_t position) override;
};

class RefMethodContext;

class RefComponentModel final : public RefObject, public host::DDLComponentModel {
public:
    explicit RefComponentModel(RefHost& h);
    Ref<RefComponentList> components;
    Ref<RefMessageList> messages;
    Ref<host::DDLMethodContext> MethodContext(const Ref<host::DDLComponent>& obj, const Text& name) override;
    Ref<host::DDLComponentList> Components() override;
    Ref<host::DDLMessageList> Messages() override;
};

class RefKernel final : public RefObject, public host::DDLKernel {
public:
    explicit RefKernel(RefHost& h) : RefObject(h, HostClass::DDLKernel) {}
    Ref<host::DDLVariable> Variable(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLArray> Array(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLCollection> Collection(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLComponent> ArrayElement(const Ref<host::DDLArray>& array, const Variant& index) override;
    Ref<host::DDLComponent> CollectionMember(const Ref<host::DDLCollection>& collection,
                                             const Variant& member) override;
    Ref<host::DDLMethod> Method(const Ref<host::DDLItemRef>& ref) override;
};

}  // namespace kvx::refhost
