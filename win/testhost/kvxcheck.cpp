// kvxcheck: reads the server file the way the platform does and prints what
// it finds, one fact per line, for comparison with the expected facts.
//
//   kvxcheck typelib DLL     LoadTypeLib: library attributes, type descriptions
//   kvxcheck version DLL     GetFileVersionInfo: fixed part, translation, strings
//   kvxcheck resources DLL   icon groups, icon images, string table, identity resources
//   kvxcheck server DLL      the classes through COM: icons as pictures, IDispatch,
//                            ServerPath, the unload query
//   kvxcheck serverpath DLL  ServerPath of the file loaded from where it lies
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KVXHartComps.h"

namespace {

// Counts failed steps, so that a check can report one and go on to its next fact. A count above
// zero turns an otherwise successful run into exit status 1.
int gFailures = 0;

// Converts UTF-16 to UTF-8 in two passes: the first call has no buffer and returns the size, the
// second fills the string. With n = -1 the text must end in a null, which the size includes:
// L"abc" gives 4 bytes and the last is dropped. With an explicit length no terminator is counted
// or dropped. A null pointer or a length of 0 gives an empty string, so a BSTR that was never set
// can be passed.
std::string Narrow(const wchar_t* w, int n = -1) {
    if (w == nullptr) return "";
    int size = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, w, n, out.data(), size, nullptr, nullptr);
    if (n < 0 && !out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

// Writes the usual registry form with upper-case digits, 36 characters and two braces, which fits
// the buffer with its terminator.
std::string Guid(REFGUID g) {
    char text[48];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Prints into standard output among the facts, so a failure also shows up in the comparison. It
// does not end the check: the caller returns or goes on.
void Fail(const char* what, HRESULT hr) {
    std::printf("FAILED %s: 0x%08lX\n", what, static_cast<unsigned long>(hr));
    ++gFailures;
}

const char* KindName(TYPEKIND k) {
    switch (k) {
        case TKIND_ENUM: return "enum";
        case TKIND_RECORD: return "record";
        case TKIND_MODULE: return "module";
        case TKIND_INTERFACE: return "interface";
        case TKIND_DISPATCH: return "dispatch interface";
        case TKIND_COCLASS: return "coclass";
        case TKIND_ALIAS: return "alias";
        case TKIND_UNION: return "union";
        default: return "?";
    }
}

// Lists the set flags in table order, separated by blanks: 0x0140 has the bits 0x0040 and 0x0100
// and gives "dual oleautomation". A bit outside the table is left out, and a word without any
// listed bit gives "none".
std::string TypeFlags(WORD f) {
    static const struct {
        WORD bit;
        const char* name;
    } names[] = {{TYPEFLAG_FAPPOBJECT, "appobject"},     {TYPEFLAG_FCANCREATE, "creatable"},
                 {TYPEFLAG_FLICENSED, "licensed"},       {TYPEFLAG_FPREDECLID, "predeclid"},
                 {TYPEFLAG_FHIDDEN, "hidden"},           {TYPEFLAG_FCONTROL, "control"},
                 {TYPEFLAG_FDUAL, "dual"},               {TYPEFLAG_FNONEXTENSIBLE, "nonextensible"},
                 {TYPEFLAG_FOLEAUTOMATION, "oleautomation"}, {TYPEFLAG_FRESTRICTED, "restricted"},
                 {TYPEFLAG_FAGGREGATABLE, "aggregatable"}, {TYPEFLAG_FREPLACEABLE, "replaceable"},
                 {TYPEFLAG_FDISPATCHABLE, "dispatchable"}, {TYPEFLAG_FREVERSEBIND, "reversebind"},
                 {TYPEFLAG_FPROXY, "proxy"}};
    std::string out;
    for (const auto& n : names) {
        if (!(f & n.bit)) continue;
        if (!out.empty()) out += ' ';
        out += n.name;
    }
    return out.empty() ? "none" : out;
}

// An index of -1 asks for the library itself, 0 and up for one of its types. The two help texts
// are written only if the caller passes a place for them and the call succeeds; on failure the
// name is "?" and they keep what they held. The three BSTRs belong to this function and are freed
// once converted.
std::string Doc(ITypeLib* lib, int index, std::string* helpString = nullptr, std::string* helpFile = nullptr) {
    BSTR name = nullptr, doc = nullptr, file = nullptr;
    DWORD context = 0;
    if (FAILED(lib->GetDocumentation(index, &name, &doc, &context, &file))) return "?";
    std::string out = Narrow(name);
    if (helpString) *helpString = Narrow(doc);
    if (helpFile) *helpFile = Narrow(file);
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(file);
    return out;
}

// "Name from Library {libid} major.minor" for a referenced type.
std::string Referenced(ITypeInfo* from, HREFTYPE href) {
    ITypeInfo* ref = nullptr;
    // A type of another library can be reached only if that library can be found and loaded. If
    // not, the code of the failure becomes part of the fact line, and gFailures is not raised, so
    // it is the comparison that shows it.
    HRESULT hr = from->GetRefTypeInfo(href, &ref);
    if (FAILED(hr)) {
        char text[64];
        std::snprintf(text, sizeof text, "unresolved (0x%08lX)", static_cast<unsigned long>(hr));
        return text;
    }
    BSTR name = nullptr;
    ref->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    std::string out = Narrow(name);
    SysFreeString(name);
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(ref->GetTypeAttr(&attr))) {
        out += ' ';
        out += Guid(attr->guid);
        out += ' ';
        out += KindName(attr->typekind);
        ref->ReleaseTypeAttr(attr);
    }
    ITypeLib* lib = nullptr;
    UINT index = 0;
    // GetContainingTypeLib hands out a reference of its own, released below. The attributes must
    // go back to the same object that gave them, before that object's last reference is released.
    if (SUCCEEDED(ref->GetContainingTypeLib(&lib, &index))) {
        TLIBATTR* la = nullptr;
        if (SUCCEEDED(lib->GetLibAttr(&la))) {
            char v[32];
            std::snprintf(v, sizeof v, " %u.%u", la->wMajorVerNum, la->wMinorVerNum);
            out += " in ";
            out += Doc(lib, -1);
            out += ' ';
            out += Guid(la->guid);
            out += v;
            lib->ReleaseTLibAttr(la);
        }
        lib->Release();
    }
    ref->Release();
    return out;
}

int CheckTypeLib(const wchar_t* path) {
    ITypeLib* lib = nullptr;
    // REGKIND_NONE reads the library without writing it to the registry, so the check leaves the
    // machine's registration as it found it.
    HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, &lib);
    if (FAILED(hr)) {
        Fail("LoadTypeLib", hr);
        return 1;
    }
    TLIBATTR* attr = nullptr;
    lib->GetLibAttr(&attr);
    std::string helpString, helpFile;
    std::string name = Doc(lib, -1, &helpString, &helpFile);
    const char* sys = attr->syskind == SYS_WIN32 ? "win32" : attr->syskind == SYS_WIN64 ? "win64" : "other";
    std::printf("library %s\n", name.c_str());
    std::printf("library guid %s\n", Guid(attr->guid).c_str());
    std::printf("library version %u.%u\n", attr->wMajorVerNum, attr->wMinorVerNum);
    std::printf("library syskind %s\n", sys);
    std::printf("library helpstring \"%s\"\n", helpString.c_str());
    std::printf("library helpfile \"%s\"\n", helpFile.c_str());
    // The attribute block belongs to the library and is invalid from here on; the fields needed
    // from it have been printed above.
    lib->ReleaseTLibAttr(attr);
    UINT count = lib->GetTypeInfoCount();
    std::printf("types %u\n", count);
    for (UINT i = 0; i < count; ++i) {
        ITypeInfo* info = nullptr;
        if (FAILED(lib->GetTypeInfo(i, &info))) {
            Fail("GetTypeInfo", E_FAIL);
            continue;
        }
        TYPEATTR* ta = nullptr;
        info->GetTypeAttr(&ta);
        std::printf("type %u %s %s %s\n", i, Doc(lib, static_cast<int>(i)).c_str(), KindName(ta->typekind),
                    Guid(ta->guid).c_str());
        std::printf("type %u flags %s\n", i, TypeFlags(ta->wTypeFlags).c_str());
        if (ta->typekind == TKIND_DISPATCH) {
            // Members of its own, beyond IUnknown's and IDispatch's seven.
            ITypeInfo* vtable = nullptr;
            HREFTYPE href = 0;
            // Stays -1, and is printed so, when the dispatch interface has no vtable side to
            // count.
            int own = -1;
            // For a dual interface the index -1, which is no real position, leads to the same
            // interface described as a vtable interface. Its cFuncs leaves out inherited
            // functions, while the dispatch description would include them. Both calls must
            // succeed before vtable may be used.
            if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &href)) &&
                SUCCEEDED(info->GetRefTypeInfo(href, &vtable))) {
                TYPEATTR* va = nullptr;
                vtable->GetTypeAttr(&va);
                own = va->cFuncs;
                vtable->ReleaseTypeAttr(va);
                vtable->Release();
            }
            std::printf("type %u members %d\n", i, own);
        }
        // For a coclass these entries are its interfaces, for an interface its base. The flags
        // start at 0 for each entry, so only one that is really marked as default prints the
        // marker.
        for (UINT k = 0; k < ta->cImplTypes; ++k) {
            HREFTYPE href = 0;
            INT implFlags = 0;
            info->GetRefTypeOfImplType(k, &href);
            info->GetImplTypeFlags(k, &implFlags);
            std::printf("type %u implements%s %s\n", i, (implFlags & IMPLTYPEFLAG_FDEFAULT) ? " [default]" : "",
                        Referenced(info, href).c_str());
        }
        info->ReleaseTypeAttr(ta);
        info->Release();
    }
    lib->Release();
    return 0;
}

