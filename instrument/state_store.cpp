/*
 * Turns the simulated instrument's stored values into a JSON document and back, and moves that
 * document to and from disk. Saving runs StoreToJson and hands the text to the atomic file writer.
 * Loading checks the file size, parses within limits, then has StoreFromJson check the document
 * piece by piece, so a document that fails a check raises StateError and no partial store is
 * returned. No state is kept between calls. Clearing leftover temporary files is a separate call
 * that neither reading nor writing makes, and it finds them by the name prefix that
 * TemporaryPrefix gives.
 */
#include "instrument/state_store.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <string_view>

#include "instrument/bounded_json.hpp"
#include "refhost/refhost.hpp"
#include "shell/atomic_file.hpp"

namespace kvx::instrument {

using host::Variant;
using refhost::Utf16;
using refhost::Utf8;
using Store = SimulatedInstrument::Store;

// ---------------------------------------------------------------------------
// The store as JSON

namespace {

constexpr const char* kFormat = "kvx-instrument-store";
constexpr int kVersion = 1;
// 16u << 20 is 16 * 1,048,576 = 16,777,216 bytes. ReadStateFile compares the file size with it
// before allocating the buffer, and hands it to the parser as well.
constexpr std::uintmax_t kMaxStateBytes = 16u << 20;
// A document from StoreToJson nests three levels deep (object, array of values, entry), so 16
// leaves ample room.
constexpr std::size_t kMaxDepth = 16;
// Compared with the name's length in bytes before it is turned into UTF-16, so letters outside
// ASCII use up the limit faster.
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxTextBytes = 4096;

// JSON has no literal for not-a-number or the infinities, and the library would write them as
// null, which StoreFromJson refuses for "r8". As texts they survive a save and a load.
nlohmann::json Number(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return v;
}

// Range-checks before narrowing, so a number is refused rather than wrapped: for a std::uint8_t,
// 255 passes, while 256 and -1 fail. A number parsed as floating point, such as 3.0, fails too. On
// failure out keeps its old value.
template <class T>
bool IntegerIn(const nlohmann::json& v, T& out) {
    // The unsigned case must come first, because is_number_integer is also true for unsigned
    // numbers and a value above the 64-bit signed maximum would be misread as signed.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(u);
        return true;
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(i);
        return true;
    }
    return false;
}

}  // namespace

nlohmann::json StoreToJson(const Store& store) {
    nlohmann::json values = nlohmann::json::array();
    for (const auto& v : store.values) {
        nlohmann::json e = {{"variable", Utf8(v.variable)}};
        if (v.line) e["line"] = *v.line;
        switch (v.value.type()) {
            case Variant::Type::Empty: e["type"] = "empty"; break;
            case Variant::Type::UI1: e["type"] = "ui1", e["value"] = v.value.asUI1(); break;
            case Variant::Type::I2: e["type"] = "i2", e["value"] = v.value.asI2(); break;
            case Variant::Type::I4: e["type"] = "i4", e["value"] = v.value.asI4(); break;
            case Variant::Type::R8: e["type"] = "r8", e["value"] = Number(v.value.asR8()); break;
            case Variant::Type::Bool: e["type"] = "bool", e["value"] = v.value.asBool(); break;
            case Variant::Type::Str: e["type"] = "text", e["value"] = Utf8(v.value.asText()); break;
            // Raised while the document is still being built, so WriteStateFile has not yet called
            // the file writer and the file on disk is untouched.
            default: throw StateError("the value of \"" + Utf8(v.variable) + "\" is of a kind no state file holds");
        }
        values.push_back(std::move(e));
    }
    return {{"format", kFormat},
            {"version", kVersion},
            {"configurationChanged", store.configurationChanged},
            {"values", std::move(values)}};
}

