// The folder of the server file, for KernelInformation.ServerPath: taken
// from the handle of the module this code is in, so a copy of the file in
// another folder answers with that folder.
#include "shell/module.hpp"

namespace kvx::shell {

host::Text ModuleFolder() {
    std::wstring file = win::ServerFile();
    auto slash = file.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return u"";
    return host::Text(reinterpret_cast<const char16_t*>(file.data()), slash);
}

}  // namespace kvx::shell