// Returns 1 only if the version block cannot be read at all; a missing fixed part or translation
// is counted and the remaining facts are still printed. The pointers that VerQueryValueW gives lie
// inside data, so they are not freed and are good only as long as the vector lives.
int CheckVersion(const wchar_t* path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        Fail("GetFileVersionInfoSize", HRESULT_FROM_WIN32(GetLastError()));
        return 1;
    }
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path, 0, size, data.data())) {
        Fail("GetFileVersionInfo", HRESULT_FROM_WIN32(GetLastError()));
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
        // Each version is four 16-bit numbers in two double words, high half first: MS 0x00010002
        // and LS 0x00030004 print as 1.2.3.4.
        std::printf("fixed file version %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                    HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        std::printf("fixed product version %u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
                    LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
        std::printf("fixed file flags %lu\n", fixed->dwFileFlags);
        std::printf("fixed file os %s\n", fixed->dwFileOS == VOS__WINDOWS32 ? "32-bit Windows" : "other");
        std::printf("fixed file type %s\n", fixed->dwFileType == VFT_DLL ? "dynamic-link library" : "other");
    } else {
        Fail("VerQueryValue \\", E_FAIL);
    }
    struct Translation {
        WORD language, codePage;
    }* translation = nullptr;
    // The value is an array of language and code page pairs. The length test makes sure that one
    // whole pair is there, and only the first is printed.
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len) &&
        translation && len >= sizeof(Translation)) {
        std::printf("translation 0x%04X 0x%04X\n", translation->language, translation->codePage);
    } else {
        Fail("VerQueryValue Translation", E_FAIL);
    }
    for (const wchar_t* key : {L"CompanyName", L"ProductName", L"FileVersion", L"ProductVersion", L"InternalName",
                               L"OriginalFilename", L"OLESelfRegister"}) {
        // The block name is the language and the code page in hexadecimal: 0409 is US English,
        // 04B0 is 1200, Unicode. It is fixed and not built from the translation printed above, so
        // strings stored under another pair come out as absent. An absent string is a fact to
        // compare and is not counted as a failure.
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        wchar_t* value = nullptr;
        if (VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &len)) {
            std::printf("string %s \"%s\"\n", Narrow(key).c_str(), Narrow(value).c_str());
        } else {
            std::printf("string %s absent\n", Narrow(key).c_str());
        }
    }
    return 0;
}

