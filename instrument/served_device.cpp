#include "instrument/served_device.hpp"
#include "instrument/bounded_json.hpp"
#include "shell/atomic_file.hpp"
#include "instrument/acting.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <string_view>

#include "instrument/units.hpp"
#include "refhost/refhost.hpp"

namespace kvx::instrument {

using host::Variant;
using instrument::SimulatedInstrument;
using refhost::Utf16;
using refhost::Utf8;
using Store = SimulatedInstrument::Store;

// ---------------------------------------------------------------------------
// The store as JSON

namespace {

constexpr const char* kFormat = "kvx-instrument-store";
constexpr int kVersion = 1;
constexpr std::uintmax_t kMaxStateBytes = 16u << 20;
constexpr std::size_t kMaxDepth = 16;
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxTextBytes = 4096;

nlohmann::json Number(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return v;
}

template <class T>
bool IntegerIn(const nlohmann::json& v, T& out) {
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
    if (!doc.contains("format") || doc["format"] != kFormat)
        throw StateError(std::string("\"format\" is not \"") + kFormat + "\"");
    if (!doc.contains("version") || doc["version"] != kVersion)
        throw StateError("\"version\" is not " + std::to_string(kVersion));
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
    if (static_cast<std::size_t>(in.gcount()) != text.size()) throw StateError(name + ": cannot be read whole");
    nlohmann::json doc;
    try {
        doc = ParseWithinLimits(text, {kMaxStateBytes, kMaxDepth, kMaxTextBytes});
    } catch (const JsonLimitError& e) {
        throw StateError(name + (e.kind == JsonLimitError::Kind::NotJson ? ": no JSON: " : ": ") + e.what());
    }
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
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= rest.size()) return std::nullopt;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i != dot && (rest[i] < '0' || rest[i] > '9')) return std::nullopt;
    }
    long pid = 0;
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
        throw StateError(path.string() + (why.rfind("written, but", 0) == 0 ? ": " : ": cannot be written: ") + why);
    }
}

std::vector<std::string> RemoveLeftoverTemporaries(const std::filesystem::path& path) {
    std::vector<std::string> removed;
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = TemporaryPrefix(path);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) continue;
        const auto pid = TemporaryPid(std::string_view(file).substr(prefix.size()));
        if (!pid) continue;
        // A file of a process still running is its save in progress.
        if (*pid == ::getpid() || (*pid > 0 && (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM))) continue;
        std::error_code symlink;
        if (!it->is_regular_file(symlink) || symlink) continue;
        if (std::filesystem::remove(it->path(), symlink)) removed.push_back(it->path().string());
    }
    return removed;
}

// ---------------------------------------------------------------------------
// The device

ServedDevice::ServedDevice(host::Ref<host::IDDDataModel> dataModel, ServedDeviceOptions options)
    : instrument_(dataModel), options_(std::move(options)) {
    for (const auto& c : instrument_.Catalogue().Commands()) {
        if (c.number < 0 || c.number > 255) continue;
        const auto number = static_cast<std::uint8_t>(c.number);
        names_[number] = Utf8(c.name);
        operations_[number] = c.operation;
    }
    acceptance_ = std::make_unique<instrument::Acceptance>(std::move(dataModel));
    unitOf_ = acceptance_->UnitVariables();
    if (!options_.stateFile.empty()) {
        leftovers_ = RemoveLeftoverTemporaries(options_.stateFile);
        if (std::filesystem::exists(options_.stateFile)) {
            Store store = ReadStateFile(options_.stateFile);
            try {
                instrument_.Restore(store);
            } catch (const host::HostError& e) {
                throw StateError(options_.stateFile.string() + ": " + Utf8(e.description()));
            }
            CheckStore();
        }
    }
    RefreshAddresses();
}

void ServedDevice::CheckStore() {
    acceptance_->Load([this](const host::Text& name) { return Shown(name, instrument_.Peek(name)); });
    for (const auto& v : instrument_.Snapshot().values) {
        auto verdict = acceptance_->Check(v.variable, Shown(v.variable, v.value), false);
        if (!verdict) {
            throw StateError(options_.stateFile.string() + ": " + verdict.reason +
                             (v.line ? " (line " + std::to_string(*v.line) + ")" : std::string()));
        }
    }
}

