// The server's entry points: the class factory, the unload query and
// self-registration.
#include "shell/module.hpp"

#include "shell/server.hpp"

namespace kvx::win {

namespace {

HMODULE gModule = nullptr;

// The class factory of one server class.
class ClassFactory final : public IClassFactory {
public:
    // A factory counts as a live object, so DllCanUnloadNow answers S_FALSE while a client still
    // holds one.
    explicit ClassFactory(const CLSID& clsid) : clsid_(clsid) { ++shell::ServerCounts::Objects(); }
    ~ClassFactory() { --shell::ServerCounts::Objects(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because no member may be touched after delete this.
        long left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        // Aggregation is refused because the server's objects have no way to delegate to an outer
        // IUnknown.
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return CreateServerObject(clsid_, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            // An unlock without a matching lock is ignored: a count of -1 would keep
            // DllCanUnloadNow at S_FALSE.
            ++shell::ServerCounts::Locks();
        } else if (shell::ServerCounts::Locks() > 0) {
            --shell::ServerCounts::Locks();
        }
        return S_OK;
    }

private:
    // Starts at one, the creator's own reference, which DllGetClassObject gives up after its
    // QueryInterface.
    std::atomic<long> refs_{1};
    CLSID clsid_;
};

}  // namespace

HMODULE ServerModule() { return gModule; }

std::wstring ServerFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut and the buffer size returned, so only n below the size
        // means a complete path. Otherwise the buffer doubles, from 260 to 520 to 1040 characters,
        // and the call is repeated.
        DWORD n = GetModuleFileNameW(gModule, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

HRESULT LoadServerTypeLib(ITypeLib** typeLib) {
    // REGKIND_NONE loads the library without registering it, so merely using the server leaves the
    // registry alone. On success the caller owns the reference.
    return LoadTypeLibEx(ServerFile().c_str(), REGKIND_NONE, typeLib);
}

}  // namespace kvx::win

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // ServerFile depends on this handle: with a null one, GetModuleFileNameW would give the
        // path of the process's executable.
        kvx::win::gModule = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    using namespace kvx;
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    for (const auto& cls : shell::kServerClasses) {
        GUID guid{};
        if (!win::ParseGuid(cls.clsid, guid) || !IsEqualCLSID(guid, clsid)) continue;
        auto* factory = new (std::nothrow) win::ClassFactory(clsid);
        if (factory == nullptr) return E_OUTOFMEMORY;
        HRESULT hr = factory->QueryInterface(riid, ppv);
        // Drops the creation reference. After a successful query the count goes from 2 to 1 and
        // the caller owns the factory; after a failed one it goes from 1 to 0 and the factory is
        // deleted.
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    using kvx::shell::ServerCounts;
    return ServerCounts::Objects() == 0 && ServerCounts::Locks() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() { return kvx::win::RegisterServerEntries(); }

STDAPI DllUnregisterServer() { return kvx::win::UnregisterServerEntries(); }
