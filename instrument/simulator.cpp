/*
 * Answers command requests the way a field device would, from a parameter store that is filled on
 * demand. Start values come from a factory table or from the description's rules, and enter the
 * store when a variable is first needed. Exchange decodes a request against the command's layout,
 * checks it completely, then commits values and builds the reply; Send drives the same path from
 * the host's variables through the codec. The store, the live-value records and the
 * configuration-changed flag are shared state, and a stored value and its live record have to be
 * changed together.
 */
#include "instrument/simulator.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "instrument/started_host.hpp"

#include "instrument/wire_values.hpp"

namespace kvx::instrument {

using namespace type_code;
using namespace wire;

// ---------------------------------------------------------------------------
// The simulated instrument

namespace {

// The instrument as it leaves the factory: identity, texts and a running
// process. A drift makes a value live: each read moves it (see ReadForReply);
// values of class DYNAMIC are live without a row. Variables without a row
// start at 0, the first enumeration entry or the first index value, kept
// inside their bounds.
struct FactorySetting {
    std::u16string_view name;
    // Ignored when text is not empty; InitialValue then takes the text instead.
    double number = 0;
    std::u16string_view text = {};
    // Step size in the variable's own unit. Zero does not pin the value: a variable the
    // description marks dynamic still moves, by a default step.
    double drift = 0;
};

// Looked up by name from the top, so with two rows of one name the first would win. Numbers here
// are not clamped to the variable's bounds, so a new row has to fit them.
constexpr FactorySetting kFactorySettings[] = {
    // Identity (command 0): manufacturer 0x5D, device type 5, HART 5.
    {.name = u"manufacturer_id", .number = 93},
    {.name = u"device_type", .number = 5},
    {.name = u"request_preambles", .number = 5},
    {.name = u"universal_revision", .number = 5},
    {.name = u"transmitter_revision", .number = 3},
    {.name = u"software_revision", .number = 2},
    {.name = u"hardware_revision", .number = 1},
    {.name = u"physical_signaling_code", .number = 0},
    {.name = u"device_flags", .number = 0},
    {.name = u"device_id", .number = 0x01A2B7},
    {.name = u"polling_address", .number = 0},
    {.name = u"response_preambles", .number = 5},
    {.name = u"burst_command_number", .number = 1},
    {.name = u"burst_mode_select", .number = 0},
    {.name = u"write_protect", .number = 0},
    {.name = u"private_label_distributor", .number = 250},
    {.name = u"final_assembly_number", .number = 540012},
    // Texts.
    {.name = u"tag", .text = u"LT-101"},
    {.name = u"descriptor", .text = u"OPEN CHANNEL"},
    {.name = u"message", .text = u"KLT 540 LEVEL AND FLOW"},
    {.name = u"date", .text = u"2021-06-14"},
    // Primary and secondary variable, output and range.
    {.name = u"all_units", .number = 45},
    {.name = u"select_distance_unit", .number = 45},
    {.name = u"unit_after_lin_1", .number = 45},
    {.name = u"unit_after_lin_2", .number = 45},
    {.name = u"measured_parameter_1", .number = 2.5, .drift = 0.125},
    {.name = u"measured_parameter_2", .number = 1.75, .drift = 0.125},
    {.name = u"output_current", .number = 12, .drift = 0.0625},
    {.name = u"percent_range", .number = 50, .drift = 0.5},
    {.name = u"scaling_full_1", .number = 5},
    {.name = u"scaling_empty_1", .number = 0},
    {.name = u"scaling_full_2", .number = 5},
    {.name = u"output_damping_1", .number = 2},
    {.name = u"output_damping_2", .number = 2},
    {.name = u"sensor_serial_number", .number = 72514},
    {.name = u"sensor_upper_limit", .number = 15},
    {.name = u"sensor_lower_limit", .number = 0.25},
    {.name = u"sensor_minimum_span", .number = 0.5},
    // Sensors and echo.
    {.name = u"sensor_type_1", .number = 81},
    {.name = u"sensor_type_2", .number = 81},
    {.name = u"empty_calibration_1", .number = 8},
    {.name = u"empty_calibration_2", .number = 8},
    {.name = u"full_calibration_1", .number = 0.5},
    {.name = u"full_calibration_2", .number = 0.5},
    {.name = u"fill_distance_1", .number = 5.5, .drift = 0.125},
    {.name = u"fill_distance_2", .number = 6.25, .drift = 0.125},
    {.name = u"fill_height_1", .number = 2.5, .drift = 0.125},
    {.name = u"fill_height_2", .number = 1.75, .drift = 0.125},
    {.name = u"measured_temperature_1", .number = 21.5, .drift = 0.25},
    {.name = u"measured_temperature_2", .number = 19.75, .drift = 0.25},
    {.name = u"temperature_peak_hold_1", .number = 27.5, .drift = 0.25},
    {.name = u"temperature_peak_hold_2", .number = 24, .drift = 0.25},
    {.name = u"max_temperature_1", .number = 60},
    {.name = u"max_temperature_2", .number = 60},
    {.name = u"echo_damping_1", .number = 14, .drift = 1},
    {.name = u"echo_damping_2", .number = 17, .drift = 1},
    {.name = u"echo_damping_peak_hold_1", .number = 31, .drift = 1},
    {.name = u"echo_damping_peak_hold_2", .number = 35, .drift = 1},
    {.name = u"max_echo_damping_1", .number = 60},
    {.name = u"max_echo_damping_2", .number = 60},
    {.name = u"sign_noise_ratio_1", .number = 42, .drift = 1},
    {.name = u"sign_noise_ratio_2", .number = 39, .drift = 1},
    {.name = u"sound_velocity_1", .number = 343},
    {.name = u"sound_velocity_2", .number = 343},
    // Diagnosis and counters.
    {.name = u"diagnostic_code", .number = 0, .drift = 1},
    {.name = u"last_diagnostic", .number = 1034, .drift = 1},
    {.name = u"l_b_one_diagnostic", .number = 1012, .drift = 1},
    {.name = u"internal_counter_high", .number = 3},
    {.name = u"internal_counter_low", .number = 18250, .drift = 1},
    {.name = u"relay_exist_mask", .number = 0x1F},
    {.name = u"instr_and_softw_no", .number = 5402},
};

// The result points into the static table and stays valid; nullptr is the ordinary answer for a
// variable without a row.
const FactorySetting* FactoryRow(const Text& name) {
    for (const auto& row : kFactorySettings) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// Offsets of a live value, in steps, over eight successive reads.
constexpr int kWave[] = {0, 1, 2, 3, 4, 3, 2, 1};

}  // namespace

// The store starts empty. codec_ is built from description_, so description_ has to stay declared
// before it in the class.
SimulatedInstrument::SimulatedInstrument(Ref<host::IDDDataModel> dataModel) : description_(std::move(dataModel)) {}

// Turns an undeclared name into a failure, which lets callers use the reference without a null
// check.
const VarInfo& SimulatedInstrument::InfoOf(const Text& variable) {
    const VarInfo* info = description_.Variable(variable);
    if (!info) Fail(u"no variable \"" + variable + u"\" is declared");
    return *info;
}

// Computes without storing, so Peek can share it with Stored and both give the same start value.
Variant SimulatedInstrument::InitialValue(const Text& variable, const VarInfo& info) const {
    if (const auto* row = FactoryRow(variable)) {
        return Normalize(info.format, row->text.empty() ? Variant::r8(row->number) : Variant::text(Text(row->text)));
    }
    double number = 0;
    switch (info.format.typeCode) {
        case kEnumerated:
            // Zero stays when the enumeration contains it, wherever it stands: entries 1, 0 give
            // 0, while entries 3, 7 give 3.
            if (!info.enumValues.empty() &&
                std::find(info.enumValues.begin(), info.enumValues.end(), 0) == info.enumValues.end()) {
                number = info.enumValues.front();
            }
            break;
        case kIndex:
            // Unlike an enumeration, an index takes its first value even if 0 is also allowed.
            if (!info.indexValues.empty()) number = info.indexValues.front();
            break;
        case kPackedAscii:
            // Text and date leave here because the numeric bounds below do not apply to them.
            return Normalize(info.format, Variant::text(Text()));
        case kDate:
            return Normalize(info.format, Variant::text(u"2000-01-01"));
        default:
            break;
    }
    // With a minimum of 4 the default 0 becomes 4. The maximum is applied last, so it wins if the
    // two bounds cross.
    if (info.min && number < *info.min) number = *info.min;
    if (info.max && number > *info.max) number = *info.max;
    return Normalize(info.format, Variant::r8(number));
}

// Even a read creates the entry, and Snapshot will list it. The start value is computed before the
// insertion, so an undeclared name leaves nothing behind. A line's entry starts from the
// variable's start value, not from the value kept without a line. Map references survive later
// insertions, but not Forget or Restore.
Variant& SimulatedInstrument::Stored(const Key& key) {
    auto it = store_.find(key);
    if (it == store_.end()) it = store_.emplace(key, InitialValue(key.first, InfoOf(key.first))).first;
    return it->second;
}

// Gives the last value without advancing a live one; only ReadForReply moves it.
Variant SimulatedInstrument::Value(const Text& variable, std::optional<std::int32_t> line) {
    return Stored({variable, line.value_or(kNoLine)});
}

Variant SimulatedInstrument::Peek(const Text& variable, std::optional<std::int32_t> line) {
    if (auto it = store_.find({variable, line.value_or(kNoLine)}); it != store_.end()) return it->second;
    return InitialValue(variable, InfoOf(variable));
}

// Leaves the configuration-changed flag alone, unlike a write command arriving through Exchange.
void SimulatedInstrument::SetValue(const Text& variable, const Variant& value, std::optional<std::int32_t> line) {
    Put({variable, line.value_or(kNoLine)}, value);
}

void SimulatedInstrument::Put(const Key& key, const Variant& value) {
    // The right side is evaluated first, so a failing lookup or conversion leaves no empty entry
    // in the store.
    store_[key] = Normalize(InfoOf(key.first).format, value);
    live_.erase(key);  // a live value moves on from what was set
}

std::int32_t SimulatedInstrument::DeviceStatus() const { return configurationChanged_ ? kConfigurationChanged : 0; }

void SimulatedInstrument::Forget() {
    store_.clear();
    // Must go together with the store: a surviving record would carry on from its old base and
    // overwrite the fresh start value on the next read.
    live_.clear();
    configurationChanged_ = false;
}

// A live value is saved where its last read left it, not at its base.
SimulatedInstrument::Store SimulatedInstrument::Snapshot() const {
    Store out;
    out.values.reserve(store_.size());
    for (const auto& [key, value] : store_) {
        // The internal no-line marker becomes an empty optional, so it does not leak into the
        // snapshot.
        out.values.push_back({key.first, key.second == kNoLine ? std::nullopt : std::optional(key.second), value});
    }
    out.configurationChanged = configurationChanged_;
    return out;
}

void SimulatedInstrument::Restore(const Store& store) {
    // Filled aside and swapped in after the loop, so a failure halfway leaves the current store,
    // live records and flag as they were.
    std::map<Key, Variant> values;
    for (const auto& v : store.values) {
        // An explicit line equal to the marker would land on the key of the value kept without a
        // line.
        if (v.line == kNoLine) Fail(u"line " + Utf16(std::to_string(kNoLine)) + u" of \"" + v.variable + u"\" is no line");
        // If the same variable and line occur twice, the later value wins.
        values[{v.variable, v.line.value_or(kNoLine)}] = Normalize(InfoOf(v.variable).format, v.value);
    }
    store_ = std::move(values);
    live_.clear();
    configurationChanged_ = store.configurationChanged;
}

// A live value moves on each read: base, then one to four steps above it and
// back, eight reads a round, held inside the variable's bounds. Setting the
// value makes it the new base.
Variant SimulatedInstrument::ReadForReply(const Key& key, const VarInfo& info) {
    Variant& value = Stored(key);
    // Texts and other non-arithmetic values have no steps to add and are returned as stored.
    if (!IsArithmetic(info.format.typeCode)) return value;
    double step = 0;
    // A row's drift takes precedence over the dynamic class; a row without drift falls through to
    // the default step.
    if (const auto* row = FactoryRow(key.first); row && row->drift != 0) {
        step = row->drift;
    } else if (info.dynamic) {
        step = info.format.typeCode == kFloat ? 0.25 : 1;
    }
    if (step == 0) return value;
    // The first read fixes base and step. Later reads count from that base, so the offsets do not
    // add up and rounding by Normalize does not creep in.
    auto [it, added] = live_.try_emplace(key);
    Live& live = it->second;
    if (added) live = {.base = Number(value), .reads = 0, .step = step};
    // Base 2.5 with step 0.125 reads 2.5, 2.625, 2.75, 2.875, 3.0 and back down, with the ninth
    // read at 2.5 again. The counter wraps at a multiple of eight, so the round continues
    // unbroken.
    double moved = live.base + live.step * kWave[live.reads++ % std::size(kWave)];
    // A bound flattens the wave without shifting the base: base 59, step 0.5 and maximum 60 give
    // 59, 59.5, five times 60, then 59.5.
    if (info.max && moved > *info.max) moved = *info.max;
    if (info.min && moved < *info.min) moved = *info.min;
    // Written back so that Value, Snapshot and replies to other operations show what was last
    // answered.
    value = Normalize(info.format, Variant::r8(moved));
    return value;
}

std::vector<std::uint8_t> SimulatedInstrument::Exchange(std::int32_t number, std::span<const std::uint8_t> request,
                                                        const Screen* screen) {
    // Reads the device status when called, not when defined, so a call after the commit reports
    // the new flag.
    auto answer = [this](std::int32_t code) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(DeviceStatus())};
    };
    const Description::Command* command = description_.Find(number);
    if (!command) return answer(kNotImplemented);