Store StoreFromJson(const nlohmann::json& doc) {
    if (!doc.is_object()) throw StateError("the document is no JSON object");
    // The contains test must come first: on a const document, operator[] with an absent key is
    // undefined behaviour. The later lookups follow the same pattern.
    if (!doc.contains("format") || doc["format"] != kFormat)
        throw StateError(std::string("\"format\" is not \"") + kFormat + "\"");
    if (!doc.contains("version") || doc["version"] != kVersion)
        throw StateError("\"version\" is not " + std::to_string(kVersion));
    // Refusing unknown keys reports a misspelling. "configurationChanged" is optional, so without
    // this a mistyped one would be silently replaced by the store's default.
    for (const auto& [key, value] : doc.items()) {
        if (key != "format" && key != "version" && key != "configurationChanged" && key != "values")
            throw StateError("unknown key \"" + key + "\"");
    }
    Store store;
    if (doc.contains("configurationChanged")) {
        if (!doc["configurationChanged"].is_boolean()) throw StateError("\"configurationChanged\" is no boolean");
        store.configurationChanged = doc["configurationChanged"].get<bool>();
    }
    if (!doc.contains("values") || !doc["values"].is_array()) throw StateError("\"values\" is no array");
    std::set<std::pair<std::string, std::int64_t>> seen;
    std::size_t n = 0;
    for (const auto& e : doc["values"]) {
        // Counted up before use, so messages number the entries from 1.
        ++n;
        const std::string where = "entry " + std::to_string(n);
        if (!e.is_object()) throw StateError(where + " is no JSON object");
        for (const auto& [key, value] : e.items()) {
            if (key != "variable" && key != "line" && key != "type" && key != "value")
                throw StateError(where + ": unknown key \"" + key + "\"");
        }
        if (!e.contains("variable") || !e["variable"].is_string()) throw StateError(where + ": \"variable\" is no text");
        const std::string name = e["variable"].get<std::string>();
        if (name.empty() || name.size() > kMaxNameBytes)
            throw StateError(where + ": \"variable\" is empty or longer than " + std::to_string(kMaxNameBytes) + " bytes");
        const std::string at = where + " (\"" + name + "\")";
        SimulatedInstrument::StoredValue v;
        v.variable = Utf16(name);
        if (e.contains("line")) {
            std::int32_t line = 0;
            if (!IntegerIn(e["line"], line) || line == INT32_MIN) throw StateError(at + ": \"line\" is no 32-bit line number");
            v.line = line;
        }
        if (!seen.insert({name, v.line ? std::int64_t{*v.line} : std::int64_t{INT64_MIN}}).second)
            throw StateError(at + ": the same variable and line twice");
        if (!e.contains("type") || !e["type"].is_string()) throw StateError(at + ": \"type\" is no text");
        const std::string type = e["type"].get<std::string>();
        // A missing value becomes null, so "empty" accepts both an absent value and an explicit
        // null, while the other types refuse both through their own checks.
        const nlohmann::json value = e.contains("value") ? e["value"] : nlohmann::json();
        auto wrong = [&](const char* what) { return StateError(at + ": type \"" + type + "\" needs " + what); };
        if (type == "empty") {
            if (!value.is_null()) throw wrong("no value");
        } else if (type == "ui1") {
            std::uint8_t x = 0;
            if (!IntegerIn(value, x)) throw wrong("a whole number from 0 to 255");
            v.value = Variant::ui1(x);
        } else if (type == "i2") {
            std::int16_t x = 0;
            if (!IntegerIn(value, x)) throw wrong("a 16-bit whole number");
            v.value = Variant::i2(x);
        } else if (type == "i4") {
            std::int32_t x = 0;
            if (!IntegerIn(value, x)) throw wrong("a 32-bit whole number");
            v.value = Variant::i4(x);
        } else if (type == "r8") {
            // A whole number is accepted here as well, so 2 and 2.0 load as the same double.
            if (value.is_number()) {
                v.value = Variant::r8(value.get<double>());
            } else if (value == "nan") {
                v.value = Variant::r8(std::numeric_limits<double>::quiet_NaN());
            } else if (value == "inf" || value == "-inf") {
                const double inf = std::numeric_limits<double>::infinity();
                v.value = Variant::r8(value == "inf" ? inf : -inf);
            } else {
                throw wrong("a number, \"nan\", \"inf\" or \"-inf\"");
            }
        } else if (type == "bool") {
            if (!value.is_boolean()) throw wrong("true or false");
            v.value = Variant::boolean(value.get<bool>());
        } else if (type == "text") {
            if (!value.is_string() || value.get_ref<const std::string&>().size() > kMaxTextBytes)
                throw wrong("a text of at most 4096 bytes");
            v.value = Variant::text(Utf16(value.get<std::string>()));
        } else {
            throw StateError(at + ": unknown type \"" + type + "\" (ui1, i2, i4, r8, bool, text, empty)");
        }
        store.values.push_back(std::move(v));
    }
    return store;
}

