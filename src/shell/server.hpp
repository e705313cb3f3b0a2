// The server's two creatable classes and its COM-style plumbing: class and
// interface identities, the class factory, and the count of live objects
// and locks that decides whether the module may be unloaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "host/data_model.hpp"

namespace kvx::shell {

using host::Ref;
using host::Text;

inline constexpr std::string_view kProjectName = "KVXQLZ_H5D050301";
inline constexpr std::string_view kServerFileName = "KVXQLZ_H5D050301.dll";

struct ClassIdentity {
    std::string_view name;              // class name
    std::string_view clsid;             // class identity
    std::string_view defaultInterface;  // hidden, dual, empty default interface
    std::string_view defaultInterfaceId;
    std::string_view hostInterface;     // the host interface it implements
    std::string_view hostInterfaceId;
};

inline constexpr ClassIdentity kKernelInformationClass{
    "KernelInformation", "A2B1DD2F-400D-434E-A77A-98A640B75B52", "_KernelInformation",
    "A2DA11A0-ED26-45D3-BA4F-91B56971B88F", "IKernelInformation", "4D50156D-83C6-443F-9E64-EA9E2CF0CB36"};
inline constexpr ClassIdentity kDDDataModelClass{
    "DDDataModel", "39911C47-ED54-4F6E-8068-EB638A60FE1A", "_DDDataModel",
    "3323D99B-86D9-4EFD-8A7F-2C00C3B64545", "IDDDataModel", "A2BFC9E3-753C-4753-9783-141CAB744611"};
inline constexpr ClassIdentity kServerClasses[] = {kKernelInformationClass, kDDDataModelClass};

inline constexpr std::string_view kIUnknown = "00000000-0000-0000-C000-000000000046";
inline constexpr std::string_view kIDispatch = "00020400-0000-0000-C000-000000000046";
inline constexpr std::string_view kIClassFactory = "00000001-0000-0000-C000-000000000046";

// HRESULT values of the entry points.
inline constexpr std::int32_t S_OK_ = 0;
inline constexpr std::int32_t S_FALSE_ = 1;
inline constexpr std::int32_t E_POINTER_ = static_cast<std::int32_t>(0x80004003);
inline constexpr std::int32_t E_NOINTERFACE_ = static_cast<std::int32_t>(0x80004002);
inline constexpr std::int32_t CLASS_E_CLASSNOTAVAILABLE_ = static_cast<std::int32_t>(0x80040111);
inline constexpr std::int32_t SELFREG_E_CLASS_ = static_cast<std::int32_t>(0x80040201);
inline constexpr std::int32_t E_UNEXPECTED_ = static_cast<std::int32_t>(0x8000FFFF);

// Live objects and server locks; the module may unload when both are 0.
struct ServerCounts {
    static std::atomic<long>& Objects();
    static std::atomic<long>& Locks();
};

// Compares identities in either form ("{...}" or bare), ignoring letter case.
bool SameGuid(std::string_view a, std::string_view b);

// A class factory for one server class.
class ClassFactory : public virtual host::HostObject {
public:
    virtual Ref<host::HostObject> CreateInstance(std::string_view iid) = 0;
    virtual void LockServer(bool lock) = 0;
};

Ref<ClassFactory> MakeClassFactory(const ClassIdentity& cls);
Ref<host::IKernelInformation> MakeKernelInformation();
Ref<host::IDDDataModel> MakeDataModel();

}  // namespace kvx::shell