void ServedDevice::SetNoticeHook(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(mu_);
    notice_ = std::move(hook);
}

void ServedDevice::RefreshAddresses() {
    const std::vector<std::uint8_t> data = instrument_.Exchange(0, {});
    hart::Frame probe;
    probe.address = hart::Address::Polling(0);
    hart::Frame reply = hart::MakeReply(probe, data.size() > 0 ? data[0] : 0, data.size() > 1 ? data[1] : 0,
                                        std::span(data).subspan(std::min<std::size_t>(2, data.size())));
    auto id = hart::IdentityFromCommand0(reply);
    if (!id) throw std::runtime_error("the instrument's command-0 reply gives no identity: " + std::string(ToString(id.error())));
    identity_ = *id;
    double polling = 0;
    instrument_.Value(u"polling_address").toNumber(polling);
    // Beyond 63 no short frame reaches the device.
    polling_ = polling >= 0 && polling <= instrument::kMaxPollingAddress ? static_cast<std::uint8_t>(polling) : 0xFF;
    double preambles = 0;
    if (instrument_.Catalogue().Variable(u"response_preambles")) instrument_.Value(u"response_preambles").toNumber(preambles);
    responsePreambles_ = preambles >= instrument::kMinResponsePreambles && preambles <= instrument::kMaxResponsePreambles
                             ? static_cast<std::size_t>(preambles)
                             : hart::kMinPreambles;
}

std::optional<std::uint8_t> ServedDevice::Forced(std::uint8_t command) {
    const std::uint32_t n = ++occurrences_[command];
    std::optional<std::uint8_t> always;
    for (const auto& f : options_.forced) {
        if (f.command != command) continue;
        if (f.occurrence == n) return f.code;
        if (f.occurrence == 0 && !always) always = f.code;
    }
    return always;
}

bool ServedDevice::IsWrite(std::uint8_t command) const {
    auto it = operations_.find(command);
    return it != operations_.end() && it->second == instrument::kOperationWrite;
}

bool ServedDevice::Changes(std::uint8_t command) const {
    auto it = operations_.find(command);
    if (it == operations_.end()) return false;  // answered 64, nothing happens
    return ChangesInstrument(command, it->second);
}

bool ServedDevice::WriteProtected() {
    if (options_.readOnly) return true;
    if (!instrument_.Catalogue().Variable(u"write_protect")) return false;
    double v = 0;
    instrument_.Value(u"write_protect").toNumber(v);
    return v == 1;  // 1 "Yes" in the write-protect code table
}

bool ServedDevice::TagMatches(std::span<const std::uint8_t> data) {
    const instrument::VarInfo* info = instrument_.Catalogue().Variable(u"tag");
    if (!info) return false;
    std::vector<std::uint8_t> tag;
    instrument::EncodeValue(info->format, instrument_.Value(u"tag"), tag);
    return data.size() >= tag.size() && std::equal(tag.begin(), tag.end(), data.begin());
}

std::uint8_t ServedDevice::Status(bool primary) {
    auto status = static_cast<std::uint8_t>(instrument_.DeviceStatus());
    bool& cold = primary ? coldStartPrimary_ : coldStartSecondary_;
    if (cold) status |= hart::device_status::kColdStart;
    cold = false;
    return status;
}