    // Index and line values of this request take effect only once the
    // request is accepted.
    std::map<Text, Variant> selection;
    // Selections from this request take precedence over stored ones, so the layout follows the
    // request before anything is committed.
    auto valueOf = [&](const Text& name) {
        auto it = selection.find(name);
        return it != selection.end() ? it->second : Value(name);
    };
    const CommandLayout* layout = description_.Layout(number, valueOf);

    FieldReader reader(request);
    std::vector<std::pair<Text, Variant>> received;
    // The size is checked anew on each pass because an index item can replace the layout with a
    // longer or shorter one; i keeps its place.
    for (std::size_t i = 0; i < layout->request.size(); ++i) {
        // A copy, since layout may be reassigned before this pass ends.
        const FieldItem item = layout->request[i];
        if (item.kind == FieldItem::Kind::Constant) {
            // A constant takes up its bytes in the request but yields no value to store.
            if (!reader.Constant()) return answer(kTooFewDataBytes);
            continue;
        }
        if (item.kind == FieldItem::Kind::Unresolved) return answer(kInvalidSelection);
        auto value = reader.Value(InfoOf(item.variable).format, item.mask);
        if (!value) return answer(kTooFewDataBytes);
        // An index changes which items follow; a line selector changes which line the other values
        // are stored under.
        const bool selects = item.index || description_.IsLineSelector(item.variable);
        if (screen && *screen) {
            if (const std::uint8_t refused = (*screen)(item.variable, *value, selects)) return answer(refused);
        }
        received.emplace_back(item.variable, *value);
        if (selects) selection[item.variable] = *value;
        // The items after an index item are those of the element it selects.
        if (item.index) layout = description_.Layout(number, valueOf);
    }
    // The first two reply items are the response code and device status, which answer supplies.
    // Checking the rest here, before the first Put, keeps a refused request from changing stored
    // values.
    for (std::size_t i = 2; i < layout->reply.size(); ++i) {
        if (layout->reply[i].kind == FieldItem::Kind::Unresolved) return answer(kInvalidSelection);
    }

