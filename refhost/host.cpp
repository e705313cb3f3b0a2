// The host: creation by class identity, the component list, fault injection.
#include "refhost/host.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "refhost/detail.hpp"

namespace kvx::refhost {

using namespace detail;

namespace {

// Creation by class identity: each class the component may create, with the
// function that makes it and hands back its interface of that identity.
struct ClassEntry {
    std::string_view id;
    void* (*make)(RefHost&, Ref<host::HostObject>&);
};

template <class T, class Interface>
void* MakeAs(RefHost& h, Ref<host::HostObject>& object) {
    auto made = h.Make<T>();
    void* iface = static_cast<Interface*>(made.get());
    object = std::move(made);
    return iface;
}

template <class T, class Interface>
constexpr ClassEntry Entry() {
    static_assert(std::is_base_of_v<Interface, T>);
    return {Interface::kClassId, MakeAs<T, Interface>};
}

// The classes the component creates (the first of kHostClasses, in the same
// order), each made as the reference host's own class of it.
constexpr ClassEntry kClasses[] = {
#define KVX_HOST_CREATED_CLASS(Name, Short, Id) Entry<Ref##Short, host::Name>(),
#include "host/classes.def"
};
constexpr std::size_t kClassCount = sizeof kClasses / sizeof kClasses[0];
static_assert(kClassCount < kHostClassCount);

// The reference host has its own class of every host class.
#define KVX_HOST_CREATED_CLASS(Name, Short, Id) static_assert(std::is_base_of_v<host::Name, Ref##Short>);
#define KVX_HOST_GIVEN_CLASS(Name, Short, Id) static_assert(std::is_base_of_v<host::Name, Ref##Short>);
#include "host/classes.def"

// A class identity's slot: its first eight characters read as one number,
// multiplied and shifted to eight bits. The multiplier is the first that
// gives every class a slot of its own (found by the compiler), so a lookup is
// one multiplication, one table read and one comparison of the identity.
constexpr std::uint64_t Head(std::string_view id) {
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < 8 && i < id.size(); ++i) x |= std::uint64_t(static_cast<unsigned char>(id[i])) << (8 * i);
    return x;
}
constexpr std::size_t Slot(std::string_view id, std::uint64_t multiplier) { return (Head(id) * multiplier) >> 56; }

constexpr std::uint64_t FindMultiplier() {
    for (std::uint64_t m = 0x9E3779B97F4A7C15ull;; m += 0x2545F4914F6CDD1Dull * 2) {
        bool used[256] = {};
        bool clash = false;
        for (const auto& e : kClasses) {
            auto slot = Slot(e.id, m);
            if (used[slot]) {
                clash = true;
                break;
            }
            used[slot] = true;
        }
        if (!clash) return m;
    }
}
constexpr std::uint64_t kMultiplier = FindMultiplier();

struct SlotTable {
    std::uint8_t entry[256];  // index into kClasses + 1; 0 for a free slot
};
constexpr SlotTable MakeSlots() {
    SlotTable t{};
    for (std::size_t i = 0; i < kClassCount; ++i) t.entry[Slot(kClasses[i].id, kMultiplier)] = static_cast<std::uint8_t>(i + 1);
    return t;
}
constexpr SlotTable kSlots = MakeSlots();
static_assert(kClassCount < 255);

const ClassEntry* EntryOf(std::string_view classId) {
    if (classId.size() < 8) return nullptr;
    std::uint64_t head;
    std::memcpy(&head, classId.data(), sizeof head);
    if constexpr (std::endian::native == std::endian::big) head = Head(classId);
    auto e = kSlots.entry[(head * kMultiplier) >> 56];
    if (e == 0 || kClasses[e - 1].id != classId) return nullptr;
    return &kClasses[e - 1];
}

}  // namespace

// ---------------------------------------------------------------------------
// Host

RefHost::RefHost() {
    kernel_ = Make<RefKernel>();
    model_ = Make<RefComponentModel>();
    commandList_ = Make<RefItemRefList>();
    relationList_ = Make<RefItemRefList>();
    operator_ = std::make_shared<ScriptedOperator>();
    previousFactory_ = host::RegisterHostFactory(this);
}

RefHost::~RefHost() {
    if (host::CurrentHostFactory() == this) host::RegisterHostFactory(previousFactory_);
    // Break the links between objects so that everything is released.
    for (RefItem* item : items_) item->component.reset();
    items_.clear();
    arena_.clear();
}

Ref<host::HostObject> RefHost::CreateInstance(std::string_view classId) {
    Ref<host::HostObject> object;
    CreateInterface(classId, object);
    return object;
}

void* RefHost::CreateInterface(std::string_view classId, Ref<host::HostObject>& object) {
    BeforeCall();
    const ClassEntry* entry = EntryOf(classId);
    if (entry == nullptr) {
        throw host::HostError(host::kErrClassNotRegistered, u"RefHost", u"class not registered: " + Utf16(classId));
    }
    void* iface = entry->make(*this, object);
    if (recorder_.On()) recorder_.Line("new " + FormatArg(object));
    return iface;
}

Ref<RefItem> RefHost::Registered(std::u16string_view name, std::int32_t kind) const {
    auto component = model_->components->Find(name, kind);
    return component ? component->Item() : nullptr;
}

bool RefHost::SetValue(std::u16string_view variable, const Variant& value) {
    auto v = Var(variable);
    if (!v) return false;
    v->value = value;
    return true;
}

void RefHost::Asked(const Text& variable) {
    if (!valueSource_ || asking_) return;
    asking_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{asking_};
    valueSource_->Asked(variable);
}

Variant RefHost::ValueForExchange(std::u16string_view variable) const {
    if (selection_) {
        for (const auto& [name, value] : *selection_) {
            if (name == variable) return value;
        }
    }
    auto v = Var(variable);
    return v ? v->value : Variant();
}

void RefHost::ArmFault(std::size_t k, std::int32_t code) {
    faultAt_ = k;
    faultCode_ = code;
    callsSinceArm_ = 0;
}

void RefHost::BeforeCall() {
    if (faultAt_ == 0) return;
    if (++callsSinceArm_ == faultAt_) {
        faultAt_ = 0;
        throw host::HostError(faultCode_, u"RefHost", u"injected failure");
    }
}

Operator& RefHost::GetOperator() { return *operator_; }

void RefHost::Respond(std::int32_t command, std::int32_t code, std::int32_t occurrence) {
    forced_[command].push_back({code, occurrence});
}

std::optional<std::int32_t> RefHost::ForcedResponse(std::int32_t command) {
    std::int32_t occurrence = ++sent_[command];
    auto it = forced_.find(command);
    if (it == forced_.end()) return std::nullopt;
    for (const auto& f : it->second) {
        if (f.occurrence == occurrence) return f.code;
    }
    for (const auto& f : it->second) {
        if (f.occurrence == 0) return f.code;
    }
    return std::nullopt;
}

std::int16_t RefHost::IdOf(std::u16string_view variable) {
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (ids_[i] == variable) return static_cast<std::int16_t>(i + 1);
    }
    ids_.emplace_back(variable);
    return static_cast<std::int16_t>(ids_.size());
}

Ref<RefVariable> RefHost::VariableById(std::int32_t id) const {
    if (id < 1 || static_cast<std::size_t>(id) > ids_.size()) return nullptr;
    return Var(ids_[static_cast<std::size_t>(id - 1)]);
}

}  // namespace kvx::refhost