std::optional<hart::Frame> ServedDevice::Answer(const hart::Frame& request) {
    if (request.type != hart::FrameType::Stx) return std::nullopt;
    std::lock_guard lock(mu_);
    const hart::Address& to = request.address;
    if (!to.isLong) {
        if (request.command != 0 || to.pollingAddress != polling_) return std::nullopt;
    } else if (to.IsBroadcast()) {
        if (request.command != 11 || !TagMatches(request.data)) return std::nullopt;
    } else {
        if (!to.SameDevice(identity_.UniqueAddress())) return std::nullopt;
        if (request.command == 11 && !TagMatches(request.data)) return std::nullopt;
    }

    const bool primary = to.primaryMaster;
    const std::optional<std::uint8_t> forced = Forced(request.command);
    if (forced && *forced != 0) {
        if (*forced & hart::comm_error::kFlag) {
            return hart::MakeCommErrorReply(request, static_cast<std::uint8_t>(*forced & ~hart::comm_error::kFlag),
                                            Status(primary));
        }
        return hart::MakeReply(request, *forced, Status(primary));
    }
    const bool write = IsWrite(request.command);
    const bool changes = Changes(request.command);
    if (changes && WriteProtected()) return hart::MakeReply(request, hart::response_code::kWriteProtected, Status(primary));

    std::optional<Store> before;
    if (changes && !options_.stateFile.empty()) before = instrument_.Snapshot();

    // Every value the request carries, checked before anything of it is
    // kept: the attributes are computed under the instrument's values, with
    // the request's own values before it taken as they come.
    bool loaded = false;
    std::optional<std::int32_t> line;  // a table line the request selected
    const instrument::SimulatedInstrument::Screen screen = [&](const host::Text& variable, const host::Variant& value,
                                                            bool selects) -> std::uint8_t {
        if (!changes) return selects ? acceptance_->Check(variable, value, false).code : 0;
        if (!loaded) {
            acceptance_->Load([this](const host::Text& name) { return Shown(name, instrument_.Peek(name)); });
            loaded = true;
        }
        // A value equal to what the instrument holds goes along with the
        // values the write changes: handling and validity do not count.
        const bool changed = !selects && !(Shown(variable, instrument_.Peek(variable, line)) == value);
        const auto verdict = acceptance_->Check(variable, value, write && changed);
        if (!verdict) return verdict.code;
        acceptance_->Set(variable, value);
        if (selects && instrument_.Catalogue().IsLineSelector(variable)) {
            double n = 0;
            if (value.toNumber(n)) line = static_cast<std::int32_t>(n);
        }
        return 0;
    };
    std::vector<std::uint8_t> data = instrument_.Exchange(request.command, request.data, &screen);
    if (data.size() < 2) data.resize(2, 0);
    const bool done = data[0] == hart::response_code::kSuccess;
    if (forced) data[0] = 0;
    if (done && !forced) {
        if (write) {
            KeepWrittenInternal(request.command, request.data);
        } else {
            ShowReply(request.command, data);
        }
    }
    if (changes && done) {
        RefreshAddresses();
        if (before) {
            try {
                WriteStateFile(options_.stateFile, instrument_.Snapshot());
            } catch (const StateError& e) {
                instrument_.Restore(*before);
                RefreshAddresses();
                ++saveFailures_;
                lastSaveError_ = e.what();
                if (notice_) notice_(std::string("a change was undone: ") + e.what());
                return hart::MakeReply(request, hart::response_code::kDeviceSpecificError, Status(primary));
            }
        }
    }
    // The status byte the instrument answers with now, the cold-start bit
    // on the first reply to each master.
    data[1] = static_cast<std::uint8_t>(data[1] | (Status(primary) & hart::device_status::kColdStart));
    return hart::MakeReply(request, data[0], data[1], std::span(data).subspan(2));
}

void ServedDevice::Reset() {
    std::lock_guard lock(mu_);
    instrument_.Forget();
    occurrences_.clear();
    coldStartPrimary_ = coldStartSecondary_ = true;
    RefreshAddresses();
}

std::optional<std::int32_t> ServedDevice::Operation(std::uint8_t command) const {
    auto it = operations_.find(command);
    if (it == operations_.end()) return std::nullopt;
    return it->second;
}

host::Variant ServedDevice::Shown(const host::Text& variable, const host::Variant& internal) {
    const auto unit = unitOf_.find(variable);
    if (unit == unitOf_.end()) return internal;
    double code = 0, value = 0;
    if (!instrument_.Peek(unit->second).toNumber(code)) return internal;
    const auto scale = ScaleOfUnit(static_cast<std::int32_t>(code));
    const instrument::VarInfo* info = instrument_.Catalogue().Variable(variable);
    if (!scale || !info || internal.type() == host::Variant::Type::Str || !internal.toNumber(value)) return internal;
    return instrument::Normalize(info->format, host::Variant::r8(ToShown(*scale, value)));
}

