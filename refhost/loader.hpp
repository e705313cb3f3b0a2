// Loading the component the way a host does: find the server module of a
// class in the registry (or take a given file), load it, ask its class
// factory for an object by class identity.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/data_model.hpp"

namespace kvx::refhost {

class ServerModule {
public:
    // Loads a module file; throws std::runtime_error with the loader's message.
    static std::shared_ptr<ServerModule> Load(const std::string& path);
    ~ServerModule();

    const std::string& Path() const { return path_; }
    std::int32_t Register() const;
    std::int32_t Unregister() const;
    std::int32_t CanUnloadNow() const;
    // The class factory of a class; throws host::HostError with the HRESULT.
    host::Ref<host::HostObject> ClassObject(const std::string& clsid) const;
    // A new object of a class, asked for an interface.
    host::Ref<host::HostObject> Create(const std::string& clsid, const std::string& iid) const;

private:
    ServerModule() = default;
    std::string path_;
    void* handle_ = nullptr;
    void* register_ = nullptr;
    void* unregister_ = nullptr;
    void* getClassObject_ = nullptr;
    void* canUnloadNow_ = nullptr;
};

// The module that serves a class: the registered in-process server, else
// the fallback file (the module beside the tool). Nothing when neither loads.
std::shared_ptr<ServerModule> ModuleForClass(const std::string& clsid, const std::string& fallback,
                                             std::string* chosenFrom = nullptr);

}  // namespace kvx::refhost
