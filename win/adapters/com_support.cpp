/*
 * Carries values, errors, interface identities and pictures across the boundary between COM and
 * the host object model. Incoming VARIANTs, BSTRs and interface pointers become host values or
 * adapters, while outgoing host values become VARIANTs, BSTRs or wrapped COM objects. Failures
 * travel both ways through the thread's COM error object: Check turns a failed HRESULT into a host
 * exception, and Raise records the source and description before handing back a failing HRESULT.
 * Pictures cross as icon image bytes, which the picture adapter builds once from the COM icon and
 * PictureToCom turns back into an icon. Type descriptions are cached behind a lock and shared by
 * all callers.
 */
#include "adapters/com_support.hpp"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "hart_bridge.hpp"

namespace kvx::win {

std::atomic<long> gLiveWrappers{0};

// ---------------------------------------------------------------------------
// Texts and variants

host::Text FromBstr(BSTR b) {
    // By convention a null BSTR means the empty string, so it is not an error here.
    if (b == nullptr) return {};
    // The length comes from the BSTR's own prefix, so text with embedded nulls keeps its full
    // length.
    return host::Text(reinterpret_cast<const char16_t*>(b), SysStringLen(b));
}

// The caller owns the result and must free it with SysFreeString or hand it to something that
// does. Empty text gives an allocated zero-length BSTR, not null.
BSTR ToBstr(const host::Text& text) {
    BSTR b = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    if (b == nullptr) throw std::bad_alloc();
    return b;
}

std::u16string Widen(std::string_view narrow) {
    std::u16string out;
    if (narrow.empty()) return out;
    // The first call measures and the second converts. The UTF-8 bytes C3 A9, for example, measure
    // as one UTF-16 unit. An explicit length is passed because a string_view need not end in a
    // null, and it also keeps a terminator out of the count.
    int n = MultiByteToWideChar(CP_UTF8, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    if (n <= 0) {
        // If the conversion is refused, each byte becomes one UTF-16 unit. Going through unsigned
        // char keeps bytes above 7F from being sign-extended, so E9 becomes 00E9 and not FFE9.
        for (char c : narrow) out.push_back(static_cast<unsigned char>(c));
        return out;
    }
    out.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, narrow.data(), static_cast<int>(narrow.size()),
                        reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}

// Accepts just the listed types. By-reference variants, VT_NULL and arrays of other elements end
// in the type mismatch error at the bottom.
host::Variant FromVariant(const VARIANT& v) {
    switch (V_VT(&v)) {
        case VT_EMPTY: return host::Variant();
        case VT_UI1: return host::Variant::ui1(V_UI1(&v));
        case VT_I2: return host::Variant::i2(V_I2(&v));
        case VT_I4: return host::Variant::i4(V_I4(&v));
        case VT_R8: return host::Variant::r8(V_R8(&v));
        // Any nonzero value counts as true, not just VARIANT_TRUE.
        case VT_BOOL: return host::Variant::boolean(V_BOOL(&v) != VARIANT_FALSE);
        case VT_BSTR: return host::Variant::text(FromBstr(V_BSTR(&v)));
        case VT_DISPATCH: return host::Variant::object(FromCom<host::HostObject>(V_DISPATCH(&v)));
        case VT_UNKNOWN: return host::Variant::object(FromCom<host::HostObject>(V_UNKNOWN(&v)));
        case VT_ARRAY | VT_I4: {
            SAFEARRAY* array = V_ARRAY(&v);
            std::vector<std::int32_t> values;
            if (array != nullptr && SafeArrayGetDim(array) == 1) {
                // These starting bounds describe an empty range, so the loop does not run if the
                // bounds cannot be read. A null array or one with several dimensions also yields
                // an empty list.
                LONG lower = 0, upper = -1;
                SafeArrayGetLBound(array, 1, &lower);
                SafeArrayGetUBound(array, 1, &upper);
                // COM arrays may start at any index. Bounds of 1 to 3 give three values, stored
                // from position 0 in the host's vector.
                for (LONG i = lower; i <= upper; ++i) {
                    LONG value = 0;
                    Check(SafeArrayGetElement(array, &i, &value), u"SafeArrayGetElement");
                    values.push_back(value);
                }
            }
            return host::Variant::i4Array(std::move(values));
        }
        default:
            throw host::HostError(DISP_E_TYPEMISMATCH, u"KVXQLZ_H5D050301", u"a value of a type the host boundary does not carry");
    }
}

// The destination must already be an initialised VARIANT, since clearing it releases whatever its
// current type says it holds. After the clear it is VT_EMPTY, which is also the result for an
// empty host value.
void SetVariant(VARIANT* dst, const host::Variant& v) {
    VariantClear(dst);
    using T = host::Variant::Type;
    switch (v.type()) {
        case T::Empty: break;
        case T::UI1: V_VT(dst) = VT_UI1; V_UI1(dst) = v.asUI1(); break;
        case T::I2: V_VT(dst) = VT_I2; V_I2(dst) = v.asI2(); break;
        case T::I4: V_VT(dst) = VT_I4; V_I4(dst) = v.asI4(); break;
        case T::R8: V_VT(dst) = VT_R8; V_R8(dst) = v.asR8(); break;
        case T::Bool: V_VT(dst) = VT_BOOL; V_BOOL(dst) = ToVariantBool(v.asBool()); break;
        // The text is allocated before the type is set. If the allocation throws, the destination
        // is still VT_EMPTY and no later clear will free a pointer that was never stored.
        case T::Str: V_BSTR(dst) = ToBstr(v.asText()); V_VT(dst) = VT_BSTR; break;
        case T::Object: {
            ComPtr<IUnknown> unknown = ToCom<host::HostObject>(v.asObject());
            IDispatch* dispatch = nullptr;
            // The reference gained from QueryInterface passes to the destination, so it is not
            // released here. A null object skips the query and is stored as VT_DISPATCH with a
            // null pointer. An object that arrived as VT_UNKNOWN therefore leaves as VT_DISPATCH.
            if (unknown) Check(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), u"QueryInterface");
            V_VT(dst) = VT_DISPATCH;
            V_DISPATCH(dst) = dispatch;
            break;
        }
        case T::I4Array: {
            const auto& values = v.asI4Array();
            // The new array starts at index 0, matching the vector positions used in the loop.
            SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
            if (array == nullptr) throw std::bad_alloc();
            for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
                LONG value = values[static_cast<std::size_t>(i)];
                SafeArrayPutElement(array, &i, &value);
            }
            V_VT(dst) = VT_ARRAY | VT_I4;
            V_ARRAY(dst) = array;
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Errors

void Check(HRESULT hr, const char16_t* where) {
    // Any success code passes, including S_FALSE, and leaves the thread's error object untouched.
    if (SUCCEEDED(hr)) return;
    // The caller's label serves as the source unless the error object supplies its own.
    std::u16string source = where, description;
    IErrorInfo* info = nullptr;
    // GetErrorInfo removes the error object from the thread and gives its reference to this
    // function, so the details can be read once and the object must be released below.
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
        BSTR s = nullptr, d = nullptr;
        if (SUCCEEDED(info->GetSource(&s))) source = FromBstr(s);
        if (SUCCEEDED(info->GetDescription(&d))) description = FromBstr(d);
        // Both strings were copied by FromBstr, so the originals can go. SysFreeString accepts
        // null, which covers a getter that failed.
        SysFreeString(s);
        SysFreeString(d);
        info->Release();
    }
    throw host::HostError(static_cast<std::int32_t>(hr), std::move(source), std::move(description));
}

// The counterpart of Check for calls coming in from COM: the caller returns the result as its own
// HRESULT. If the error object cannot be created, the code is still returned, just without the
// texts.
HRESULT Raise(HRESULT hr, const std::u16string& source, const std::u16string& description) {
    if (SUCCEEDED(hr)) hr = E_FAIL;  // a failure must leave the call failed
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create)) && create != nullptr) {
        // The setters take non-const pointers, so they are given local copies.
        std::u16string s = source, d = description;
        create->SetSource(reinterpret_cast<LPOLESTR>(s.data()));
        create->SetDescription(reinterpret_cast<LPOLESTR>(d.data()));
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
            // SetErrorInfo takes its own reference, so the local one is released right after.
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    return hr;
}