host::Variant ServedDevice::Internal(const host::Text& variable, const host::Variant& shown) {
    const auto unit = unitOf_.find(variable);
    if (unit == unitOf_.end()) return shown;
    double code = 0, value = 0;
    if (!instrument_.Peek(unit->second).toNumber(code)) return shown;
    const auto scale = ScaleOfUnit(static_cast<std::int32_t>(code));
    if (!scale || shown.type() == host::Variant::Type::Str || !shown.toNumber(value)) return shown;
    return host::Variant::r8(ToInternal(*scale, value));
}

void ServedDevice::KeepWrittenInternal(std::uint8_t command, std::span<const std::uint8_t> request) {
    if (unitOf_.empty()) return;
    auto layout = instrument_.Catalogue().Layout(command, [this](const host::Text& n) { return instrument_.Peek(n); });
    if (!layout) return;
    instrument::FieldReader reader(request);
    std::optional<std::int32_t> line;
    std::vector<std::pair<host::Text, host::Variant>> written;
    for (const auto& item : layout->request) {
        if (item.kind == instrument::FieldItem::Kind::Constant) {
            if (!reader.Constant()) return;
            continue;
        }
        if (item.kind != instrument::FieldItem::Kind::Variable) return;
        const instrument::VarInfo* info = instrument_.Catalogue().Variable(item.variable);
        if (!info) return;
        auto value = reader.Value(info->format, item.mask);
        if (!value) return;
        if (!item.index && instrument_.Catalogue().IsLineSelector(item.variable)) {
            double n = 0;
            if (value->toNumber(n)) line = static_cast<std::int32_t>(n);
        } else if (!item.index && unitOf_.count(item.variable)) {
            written.emplace_back(item.variable, *value);
        }
    }
    // The unit the request may have written too is in the store by now.
    for (const auto& [name, value] : written) instrument_.SetValue(name, Internal(name, value), line);
}

void ServedDevice::ShowReply(std::uint8_t command, std::vector<std::uint8_t>& data) {
    if (unitOf_.empty() || data.size() <= 2) return;
    auto layout = instrument_.Catalogue().Layout(command, [this](const host::Text& n) { return instrument_.Peek(n); });
    if (!layout) return;
    const std::span<const std::uint8_t> field(data.data() + 2, data.size() - 2);
    instrument::FieldReader reader(field);
    for (std::size_t i = 2; i < layout->reply.size(); ++i) {
        const instrument::FieldItem& item = layout->reply[i];
        if (item.kind == instrument::FieldItem::Kind::Constant) {
            if (!reader.Constant()) return;
            continue;
        }
        if (item.kind != instrument::FieldItem::Kind::Variable) return;
        const instrument::VarInfo* info = instrument_.Catalogue().Variable(item.variable);
        if (!info) return;
        const std::size_t from = reader.Position();
        auto value = reader.Value(info->format, item.mask);
        if (!value) return;
        if (item.mask != 0 || !unitOf_.count(item.variable)) continue;
        std::vector<std::uint8_t> bytes;
        instrument::EncodeValue(info->format, Shown(item.variable, *value), bytes);
        if (bytes.size() == reader.Position() - from) std::copy(bytes.begin(), bytes.end(), data.begin() + 2 + from);
    }
}

std::size_t ServedDevice::ResponsePreambles() {
    std::lock_guard lock(mu_);
    return responsePreambles_;
}

hart::DeviceHandler ServedDevice::Handler() {
    return [this](const hart::Frame& request) { return Answer(request); };
}

hart::Identity ServedDevice::Identity() {
    std::lock_guard lock(mu_);
    return identity_;
}

std::uint8_t ServedDevice::PollingAddress() {
    std::lock_guard lock(mu_);
    return polling_;
}

std::string ServedDevice::CommandName(std::uint8_t command) const {
    auto it = names_.find(command);
    return it == names_.end() ? std::string() : it->second;
}

Variant ServedDevice::Value(const host::Text& variable, std::optional<std::int32_t> line) {
    std::lock_guard lock(mu_);
    return instrument_.Value(variable, line);
}

Store ServedDevice::Snapshot() {
    std::lock_guard lock(mu_);
    return instrument_.Snapshot();
}

std::size_t ServedDevice::SaveFailures() {
    std::lock_guard lock(mu_);
    return saveFailures_;
}

std::string ServedDevice::LastSaveError() {
    std::lock_guard lock(mu_);
    return lastSaveError_;
}

}  // namespace kvx::instrument
