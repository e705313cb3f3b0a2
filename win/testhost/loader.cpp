// Loading the component the way a Windows host does: the classes are
// created with CoCreateInstance by their class identities (from the
// registrations regsvr32 made), and seen through adapters as the
// component's C++ interfaces. The module file is loaded only to register
// or unregister it.
#include "refhost/loader.hpp"

#include <filesystem>
#include <stdexcept>

#include "hart_bridge.hpp"
#include "testhost/host_classes.hpp"

namespace kvx::refhost {

namespace {

// GetModuleFileNameW returns the length without the terminator, so the string is built from
// exactly n characters. Cutting at the last slash of either kind turns C:\tools\kvx.exe into
// C:\tools, with no trailing separator; Load adds its own.
std::wstring ToolFolder() {
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    std::wstring file(path, n);
    return file.substr(0, file.find_last_of(L"\\/"));
}

std::string Narrow(const std::wstring& wide) {
    // The first call has no output buffer and only measures. Because the length is passed
    // explicitly, n counts no terminator: a single é gives n = 2. Empty input makes the call
    // return 0, which yields an empty string and skips the second call.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& narrow) {
    int n = MultiByteToWideChar(CP_UTF8, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, narrow.data(), static_cast<int>(narrow.size()), out.data(), n);
    return out;
}

// The in-process server registered for a class, if any.
std::wstring RegisteredServer(const std::string& clsid) {
    // Class identities are passed around without braces, while the registry key names carry them,
    // so they are added here.
    std::wstring key = L"CLSID\\{" + Wide(clsid) + L"}\\InprocServer32";
    wchar_t data[MAX_PATH * 2];
    // RegGetValueW takes the buffer size in bytes, not characters.
    DWORD size = sizeof data;
    // The null value name reads the key's default value, where the server path is kept. Any
    // failure, such as a missing key, gives an empty string, which ModuleForClass takes as not
    // registered.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
        return {};
    }
    return data;
}

}  // namespace

std::shared_ptr<ServerModule> ServerModule::Load(const std::string& path) {
    win::StartComHost();
    // The tool names the module beside itself by its Linux file name; on
    // Windows the server beside the tool is the DLL.
    std::wstring file = Wide(path);
    if (!std::filesystem::exists(std::filesystem::path(file))) file = ToolFolder() + L"\\KVXQLZ_H5D050301.dll";
    HMODULE handle = LoadLibraryW(file.c_str());
    if (handle == nullptr) throw std::runtime_error("cannot load " + Narrow(file));
    std::shared_ptr<ServerModule> module(new ServerModule());
    module->path_ = Narrow(file);
    module->handle_ = handle;
    // The entry points are kept as untyped pointers and cast back to their real signature, with
    // the STDAPICALLTYPE convention, at each call.
    module->register_ = reinterpret_cast<void*>(GetProcAddress(handle, "DllRegisterServer"));
    module->unregister_ = reinterpret_cast<void*>(GetProcAddress(handle, "DllUnregisterServer"));
    module->getClassObject_ = reinterpret_cast<void*>(GetProcAddress(handle, "DllGetClassObject"));
    module->canUnloadNow_ = reinterpret_cast<void*>(GetProcAddress(handle, "DllCanUnloadNow"));
    // All four exports are required, so a DLL that loads but is no COM server is rejected here and
    // not at a later call.
    if (!module->register_ || !module->unregister_ || !module->getClassObject_ || !module->canUnloadNow_) {
        throw std::runtime_error(module->path_ + " is not a server module: an entry point is missing");
    }
    return module;
}

// The module stays loaded for the life of the process.
ServerModule::~ServerModule() = default;

std::int32_t ServerModule::Register() const {
    if (register_ == nullptr) return E_UNEXPECTED;
    return reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(register_)();
}
std::int32_t ServerModule::Unregister() const {
    if (unregister_ == nullptr) return E_UNEXPECTED;
    return reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(unregister_)();
}
std::int32_t ServerModule::CanUnloadNow() const {
    // Without the entry point the answer is S_OK, meaning nothing holds the module in use.
    if (canUnloadNow_ == nullptr) return S_OK;
    return reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(canUnloadNow_)();
}

// The loaded handle plays no part here: COM finds the server through its registration, so the
// factory comes from the registered DLL even if this module was loaded from another path.
host::Ref<host::HostObject> ServerModule::ClassObject(const std::string& clsid) const {
    win::StartComHost();
    GUID guid{};
    if (!win::ParseGuid(clsid, guid)) throw host::HostError(E_INVALIDARG, u"CoGetClassObject", u"not a class identity");
    win::ComPtr<IUnknown> factory;
    win::Check(CoGetClassObject(guid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(factory.ref())),
               u"CoGetClassObject");
    return win::AdaptPlain(factory.get());
}

host::Ref<host::HostObject> ServerModule::Create(const std::string& clsid, const std::string& iid) const {
    win::StartComHost();
    GUID classId{}, interfaceId{};
    if (!win::ParseGuid(clsid, classId) || !win::ParseGuid(iid, interfaceId)) {
        throw host::HostError(E_INVALIDARG, u"CoCreateInstance", u"not an identity");
    }
    // Clears the thread's COM error object, so that one left by an earlier call cannot be mistaken
    // for the reason this creation failed.
    SetErrorInfo(0, nullptr);
    win::ComPtr<IUnknown> object;
    win::Check(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId,
                                reinterpret_cast<void**>(object.ref())),
               u"CoCreateInstance");
    // The pointer is held as IUnknown but was requested as interfaceId, so the identity must go
    // along to tell AdaptFor which interface lies behind it.
    return win::AdaptFor(interfaceId, object.get());
}

// The second argument is ignored, since only the registration decides. chosenFrom is optional and
// stays untouched when the class has no registered server.
std::shared_ptr<ServerModule> ModuleForClass(const std::string& clsid, const std::string&, std::string* chosenFrom) {
    win::StartComHost();
    std::wstring registered = RegisteredServer(clsid);
    if (registered.empty()) return nullptr;  // CoCreateInstance finds only registered servers
    if (chosenFrom) *chosenFrom = "registry";
    return ServerModule::Load(Narrow(registered));
}

}  // namespace kvx::refhost
