/*
 * Decides which request frames the simulated instrument answers and builds each reply. A request
 * passes the address filter, the forced codes and write protection, then runs in the instrument
 * while a screen checks the values it carries. Physical values are stored in an internal unit, so
 * they are converted after a write, and converted back for replies and checks. A successful change
 * refreshes the cached addresses and is saved, or rolled back when saving fails. One mutex covers
 * all of this; the private helpers take no lock and rely on the caller holding it, or on the
 * constructor running alone.
 */
#include "instrument/served_device.hpp"
#include "instrument/acting.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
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
// The device

ServedDevice::ServedDevice(host::Ref<host::IDDDataModel> dataModel, ServedDeviceOptions options)
    : instrument_(dataModel), options_(std::move(options)) {
    instrument_.Catalogue().LearnEveryVariable();
    for (const auto& c : instrument_.Catalogue().Commands()) {
        // A frame's command is one byte, so a number outside 0 to 255 could not be asked for and
        // gets no name or operation. Where two commands share a number, the later one's entry
        // stays.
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
                // Restoring comes before CheckStore, which reads the values, and the units they
                // are shown in, back from the instrument.
                instrument_.Restore(store);
            } catch (const host::HostError& e) {
                throw StateError(options_.stateFile.string() + ": " + Utf8(e.description()));
            }
            CheckStore();
        }
    }
    // Done last, so that identity, polling address and preambles come from the restored store and
    // not from the initial values.
    RefreshAddresses();
}

// The stored values are in internal units while the checks work in the unit selected now, so both
// the values loaded into the acceptance and each value checked pass through Shown first. The false
// leaves out handling and validity, which concern a write that changes a value.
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

// Answer calls the hook while it holds the same mutex, so the hook is never replaced in the middle
// of a call.
void ServedDevice::SetNoticeHook(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(mu_);
    notice_ = std::move(hook);
}

// Asks the instrument its own command 0 and wraps the bytes as a reply frame, so that the identity
// is parsed from what a host would receive. The first two bytes are the response code and the
// status; missing ones count as 0, and the subspan starts no later than the end of the data. Must
// run again after anything that may alter the store, or the address filter in Answer works on old
// values.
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
    // Without this variable in the description, preambles stays 0, falls below the minimum and the
    // default is used.
    if (instrument_.Catalogue().Variable(u"response_preambles")) instrument_.Value(u"response_preambles").toNumber(preambles);
    responsePreambles_ = preambles >= instrument::kMinResponsePreambles && preambles <= instrument::kMaxResponsePreambles
                             ? static_cast<std::size_t>(preambles)
                             : hart::kMinPreambles;
}

// Counts the command on each call, whether or not a rule names it. A rule for exactly this
// occurrence wins over one for every time, wherever it stands in the list; among rules for every
// time the first wins. With 3=7 and 3=0@2, command 3 gets 7, then 0, then 7 again.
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

// The read-only option wins over the stored value. A description without write_protect is never
// protected by its store, and only the value 1 protects.
bool ServedDevice::WriteProtected() {
    if (options_.readOnly) return true;
    if (!instrument_.Catalogue().Variable(u"write_protect")) return false;
    double v = 0;
    instrument_.Value(u"write_protect").toNumber(v);
    return v == 1;  // 1 "Yes" in the write-protect code table
}

// Compares encoded bytes, not text, so the tag is matched in the form the request carries it.
// Bytes after the tag are ignored; a shorter request does not match.
bool ServedDevice::TagMatches(std::span<const std::uint8_t> data) {
    const instrument::VarInfo* info = instrument_.Catalogue().Variable(u"tag");
    if (!info) return false;
    std::vector<std::uint8_t> tag;
    instrument::EncodeValue(info->format, instrument_.Value(u"tag"), tag);
    return data.size() >= tag.size() && std::equal(tag.begin(), tag.end(), data.begin());
}

// Reading the status uses up the cold-start bit for that master, so call it exactly once for each
// reply and only when a reply will be sent. The two masters have separate flags: the primary's
// first reply does not take the bit from the secondary.
std::uint8_t ServedDevice::Status(bool primary) {
    auto status = static_cast<std::uint8_t>(instrument_.DeviceStatus());
    bool& cold = primary ? coldStartPrimary_ : coldStartSecondary_;
    if (cold) status |= hart::device_status::kColdStart;
    cold = false;
    return status;
}