#pragma pack(push, 2)
// Lays out one entry exactly as the resource stores it, in 14 bytes: four single bytes, two words,
// a double word and a word. Without the packing the compiler would round the size up to 16, and
// each entry after the first would be read from the wrong place. In this format a width or height
// of 0 stands for 256; it is printed as stored.
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
// The header takes 6 bytes and the entries follow at once. The array is declared with one element,
// but count tells how many there are in the resource.
struct GroupIconDir {
    WORD reserved, type, count;
    GroupIconEntry entries[1];
};
#pragma pack(pop)

// Resources are looked up by exact language here. This value is 1033 (0x0409), the number that the
// printed lines show.
const WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
const WORD kNeutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

// Returns a pointer into the loaded module, not a copy: it needs no freeing and is valid until
// FreeLibrary. When nothing is found the result is null and *size is not touched, so a caller must
// test the pointer before it uses the size.
const BYTE* Resource(HMODULE module, const wchar_t* type, const wchar_t* name, WORD language, DWORD* size) {
    HRSRC found = FindResourceExW(module, type, name, language);
    if (found == nullptr) return nullptr;
    *size = SizeofResource(module, found);
    return static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
}

int CheckResources(const wchar_t* path) {
    // Loaded as data, the file's DllMain does not run and its imports are not resolved, so its
    // resources can be read even where the libraries it depends on are missing.
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        Fail("LoadLibraryEx", HRESULT_FROM_WIN32(GetLastError()));
        return 1;
    }
    for (WORD group : {WORD(100), WORD(101)}) {
        DWORD size = 0;
        auto* dir = reinterpret_cast<const GroupIconDir*>(Resource(module, RT_GROUP_ICON, MAKEINTRESOURCEW(group), kUsEnglish, &size));
        if (dir == nullptr) {
            std::printf("icon group %u language 1033 absent\n", group);
            // Counted directly because there is no error code to print; the other group is still
            // examined.
            ++gFailures;
            continue;
        }
        std::printf("icon group %u language 1033 images %u\n", group, dir->count);
        for (WORD k = 0; k < dir->count; ++k) {
            const auto& e = dir->entries[k];
            DWORD imageSize = 0;
            // The group holds only the directory; the image is a separate resource found by the
            // entry's number. It is read as starting with a bitmap header, from which the palette
            // count comes. An image that is not found prints 0 colours and 0 bytes.
            auto* image = reinterpret_cast<const BITMAPINFOHEADER*>(
                Resource(module, RT_ICON, MAKEINTRESOURCEW(e.id), kUsEnglish, &imageSize));
            std::printf("icon group %u image %u: %ux%u, %u bits per pixel, %lu colours in palette, %lu bytes\n", group,
                        e.id, e.width, e.height, e.bitCount, image ? image->biClrUsed : 0UL, imageSize);
        }
    }
    wchar_t text[64] = {};
    DWORD size = 0;
    // Strings are stored in blocks of 16, numbered from 1: string 1000 is in block 1000 / 16 + 1 =
    // 63, at position 8. LoadStringW chooses the language itself, so this separate lookup tells
    // whether the US English block exists.
    bool english = Resource(module, RT_STRING, MAKEINTRESOURCEW(1000 / 16 + 1), kUsEnglish, &size) != nullptr;
    // Returns the number of characters, 0 if there is no such string; Narrow then gives an empty
    // text.
    int n = LoadStringW(module, 1000, text, 64);
    std::printf("string 1000 language %s \"%s\"\n", english ? "1033" : "other", Narrow(text, n).c_str());
    for (const wchar_t* type : {L"_IID_KERNELINFORMATION", L"_IID_DDDATAMODEL"}) {
        const BYTE* bytes = Resource(module, type, MAKEINTRESOURCEW(1), kNeutral, &size);
        std::string hex;
        // After a failed lookup size still holds the length of an earlier resource. The test of
        // bytes keeps the loop and the printed length from using it.
        for (DWORD i = 0; bytes && i < size; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, "%02X", bytes[i]);
            hex += b;
        }
        std::printf("resource %s 1 language neutral %lu bytes %s\n", Narrow(type).c_str(), bytes ? size : 0UL,
                    hex.c_str());
    }
    bool typelib = Resource(module, L"TYPELIB", MAKEINTRESOURCEW(1), kNeutral, &size) != nullptr;
    std::printf("resource TYPELIB 1 language neutral %s\n", typelib ? "present" : "absent");
    FreeLibrary(module);
    return 0;
}

