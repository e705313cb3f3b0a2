// A reference host with the component loaded, started as a real host starts
// it: the eight Init operations in interface order, then (unless raw) every
// array and collection, then every variable in registry order computed, so
// that lookups and copied texts are in place.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/data_model.hpp"
#include "instrument/refhost_names.hpp"
#include "refhost/refhost.hpp"

namespace kvx::instrument {

// The component creates host objects through the calling thread's current
// factory: a private host (the codec's, the acceptance checks') is made
// current only for its own questions, and the caller's is current again
// when they end.
class CurrentFactoryGuard {
public:
    CurrentFactoryGuard() : previous_(host::CurrentHostFactory()) {}
    ~CurrentFactoryGuard() { host::RegisterHostFactory(previous_); }
    CurrentFactoryGuard(const CurrentFactoryGuard&) = delete;
    CurrentFactoryGuard& operator=(const CurrentFactoryGuard&) = delete;

private:
    host::HostClassFactory* previous_;
};

class StartedHost {
public:
    explicit StartedHost(Ref<host::IDDDataModel> dataModel);

    RefHost& Host() { return host_; }
    host::IDDDataModel& DataModel() { return *dataModel_; }
    const Ref<host::IDDDataModel>& DataModelRef() const { return dataModel_; }

    void InitAll();
    // Every array, collection and variable computed, in that order and in
    // registration order, as a host that has started holds them.
    void Prepare();
    // As Prepare, of the variables only the given ones, in registration
    // order; when the component fails one of them alone (it copies some
    // entries from variables computed before), every variable as far as the
    // furthest of them. All that a look at those variables needs. Prepare
    // when none of the names is a registered variable.
    void PrepareFor(const std::vector<Text>& variables);
    // Whether Prepare ran and every variable still holds the value it held
    // then: computing the items again would set what they hold already.
    bool PreparedUnderCurrentValues();

    // Registered names of a kind, in registration order.
    // The list is kept: it holds while the registration does not change (the
    // Init operations register every item).
    const std::vector<Text>& Names(std::int32_t kind) const;

    // One question for a name, on the object registered for it (for an
    // unknown name, a fresh object of the operation's class).
    Ref<RefVariable> ComputeVariable(const Text& name);
    bool VariableValidity(const Text& name);
    Ref<RefCommand> ComputeCommand(const Text& name);
    Ref<RefMenu> ComputeMenu(const Text& name);
    Ref<RefArray> ComputeArray(const Text& name);
    Ref<RefCollection> ComputeCollection(const Text& name);
    Ref<RefRefreshRelation> ComputeRefreshRelation(const Text& name);
    Ref<RefUnitRelation> ComputeUnitRelation(const Text& name);
    Ref<RefMethod> ComputeMethod(const Text& name);
    bool MethodValidity(const Text& name);
    void ExecuteMethod(const Text& name, bool inAbort = false);

    // The registered object of (name, kind), or a fresh one of class T.
    template <class T>
    Ref<T> ObjectFor(const Text& name, std::int32_t kind) {
        if (auto found = host_.Find<T>(name, kind)) return found;
        return host_.Make<T>();
    }

private:
    // A data-model question: kernel, model, name, the object to fill.
    template <class I, class R>
    using Operation = R (host::IDDDataModel::*)(const Ref<host::DDLKernel>&, const Ref<host::DDLComponentModel>&,
                                                const Text&, Ref<I>&);
    template <class T, class I, class R>
    auto Ask(const Text& name, std::int32_t kind, Operation<I, R> operation);

    RefHost host_;
    Ref<host::IDDDataModel> dataModel_;
    // Names by kind, kept with the registration they were taken from (its
    // size and storage): registration happens in the Init operations only.
    struct KeptNames {
        std::size_t registered = 0;
        const void* storage = nullptr;
        std::vector<Text> names;
    };
    mutable std::map<std::int32_t, KeptNames> names_;
    std::optional<std::vector<host::Variant>> preparedValues_;  // each variable's value when Prepare last ran
    std::vector<host::Variant> Values();
};

}  // namespace kvx::instrument