// ---------------------------------------------------------------------------
// Identities

std::string GuidText(REFGUID g) {
    // The text is 36 characters plus the terminator, which fits in 40. It is upper case without
    // braces, a form ParseGuid accepts.
    char text[40];
    std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Takes a GUID with or without braces: 38 characters are trimmed to 36, and any other length is
// refused before COM sees it.
bool ParseGuid(std::string_view text, GUID& out) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return false;
    // IIDFromString requires the braces, so they are put back in both cases.
    std::wstring braced = L"{";
    for (char c : text) braced.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    braced += L"}";
    return SUCCEEDED(IIDFromString(braced.c_str(), &out));
}

REFIID ModuleWrapperIid() {
    // The identifier is made on first use and stays the same until the process ends.
    // Initialisation of a local static is thread-safe, so concurrent first callers get the same
    // value.
    static const IID iid = [] {
        IID fresh{};
        if (FAILED(CoCreateGuid(&fresh))) {
            // Unique enough within the process: the module's own address.
            auto address = reinterpret_cast<std::uintptr_t>(&ModuleWrapperIid);
            fresh.Data1 = static_cast<unsigned long>(address);
            // The address is widened to 64 bits before the shift, because shifting a 32-bit value
            // by 32 is undefined.
            fresh.Data2 = static_cast<unsigned short>(static_cast<std::uint64_t>(address) >> 32);
            fresh.Data3 = 0x4B56;
            // Seven letters and the terminating null fill the eight bytes of Data4 exactly.
            std::memcpy(fresh.Data4, "KVXWRAP", 8);
        }
        return fresh;
    }();
    return iid;
}