// Width and height of a picture in pixels (pictures measure in HIMETRIC).
void PrintPicture(const char* what, IPictureDisp* disp) {
    // Only borrows disp: the reference taken below for IPicture is released at the end, and the
    // caller still has to release its own.
    if (disp == nullptr) {
        std::printf("%s: nothing\n", what);
        ++gFailures;
        return;
    }
    IPicture* picture = nullptr;
    if (FAILED(disp->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&picture)))) {
        Fail(what, E_NOINTERFACE);
        return;
    }
    SHORT type = 0;
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    OLE_HANDLE handle = 0;
    picture->get_Type(&type);
    picture->get_Width(&w);
    picture->get_Height(&h);
    picture->get_Handle(&handle);
    ICONINFO icon{};
    BITMAP bm{};
    // The pixel size comes from the icon's colour bitmap. GetIconInfo creates copies of both
    // bitmaps, which must be deleted here, while the icon itself stays with the picture. The
    // handle is a 32-bit number and is widened before it becomes a pointer type. If the call
    // fails, or the icon has no colour bitmap, bm keeps its zeros and the line says 0x0.
    if (GetIconInfo(reinterpret_cast<HICON>(static_cast<UINT_PTR>(handle)), &icon)) {
        GetObjectW(icon.hbmColor, sizeof bm, &bm);
        if (icon.hbmColor) DeleteObject(icon.hbmColor);
        if (icon.hbmMask) DeleteObject(icon.hbmMask);
    }
    std::printf("%s: %s picture %ldx%ld pixels\n", what, type == PICTYPE_ICON ? "icon" : "other",
                bm.bmWidth, bm.bmHeight);
    picture->Release();
}

