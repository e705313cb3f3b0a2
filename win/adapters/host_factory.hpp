// How the component creates host objects inside a COM host: by the host
// class's identity with CoCreateInstance, seen through an adapter.
#pragma once

#include "host/host.hpp"

namespace kvx::win {

class ComHostFactory final : public host::HostClassFactory {
public:
    // A new object of the host class whose interface identity is classId;
    // a HostError with the HRESULT when the host cannot make one.
    host::Ref<host::HostObject> CreateInstance(std::string_view classId) override;
};

// Makes the COM host factory the calling thread's, once per thread.
void UseComHostFactory();

}  // namespace kvx::win
