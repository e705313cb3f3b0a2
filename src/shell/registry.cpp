/*
 * Keeps a server's registration entries in a plain text file and looks modules up in it. A change
 * goes through EditRegistry, which holds a lock while the text is parsed into a vector, handed to
 * a callback and serialized back. Registering and unregistering are such callbacks, both built on
 * the entry list from ServerEntries, so what is removed matches what is added. Lookups parse the
 * file without the lock and rely on it being replaced as a whole. Failures to read the format,
 * lock or write surface as RegistryError.
 */
#include "shell/registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "shell/atomic_file.hpp"
#include "shell/resources.hpp"
#include "shell/server.hpp"

namespace kvx::shell {

namespace {

constexpr std::string_view kHeader = "KVX-REGISTRY 1";

// The backslash has to be escaped along with the separators, or Unescape could not tell a written
// tab from a backslash followed by t. Registry keys therefore appear with doubled backslashes:
// HKCR\CLSID is stored as HKCR\\CLSID.
std::string Escape(const std::string& field) {
    std::string out;
    for (char c : field) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out;
}

// Strict inverse of Escape: a lone backslash at the end or an unknown escape letter returns false,
// leaving out partly filled. Stepping i past the escaped character keeps the second of two
// backslashes from starting a new escape.
bool Unescape(std::string_view field, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i >= field.size()) return false;
        switch (field[i]) {
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: return false;
        }
    }
    return true;
}

std::vector<RegistryEntry> Parse(const std::string& path, const std::string& text) {
    std::vector<RegistryEntry> entries;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) {
        throw RegistryError("registry file " + path + " is damaged: missing header \"" + std::string(kHeader) + "\"");
    }
    // Every line is written whole with its line end: a last line without
    // one was cut off (a full disk, a copy stopped half way), and what it
    // holds cannot be trusted.
    if (text.back() != '\n') {
        throw RegistryError("registry file " + path + " is damaged: its last line is cut off");
    }
    int number = 1;
    while (std::getline(in, line)) {
        ++number;
        auto t1 = line.find('\t');
        // Without the guard, npos + 1 would wrap to 0 and the search would restart at the
        // beginning of the line.
        auto t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        RegistryEntry e;
        // Exactly two tabs are required, so a blank line counts as damage too. The tab tests come
        // first because the substr calls below need valid positions; the Unescape calls fill e as
        // a side effect. Name and data may be empty, the key may not.
        if (t2 == std::string::npos || line.find('\t', t2 + 1) != std::string::npos ||
            !Unescape(std::string_view(line).substr(0, t1), e.key) ||
            !Unescape(std::string_view(line).substr(t1 + 1, t2 - t1 - 1), e.name) ||
            !Unescape(std::string_view(line).substr(t2 + 1), e.data) || e.key.empty()) {
            throw RegistryError("registry file " + path + " is damaged at line " + std::to_string(number));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// Entries keep their vector order, and the line end after the last one is what Parse checks for to
// detect a truncated file. An empty vector gives just the header line.
std::string Serialize(const std::vector<RegistryEntry>& entries) {
    std::string out(kHeader);
    out += '\n';
    for (const auto& e : entries) out += Escape(e.key) + '\t' + Escape(e.name) + '\t' + Escape(e.data) + '\n';
    return out;
}

std::string ReadFile(const std::string& path, bool& exists) {
    std::ifstream in(path, std::ios::binary);
    exists = static_cast<bool>(in);
    if (!exists) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An exclusive lock on the registry's companion lock file.
class Lock {
public:
    explicit Lock(const std::string& path) {
        // The lock sits on a separate file because the registry file itself gets replaced: a lock
        // on the old file would not hold back a process that opens the new one.
        std::string lockPath = path + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) throw RegistryError("cannot open " + lockPath + ": " + std::strerror(errno));
        // Blocks until the current holder lets go; a signal that interrupts the wait just starts
        // it again.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                throw RegistryError("cannot lock " + lockPath + ": " + std::strerror(errno));
            }
        }
    }
    ~Lock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    // A copy would unlock and close the same descriptor a second time.
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int fd_ = -1;
};

// Turns the file writer's error into RegistryError, so callers have one type to catch.
void WriteAtomically(const std::string& path, const std::string& text) {
    try {
        WriteFileAtomically(path, text);
    } catch (const FileWriteError& e) {
        throw RegistryError(e.what());
    }
}

std::string Braced(std::string_view guid) { return "{" + std::string(guid) + "}"; }

}  // namespace

// A variable that is set but empty counts as unset. With no HOME either, the result is relative to
// the working directory: ./.config/kvx/registry.
std::string DefaultRegistryPath() {
    if (const char* explicitPath = std::getenv("KVX_REGISTRY"); explicitPath && *explicitPath) return explicitPath;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        return std::string(config) + "/kvx/registry";
    }
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/kvx/registry";
}

std::vector<RegistryEntry> ReadRegistry(const std::string& path) {
    bool exists = false;
    std::string text = ReadFile(path, exists);
    // A missing file gives no entries, but an existing file of zero bytes goes to Parse and is
    // rejected for its missing header.
    if (!exists) return {};
    return Parse(path, text);
}

