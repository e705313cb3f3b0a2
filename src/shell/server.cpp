/*
 * Implements the server's class factory, its live-object and lock counters, and identity
 * comparison. MakeClassFactory builds a factory and gives it a weak reference to itself, which
 * QueryInterface later hands out; CreateInstance picks the object to make by class identity.
 */
#include "shell/server.hpp"

#include <cctype>

namespace kvx::shell {

// A local static is set up on first use, so the counter is ready even for code that runs during
// static initialization.
std::atomic<long>& ServerCounts::Objects() {
    static std::atomic<long> count{0};
    return count;
}

std::atomic<long>& ServerCounts::Locks() {
    static std::atomic<long> count{0};
    return count;
}

namespace {
std::string_view Bare(std::string_view g) {
    if (g.size() >= 2 && g.front() == '{' && g.back() == '}') return g.substr(1, g.size() - 2);
    return g;
}
}  // namespace

// Compares text without checking that it is a well-formed identifier; two empty strings are equal.
bool SameGuid(std::string_view a, std::string_view b) {
    a = Bare(a);
    b = Bare(b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

namespace {

// Keeps a reference to the class identity, which must outlive the factory. The factory itself
// counts as a live object.
class Factory final : public ClassFactory {
public:
    explicit Factory(const ClassIdentity& cls) : cls_(cls) { ++ServerCounts::Objects(); }
    ~Factory() override { --ServerCounts::Objects(); }
    void SetSelf(const Ref<Factory>& self) { self_ = self; }

    Ref<host::HostObject> QueryInterface(std::string_view iid) override {
        if (SameGuid(iid, kIUnknown) || SameGuid(iid, kIClassFactory)) return self_.lock();
        throw host::HostError(E_NOINTERFACE_, u"KVXQLZ_H5D050301", u"No such interface supported");
    }

    Ref<host::HostObject> CreateInstance(std::string_view iid) override {
        Ref<host::HostObject> object;
        if (cls_.clsid == kKernelInformationClass.clsid) {
            object = MakeKernelInformation();
        } else {
            object = MakeDataModel();
        }
        // The new object decides whether it supports iid.
        return object->QueryInterface(iid);
    }

    void LockServer(bool lock) override {
        if (lock) {
            ++ServerCounts::Locks();
        } else if (ServerCounts::Locks() > 0) {
            --ServerCounts::Locks();
        }
    }

private:
    const ClassIdentity& cls_;
    // Weak, because a shared reference to itself would keep the factory alive forever.
    std::weak_ptr<Factory> self_;
};

}  // namespace

Ref<ClassFactory> MakeClassFactory(const ClassIdentity& cls) {
    auto factory = std::make_shared<Factory>(cls);
    factory->SetSelf(factory);
    return factory;
}

}  // namespace kvx::shell
