// The kvx tool's loading of the component on Windows: the server registered
// for the class (regsvr32), created with CoCreateInstance; registration
// through the DLL's own entry points.
#include <iostream>
#include <nlohmann/json.hpp>

#include "refhost/loader.hpp"
#include "shell/server.hpp"
#include "tools/kvx/app.hpp"
#include "tools/kvx/module.hpp"

namespace kvx::tool {

namespace {

// T must be the host interface that matches cls.hostInterfaceId, because the adapter is made for
// that identity and then cast to T.
template <class T>
host::Ref<T> CreateFrom(const shell::ClassIdentity& cls) {
    // Being inside a template, this list exists once per T. It keeps the module objects until the
    // process ends, and each call adds an entry.
    static std::vector<std::shared_ptr<refhost::ServerModule>> modules;
    auto module = refhost::ModuleForClass(std::string(cls.clsid), ModuleBesideTool());
    if (!module) throw std::runtime_error("the server module is not registered (regsvr32 KVXQLZ_H5D050301.dll)");
    modules.push_back(module);
    // Create returns the general HostObject, so a failed cast gives null here and is reported
    // below, not returned to the caller.
    auto typed = std::dynamic_pointer_cast<T>(module->Create(std::string(cls.clsid), std::string(cls.hostInterfaceId)));
    if (!typed) throw std::runtime_error("the server's object does not implement the host's interface");
    return typed;
}

}  // namespace

// A bare file name: Load first tries it against the current directory, then looks in the tool's
// own folder.
std::string ModuleBesideTool() { return "KVXQLZ_H5D050301.dll"; }

host::Ref<host::IDDDataModel> LoadDataModel() { return CreateFrom<host::IDDDataModel>(shell::kDDDataModelClass); }

host::Ref<host::IKernelInformation> LoadKernelInformation() {
    return CreateFrom<host::IKernelInformation>(shell::kKernelInformationClass);
}

// Loads the DLL directly, not through ModuleForClass, since a first registration has no registry
// entry to find yet.
int Register(bool unregister, bool json) {
    auto module = refhost::ServerModule::Load(ModuleBesideTool());
    std::int32_t hr = unregister ? module->Unregister() : module->Register();
    // Any nonzero result counts as failure, even a success code such as S_FALSE (1). E_UNEXPECTED
    // prints as 0x8000ffff.
    if (hr != 0) {
        std::cerr << "kvx: " << (unregister ? "DllUnregisterServer" : "DllRegisterServer") << " failed with 0x" << std::hex
                  << static_cast<std::uint32_t>(hr) << std::dec << "\n";
        return exit_status::kFailure;
    }
    if (json) {
        std::cout << nlohmann::ordered_json{{"module", module->Path()}, {"registered", !unregister}}.dump(2) << "\n";
    } else {
        std::cout << (unregister ? "unregistered " : "registered ") << module->Path() << "\n";
    }
    return exit_status::kOk;
}

}  // namespace kvx::tool
