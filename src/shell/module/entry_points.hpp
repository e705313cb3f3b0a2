// The four entry points of the server module, as a host calls them.
//
// DllGetClassObject hands the class factory over in *object as a heap-held
// reference (a std::shared_ptr<kvx::host::HostObject>*); the caller owns it
// and deletes it when done. Identities are passed as text, with or without
// braces.
#pragma once

#include <cstdint>

extern "C" {
using DllRegisterServerFn = std::int32_t (*)();
using DllUnregisterServerFn = std::int32_t (*)();
using DllGetClassObjectFn = std::int32_t (*)(const char* clsid, const char* iid, void** object);
using DllCanUnloadNowFn = std::int32_t (*)();
}