// Builds the pictures straight from the file's icon groups, without creating any of its classes,
// so a wrong icon can be told apart from a wrong property of the component.
int CheckIconPictures(const wchar_t* path) {
    HMODULE module = LoadLibraryW(path);
    if (module == nullptr) {
        Fail("LoadLibrary", HRESULT_FROM_WIN32(GetLastError()));
        return 1;
    }
    for (auto [group, size] : {std::pair<WORD, int>{100, 32}, {101, 48}}) {
        // Takes the best match for the requested size from the group and scales it if needed, so
        // the size printed is the one asked for here, not proof that such an image is stored. The
        // icon is not shared and needs an owner.
        HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(group), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
        PICTDESC desc{};
        desc.cbSizeofstruct = sizeof desc;
        desc.picType = PICTYPE_ICON;
        desc.icon.hicon = static_cast<HICON>(icon);
        IPictureDisp* picture = nullptr;
        // TRUE hands the icon to the picture, which destroys it with its last reference;
        // destroying it here as well would free it twice.
        if (icon == nullptr || FAILED(OleCreatePictureIndirect(&desc, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(&picture)))) {
            Fail("icon picture", E_FAIL);
            continue;
        }
        char what[32];
        std::snprintf(what, sizeof what, "icon group %u loaded", group);
        PrintPicture(what, picture);
        picture->Release();
    }
    return 0;
}

// Calls a member by name, as a script would, with one argument or none. On failure it reports the
// step and returns an empty text, so the caller's own line is printed either way.
std::string InvokeText(IDispatch* dispatch, const wchar_t* member, const VARIANT* argument) {
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(member);
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
        Fail("GetIDsOfNames", hr);
        return "";
    }
    // A plain copy that shares whatever the caller's variant points to. It is therefore not
    // cleared here; only result, which this function owns, is.
    VARIANT arg = argument ? *argument : VARIANT{};
    DISPPARAMS params{argument ? &arg : nullptr, nullptr, argument ? 1U : 0U, 0};
    VARIANT result;
    VariantInit(&result);
    // Both flags are passed so that one call serves a property such as DeviceName and a member
    // with an argument such as StdMenuEntry.
    hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &params, &result,
                          nullptr, nullptr);
    if (FAILED(hr)) {
        Fail("Invoke", hr);
        return "";
    }
    // The result is not converted: a number, for example, gives the fixed text and not its digits.
    std::string out = V_VT(&result) == VT_BSTR ? Narrow(V_BSTR(&result)) : "(not a text)";
    VariantClear(&result);
    return out;
}