// ---------------------------------------------------------------------------
// Adapters of no particular interface

namespace {

// Gives a COM object a host face when no specific interface is known; its one operation is to ask
// for another interface.
class PlainAdapter final : public host::HostObject, public ComAdapter<IUnknown> {
public:
    using ComAdapter::ComAdapter;
    host::Ref<host::HostObject> QueryInterface(std::string_view iid) override { return Query(iid); }
};

}  // namespace

host::Ref<host::HostObject> AdaptPlain(IUnknown* com) {
    if (com == nullptr) return nullptr;
    return std::make_shared<PlainAdapter>(ComPtr<IUnknown>(com));
}

host::Ref<host::HostObject> QueryAdapter(IUnknown* com, std::string_view iid) {
    GUID guid{};
    // Text that is not a GUID is reported as an unsupported interface, the same code a COM object
    // gives for an unknown one.
    if (!ParseGuid(iid, guid)) throw host::HostError(E_NOINTERFACE, u"", u"No such interface supported");
    // Clears any error left by an earlier call, so that Check does not attach old texts to a
    // failure of this query.
    SetErrorInfo(0, nullptr);
    ComPtr<IUnknown> other;
    Check(com->QueryInterface(guid, reinterpret_cast<void**>(other.ref())), u"QueryInterface");
    return AdaptFor(guid, other.get());
}

// ---------------------------------------------------------------------------
// Wrappers of no particular interface

namespace {

class PlainWrapper final : public ComWrapper<IDispatch, host::HostObject> {
public:
    using ComWrapper::ComWrapper;

protected:
    // With no type information there is no type library description behind this wrapper.
    ITypeInfo* TypeInfo() override { return nullptr; }
};

}  // namespace

IUnknown* WrapPlain(const host::Ref<host::HostObject>& object) {
    if (!object) return nullptr;
    return static_cast<IDispatch*>(new PlainWrapper(object));
}

