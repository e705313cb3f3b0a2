// The server's resources, compiled in: the two icons (standard 24-bit icon
// images), the version record, the string table, the type-library
// description and the two interface-identity resources.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kvx::shell {

inline constexpr std::uint16_t kLanguageUsEnglish = 1033;
inline constexpr std::uint16_t kLanguageNeutral = 0;

// An icon image resource: BITMAPINFOHEADER (height doubled for the mask),
// 24-bit pixels bottom-up with rows padded to 4 bytes, then the 1-bit mask.
struct IconResource {
    std::uint16_t groupId;  // icon group 100 or 101
    std::uint16_t imageId;  // icon image 1 or 2
    std::int32_t size;      // 32 or 48 pixels square
    std::vector<std::uint8_t> image;
};
const IconResource& ManufacturerIconResource();  // group 100, 32x32, 3240 bytes
const IconResource& DeviceIconResource();        // group 101, 48x48, 7336 bytes

// String table.
inline constexpr std::uint16_t kCompanyStringId = 1000;
inline constexpr std::u16string_view kCompanyString = u"QUORVAN+LISZET";

struct VersionRecord {
    std::array<std::uint16_t, 4> fileVersion{1, 4, 188, 39};
    std::array<std::uint16_t, 4> productVersion{1, 4, 0, 188};
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOs = 0x00000004;    // 32-bit Windows
    std::uint32_t fileType = 0x00000002;  // dynamic-link library
    std::uint16_t language = 0x0409;
    std::uint16_t codePage = 0x04B0;      // 1200, UTF-16
    struct Entry {
        std::u16string_view key;
        std::u16string_view value;
    };
    std::array<Entry, 7> strings{{
        {u"CompanyName", u"Quorvan+Liszet"},
        {u"ProductName", u"Sonavek / KLT 540 / V2.2 ... 2.3"},
        {u"FileVersion", u"1.04.0188"},
        {u"ProductVersion", u"1.4.188.39"},
        {u"InternalName", u"KVXQLZ_H5D050301"},
        {u"OriginalFilename", u"KVXQLZ_H5D050301.dll"},
        {u"OLESelfRegister", u""},
    }};
};
inline constexpr VersionRecord kVersionRecord{};

struct TypeDescription {
    std::string_view name;
    std::string_view kind;  // "dispatch interface" or "coclass"
    std::string_view guid;
    std::string_view detail;
};
struct ReferencedLibrary {
    std::string_view name;
    std::string_view guid;
    std::uint16_t major, minor;
};
struct TypeLibraryDescription {
    std::string_view name = "KVXQLZ_H5D050301";
    std::string_view guid = "46F91651-08A9-4DEB-861D-61FC01C81827";
    std::uint16_t major = 1, minor = 0;
    std::string_view systemKind = "win32";
    std::string_view helpString = "";
    std::string_view helpFile = "";
    std::array<TypeDescription, 4> types{{
        {"_KernelInformation", "dispatch interface", "A2DA11A0-ED26-45D3-BA4F-91B56971B88F",
         "hidden, dual, nonextensible; no members"},
        {"KernelInformation", "coclass", "A2B1DD2F-400D-434E-A77A-98A640B75B52",
         "creatable; default _KernelInformation; implements IKernelInformation"},
        {"_DDDataModel", "dispatch interface", "3323D99B-86D9-4EFD-8A7F-2C00C3B64545",
         "hidden, dual, nonextensible; no members"},
        {"DDDataModel", "coclass", "39911C47-ED54-4F6E-8068-EB638A60FE1A",
         "creatable; default _DDDataModel; implements IDDDataModel"},
    }};
    std::array<ReferencedLibrary, 2> references{{
        {"stdole2.tlb", "00020430-0000-0000-C000-000000000046", 2, 0},
        {"KVXHartComps.dll", "5E86A626-92F9-11D4-80F3-00E0291221F9", 0, 24},
    }};
};
inline constexpr TypeLibraryDescription kTypeLibrary{};

// The 20-byte interface-identity resource: a 32-bit little-endian length 16,
// then the 16-byte identifier in its binary layout.
std::array<std::uint8_t, 20> InterfaceIdentityResource(std::string_view guid);
inline constexpr std::string_view kKernelInformationIidResource = "_IID_KERNELINFORMATION";
inline constexpr std::string_view kDataModelIidResource = "_IID_DDDATAMODEL";

}  // namespace kvx::shell
