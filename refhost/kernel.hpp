// Base of every reference-host object, item references, components, the message list and the kernel lookups.
#pragma once

#include "refhost/recorder.hpp"

namespace kvx::refhost {

// ---------------------------------------------------------------------------
// Base of every reference-host object.

class RefObject : public virtual host::HostObject {
public:
    RefObject(RefHost& host, std::string_view className);
    Ref<host::HostObject> QueryInterface(std::string_view iid) override;

    RefHost& Host() const { return host_; }
    const std::string& ClassName() const { return className_; }
    int Number() const { return number_; }
    std::string Id() const { return className_ + "#" + std::to_string(number_); }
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
    std::string className_;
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

class RefItemRef : public RefObject, public host::DDLItemRef {
public:
    explicit RefItemRef(RefHost& h) : RefObject(h, "DDLItemRef") {}
    Text name;
    std::int32_t kind = 0;
    Text ItemName() override;
    std::int32_t ItemKind() override;
    void SetItem(const Text& name, std::int32_t kind) override;
};

class RefComponent : public RefObject, public host::DDLComponent {
public:
    explicit RefComponent(RefHost& h) : RefObject(h, "DDLComponent") {}
    std::weak_ptr<RefItem> item;
    Ref<RefItem> Item() const { return item.lock(); }
    Ref<host::DDLItemRef> ItemRef() override;
    Ref<host::DDLVariable> AsVariable() override;
    Ref<host::DDLMethod> AsMethod() override;
    Ref<host::DDLArray> AsArray() override;
    Ref<host::DDLCollection> AsCollection() override;
};

class RefComponentList : public RefObject, public host::DDLComponentList {
public:
    explicit RefComponentList(RefHost& h) : RefObject(h, "DDLComponentList") {}
    std::vector<Ref<RefComponent>> components;
    Ref<host::DDLComponent> Item(const Ref<host::DDLItemRef>& ref) override;
    void Add(const Ref<host::DDLComponent>& component) override;
    // The registered component of (name, kind), or nothing.
    Ref<RefComponent> Find(std::u16string_view name, std::int32_t kind) const;

private:
    std::map<std::pair<std::int32_t, Text>, Ref<RefComponent>> index_;
};

class RefMessageList : public RefObject, public host::DDLMessageList {
public:
    explicit RefMessageList(RefHost& h) : RefObject(h, "DDLMessageList") {}
    std::vector<Text> messages;
    void Add(const Text& message) override;
};

class RefItemRefList : public RefObject, public host::DDLItemRefList {
public:
    explicit RefItemRefList(RefHost& h) : RefObject(h, "DDLItemRefList") {}
    std::vector<Ref<RefItemRef>> refs;
    void Add(const Ref<host::DDLItemRef>& ref) override;
    std::int32_t Count() override;
    Ref<host::DDLItemRef> Item(std::int32_t position) override;
};

class RefMethodContext;

class RefComponentModel : public RefObject, public host::DDLComponentModel {
public:
    explicit RefComponentModel(RefHost& h);
    Ref<RefComponentList> components;
    Ref<RefMessageList> messages;
    Ref<host::DDLMethodContext> MethodContext(const Ref<host::DDLComponent>& obj, const Text& name) override;
    Ref<host::DDLComponentList> Components() override;
    Ref<host::DDLMessageList> Messages() override;
};

class RefKernel : public RefObject, public host::DDLKernel {
public:
    explicit RefKernel(RefHost& h) : RefObject(h, "DDLKernel") {}
    Ref<host::DDLVariable> Variable(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLArray> Array(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLCollection> Collection(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLComponent> ArrayElement(const Ref<host::DDLArray>& array, const Variant& index) override;
    Ref<host::DDLComponent> CollectionMember(const Ref<host::DDLCollection>& collection,
                                             const Variant& member) override;
    Ref<host::DDLMethod> Method(const Ref<host::DDLItemRef>& ref) override;
};

}  // namespace kvx::refhost