// The returned pointer belongs to the cache. A caller that wants to release it must first take its
// own reference.
ITypeInfo* HostTypeInfo(REFIID iid) {
    struct Entry {
        IID iid;
        ITypeInfo* info;
    };
    static std::mutex lock;
    static std::vector<Entry> cache;  // kept for the life of the process
    // Held through the library loading as well, so two threads asking for the same interface
    // cannot both add an entry.
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& e : cache) {
        if (IsEqualIID(e.iid, iid)) return e.info;
    }
    ITypeInfo* found = nullptr;
    static const struct {
        GUID libid;
        WORD major, minor;
    } libraries[] = {
        {{0x5E86A626, 0x92F9, 0x11D4, {0x80, 0xF3, 0x00, 0xE0, 0x29, 0x12, 0x21, 0xF9}}, 0, 24},  // KVXHartComps
        {{0x016E9347, 0x5C94, 0x11D4, {0x80, 0xBA, 0x00, 0xE0, 0x29, 0x12, 0x21, 0xF9}}, 0, 20},  // KVXHartTypes
    };
    // The libraries are tried in order and the first that describes the interface wins. One that
    // is not registered is skipped.
    for (const auto& lib : libraries) {
        ITypeLib* typeLib = nullptr;
        if (FAILED(LoadRegTypeLib(lib.libid, lib.major, lib.minor, 0, &typeLib))) continue;
        ITypeInfo* info = nullptr;
        if (SUCCEEDED(typeLib->GetTypeInfoOfGuid(iid, &info))) found = info;
        typeLib->Release();
        if (found) break;
    }
    if (found) {
        // A dual interface is described twice; Invoke needs the vtable half.
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(found->GetTypeAttr(&attr))) {
            // The attributes must be read before they are released on the next line.
            bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
            found->ReleaseTypeAttr(attr);
            HREFTYPE href = 0;
            ITypeInfo* vtable = nullptr;
            // Index -1 asks a dual dispatch interface for its vtable counterpart. If either step
            // fails, the dispatch description is kept.
            if (dual && SUCCEEDED(found->GetRefTypeOfImplType(static_cast<UINT>(-1), &href)) &&
                SUCCEEDED(found->GetRefTypeInfo(href, &vtable))) {
                // The cache keeps one reference, so the dispatch half is released as the vtable
                // half takes its place.
                found->Release();
                found = vtable;
            }
        }
    }
    // A null result is cached too, so an interface that was not found is not searched for again
    // while the process runs.
    cache.push_back({iid, found});
    return found;
}

// ---------------------------------------------------------------------------
// Pictures