    // Values a line selector keeps per line: every item of the command but
    // the selector itself.
    std::optional<std::int32_t> line;
    Text selector;
    // The first line selector in request order decides; later ones do not change the line.
    for (const auto& [name, value] : received) {
        if (description_.IsLineSelector(name)) {
            line = static_cast<std::int32_t>(Number(value));
            selector = name;
            break;
        }
    }
    auto keyOf = [&](const Text& name) { return Key{name, line && name != selector ? *line : kNoLine}; };

    // Done for reads too, so a later command that omits the index or line selection finds the last
    // one in the store.
    for (const auto& [name, value] : selection) Put({name, kNoLine}, value);
    if (command->operation == kOperationWrite) {
        for (const auto& [name, value] : received) {
            // Selections were stored above without a line, so they are skipped here. Other
            // received values are stored for write commands only.
            if (selection.count(name) == 0) Put(keyOf(name), value);
        }
        configurationChanged_ = true;
    } else if (command->operation == kOperationCommand && layout->request.empty() && layout->reply.size() <= 2) {
        configurationChanged_ = false;  // the data-less command resets the configuration-changed flag
    }

    // Has to follow the flag changes: the reply to a write already carries the
    // configuration-changed bit, and the reset command's reply no longer does.
    std::vector<std::uint8_t> reply = answer(0);
    FieldWriter writer;
    for (std::size_t i = 2; i < layout->reply.size(); ++i) {
        const FieldItem& item = layout->reply[i];
        if (item.kind == FieldItem::Kind::Constant) {
            writer.Constant(item.constant);
        } else {
            const VarInfo& info = InfoOf(item.variable);
            Key key = keyOf(item.variable);
            // Only read commands advance live values; a write is answered with exactly the
            // normalized value just stored.
            writer.Value(info.format, command->operation == kOperationRead ? ReadForReply(key, info) : Stored(key),
                         item.mask);
        }
    }
    reply.insert(reply.end(), writer.Bytes().begin(), writer.Bytes().end());
    return reply;
}