std::optional<hart::Frame> ServedDevice::Answer(const hart::Frame& request) {
    if (request.type != hart::FrameType::Stx) return std::nullopt;
    // Held to the end, so that the snapshot, the checks, the write, the save and a possible undo
    // are one step for other threads. The mutex is not recursive: calling a public method that
    // locks, such as Value or Snapshot, from here would deadlock.
    std::lock_guard lock(mu_);
    const hart::Address& to = request.address;
    if (!to.isLong) {
        if (request.command != 0 || to.pollingAddress != polling_) return std::nullopt;
    } else if (to.IsBroadcast()) {
        if (request.command != 11 || !TagMatches(request.data)) return std::nullopt;
    } else {
        if (!to.SameDevice(identity_.UniqueAddress())) return std::nullopt;
        // Command 11 sent to the device's own long address still needs the matching tag; otherwise
        // the device stays silent.
        if (request.command == 11 && !TagMatches(request.data)) return std::nullopt;
    }

    const bool primary = to.primaryMaster;
    // Counted only after the address filter, so frames for other devices do not use up an
    // occurrence.
    const std::optional<std::uint8_t> forced = Forced(request.command);
    if (forced && *forced != 0) {
        // A code with the flag bit set goes out as a communication error, with the flag taken off
        // before it is passed on. The flag is the top bit in HART, so 136 is passed as 8.
        if (*forced & hart::comm_error::kFlag) {
            return hart::MakeCommErrorReply(request, static_cast<std::uint8_t>(*forced & ~hart::comm_error::kFlag),
                                            Status(primary));
        }
        return hart::MakeReply(request, *forced, Status(primary));
    }
    const bool write = IsWrite(request.command);
    const bool changes = Changes(request.command);
    // This comes after the forced codes, so a forced 0, which falls through to here, does not lift
    // write protection.
    if (changes && WriteProtected()) return hart::MakeReply(request, hart::response_code::kWriteProtected, Status(primary));

    // Needed only to undo a write that cannot be saved, so no copy is taken without a state file.
    std::optional<Store> before;
    if (changes && !options_.stateFile.empty()) before = instrument_.Snapshot();

    // Every value the request carries, checked before anything of it is
    // kept: the attributes are computed under the instrument's values, with
    // the request's own values before it taken as they come.
    bool loaded = false;
    std::optional<std::int32_t> line;  // a table line the request selected
    const instrument::SimulatedInstrument::Screen screen = [&](const host::Text& variable, const host::Variant& value,
                                                            bool selects) -> std::uint8_t {
        // A command that changes nothing has only its index and line values checked; 0 lets the
        // value pass.
        if (!changes) return selects ? acceptance_->Check(variable, value, false).code : 0;
        // Loaded once per request, at its first value. Loading again would discard the values
        // already set from this request, under which the later ones are checked.
        if (!loaded) {
            acceptance_->Load([this](const host::Text& name) { return Shown(name, instrument_.Peek(name)); });
            loaded = true;
        }
        // A value equal to what the instrument holds goes along with the
        // values the write changes: handling and validity do not count.
        const bool changed = !selects && !(Shown(variable, instrument_.Peek(variable, line)) == value);
        const auto verdict = acceptance_->Check(variable, value, write && changed);
        if (!verdict) return verdict.code;
        // Makes this value count in the checks of the values that follow it in the same request.
        acceptance_->Set(variable, value);
        // Remembers the selected line, so that later values are compared with what that line
        // holds. A selector therefore works only on values after it.
        if (selects && instrument_.Catalogue().IsLineSelector(variable)) {
            double n = 0;
            if (value.toNumber(n)) line = static_cast<std::int32_t>(n);
        }
        return 0;
    };
    std::vector<std::uint8_t> data = instrument_.Exchange(request.command, request.data, &screen);
    // Guarantees a response code and a status byte, which the indexing and the subspan below rely
    // on.
    if (data.size() < 2) data.resize(2, 0);
    // Taken before a forced 0 overwrites the code, so it tells whether the instrument itself
    // succeeded; the refresh and the save depend on that.
    const bool done = data[0] == hart::response_code::kSuccess;
    if (forced) data[0] = 0;
    if (done && !forced) {
        if (write) {
            // The exchange has stored the values as sent, in the selected unit. They must be
            // converted before the snapshot below is saved.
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
                // The addresses are read again after the restore, because the first refresh may
                // already have taken a new polling address from the change now undone.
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

// The forced rules and the read-only option stay in force. Since the counts start again, a rule
// such as 3=7@1 strikes once more.
void ServedDevice::Reset() {
    std::lock_guard lock(mu_);
    instrument_.Forget();
    occurrences_.clear();
    coldStartPrimary_ = coldStartSecondary_ = true;
    RefreshAddresses();
}

// Takes no lock: the table is filled in the constructor and not altered afterwards.
std::optional<std::int32_t> ServedDevice::Operation(std::uint8_t command) const {
    auto it = operations_.find(command);
    if (it == operations_.end()) return std::nullopt;
    return it->second;
}

// Converts only a numeric value whose unit variable holds a code with a known scale; anything else
// comes back as it is. The result is normalized to the variable's format because Answer compares
// it for equality with values decoded from a request.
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

// The reverse of Shown, except that the result stays a plain double and is not normalized to the
// variable's format.
host::Variant ServedDevice::Internal(const host::Text& variable, const host::Variant& shown) {
    const auto unit = unitOf_.find(variable);
    if (unit == unitOf_.end()) return shown;
    double code = 0, value = 0;
    if (!instrument_.Peek(unit->second).toNumber(code)) return shown;
    const auto scale = ScaleOfUnit(static_cast<std::int32_t>(code));
    if (!scale || shown.type() == host::Variant::Type::Str || !shown.toNumber(value)) return shown;
    return host::Variant::r8(ToInternal(*scale, value));
}

// Walks the request bytes a second time along the command's layout, picks out the values that have
// a unit and writes them back converted. Variables without a unit keep what the exchange stored.
void ServedDevice::KeepWrittenInternal(std::uint8_t command, std::span<const std::uint8_t> request) {
    if (unitOf_.empty()) return;
    auto layout = instrument_.Catalogue().Layout(command, [this](const host::Text& n) { return instrument_.Peek(n); });
    if (!layout) return;
    instrument::FieldReader reader(request);
    std::optional<std::int32_t> line;
    // Collected first and stored after the walk, so that the line selected by the request applies
    // to all of them, wherever the selector stands.
    std::vector<std::pair<host::Text, host::Variant>> written;
    for (const auto& item : layout->request) {
        if (item.kind == instrument::FieldItem::Kind::Constant) {
            // A constant carries no value but takes up bytes; it must be read past to keep the
            // reader in step with the layout.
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

// Rewrites the reply's bytes in place, from the internal unit to the selected one, leaving its
// length and the fields without a unit as they were.
void ServedDevice::ShowReply(std::uint8_t command, std::vector<std::uint8_t>& data) {
    if (unitOf_.empty() || data.size() <= 2) return;
    auto layout = instrument_.Catalogue().Layout(command, [this](const host::Text& n) { return instrument_.Peek(n); });
    if (!layout) return;
    const std::span<const std::uint8_t> field(data.data() + 2, data.size() - 2);
    instrument::FieldReader reader(field);
    // The layout's first two reply items are the response code and the status, and the reader
    // starts after those two bytes, so both skip the same part.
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
        // Tested only after the value is read, so that the reader has moved on. An item with a
        // mask covers just some bits of its bytes, and writing whole bytes back would overwrite
        // its neighbours.
        if (item.mask != 0 || !unitOf_.count(item.variable)) continue;
        std::vector<std::uint8_t> bytes;
        instrument::EncodeValue(info->format, Shown(item.variable, *value), bytes);
        // The reader's positions start after the two leading bytes, hence the 2: with two 4-byte
        // values, the second has from = 4 and goes to bytes 6 to 9. An encoding of another length
        // is not copied, as it would run into the next field.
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

// Returns a copy made under the lock, since a command on another thread may replace the identity.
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

// Gives the value as stored, without Shown: a variable with a unit comes back in its internal
// unit, which can differ from the number a reply carries.
Variant ServedDevice::Value(const host::Text& variable, std::optional<std::int32_t> line) {
    std::lock_guard lock(mu_);
    return instrument_.Value(variable, line);
}

// Values are in internal units here too, the same form the state file is written from.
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