namespace {

// The picture's icon as an icon image resource: header, 24-bit pixels
// bottom-up, 1-bit mask.
class PictureAdapter final : public host::IPicture, public ComAdapter<IPictureDisp> {
public:
    // The image is read during construction, so an adapter that exists has its size and bytes
    // ready. A picture without an icon makes the constructor throw.
    explicit PictureAdapter(ComPtr<IPictureDisp> picture) : ComAdapter(std::move(picture)) { Read(); }
    host::Ref<host::HostObject> QueryInterface(std::string_view iid) override { return Query(iid); }
    std::int32_t Width() override { return width_; }
    std::int32_t Height() override { return height_; }
    const std::vector<std::uint8_t>& ImageBytes() override { return image_; }

private:
    void Read() {
        ComPtr<::IPicture> picture;
        Check(com()->QueryInterface(IID_IPicture, reinterpret_cast<void**>(picture.ref())), u"IPicture");
        OLE_HANDLE handle = 0;
        Check(picture->get_Handle(&handle), u"IPicture.Handle");
        // GetIconInfo creates new bitmaps that must be deleted here, while the icon itself still
        // belongs to the picture.
        ICONINFO icon{};
        if (!GetIconInfo(reinterpret_cast<HICON>(static_cast<UINT_PTR>(handle)), &icon)) {
            throw host::HostError(HRESULT_FROM_WIN32(GetLastError()), u"GetIconInfo", u"the picture holds no icon");
        }
        BITMAP bm{};
        GetObjectW(icon.hbmColor ? icon.hbmColor : icon.hbmMask, sizeof bm, &bm);
        width_ = bm.bmWidth;
        // A monochrome icon has no colour bitmap, and its mask holds two images stacked. A 32 by
        // 64 mask therefore means a 32 by 32 icon.
        height_ = icon.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
        const auto n = static_cast<std::uint32_t>(width_);
        const auto h = static_cast<std::uint32_t>(height_);
        // Bitmap rows are padded to four bytes. For a width of 17, the 51 bytes of colour become
        // 52, and the 17 mask bits become 4 bytes.
        const std::uint32_t rowBytes = (n * 3 + 3) / 4 * 4;
        const std::uint32_t maskRowBytes = (n + 31) / 32 * 4;
        BITMAPINFOHEADER header{};
        header.biSize = sizeof header;
        header.biWidth = width_;
        header.biHeight = 2 * height_;  // the colour image and the mask
        header.biPlanes = 1;
        header.biBitCount = 24;
        header.biCompression = BI_RGB;
        // For a 32 by 32 icon this is 96 * 32 + 4 * 32 = 3200 bytes, which follow the 40-byte
        // header.
        header.biSizeImage = rowBytes * h + maskRowBytes * h;
        const auto* hp = reinterpret_cast<const std::uint8_t*>(&header);
        image_.assign(hp, hp + sizeof header);
        std::vector<std::uint8_t> pixels(rowBytes * h), mask(maskRowBytes * h);
        HDC dc = GetDC(nullptr);
        // The two colours after the header leave room for the colour table that GetDIBits writes
        // for a 1-bit image.
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colours[2];
        } info{};
        info.header = header;
        // GetDIBits works on one image at a time, so it needs the single height, not the doubled
        // one stored in the resource header. A positive height asks for bottom-up rows.
        info.header.biHeight = height_;
        info.header.biSizeImage = 0;
        // Without a colour bitmap the pixels stay zero, but they still take their place so that
        // the layout matches the header.
        if (icon.hbmColor) {
            GetDIBits(dc, icon.hbmColor, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
        }
        info.header.biBitCount = 1;
        info.colours[1] = RGBQUAD{255, 255, 255, 0};
        GetDIBits(dc, icon.hbmMask, 0, h, mask.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
        ReleaseDC(nullptr, dc);
        if (icon.hbmColor) DeleteObject(icon.hbmColor);
        DeleteObject(icon.hbmMask);
        image_.insert(image_.end(), pixels.begin(), pixels.end());
        image_.insert(image_.end(), mask.begin(), mask.end());
    }

    std::int32_t width_ = 0, height_ = 0;
    std::vector<std::uint8_t> image_;
};

// Takes ownership of the icon in every case: TRUE makes the picture destroy it later, and on
// failure it is destroyed here before Check throws.
ComPtr<IPictureDisp> IconPicture(HICON icon) {
    PICTDESC desc{};
    desc.cbSizeofstruct = sizeof desc;
    desc.picType = PICTYPE_ICON;
    desc.icon.hicon = icon;
    ComPtr<IPictureDisp> picture;
    HRESULT hr = OleCreatePictureIndirect(&desc, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(picture.ref()));
    if (FAILED(hr)) {
        DestroyIcon(icon);
        Check(hr, u"OleCreatePictureIndirect");
    }
    return picture;
}

}  // namespace

host::Ref<host::IPicture> PictureFromCom(IPictureDisp* picture) {
    if (picture == nullptr) return nullptr;
    return std::make_shared<PictureAdapter>(ComPtr<IPictureDisp>(picture));
}

ComPtr<IPictureDisp> PictureToCom(const host::Ref<host::IPicture>& picture) {
    if (!picture) return nullptr;
    auto& bytes = picture->ImageBytes();
    // Expects the layout that PictureAdapter builds: header, pixels, mask. The const_cast is there
    // because the function takes a non-const pointer.
    HICON icon = CreateIconFromResourceEx(const_cast<PBYTE>(bytes.data()), static_cast<DWORD>(bytes.size()), TRUE,
                                          0x00030000, picture->Width(), picture->Height(), LR_DEFAULTCOLOR);
    if (icon == nullptr) {
        throw host::HostError(HRESULT_FROM_WIN32(GetLastError()), u"CreateIconFromResourceEx", u"not an icon image");
    }
    return IconPicture(icon);
}

ComPtr<IPictureDisp> IconPictureFromResource(HMODULE module, WORD groupId, int size) {
    // LR_SHARED is left out, so this icon is a private copy that IconPicture may own and destroy.
    HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(groupId), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    if (icon == nullptr) {
        DWORD error = GetLastError();
        // A last error of zero would convert to S_OK, so E_FAIL replaces it to keep the
        // exception's code a failure.
        throw host::HostError(error ? HRESULT_FROM_WIN32(error) : E_FAIL, u"LoadImage", u"the icon resource cannot be loaded");
    }
    return IconPicture(static_cast<HICON>(icon));
}

}  // namespace kvx::win