// Returns a copy, so the caller does not hold a pointer to the codec's layout.
std::optional<CommandLayout> SimulatedInstrument::HostLayout(RefHost& host, std::int32_t command) {
    const CommandLayout* layout = codec_.Layout(host, command);
    if (!layout) return std::nullopt;
    return *layout;
}

// The codec encodes from a whole command layout, so the request is wrapped in one whose reply
// stays empty.
std::vector<std::uint8_t> SimulatedInstrument::EncodeFrom(RefHost& host, const FieldLayout& request) {
    CommandLayout layout;
    layout.request = request;
    return codec_.Encode(host, layout);
}

// An undeclared command gives an empty data field rather than a failure.
std::vector<std::uint8_t> SimulatedInstrument::EncodeRequest(RefHost& host, std::int32_t command) {
    auto layout = HostLayout(host, command);
    return layout ? EncodeFrom(host, layout->request) : std::vector<std::uint8_t>();
}

std::pair<std::int32_t, std::int32_t> SimulatedInstrument::Send(RefHost& host, std::int32_t command) {
    // Collected locally and moved into last_ after the transaction, so one that throws leaves the
    // previous exchange in LastWire.
    Wire wire;
    auto decoded = codec_.Transact(
        host, command, [&](std::span<const std::uint8_t> request) { return Exchange(command, request); }, &wire.request,
        &wire.reply);
    last_ = std::move(wire);
    return {decoded.code, decoded.deviceStatus};
}

}  // namespace kvx::instrument
