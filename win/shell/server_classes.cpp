// The server's two COM classes: the component's KernelInformation and
// DDDataModel seen through their host interfaces, each also answering to its
// empty default interface, with IDispatch served from the type library.
#include <mutex>

#include "adapters/host_factory.hpp"
#include "hart_bridge.hpp"
#include "shell/module.hpp"
#include "shell/resources.hpp"
#include "shell/server.hpp"

namespace kvx::win {

namespace {

GUID Guid(std::string_view text) {
    GUID g{};
    ParseGuid(text, g);
    return g;
}

// The type information of the host interface a class implements, found
// through the class's coclass in the server's own type library (the dual
// interface's vtable half, which Invoke calls through).
ITypeInfo* ClassInterfaceTypeInfo(const shell::ClassIdentity& cls) {
    ITypeLib* typeLib = nullptr;
    if (FAILED(LoadServerTypeLib(&typeLib))) return nullptr;
    ComPtr<ITypeLib> lib = ComPtr<ITypeLib>::Take(typeLib);
    ComPtr<ITypeInfo> coclass;
    if (FAILED(lib->GetTypeInfoOfGuid(Guid(cls.clsid), coclass.ref()))) return nullptr;
    TYPEATTR* attr = nullptr;
    if (FAILED(coclass->GetTypeAttr(&attr))) return nullptr;
    const UINT count = attr->cImplTypes;
    coclass->ReleaseTypeAttr(attr);
    const GUID wanted = Guid(cls.hostInterfaceId);
    for (UINT i = 0; i < count; ++i) {
        HREFTYPE href = 0;
        ComPtr<ITypeInfo> implemented;
        if (FAILED(coclass->GetRefTypeOfImplType(i, &href)) || FAILED(coclass->GetRefTypeInfo(href, implemented.ref()))) {
            continue;
        }
        TYPEATTR* a = nullptr;
        if (FAILED(implemented->GetTypeAttr(&a))) continue;
        bool match = IsEqualGUID(a->guid, wanted);
        bool dual = a->typekind == TKIND_DISPATCH && (a->wTypeFlags & TYPEFLAG_FDUAL);
        implemented->ReleaseTypeAttr(a);
        if (!match) continue;
        if (dual) {
            ComPtr<ITypeInfo> vtable;
            if (SUCCEEDED(implemented->GetRefTypeOfImplType(static_cast<UINT>(-1), &href)) &&
                SUCCEEDED(implemented->GetRefTypeInfo(href, vtable.ref()))) {
                implemented = vtable;
            }
        }
        // Invoke needs the members, which the host's library defines.
        if (FAILED(implemented->GetTypeAttr(&a))) return nullptr;
        bool hasMembers = a->cFuncs > 0;
        implemented->ReleaseTypeAttr(a);
        if (!hasMembers) return nullptr;
        return implemented.detach();
    }
    return nullptr;
}

ITypeInfo* ServedTypeInfo(const shell::ClassIdentity& cls) {
    static std::mutex lock;
    static ITypeInfo* cache[2] = {nullptr, nullptr};  // kept for the life of the process
    const int slot = &cls == &shell::kServerClasses[0] ? 0 : 1;
    std::lock_guard<std::mutex> guard(lock);
    if (cache[slot] == nullptr) {
        cache[slot] = ClassInterfaceTypeInfo(cls);
        if (cache[slot] == nullptr) cache[slot] = HostTypeInfo(Guid(cls.hostInterfaceId));
        if (cache[slot] != nullptr) cache[slot]->AddRef();
    }
    return cache[slot];
}

class KernelInformationServer final : public IKernelInformationWrapper {
public:
    using IKernelInformationWrapper::IKernelInformationWrapper;

    // The icons are picture objects made from the server's icon groups.
    HRESULT STDMETHODCALLTYPE get_ManufacturerIcon(IPictureDisp** Result) override {
        return Icon(shell::ManufacturerIconResource(), Result, u"KernelInformation.ManufacturerIcon");
    }
    HRESULT STDMETHODCALLTYPE get_DeviceIcon(IPictureDisp** Result) override {
        return Icon(shell::DeviceIconResource(), Result, u"KernelInformation.DeviceIcon");
    }

protected:
    void* Extra(REFIID riid) override {
        static const GUID defaultInterface = Guid(shell::kKernelInformationClass.defaultInterfaceId);
        // The default interface has no members of its own: IDispatch's vtable.
        if (IsEqualIID(riid, defaultInterface)) return static_cast<::IKernelInformation*>(this);
        return nullptr;
    }
    ITypeInfo* TypeInfo() override { return ServedTypeInfo(shell::kServerClasses[0]); }

private:
    HRESULT Icon(const shell::IconResource& icon, IPictureDisp** result, const char16_t* where) {
        if (result == nullptr) return E_POINTER;
        *result = nullptr;
        return Guard([&] { *result = IconPictureFromResource(ServerModule(), icon.groupId, icon.size).detach(); },
                     where);
    }
};

class DDDataModelServer final : public IDDDataModelWrapper {
public:
    using IDDDataModelWrapper::IDDDataModelWrapper;

protected:
    // Host objects the component creates during the call are made by the
    // host's classes through COM.
    void Enter() override { UseComHostFactory(); }
    void* Extra(REFIID riid) override {
        static const GUID defaultInterface = Guid(shell::kDDDataModelClass.defaultInterfaceId);
        if (IsEqualIID(riid, defaultInterface)) return static_cast<::IDDDataModel*>(this);
        return nullptr;
    }
    ITypeInfo* TypeInfo() override { return ServedTypeInfo(shell::kServerClasses[1]); }
};

}  // namespace

HRESULT CreateServerObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return GuardCall(
        [&] {
            for (const auto& cls : shell::kServerClasses) {
                if (!IsEqualCLSID(clsid, Guid(cls.clsid))) continue;
                auto object = shell::MakeClassFactory(cls)->CreateInstance(cls.hostInterfaceId);
                IUnknown* server = nullptr;
                if (&cls == &shell::kServerClasses[0]) {
                    server = static_cast<::IKernelInformation*>(new KernelInformationServer(
                        std::dynamic_pointer_cast<host::IKernelInformation>(object)));
                } else {
                    server = static_cast<::IDDDataModel*>(
                        new DDDataModelServer(std::dynamic_pointer_cast<host::IDDDataModel>(object)));
                }
                HRESULT hr = server->QueryInterface(riid, ppv);
                server->Release();
                if (FAILED(hr)) throw host::HostError(hr, u"KVXQLZ_H5D050301", u"No such interface supported");
                return;
            }
            throw host::HostError(CLASS_E_CLASSNOTAVAILABLE, u"KVXQLZ_H5D050301", u"no such class");
        },
        u"DllGetClassObject");
}

}  // namespace kvx::win
