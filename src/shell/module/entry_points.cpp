// The server module's entry points: registration, the class factory by
// class identity, and the unload query.
#include "shell/module/entry_points.hpp"

#include <dlfcn.h>

#include <memory>
#include <string>

#include "shell/registry.hpp"
#include "shell/server.hpp"

namespace {

std::string ModulePath() {
    Dl_info info{};
    // An empty path stands for failure; DllRegisterServer tests for it so that no registration is
    // made without a file.
    if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t DllRegisterServer() {
    // Callers use a C interface, so exceptions are turned into result codes here and must not pass
    // beyond it.
    try {
        std::string path = ModulePath();
        if (path.empty()) return kvx::shell::E_UNEXPECTED_;
        kvx::shell::RegisterServer(kvx::shell::DefaultRegistryPath(), path);
        return kvx::shell::S_OK_;
    } catch (...) {
        return kvx::shell::SELFREG_E_CLASS_;
    }
}

__attribute__((visibility("default"))) std::int32_t DllUnregisterServer() {
    try {
        kvx::shell::UnregisterServer(kvx::shell::DefaultRegistryPath());
        return kvx::shell::S_OK_;
    } catch (...) {
        return kvx::shell::SELFREG_E_CLASS_;
    }
}

__attribute__((visibility("default"))) std::int32_t DllGetClassObject(const char* clsid, const char* iid,
                                                                       void** object) {
    // The output pointer is checked first and then cleared, so each later failure leaves the
    // caller with null and nothing to delete.
    if (object == nullptr) return kvx::shell::E_POINTER_;
    *object = nullptr;
    if (clsid == nullptr || iid == nullptr) return kvx::shell::E_POINTER_;
    for (const auto& cls : kvx::shell::kServerClasses) {
        // Once a class matches, every path below returns; the loop goes on only past classes that
        // do not match.
        if (!kvx::shell::SameGuid(clsid, cls.clsid)) continue;
        try {
            auto factory = kvx::shell::MakeClassFactory(cls);
            // Throws for an interface the factory lacks, and the handler below returns that
            // error's own code.
            auto wanted = factory->QueryInterface(iid);
            *object = new std::shared_ptr<kvx::host::HostObject>(std::move(wanted));
            return kvx::shell::S_OK_;
        } catch (const kvx::host::HostError& error) {
            return error.code();
        } catch (...) {
            return kvx::shell::E_UNEXPECTED_;
        }
    }
    // Reached only when no served class has the identity.
    return kvx::shell::CLASS_E_CLASSNOTAVAILABLE_;
}

__attribute__((visibility("default"))) std::int32_t DllCanUnloadNow() {
    // Both counts must be zero: a lock keeps the module loaded even when no object is alive.
    return kvx::shell::ServerCounts::Objects() == 0 && kvx::shell::ServerCounts::Locks() == 0
               ? kvx::shell::S_OK_
               : kvx::shell::S_FALSE_;
}

}  // extern "C"
