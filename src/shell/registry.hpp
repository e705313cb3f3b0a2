// Server registration on a platform without a system registry: the class,
// program-identifier, threading-model and type-library entries live in a
// registry file shared by every server and host of the user.
//
// The file is a header line "KVX-REGISTRY 1" followed by one entry per line:
// key, value name ("" for the key's default value) and data, separated by
// tabs; tab, line feed, carriage return and backslash inside a field are
// written as \t, \n, \r and \\. Every change takes an exclusive lock, reads
// the file, edits it and replaces it atomically, so concurrent registrations
// lose nothing. A file that is not in this format is never overwritten.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvx::shell {

struct RegistryEntry {
    std::string key;
    std::string name;  // "" is the key's default value
    std::string data;
    friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// $KVX_REGISTRY, else $XDG_CONFIG_HOME/kvx/registry, else ~/.config/kvx/registry.
std::string DefaultRegistryPath();

// Reads the file; a missing file is an empty registry. Throws RegistryError
// for a damaged file.
std::vector<RegistryEntry> ReadRegistry(const std::string& path);

// Read, edit, write back, under the registry's lock.
void EditRegistry(const std::string& path, const std::function<void(std::vector<RegistryEntry>&)>& edit);

// The entries this server writes for a module at modulePath.
std::vector<RegistryEntry> ServerEntries(const std::string& modulePath);

// Adds (or refreshes) this server's entries; removes exactly them.
void RegisterServer(const std::string& registryPath, const std::string& modulePath);
void UnregisterServer(const std::string& registryPath);

// The in-process server file registered for a class, if any.
std::optional<std::string> FindInprocServer(const std::string& registryPath, const std::string& clsid);

}  // namespace kvx::shell
