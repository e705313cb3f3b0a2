// The server module: its own handle and file, for resources, the type
// library and registration.
#pragma once

#include "adapters/com_support.hpp"

namespace kvx::win {

HMODULE ServerModule();
// The full path of the server file.
std::wstring ServerFile();

// The component's type library from the server's own resource.
HRESULT LoadServerTypeLib(ITypeLib** typeLib);

// Creates an object of one of the server's classes, asked for riid.
HRESULT CreateServerObject(REFCLSID clsid, REFIID riid, void** ppv);

HRESULT RegisterServerEntries();
HRESULT UnregisterServerEntries();

}  // namespace kvx::win
