/*
 * Finds the server module, creates the host's objects from it, and registers or unregisters it.
 * Both Load functions for objects go through CreateFrom, which lets LoadModule choose between the
 * registered file and the one beside the tool, then asks that module for the object. Register
 * works with the module beside the tool, whatever file a registration names. The loaded modules
 * are held in one list under a mutex until the process ends.
 */
#include "module.hpp"

#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app.hpp"
#include "shell/registry.hpp"
#include "shell/server.hpp"

namespace kvx::tool {

namespace {

// Linux gives the running program's path through this link, so the folder does not depend on where
// the tool was started. If the link cannot be read, the current directory stands in.
std::string ToolFolder() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

// The module of a class: the registered server when its entry and file are
// sound; otherwise the module beside the tool, with a warning saying why
// when a registration was there but could not be used.
std::shared_ptr<refhost::ServerModule> LoadModule(const std::string& clsid) {
    const std::string registry = shell::DefaultRegistryPath();
    const std::string fallback = ModuleBesideTool();
    // Stays empty when nothing is registered, which is a normal case and gives no warning. Once
    // filled, it becomes either the warning or the first half of the error below.
    std::string problem;
    try {
        if (auto registered = shell::FindInprocServer(registry, clsid)) {
            if (!std::filesystem::exists(*registered)) {
                problem = "the registered server " + *registered + " does not exist";
            } else {
                // A registered file that fails to load is a reason to fall back, not an end. The
                // outer handler takes only RegistryError, so other exceptions from the lookup
                // leave the function.
                try {
                    return refhost::ServerModule::Load(*registered);
                } catch (const std::exception& e) {
                    problem = "the registered server " + *registered + " does not load (" + e.what() + ")";
                }
            }
        }
    } catch (const shell::RegistryError& e) {
        problem = std::string("the registry cannot be read: ") + e.what();
    }
    if (!std::filesystem::exists(fallback)) {
        throw std::runtime_error(problem.empty() ? "the server module is neither registered nor beside the tool"
                                                 : problem + ", and no module is beside the tool");
    }
    if (!problem.empty()) std::cerr << "kvx: warning: " << problem << "; using the module beside the tool: " << fallback << "\n";
    // There is nothing further to fall back to, so a failure to load here goes to the caller.
    return refhost::ServerModule::Load(fallback);
}

template <class T>
host::Ref<T> CreateFrom(const shell::ClassIdentity& cls) {
    // The module stays loaded as long as the process: objects of it live on
    // in sessions until exit. Sessions of several instruments start on
    // their own threads at once.
    static std::mutex lock;
    static std::vector<std::shared_ptr<refhost::ServerModule>> modules;
    std::shared_ptr<refhost::ServerModule> module;
    {
        // The lock covers the choice of the module and the growth of the list; Create runs after
        // it is released, on the local pointer. Each call adds an entry, even for a module already
        // listed.
        std::lock_guard<std::mutex> held(lock);
        module = LoadModule(std::string(cls.clsid));
        modules.push_back(module);
    }
    auto object = module->Create(std::string(cls.clsid), std::string(cls.hostInterfaceId));
    // The cast gives null when the object lacks the interface. Throwing here means the Load
    // functions never return null.
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed) throw std::runtime_error("the server's object does not implement the host's interface");
    return typed;
}

}  // namespace

std::string ModuleBesideTool() { return BesideTool("KVXQLZ_H5D050301.so"); }
std::string BesideTool(const std::string& file) { return ToolFolder() + "/" + file; }

host::Ref<host::IDDDataModel> LoadDataModel() { return CreateFrom<host::IDDDataModel>(shell::kDDDataModelClass); }

host::Ref<host::IKernelInformation> LoadKernelInformation() {
    return CreateFrom<host::IKernelInformation>(shell::kKernelInformationClass);
}

int Register(bool unregister, bool json) {
    const std::string registry = shell::DefaultRegistryPath();
    // An explicitly named registry file must be in a folder that exists:
    // a mistyped path is not silently created.
    if (const char* explicitPath = std::getenv("KVX_REGISTRY"); explicitPath != nullptr && *explicitPath != '\0') {
        // A bare file name such as kvx.reg has an empty parent path and passes the check, since it
        // lies in the current directory.
        auto folder = std::filesystem::path(explicitPath).parent_path();
        if (!folder.empty() && !std::filesystem::is_directory(folder)) {
            std::cerr << "kvx: the folder of KVX_REGISTRY (" << folder.string() << ") does not exist\n";
            return exit_status::kFailure;
        }
    }
    std::optional<std::string> registered;
    try {
        // The data model's class alone stands for the whole registration; the kernel information
        // class is not looked up.
        registered = shell::FindInprocServer(registry, std::string(shell::kDDDataModelClass.clsid));
    } catch (const shell::RegistryError& e) {
        std::cerr << "kvx: " << e.what() << "\n";  // a damaged file is reported, never overwritten
        return exit_status::kFailure;
    }
    // Unregistering what is not there counts as success and loads no module. Registering again is
    // not cut short: the module's Register runs each time.
    if (unregister && !registered) {
        if (json) {
            std::cout << nlohmann::ordered_json{{"registry", registry}, {"unregistered", false}, {"registered", false}}.dump(2) << "\n";
        } else {
            std::cout << "nothing to unregister: the server is not registered in " << registry << "\n";
        }
        return exit_status::kOk;
    }
    auto module = refhost::ServerModule::Load(ModuleBesideTool());
    std::int32_t hr = unregister ? module->Unregister() : module->Register();
    if (hr != 0) {
        // The cast to unsigned shows the usual form of the code: -2147467259 prints as 80004005.
        // std::dec afterwards is needed because std::hex stays set on the stream.
        std::cerr << "kvx: " << (unregister ? "DllUnregisterServer" : "DllRegisterServer") << " failed with 0x" << std::hex
                  << static_cast<std::uint32_t>(hr) << std::dec << "\n";
        return exit_status::kFailure;
    }
    if (json) {
        std::cout << nlohmann::ordered_json{{"registry", registry}, {"module", module->Path()}, {"registered", !unregister}}.dump(2)
                  << "\n";
    } else {
        std::cout << (unregister ? "unregistered " : "registered ") << module->Path() << " in " << registry << "\n";
    }
    return exit_status::kOk;
}

}  // namespace kvx::tool