// Objects come from CoCreateInstance, that is from the file the classes are registered to. The
// path serves only for the DllCanUnloadNow export and for the folder that ServerPath should give,
// so the facts fit together only if the registered server is this very file.
int CheckServer(const wchar_t* path) {
    const CLSID kernelInformation = {0xA2B1DD2F, 0x400D, 0x434E, {0xA7, 0x7A, 0x98, 0xA6, 0x40, 0xB7, 0x5B, 0x52}};
    const CLSID dataModel = {0x39911C47, 0xED54, 0x4F6E, {0x80, 0x68, 0xEB, 0x63, 0x8A, 0x60, 0xFE, 0x1A}};
    const IID defaultKernelInformation = {0xA2DA11A0, 0xED26, 0x45D3, {0xBA, 0x4F, 0x91, 0xB5, 0x69, 0x71, 0xB8, 0x8F}};
    const IID defaultDataModel = {0x3323D99B, 0x86D9, 0x4EFD, {0x8A, 0x7F, 0x2C, 0x00, 0xC3, 0xB6, 0x45, 0x45}};
    HMODULE module = LoadLibraryW(path);
    auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    {
        IKernelInformation* info = nullptr;
        HRESULT hr = CoCreateInstance(kernelInformation, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IKernelInformation),
                                      reinterpret_cast<void**>(&info));
        if (FAILED(hr)) {
            Fail("CoCreateInstance KernelInformation", hr);
            return 1;
        }
        IPictureDisp* picture = nullptr;
        hr = info->get_ManufacturerIcon(&picture);
        if (SUCCEEDED(hr)) PrintPicture("ManufacturerIcon", picture); else Fail("ManufacturerIcon", hr);
        if (picture) picture->Release();
        // The pointer was released above. Without the reset, a failing get_DeviceIcon that leaves
        // it alone would lead to a second release of the same picture.
        picture = nullptr;
        hr = info->get_DeviceIcon(&picture);
        if (SUCCEEDED(hr)) PrintPicture("DeviceIcon", picture); else Fail("DeviceIcon", hr);
        if (picture) picture->Release();
        BSTR serverPath = nullptr;
        info->get_ServerPath(&serverPath);
        wchar_t full[MAX_PATH * 2];
        // The argument may be relative, while the folder is compared as a full path:
        // C:\kit\server.dll gives C:\kit. The comparison ignores case, as Windows file names do.
        GetFullPathNameW(path, MAX_PATH * 2, full, nullptr);
        std::wstring file = full;
        std::wstring folder = file.substr(0, file.find_last_of(L"\\/"));
        std::printf("ServerPath is the folder of the server file: %s\n",
                    serverPath && lstrcmpiW(serverPath, folder.c_str()) == 0 ? "yes" : "no");
        SysFreeString(serverPath);
        IDispatch* dispatch = nullptr;
        IUnknown* byDefault = nullptr;
        hr = info->QueryInterface(defaultKernelInformation, reinterpret_cast<void**>(&byDefault));
        std::printf("KernelInformation answers to _KernelInformation: %s\n", SUCCEEDED(hr) ? "yes" : "no");
        if (byDefault) byDefault->Release();
        if (SUCCEEDED(info->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
            std::printf("IDispatch DeviceName \"%s\"\n", InvokeText(dispatch, L"DeviceName", nullptr).c_str());
            VARIANT id;
            V_VT(&id) = VT_I4;
            V_I4(&id) = 12;
            std::printf("IDispatch StdMenuEntry(12) \"%s\"\n", InvokeText(dispatch, L"StdMenuEntry", &id).c_str());
            dispatch->Release();
        }
        // Must be asked before the release below, as info is what keeps the server in use. Without
        // the export, this line and the last one of the check both print the answer that is not
        // expected.
        std::printf("DllCanUnloadNow while an object lives: %s\n", canUnload && canUnload() == S_FALSE ? "S_FALSE" : "S_OK");
        info->Release();
    }
    {
        IUnknown* model = nullptr;
        // Asks for the default interface in the creation call itself, so the class factory has to
        // hand it out directly. A failure prints "no" without being counted, and the null model
        // makes the steps below skip themselves.
        HRESULT hr = CoCreateInstance(dataModel, nullptr, CLSCTX_INPROC_SERVER, defaultDataModel,
                                      reinterpret_cast<void**>(&model));
        std::printf("DDDataModel created through _DDDataModel: %s\n", SUCCEEDED(hr) ? "yes" : "no");
        IDDDataModel* typed = nullptr;
        // Prints nothing when the interface is refused, so a failure appears in the comparison as
        // a missing line.
        if (model && SUCCEEDED(model->QueryInterface(__uuidof(IDDDataModel), reinterpret_cast<void**>(&typed)))) {
            std::printf("DDDataModel answers to IDDDataModel: yes\n");
            typed->Release();
        }
        IDispatch* dispatch = nullptr;
        if (model && SUCCEEDED(model->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
            // IDispatch describes IDDDataModel, members in interface order.
            UINT count = 0;
            dispatch->GetTypeInfoCount(&count);
            ITypeInfo* info = nullptr;
            BSTR name = nullptr;
            // An object has either one type description or none. In the second case name stays
            // null and the line says "none".
            if (count == 1 && SUCCEEDED(dispatch->GetTypeInfo(0, 0, &info))) {
                info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
                info->Release();
            }
            std::printf("DDDataModel IDispatch type information: %s\n", name ? Narrow(name).c_str() : "none");
            SysFreeString(name);
            for (const wchar_t* member : {L"GetCompilerAttrs", L"InitVariables", L"ComputeVarValidity"}) {
                DISPID id = 0;
                LPOLESTR n = const_cast<LPOLESTR>(member);
                // Only looks the names up and calls none of them; the identifiers are printed to
                // be compared.
                HRESULT found = dispatch->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
                std::printf("DDDataModel IDispatch %s: %s %ld\n", Narrow(member).c_str(),
                            SUCCEEDED(found) ? "dispatch identifier" : "unknown", SUCCEEDED(found) ? id : 0L);
            }
            dispatch->Release();
        }
        if (model) model->Release();
    }
    // Comes after both blocks have released what they obtained. A reference still held on an
    // object of the server would show here as S_FALSE.
    std::printf("DllCanUnloadNow after the last object: %s\n", canUnload && canUnload() == S_OK ? "S_OK" : "S_FALSE");
    return 0;
}

// KernelInformation.ServerPath of a server file loaded from where it lies
// (a copy in another folder answers with that folder), through the file's
// own class factory.
int CheckServerPath(const wchar_t* path) {
    const CLSID kernelInformation = {0xA2B1DD2F, 0x400D, 0x434E, {0xA7, 0x7A, 0x98, 0xA6, 0x40, 0xB7, 0x5B, 0x52}};
    wchar_t full[MAX_PATH * 2];
    GetFullPathNameW(path, MAX_PATH * 2, full, nullptr);
    // The full path makes Windows load the file from that folder instead of searching for it by
    // name.
    HMODULE module = LoadLibraryW(full);
    if (module == nullptr) {
        Fail("LoadLibrary", HRESULT_FROM_WIN32(GetLastError()));
        return 1;
    }
    auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    // Calling the export directly passes by the registry. CoCreateInstance would create the object
    // from the registered file, which may be another copy with another folder. A missing export is
    // treated like a failed call.
    HRESULT hr = getClassObject ? getClassObject(kernelInformation, IID_IClassFactory, reinterpret_cast<void**>(&factory))
                                : E_FAIL;
    if (FAILED(hr)) {
        Fail("DllGetClassObject", hr);
        return 1;
    }
    IKernelInformation* info = nullptr;
    hr = factory->CreateInstance(nullptr, __uuidof(IKernelInformation), reinterpret_cast<void**>(&info));
    // The factory is needed for one creation only; the object it made does not depend on it and is
    // released separately.
    factory->Release();
    if (FAILED(hr)) {
        Fail("CreateInstance", hr);
        return 1;
    }
    BSTR serverPath = nullptr;
    info->get_ServerPath(&serverPath);
    std::wstring file = full;
    std::wstring folder = file.substr(0, file.find_last_of(L"\\/"));
    std::printf("ServerPath is the folder this file was loaded from: %s\n",
                serverPath && lstrcmpiW(serverPath, folder.c_str()) == 0 ? "yes" : "no");
    SysFreeString(serverPath);
    info->Release();
    return 0;
}

}  // namespace

// The exit status is 0 when the check succeeded, 1 when it failed or counted a failure, and 2 for
// a wrong number of arguments or an unknown word.
int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvxcheck typelib|version|resources|pictures|server|serverpath DLL\n");
        return 2;
    }
    // Done before any check is chosen, since creating objects needs the thread to be in an
    // apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::wstring what = argv[1];
    // Stays 2 if none of the comparisons below matches.
    int rc = 2;
    if (what == L"typelib") rc = CheckTypeLib(argv[2]);
    if (what == L"version") rc = CheckVersion(argv[2]);
    if (what == L"resources") rc = CheckResources(argv[2]);
    if (what == L"pictures") rc = CheckIconPictures(argv[2]);
    if (what == L"server") rc = CheckServer(argv[2]);
    if (what == L"serverpath") rc = CheckServerPath(argv[2]);
    std::fflush(stdout);
    // A status returned by the check comes first; the count matters only when the check itself ran
    // to its end.
    return rc != 0 ? rc : (gFailures ? 1 : 0);
}
