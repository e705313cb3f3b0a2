// The two directions across the COM boundary, for both sides of it:
//
//  - an adapter is one of the component's C++ host interfaces implemented
//    over a COM object (every call is one call of the COM interface; a failing
//    HRESULT becomes a HostError with the same code and error information);
//  - a wrapper is a COM object over a C++ object (every COM call is one C++
//    call; a HostError leaves the COM call with its code and error
//    information).
//
// An object that crosses twice comes back as itself: a wrapper handed back
// to the module that made it is unwrapped to its C++ object, and an adapter
// handed to COM passes its own COM object. Each module recognises only its
// own wrappers (by an interface identity made fresh for the module).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "KVXHartComps.h"
#include "host/data_model.hpp"
#include "host/host.hpp"

namespace kvx::win {

namespace host = kvx::host;

// ---------------------------------------------------------------------------
// Owning COM pointer.

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Shares p (adds a reference).
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    // Takes over a reference the caller owns.
    static ComPtr Take(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() {
        if (p_) p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // The slot for an [out] or [in, out] parameter; whatever is there on
    // return is owned by this pointer.
    T** ref() { return &p_; }
    T* detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Texts, Booleans, variants.

inline VARIANT_BOOL ToVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }
host::Text FromBstr(BSTR b);
BSTR ToBstr(const host::Text& text);  // throws std::bad_alloc
std::u16string Widen(std::string_view narrow);

// A BSTR owned for the length of one call.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const host::Text& text) : b_(ToBstr(text)) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b_); }
    BSTR get() const { return b_; }
    BSTR* ref() { return &b_; }
    host::Text take() {
        host::Text t = FromBstr(b_);
        SysFreeString(b_);
        b_ = nullptr;
        return t;
    }

private:
    BSTR b_ = nullptr;
};

host::Variant FromVariant(const VARIANT& v);
// Clears *dst and stores v in it.
void SetVariant(VARIANT* dst, const host::Variant& v);

// A VARIANT owned for the length of one call.
class VariantArg {
public:
    VariantArg() { VariantInit(&v_); }
    explicit VariantArg(const host::Variant& v) : VariantArg() { SetVariant(&v_, v); }
    VariantArg(const VariantArg&) = delete;
    VariantArg& operator=(const VariantArg&) = delete;
    ~VariantArg() { VariantClear(&v_); }
    VARIANT* get() { return &v_; }

private:
    VARIANT v_;
};

// ---------------------------------------------------------------------------
// Errors.

// Throws a HostError for a failed HRESULT, with the error information the
// callee left (source and description); where names the call when it left
// none.
void Check(HRESULT hr, const char16_t* where);
// Leaves hr with error information made of source and description; returns
// the code to return (a failure code).
HRESULT Raise(HRESULT hr, const std::u16string& source, const std::u16string& description);

// Runs f; a HostError or any other exception becomes the call's HRESULT and
// error information.
template <class F>
HRESULT GuardCall(F&& f, const char16_t* where) noexcept {
    try {
        f();
        return S_OK;
    } catch (const host::HostError& e) {
        return Raise(e.code(), e.source(), e.description());
    } catch (const std::bad_alloc&) {
        return Raise(E_OUTOFMEMORY, where, u"out of memory");
    } catch (const std::exception& e) {
        return Raise(E_FAIL, where, Widen(e.what()));
    } catch (...) {
        return Raise(E_UNEXPECTED, where, u"unexpected failure");
    }
}

// ---------------------------------------------------------------------------
// Identities.

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, no braces: the form the
// component names interfaces and classes in.
std::string GuidText(REFGUID guid);
// Parses either form (with or without braces); false when it is none.
bool ParseGuid(std::string_view text, GUID& out);

// The interface identity by which this module recognises its own wrappers.
REFIID ModuleWrapperIid();

// ---------------------------------------------------------------------------
// Adapters: C++ over COM.

class ComAdapterBase {
public:
    virtual ~ComAdapterBase() = default;
    virtual IUnknown* Unknown() const = 0;
};

template <class T>
struct Bridge;  // per interface: its COM interface, Adapt and Wrap (hart_bridge.hpp)

template <class Itf>
class ComAdapter : public ComAdapterBase {
public:
    explicit ComAdapter(ComPtr<Itf> com) : com_(std::move(com)) {}
    IUnknown* Unknown() const override { return com_.get(); }
    Itf* com() const { return com_.get(); }

protected:
    // The object asked for another interface (by the component's form of
    // the identity): a HostError when it does not answer to it.
    host::Ref<host::HostObject> Query(std::string_view iid) const;

private:
    ComPtr<Itf> com_;
};

host::Ref<host::HostObject> QueryAdapter(IUnknown* com, std::string_view iid);
template <class Itf>
host::Ref<host::HostObject> ComAdapter<Itf>::Query(std::string_view iid) const {
    return QueryAdapter(com_.get(), iid);
}

// A host object of no known interface (the method context's second
// interface, or anything unexpected).
host::Ref<host::HostObject> AdaptPlain(IUnknown* com);

// ---------------------------------------------------------------------------
// Wrappers: COM over C++.

// What a module's wrappers answer to ModuleWrapperIid().
struct WrapperBase : public IUnknown {
    virtual host::Ref<host::HostObject> Held() const = 0;
};

// The interface's type information from the host libraries (the dual
// interface's vtable half), or nothing when they are not registered.
ITypeInfo* HostTypeInfo(REFIID iid);

extern std::atomic<long> gLiveWrappers;

template <class Itf, class Obj>
class ComWrapper : public Itf, public ISupportErrorInfo, public WrapperBase {
public:
    explicit ComWrapper(host::Ref<Obj> object) : object_(std::move(object)) { ++gLiveWrappers; }
    virtual ~ComWrapper() { --gLiveWrappers; }
    ComWrapper(const ComWrapper&) = delete;
    ComWrapper& operator=(const ComWrapper&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, __uuidof(Itf))) {
            *ppv = static_cast<Itf*>(this);
        } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
            *ppv = static_cast<ISupportErrorInfo*>(this);
        } else if (IsEqualIID(riid, ModuleWrapperIid())) {
            *ppv = static_cast<WrapperBase*>(this);
        } else if (void* extra = Extra(riid)) {
            *ppv = extra;
        } else {
            return OtherInterface(riid, ppv);
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        long left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IDispatch, served from the type information of the interface.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = TypeInfo() ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (info == nullptr) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        ITypeInfo* ti = TypeInfo();
        if (!ti) return TYPE_E_ELEMENTNOTFOUND;
        ti->AddRef();
        *info = ti;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        ITypeInfo* ti = TypeInfo();
        if (!ti) return E_NOTIMPL;
        return DispGetIDsOfNames(ti, names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT* argErr) override {
        ITypeInfo* ti = TypeInfo();
        if (!ti) return E_NOTIMPL;
        return DispInvoke(static_cast<Itf*>(this), ti, id, flags, params, result, excep, argErr);
    }

    // ISupportErrorInfo: every interface leaves error information on failure.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

    host::Ref<host::HostObject> Held() const override { return object_; }

protected:
    Obj& object() const { return *object_; }
    const host::Ref<Obj>& objectRef() const { return object_; }

    template <class F>
    HRESULT Guard(F&& f, const char16_t* where) noexcept {
        Enter();
        return GuardCall(std::forward<F>(f), where);
    }
    // Called on entry to every member.
    virtual void Enter() {}
    // Further interfaces of this very COM object (not AddRef'd).
    virtual void* Extra(REFIID) { return nullptr; }
    virtual ITypeInfo* TypeInfo() { return HostTypeInfo(__uuidof(Itf)); }

private:
    // Another interface of the host libraries is asked of the C++ object
    // (the host's bookkeeping sees that question); a wrapper of the same
    // object answers to it.
    HRESULT OtherInterface(REFIID riid, void** ppv);

    std::atomic<long> refs_{1};
    host::Ref<Obj> object_;
};

