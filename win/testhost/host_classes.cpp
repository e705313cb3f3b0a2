/*
 * Makes the reference host's classes creatable through COM in this process. StartComHost registers
 * one class object for each entry of HostClasses(); a later creation request reaches
 * HostClassObject::CreateInstance, which asks the factory current on the calling thread for the
 * host object and wraps it for COM. Registration is done once for the process, but the factory is
 * looked up at each creation, so a new host can become current without registering again.
 */
#include "testhost/host_classes.hpp"

#include <mutex>

#include "hart_bridge.hpp"

namespace kvx::win {

namespace {

// A host class: creates an object through the host factory of the calling
// thread (the reference host made current last) and hands out its wrapper.
class HostClassObject final : public IClassFactory {
public:
    explicit HostClassObject(const HostClass& cls) : cls_(cls) {}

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
        // The count is kept in a local because the member is gone after the delete.
        long left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return GuardCall(
            [&] {
                host::HostClassFactory* factory = host::CurrentHostFactory();
                if (factory == nullptr) {
                    throw host::HostError(REGDB_E_CLASSNOTREG, u"kvx", u"no host is running on this thread");
                }
                host::Ref<host::HostObject> object = factory->CreateInstance(cls_.interfaceId);
                ComPtr<IUnknown> wrapper = ComPtr<IUnknown>::Take(cls_.wrap(object));
                if (!wrapper) throw host::HostError(E_NOINTERFACE, u"kvx", u"the host object is not of its class");
                Check(wrapper->QueryInterface(riid, ppv), u"QueryInterface");
            },
            u"IClassFactory.CreateInstance");
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::atomic<long> refs_{1};
    // Only a reference is kept, so the entry must outlive this object.
    const HostClass& cls_;
};

}  // namespace

void StartComHost() {
    static std::once_flag once;
    // An exception from the lambda leaves the flag unset, and a later call runs it again.
    std::call_once(once, [] {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(hr)) Check(hr, u"CoInitializeEx");
        for (const auto& cls : HostClasses()) {
            auto* object = new HostClassObject(cls);
            DWORD cookie = 0;
            hr = CoRegisterClassObject(*cls.clsid, object, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
            // Gives up the reference from construction. A successful registration holds its own;
            // after a failed one this frees the object, hence the check of hr comes later.
            object->Release();
            Check(hr, u"CoRegisterClassObject");
        }
    });
}

}  // namespace kvx::win
