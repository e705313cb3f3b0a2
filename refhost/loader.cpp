/*
 * Loads a server module with dlopen, looks up four exported functions by name and reaches class
 * factories and objects through them. Control runs from ModuleForClass, which picks a file, to
 * Load, and from there to Create, which fetches the class object and asks it for an instance. The
 * handle and the function addresses are set once in Load, and the other methods only read them.
 */
#include "refhost/loader.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

#include "shell/module/entry_points.hpp"
#include "shell/registry.hpp"
#include "shell/server.hpp"

namespace kvx::refhost {

std::shared_ptr<ServerModule> ServerModule::Load(const std::string& path) {
    // RTLD_NOW resolves the module's undefined symbols during the load, so an unresolved function
    // fails here and not at its first call. RTLD_LOCAL keeps its symbols out of the lookup of
    // libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears the message as it returns it, so it is called once and the pointer is
        // kept.
        const char* message = ::dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (message ? message : "unknown error"));
    }
    std::shared_ptr<ServerModule> module(new ServerModule());
    module->path_ = path;
    module->handle_ = handle;
    module->register_ = ::dlsym(handle, "DllRegisterServer");
    module->unregister_ = ::dlsym(handle, "DllUnregisterServer");
    module->getClassObject_ = ::dlsym(handle, "DllGetClassObject");
    module->canUnloadNow_ = ::dlsym(handle, "DllCanUnloadNow");
    // The calling methods cast and call these addresses without a null test, so a module lacking
    // one of them must not get past this point.
    if (!module->register_ || !module->unregister_ || !module->getClassObject_ || !module->canUnloadNow_) {
        throw std::runtime_error(path + " is not a server module: an entry point is missing");
    }
    return module;
}

// Objects of the module may outlive this handle; the module stays loaded for
// the life of the process, as a host keeps a server it cannot prove unused.
ServerModule::~ServerModule() = default;

std::int32_t ServerModule::Register() const { return reinterpret_cast<DllRegisterServerFn>(register_)(); }
std::int32_t ServerModule::Unregister() const { return reinterpret_cast<DllUnregisterServerFn>(unregister_)(); }
std::int32_t ServerModule::CanUnloadNow() const { return reinterpret_cast<DllCanUnloadNowFn>(canUnloadNow_)(); }

host::Ref<host::HostObject> ServerModule::ClassObject(const std::string& clsid) const {
    void* raw = nullptr;
    std::int32_t hr = reinterpret_cast<DllGetClassObjectFn>(getClassObject_)(
        clsid.c_str(), std::string(shell::kIClassFactory).c_str(), &raw);
    if (hr != 0 || raw == nullptr) {
        throw host::HostError(hr, u"DllGetClassObject", u"the server has no class object for that identity");
    }
    // The out pointer carries a heap-allocated shared_ptr, not the object itself. The reference is
    // moved out before the holder is deleted, so the object lives on in the returned factory.
    auto* holder = static_cast<std::shared_ptr<host::HostObject>*>(raw);
    host::Ref<host::HostObject> factory = std::move(*holder);
    delete holder;
    return factory;
}

host::Ref<host::HostObject> ServerModule::Create(const std::string& clsid, const std::string& iid) const {
    auto factory = std::dynamic_pointer_cast<shell::ClassFactory>(ClassObject(clsid));
    if (!factory) throw host::HostError(host::kErrNoInterface, u"DllGetClassObject", u"no class factory");
    return factory->CreateInstance(iid);
}

// A registered path whose file is gone falls through to the fallback, but a file that exists and
// fails to load throws out of here. chosenFrom is written before Load runs and stays untouched
// when null is returned.
std::shared_ptr<ServerModule> ModuleForClass(const std::string& clsid, const std::string& fallback,
                                             std::string* chosenFrom) {
    try {
        if (auto registered = shell::FindInprocServer(shell::DefaultRegistryPath(), clsid)) {
            if (std::filesystem::exists(*registered)) {
                if (chosenFrom) *chosenFrom = "registry";
                return ServerModule::Load(*registered);
            }
        }
    } catch (const shell::RegistryError&) {
        // A damaged registry does not stop a host from using the module it ships with.
    }
    if (!fallback.empty() && std::filesystem::exists(fallback)) {
        if (chosenFrom) *chosenFrom = "beside the tool";
        return ServerModule::Load(fallback);
    }
    return nullptr;
}

}  // namespace kvx::refhost
