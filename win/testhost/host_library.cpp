// A stand-in for one of the host's type-library files (KVXHartTypes.dll,
// KVXHartComps.dll): the file carries the library as its TYPELIB resource
// and registers it, so that the component's library can refer to it and
// the host's objects can serve IDispatch from it.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>

#include <string>

namespace {
HMODULE gModule = nullptr;

std::wstring ModuleFile() {
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(gModule, path, sizeof path / sizeof path[0]);
    return std::wstring(path, n);
}
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) gModule = instance;
    return TRUE;
}

STDAPI DllRegisterServer() {
    std::wstring file = ModuleFile();
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadTypeLibEx(file.c_str(), REGKIND_NONE, &lib);
    if (FAILED(hr)) return SELFREG_E_TYPELIB;
    std::wstring folder = file.substr(0, file.find_last_of(L"\\/"));
    hr = RegisterTypeLib(lib, file.data(), folder.data());
    lib->Release();
    return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

STDAPI DllUnregisterServer() {
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadTypeLibEx(ModuleFile().c_str(), REGKIND_NONE, &lib);
    if (FAILED(hr)) return SELFREG_E_TYPELIB;
    TLIBATTR* attr = nullptr;
    hr = lib->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
        hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
        lib->ReleaseTLibAttr(attr);
    }
    lib->Release();
    return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}
