// The host: creation by class identity, the component list, fault injection; and the trace formatting of arguments.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory_resource>
#include <set>
#include <type_traits>

#include "refhost/methods.hpp"

namespace kvx::refhost {

// ---------------------------------------------------------------------------
// Memory of the host's objects: taken from large blocks in order, and given
// back all at once when the host and the last object made from it are gone.
// The host keeps every object it made until it ends, so nothing would be
// reused earlier; an object that outlives its host keeps the pool, so it
// stays valid memory.
class ObjectPool {
public:
    // A pool held once, by its creator.
    static ObjectPool* Open() { return new ObjectPool; }
    void* Allocate(std::size_t bytes, std::size_t alignment) {
        holds_.fetch_add(1, std::memory_order_relaxed);
        return memory_.allocate(bytes, alignment);
    }
    // One hold given back (an object's memory, or the creator's own hold).
    void Release() noexcept {
        if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    ObjectPool() = default;
    std::pmr::monotonic_buffer_resource memory_;
    std::atomic<std::size_t> holds_{1};
};

template <class T>
class PoolAllocator {
public:
    using value_type = T;
    explicit PoolAllocator(ObjectPool* pool) : pool_(pool) {}
    template <class U>
    PoolAllocator(const PoolAllocator<U>& other) : pool_(other.pool()) {}
    T* allocate(std::size_t n) { return static_cast<T*>(pool_->Allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) noexcept { pool_->Release(); }
    ObjectPool* pool() const { return pool_; }
    template <class U>
    bool operator==(const PoolAllocator<U>& other) const {
        return pool_ == other.pool();
    }

private:
    ObjectPool* pool_;
};

// ---------------------------------------------------------------------------
// The host.

class RefHost : public host::HostClassFactory {
public:
    // Creates kernel, component model and the two item-reference lists, and
    // registers this host's class factory on the calling thread.
    RefHost();
    ~RefHost() override;
    RefHost(const RefHost&) = delete;
    RefHost& operator=(const RefHost&) = delete;

    Ref<host::HostObject> CreateInstance(std::string_view classId) override;
    void* CreateInterface(std::string_view classId, Ref<host::HostObject>& object) override;
    // Makes this host's class factory the calling thread's again (when
    // several hosts live on one thread, the component creates objects
    // through the one made current last).
    void MakeCurrent() { host::RegisterHostFactory(this); }

    Recorder& recorder() { return recorder_; }
    const Ref<RefKernel>& kernel() const { return kernel_; }
    const Ref<RefComponentModel>& model() const { return model_; }
    const Ref<RefItemRefList>& commandList() const { return commandList_; }
    const Ref<RefItemRefList>& relationList() const { return relationList_; }
    const std::vector<Text>& messages() const { return model_->messages->messages; }

    // Host-side creation of an object (not recorded as the component's).
    template <class T>
    Ref<T> Make() {
        auto object = std::allocate_shared<T>(PoolAllocator<T>(pool_.get()), *this);
        object->self = object;
        arena_.push_back(object);
        if constexpr (std::is_base_of_v<RefItem, T>) items_.push_back(object.get());
        return object;
    }

    // Keeps an object created outside Make alive as long as the host.
    void Adopt(Ref<host::HostObject> object) { arena_.push_back(std::move(object)); }

    // The registered item of (name, kind), or nothing.
    Ref<RefItem> Registered(std::u16string_view name, std::int32_t kind) const;
    template <class T>
    Ref<T> Find(std::u16string_view name, std::int32_t kind) const {
        return ItemAs<T>(Registered(name, kind));
    }
    Ref<RefVariable> Var(std::u16string_view name) const {
        return Find<RefVariable>(name, host::kKindVariable);
    }

    // Sets a variable's current value (the host's own action); false when no
    // variable of that name is registered.
    bool SetValue(std::u16string_view variable, const Variant& value);

    // Fault injection: the k-th recorded call (counted from 1 after Arm)
    // raises a HostError instead of doing anything.
    void ArmFault(std::size_t k, std::int32_t code = host::kErrFail);
    void DisarmFault() { faultAt_ = 0; }
    // Called by every recorded operation before it acts.
    void BeforeCall();

    // Method execution services.
    void SetOperator(std::shared_ptr<Operator> op) { operator_ = std::move(op); }
    Operator& GetOperator();
    const std::shared_ptr<Operator>& OperatorRef() const { return operator_; }
    void SetInstrument(std::shared_ptr<Instrument> instrument) { instrument_ = std::move(instrument); }
    Instrument* GetInstrument() { return instrument_.get(); }
    const std::shared_ptr<Instrument>& InstrumentRef() const { return instrument_; }
    // Response codes forced per command: code for every occurrence, or for the
    // n-th occurrence only (counted from 1).
    void Respond(std::int32_t command, std::int32_t code, std::int32_t occurrence = 0);
    std::optional<std::int32_t> ForcedResponse(std::int32_t command);
    // A faulty host: element 0 of every status buffer a command fills holds
    // this value instead of the response code.
    void ForceStatusElement(std::optional<Variant> value) { statusElement_ = std::move(value); }
    const std::optional<Variant>& ForcedStatusElement() const { return statusElement_; }
    // Called after every command a method sends.
    void SetCommandObserver(std::function<void(const CommandExchange&)> observer) { observer_ = std::move(observer); }
    void ObserveCommand(const CommandExchange& exchange) {
        if (observer_) observer_(exchange);
    }

