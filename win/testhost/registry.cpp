// On Windows the registry is the system's: registration goes through the
// server's own entry points, and there is no registry file to read.
#include "shell/registry.hpp"

namespace kvx::shell {

std::string DefaultRegistryPath() { return "HKEY_CLASSES_ROOT"; }

std::vector<RegistryEntry> ReadRegistry(const std::string&) { return {}; }

}  // namespace kvx::shell
