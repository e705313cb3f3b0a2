// KernelInformation: who the component is. Every answer is a constant, or
// comes from the component's own resources and file location.
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <string>

#include "shell/resources.hpp"
#include "shell/server.hpp"

namespace kvx::shell {

#ifdef _WIN32
// The folder of the server file on Windows, from its module handle.
host::Text ModuleFolder();
#endif

namespace {

#ifndef _WIN32
// Decodes UTF-8 by the lead byte and writes UTF-16 code units. The continuation bytes are masked
// but not checked.
std::u16string Widen(std::string_view text) {
    // File paths are UTF-8 on this platform.
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        // Through unsigned char, since a plain char may be signed and a byte such as 0xE2 would
        // then compare as negative with the bounds below.
        auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t c = b;
        std::size_t len = 1;
        // Longest form first, because 0xF0 also passes the tests for 0xE0 and 0xC0. The index
        // tests keep the reads inside the text.
        if (b >= 0xF0 && i + 3 < text.size()) {
            c = ((b & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
            len = 4;
        } else if (b >= 0xE0 && i + 2 < text.size()) {
            // Four bits from the lead and six from each follower: E2 82 AC gives 0x2000 + 0x80 +
            // 0x2C = 0x20AC.
            c = ((b & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
            len = 3;
        } else if (b >= 0xC0 && i + 1 < text.size()) {
            c = ((b & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
            len = 2;
        }
        // len is at least 1, so the loop moves on even when no multi-byte form matched and the
        // byte was taken as its own value.
        i += len;
        // Beyond 16 bits a surrogate pair is needed: 0x1D11E less 0x10000 is 0xD11E, whose upper
        // part 0x34 gives D834 and whose low ten bits 0x11E give DD1E.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}
#endif

// An icon loaded as a picture object.
class IconPicture final : public host::IPicture {
public:
    // A picture counts as a live object, so the module stays loaded while a host still holds an
    // icon.
    explicit IconPicture(const IconResource& icon) : icon_(icon) { ++ServerCounts::Objects(); }
    ~IconPicture() override { --ServerCounts::Objects(); }
    Ref<host::HostObject> QueryInterface(std::string_view) override {
        // Refuses every identity; a picture holds no reference to itself that it could hand out.
        throw host::HostError(E_NOINTERFACE_, u"KVXQLZ_H5D050301", u"No such interface supported");
    }
    // The resource has a single size, used for both width and height.
    std::int32_t Width() override { return icon_.size; }
    std::int32_t Height() override { return icon_.size; }
    const std::vector<std::uint8_t>& ImageBytes() override { return icon_.image; }

private:
    // A reference, not a copy: the resource must outlive each picture made from it, and ImageBytes
    // exposes the resource's own bytes.
    const IconResource& icon_;
};

// The help-file name the component carries; empty, so no help file is named.
constexpr std::u16string_view kHelpFileName = u"";

// Apart from the live-object count, the answers change no state, so they can be asked in any
// order. QueryInterface is the exception in one respect: it needs SetSelf to have run.
class KernelInformation final : public host::IKernelInformation {
public:
    KernelInformation() { ++ServerCounts::Objects(); }
    ~KernelInformation() override { --ServerCounts::Objects(); }
    void SetSelf(const Ref<KernelInformation>& self) { self_ = self; }

    Ref<host::HostObject> QueryInterface(std::string_view iid) override {
        if (SameGuid(iid, kIUnknown) || SameGuid(iid, kIDispatch) || SameGuid(iid, kKernelInformationClass.clsid) ||
            SameGuid(iid, kKernelInformationClass.defaultInterfaceId) ||
            SameGuid(iid, kKernelInformationClass.hostInterfaceId)) {
            return self_.lock();
        }
        throw host::HostError(E_NOINTERFACE_, u"KVXQLZ_H5D050301.KernelInformation", u"No such interface supported");
    }

    Ref<host::IPicture> ManufacturerIcon() override {
        return std::make_shared<IconPicture>(ManufacturerIconResource());
    }
    Text ManufacturerName() override { return u"Quorvan+Liszet"; }
    Ref<host::IPicture> DeviceIcon() override { return std::make_shared<IconPicture>(DeviceIconResource()); }
    Text DeviceName() override { return u"Sonavek / KLT 540 / V2.2 ... 2.3"; }
    Text DeviceDescription() override { return u"Level (Ultrasonic)"; }
    Text ExternalHelpFile() override {
        if (kHelpFileName.empty()) return u"";
        return ServerPath() + u"\\" + Text(kHelpFileName);
    }
    Text StdMenuEntry(std::int32_t menuId) override {
        // Ids 4 and 5 name the same menu. Ids 7 to 10 and unknown ids give empty text instead of
        // an error.
        switch (menuId) {
            case 1: return u"UPLOAD_MENU_DTM";
            case 2: return u"menu_Print_Offline";
            case 3: return u"menu_Print_Online";
            case 4: return u"__KVX__process_variables";
            case 5: return u"__KVX__process_variables";
            case 6: return u"__KVX__status_display";
            case 7: case 8: case 9: case 10: return u"";
            case 11: return u"menu_Simulation";
            case 12: return u"__KVX__connection_menu";
            default: return u"";
        }
    }
    Text ExtMenuEntry(std::int32_t) override { return u""; }
    // The four arguments are left as the caller passed them.
    void GetExtMenuDescription(host::Variant&, host::Variant&, host::Variant&, host::Variant&) override {}
    Text ServerPath() override {
#ifdef _WIN32
        return ModuleFolder();
#else
        Dl_info info{};
        // Its address lies inside the binary that holds this code, so dladdr reports that file and
        // not the host program's.
        static const int anchor = 0;
        if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return u"";
        std::string path = info.dli_fname;
        auto slash = path.find_last_of('/');
        // A name without a slash has no folder part, so the current folder is given.
        if (slash == std::string::npos) return u".";
        // For /a.so the slash is at 0 and substr would return empty text, so the root is named
        // outright. For /opt/kvx/a.so the last line gives /opt/kvx.
        if (slash == 0) return u"/";
        return Widen(path.substr(0, slash));
#endif
    }
    Text ServerName() override { return u"KVXQLZ_H5D050301.dll"; }
    Text GetLocalVersion() override { return u" 1.4.188.39"; }

private:
    // Weak, so that the object does not keep itself alive.
    std::weak_ptr<KernelInformation> self_;
};

}  // namespace

Ref<host::IKernelInformation> MakeKernelInformation() {
    auto object = std::make_shared<KernelInformation>();
    // Before this call QueryInterface would return null for the identities it accepts.
    object->SetSelf(object);
    return object;
}

}  // namespace kvx::shell