    // Values on demand: the source the component's reads go through, and
    // what it is told of every exchange.
    void SetValueSource(std::shared_ptr<ValueSource> source) { valueSource_ = std::move(source); }
    ValueSource* GetValueSource() const { return valueSource_.get(); }
    // Called when the component asks a variable's value; a read it starts is
    // host work, so the component's questions inside it ask nothing more.
    void Asked(const Text& variable);
    void Assigned(const Text& variable) {
        if (valueSource_) valueSource_->Assigned(variable);
    }
    void Exchanged(const ValueSource::Exchange& exchange) {
        if (valueSource_) valueSource_->Exchanged(exchange);
    }
    // Values the host holds as given (the person's own): a reply does not
    // overwrite them.
    void Pin(const Text& variable) { pinned_.insert(variable); }
    bool Pinned(std::u16string_view variable) const { return !pinned_.empty() && pinned_.count(Text(variable)) != 0; }
    // The selection values of the exchange being made now, if any: they take
    // the place of the host's values in its layout and request.
    const Selection* CurrentSelection() const { return selection_; }
    class SelectionScope {
    public:
        SelectionScope(RefHost& host, const Selection* selection) : host_(host), before_(host.selection_) {
            host.selection_ = selection;
        }
        ~SelectionScope() { host_.selection_ = before_; }
        SelectionScope(const SelectionScope&) = delete;
        SelectionScope& operator=(const SelectionScope&) = delete;

    private:
        RefHost& host_;
        const Selection* before_;
    };
    // The value of a variable for the exchange being made: the selection's,
    // else the host's.
    Variant ValueForExchange(std::u16string_view variable) const;

    // Variable identifiers handed to method messages.
    std::int16_t IdOf(std::u16string_view variable);
    Ref<RefVariable> VariableById(std::int32_t id) const;

    // Number assigned to the next object of a class.
    int NextNumber(HostClass c) { return ++counters_[static_cast<std::size_t>(c)]; }

private:
    // First member, so that it is given back after everything else the host holds.
    struct PoolHold {
        void operator()(ObjectPool* pool) const noexcept { pool->Release(); }
    };
    std::unique_ptr<ObjectPool, PoolHold> pool_{ObjectPool::Open()};
    Recorder recorder_;
    // Every object made, kept until the host ends. A deque grows by blocks and
    // never moves what it holds, so keeping one more object costs the same
    // however many there are.
    std::deque<Ref<host::HostObject>> arena_;
    std::vector<RefItem*> items_;  // the items among them, whose links teardown breaks
    std::array<int, kHostClassCount> counters_{};
    Ref<RefKernel> kernel_;
    Ref<RefComponentModel> model_;
    Ref<RefItemRefList> commandList_, relationList_;
    host::HostClassFactory* previousFactory_ = nullptr;
    std::size_t faultAt_ = 0, callsSinceArm_ = 0;
    std::int32_t faultCode_ = 0;
    std::shared_ptr<Operator> operator_;
    std::shared_ptr<Instrument> instrument_;
    std::function<void(const CommandExchange&)> observer_;
    std::optional<Variant> statusElement_;
    struct Forced {
        std::int32_t code;
        std::int32_t occurrence;
    };
    std::map<std::int32_t, std::vector<Forced>> forced_;
    std::map<std::int32_t, std::int32_t> sent_;
    std::vector<Text> ids_;
    std::shared_ptr<ValueSource> valueSource_;
    bool asking_ = false;
    std::set<Text> pinned_;
    const Selection* selection_ = nullptr;
};

// ---------------------------------------------------------------------------
// Trace formatting of arguments.

std::string FormatArg(const Variant& v);
std::string FormatArg(const Text& v);
std::string FormatArg(std::int32_t v);
std::string FormatArg(std::int16_t v);
std::string FormatArg(bool v);
std::string FormatArg(const Ref<host::HostObject>& v);
std::string FormatArg(const host::HostObject* v);
template <class T>
std::string FormatArg(const std::shared_ptr<T>& v) {
    return FormatArg(static_cast<const host::HostObject*>(v.get()));
}

inline void RefObject::Enter() { host_.BeforeCall(); }

template <class... A>
void RefObject::Log(const char* op, const A&... args) {
    host_.BeforeCall();
    if (!host_.recorder().On()) return;
    std::string line = Id() + "." + op + "(";
    bool first = true;
    ((line += (first ? "" : ", ") + FormatArg(args), first = false), ...);
    line += ")";
    host_.recorder().Line(std::move(line));
}

template <class R, class... A>
R RefObject::LogR(const char* op, R result, const A&... args) {
    if (!host_.recorder().On()) return result;
    std::string line = Id() + "." + op + "(";
    bool first = true;
    ((line += (first ? "" : ", ") + FormatArg(args), first = false), ...);
    line += ") -> " + FormatArg(result);
    host_.recorder().Line(std::move(line));
    return result;
}

}  // namespace kvx::refhost
