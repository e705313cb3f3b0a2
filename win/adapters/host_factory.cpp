/*
 * Creates host objects by finding the requested identity in the HostClasses table, making that
 * entry's class with CoCreateInstance and handing the object back behind the entry's adapter.
 * Failures leave as HostError, and UseComHostFactory must run on a thread before component code
 * there relies on this factory.
 */
#include "adapters/host_factory.hpp"

#include <cctype>

#include "hart_bridge.hpp"

namespace kvx::win {

namespace {
bool SameIdentity(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}
}  // namespace

host::Ref<host::HostObject> ComHostFactory::CreateInstance(std::string_view classId) {
    // A braced GUID has 38 characters; dropping the braces leaves the 36-character form used in
    // the table.
    if (classId.size() == 38 && classId.front() == '{') classId = classId.substr(1, 36);
    for (const auto& cls : HostClasses()) {
        if (!SameIdentity(cls.interfaceId, classId)) continue;
        // Clears the thread's old error information, so a failure below is not reported with an
        // earlier call's text.
        SetErrorInfo(0, nullptr);
        ComPtr<IUnknown> object;
        Check(CoCreateInstance(*cls.clsid, nullptr, CLSCTX_INPROC_SERVER, *cls.iid, reinterpret_cast<void**>(object.ref())),
              u"CoCreateInstance");
        auto adapter = cls.adapt(object.get());
        if (!adapter) throw host::HostError(E_NOINTERFACE, u"CoCreateInstance", u"No such interface supported");
        return adapter;
    }
    throw host::HostError(REGDB_E_CLASSNOTREG, u"KVXQLZ_H5D050301", u"no host class has that identity");
}

void UseComHostFactory() {
    static thread_local ComHostFactory factory;
    if (host::CurrentHostFactory() != &factory) host::RegisterHostFactory(&factory);
}

}  // namespace kvx::win