Store ReadStateFile(const std::filesystem::path& path) {
    const std::string name = path.string();
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw StateError(name + ": " + ec.message());
    if (size > kMaxStateBytes) throw StateError(name + ": larger than 16 MiB, no state file of this instrument");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw StateError(name + ": cannot be opened");
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Catches a file that became shorter after its size was taken. An empty file passes this test
    // and is left to the parser.
    if (static_cast<std::size_t>(in.gcount()) != text.size()) throw StateError(name + ": cannot be read whole");
    nlohmann::json doc;
    try {
        doc = ParseWithinLimits(text, {kMaxStateBytes, kMaxDepth, kMaxTextBytes});
    } catch (const JsonLimitError& e) {
        throw StateError(name + (e.kind == JsonLimitError::Kind::NotJson ? ": no JSON: " : ": ") + e.what());
    }
    // StoreFromJson knows the entry but not the file, so the path is put in front of its message
    // here.
    try {
        return StoreFromJson(doc);
    } catch (const StateError& e) {
        throw StateError(name + ": " + e.what());
    }
}

namespace {

using shell::TemporaryPrefix;

// "PID.N" with both parts decimal: the PID, or nothing.
std::optional<long> TemporaryPid(std::string_view rest) {
    // The text must split at its first dot into two non-empty parts: "123.4" gives 123, while
    // "123.", ".4" and "1.2.3" give nothing.
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= rest.size()) return std::nullopt;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i != dot && (rest[i] < '0' || rest[i] > '9')) return std::nullopt;
    }
    long pid = 0;
    // A PID too large for long is reported as an error by from_chars and gives nothing. N is
    // checked for digits but not converted, so its length does not matter.
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + dot, pid);
    if (ec != std::errc() || ptr != rest.data() + dot) return std::nullopt;
    return pid;
}

}  // namespace

void WriteStateFile(const std::filesystem::path& path, const Store& store) {
    try {
        shell::WriteFileAtomically(path, StoreToJson(store).dump(1) + "\n");
    } catch (const shell::FileWriteError& e) {
        const std::string why = e.what();
        // A message that starts with "written, but" means the new content is already in place, so
        // "cannot be written" would be untrue for it.
        throw StateError(path.string() + (why.rfind("written, but", 0) == 0 ? ": " : ": cannot be written: ") + why);
    }
}

// A candidate must carry the prefix for this path and a well-formed "PID.N" after it. Signal 0
// sends nothing and just tests whether the process exists; EPERM means it exists but belongs to
// someone else. The PID must be above 0 for that test, because kill treats 0 and negative numbers
// as process groups.
std::vector<std::string> RemoveLeftoverTemporaries(const std::filesystem::path& path) {
    std::vector<std::string> removed;
    // A bare file name has an empty parent path, which cannot be iterated, so the current
    // directory is named explicitly.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = TemporaryPrefix(path);
    std::error_code ec;
    // A directory that cannot be opened or read further ends the loop without an exception, and
    // the names removed so far are returned.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) continue;
        const auto pid = TemporaryPid(std::string_view(file).substr(prefix.size()));
        if (!pid) continue;
        // A file of a process still running is its save in progress.
        if (*pid == ::getpid() || (*pid > 0 && (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM))) continue;
        std::error_code symlink;
        if (!it->is_regular_file(symlink) || symlink) continue;
        // A failed removal is passed over, so the result lists just the files that were really
        // deleted.
        if (std::filesystem::remove(it->path(), symlink)) removed.push_back(it->path().string());
    }
    return removed;
}

}  // namespace kvx::instrument
