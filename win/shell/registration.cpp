// Self-registration: for each class its CLSID key (program identifier,
// in-process server file, apartment threading, program identifier, type
// library and its version), the program-identifier key, and the type library
// registered from the server's own resource. Unregistration removes exactly
// these.
#include <string>

#include "shell/module.hpp"
#include "shell/resources.hpp"
#include "shell/server.hpp"

namespace kvx::win {

namespace {

// Copies each char to one wchar_t without decoding, so the text must be plain ASCII.
std::wstring Wide(std::string_view s) { return std::wstring(s.begin(), s.end()); }
std::wstring Braced(std::string_view guid) { return L"{" + Wide(guid) + L"}"; }

// Creates the key or opens an existing one, so registering again overwrites the old data. A null
// name sets the key's default value.
LSTATUS SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& data) {
    HKEY h = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // The size is in bytes and includes the terminating null: the nine characters of "Apartment"
    // give (9 + 1) * 2 = 20.
    status = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return status;
}

LSTATUS DeleteTree(const std::wstring& key) {
    LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    if (status == ERROR_SUCCESS) status = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    // A key that is already gone counts as deleted, so unregistering twice, or after a partial
    // registration, still succeeds.
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

std::wstring LibraryVersion() {
    return std::to_wstring(shell::kTypeLibrary.major) + L"." + std::to_wstring(shell::kTypeLibrary.minor);
}

}  // namespace

HRESULT RegisterServerEntries() {
    const std::wstring file = ServerFile();
    if (file.empty()) return E_UNEXPECTED;
    const std::wstring libid = Braced(shell::kTypeLibrary.guid);
    for (const auto& cls : shell::kServerClasses) {
        const std::wstring progId = Wide(shell::kProjectName) + L"." + Wide(cls.name);
        const std::wstring clsKey = L"CLSID\\" + Braced(cls.clsid);
        // The first failure stays in s and skips the remaining writes for the class. Nothing is
        // rolled back: keys written before it remain until UnregisterServerEntries removes them.
        LSTATUS s = SetValue(clsKey, nullptr, progId);
        if (s == ERROR_SUCCESS) s = SetValue(clsKey + L"\\InprocServer32", nullptr, file);
        // With this model COM keeps each object on the single-threaded apartment that created it,
        // so its calls arrive on one thread.
        if (s == ERROR_SUCCESS) s = SetValue(clsKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
        if (s == ERROR_SUCCESS) s = SetValue(clsKey + L"\\ProgID", nullptr, progId);
        if (s == ERROR_SUCCESS) s = SetValue(clsKey + L"\\TypeLib", nullptr, libid);
        if (s == ERROR_SUCCESS) s = SetValue(clsKey + L"\\VERSION", nullptr, LibraryVersion());
        if (s == ERROR_SUCCESS) s = SetValue(progId, nullptr, progId);
        if (s == ERROR_SUCCESS) s = SetValue(progId + L"\\CLSID", nullptr, Braced(cls.clsid));
        if (s != ERROR_SUCCESS) return SELFREG_E_CLASS;
    }
    ITypeLib* typeLib = nullptr;
    HRESULT hr = LoadServerTypeLib(&typeLib);
    if (FAILED(hr)) return SELFREG_E_TYPELIB;
    // The folder is registered as the library's help directory; C:\Apps\x.dll gives C:\Apps.
    // RegisterTypeLib takes non-const strings, hence the copy of the path.
    std::wstring folder = file.substr(0, file.find_last_of(L"\\/"));
    std::wstring path = file;
    hr = RegisterTypeLib(typeLib, path.data(), folder.data());
    typeLib->Release();
    return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterServerEntries() {
    bool failed = false;
    for (const auto& cls : shell::kServerClasses) {
        const std::wstring progId = Wide(shell::kProjectName) + L"." + Wide(cls.name);
        // The |= form still runs each deletion after an earlier one has failed, so as much as
        // possible is removed before the failure is reported.
        failed |= DeleteTree(L"CLSID\\" + Braced(cls.clsid)) != ERROR_SUCCESS;
        failed |= DeleteTree(progId) != ERROR_SUCCESS;
    }
    GUID libid{};
    ParseGuid(shell::kTypeLibrary.guid, libid);
    HRESULT hr = UnRegisterTypeLib(libid, shell::kTypeLibrary.major, shell::kTypeLibrary.minor, 0, SYS_WIN32);
    // A library that is not registered leaves nothing to remove, so it is no failure; a registry
    // access error from this call is tolerated too.
    if (FAILED(hr) && hr != TYPE_E_REGISTRYACCESS && hr != TYPE_E_LIBNOTREGISTERED) failed = true;
    return failed ? SELFREG_E_CLASS : S_OK;
}

}  // namespace kvx::win