bool IsHostInterface(REFIID iid);
IUnknown* WrapFor(REFIID iid, const host::Ref<host::HostObject>& object);

template <class Itf, class Obj>
HRESULT ComWrapper<Itf, Obj>::OtherInterface(REFIID riid, void** ppv) {
    if (!IsHostInterface(riid)) return E_NOINTERFACE;
    return GuardCall(
        [&] {
            host::Ref<host::HostObject> other = object_->QueryInterface(GuidText(riid));
            IUnknown* wrapper = other ? WrapFor(riid, other) : nullptr;
            if (wrapper == nullptr) throw host::HostError(E_NOINTERFACE, u"", u"No such interface supported");
            *ppv = wrapper;
        },
        u"QueryInterface");
}

// A COM object for an object of no host class.
IUnknown* WrapPlain(const host::Ref<host::HostObject>& object);
IUnknown* WrapAny(const host::Ref<host::HostObject>& object);

// ---------------------------------------------------------------------------
// Crossing with objects.

// The COM object to pass for a C++ object: an adapter's own, else a new
// wrapper.
template <class T>
ComPtr<typename Bridge<T>::Com> ToCom(const host::Ref<T>& object) {
    using Com = typename Bridge<T>::Com;
    if (!object) return nullptr;
    if (auto* adapter = dynamic_cast<const ComAdapter<Com>*>(object.get())) return ComPtr<Com>(adapter->com());
    if (auto* other = dynamic_cast<const ComAdapterBase*>(object.get())) {
        ComPtr<Com> typed;
        Check(other->Unknown()->QueryInterface(__uuidof(Com), reinterpret_cast<void**>(typed.ref())), u"QueryInterface");
        return typed;
    }
    return Bridge<T>::Wrap(object);
}

// The C++ object for a COM object: the object a wrapper of this module
// holds, else a new adapter.
template <class T>
host::Ref<T> FromCom(typename Bridge<T>::Com* com) {
    if (com == nullptr) return nullptr;
    WrapperBase* wrapper = nullptr;
    if (SUCCEEDED(com->QueryInterface(ModuleWrapperIid(), reinterpret_cast<void**>(&wrapper)))) {
        host::Ref<host::HostObject> held = wrapper->Held();
        wrapper->Release();
        if (auto typed = std::dynamic_pointer_cast<T>(held)) return typed;
    }
    return Bridge<T>::Adapt(ComPtr<typename Bridge<T>::Com>(com));
}

// Objects of no particular interface travel as IUnknown.
template <>
struct Bridge<host::HostObject> {
    using Com = IUnknown;
    static host::Ref<host::HostObject> Adapt(ComPtr<IUnknown> com) { return AdaptPlain(com.get()); }
    static ComPtr<IUnknown> Wrap(const host::Ref<host::HostObject>& object) {
        return ComPtr<IUnknown>::Take(WrapAny(object));
    }
};

// Stores p in an [in, out] slot, releasing what was there.
template <class Itf>
void Replace(Itf** slot, ComPtr<Itf> p) {
    if (*slot) (*slot)->Release();
    *slot = p.detach();
}

// Pictures: a host::IPicture over an icon picture object, and back.
host::Ref<host::IPicture> PictureFromCom(IPictureDisp* picture);
ComPtr<IPictureDisp> PictureToCom(const host::Ref<host::IPicture>& picture);
// An icon picture from an icon group resource of a module.
ComPtr<IPictureDisp> IconPictureFromResource(HMODULE module, WORD groupId, int size);

}  // namespace kvx::win