// If the read or the callback throws, nothing is written and the lock is released on the way out.
// The callback must not call EditRegistry for the same path: flock treats the second open as
// another holder, so the call would wait for itself forever.
void EditRegistry(const std::string& path, const std::function<void(std::vector<RegistryEntry>&)>& edit) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        // The folder must exist before the lock file can be created in it. An error here is not
        // reported directly; if the folder is still missing, opening the lock file fails and
        // throws.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    Lock lock(path);
    // Reading after the lock is taken keeps another writer's change from being lost between this
    // read and the write below.
    auto entries = ReadRegistry(path);
    edit(entries);
    WriteAtomically(path, Serialize(entries));
}

// Yields twelve entries for each class and four for the type library, 28 with the two classes. The
// module path goes into data fields only, never into a key or value name; RemoveServerEntries
// depends on that.
std::vector<RegistryEntry> ServerEntries(const std::string& modulePath) {
    std::vector<RegistryEntry> out;
    const std::string libid = Braced(kTypeLibrary.guid);
    // Major 1 and minor 0 give "1.0", which is both a value and a part of the type library's key.
    const std::string version = std::to_string(kTypeLibrary.major) + "." + std::to_string(kTypeLibrary.minor);
    for (const auto& cls : kServerClasses) {
        // For the first class this is KVXQLZ_H5D050301.KernelInformation.
        const std::string progId = std::string(kProjectName) + "." + std::string(cls.name);
        const std::string clsKey = "HKCR\\CLSID\\" + Braced(cls.clsid);
        out.push_back({clsKey, "", progId});
        out.push_back({clsKey + "\\InprocServer32", "", modulePath});
        out.push_back({clsKey + "\\InprocServer32", "ThreadingModel", "Apartment"});
        out.push_back({clsKey + "\\ProgID", "", progId});
        out.push_back({clsKey + "\\TypeLib", "", libid});
        out.push_back({clsKey + "\\VERSION", "", version});
        out.push_back({"HKCR\\" + progId, "", progId});
        out.push_back({"HKCR\\" + progId + "\\CLSID", "", Braced(cls.clsid)});
        const std::string itfKey = "HKCR\\Interface\\" + Braced(cls.defaultInterfaceId);
        out.push_back({itfKey, "", std::string(cls.defaultInterface)});
        out.push_back({itfKey + "\\ProxyStubClsid32", "", "{00020424-0000-0000-C000-000000000046}"});
        out.push_back({itfKey + "\\TypeLib", "", libid});
        out.push_back({itfKey + "\\TypeLib", "Version", version});
    }
    const std::string libKey = "HKCR\\TypeLib\\" + libid + "\\" + version;
    out.push_back({libKey, "", std::string(kTypeLibrary.name)});
    out.push_back({libKey + "\\0\\win32", "", modulePath});
    out.push_back({libKey + "\\FLAGS", "", "0"});
    std::string folder = std::filesystem::path(modulePath).parent_path().string();
    out.push_back({libKey + "\\HELPDIR", "", folder});
    return out;
}

namespace {
void RemoveServerEntries(std::vector<RegistryEntry>& entries) {
    std::set<std::pair<std::string, std::string>> ours;
    // An empty module path will do, since only key and name are compared. Entries left by a
    // registration from another folder are thus removed as well, while values under other names in
    // the same keys stay.
    for (const auto& e : ServerEntries("")) ours.insert({e.key, e.name});
    std::erase_if(entries, [&](const RegistryEntry& e) { return ours.count({e.key, e.name}) != 0; });
}
}  // namespace

void RegisterServer(const std::string& registryPath, const std::string& modulePath) {
    EditRegistry(registryPath, [&](std::vector<RegistryEntry>& entries) {
        // Removing first keeps a repeated registration from piling up duplicates and replaces an
        // old module path. The other entries keep their order, and this server's move to the end.
        RemoveServerEntries(entries);
        auto mine = ServerEntries(modulePath);
        entries.insert(entries.end(), mine.begin(), mine.end());
    });
}

// On a missing registry this still writes a file, holding just the header.
void UnregisterServer(const std::string& registryPath) {
    EditRegistry(registryPath, [](std::vector<RegistryEntry>& entries) { RemoveServerEntries(entries); });
}

// Accepts the identifier with or without braces and in either letter case. The key comparison is
// exact, so the identifier is brought to the braced upper-case form that ServerEntries writes.
std::optional<std::string> FindInprocServer(const std::string& registryPath, const std::string& clsid) {
    std::string bare = clsid;
    if (bare.size() >= 2 && bare.front() == '{' && bare.back() == '}') bare = bare.substr(1, bare.size() - 2);
    std::transform(bare.begin(), bare.end(), bare.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string key = "HKCR\\CLSID\\" + Braced(bare) + "\\InprocServer32";
    for (const auto& e : ReadRegistry(registryPath)) {
        // The empty name picks the module path; the same key also holds ThreadingModel. The first
        // match wins.
        if (e.name.empty() && e.key == key) return e.data;
    }
    return std::nullopt;
}

}  // namespace kvx::shell
