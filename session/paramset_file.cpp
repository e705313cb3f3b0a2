/*
 * Writes a parameter set as JSON, reads and checks such a file, changes one value of a set, reads
 * table lines from an instrument and picks backup names. Parsing and changing lean on the session:
 * values go into its variables, PrepareHeld brings what depends on them up to date, and only then
 * are the keys a set may hold and the validity of its values asked for. That order matters,
 * because one value can decide whether another exists or is valid. What is wrong with a file or an
 * assignment is thrown through Bad as a SetFileError.
 */
#include "shell/atomic_file.hpp"
#include "instrument/bounded_json.hpp"
#include "session/mentions.hpp"
#include "session/paramset.hpp"
#include "session/paramset_shared.hpp"
#include "session/errors.hpp"
#include "session/cancel.hpp"
#include "session/on_demand.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "instrument/simulator.hpp"
#include "session/names.hpp"
#include "session/present.hpp"
#include "session/responses.hpp"
#include "session/start.hpp"
#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::session {

// The names every parameter-set file uses (session/paramset_shared.hpp).
using namespace set_detail;

// ---------------------------------------------------------------------------
// Files

namespace {

// One value as the file shows it. "value" is what a later read takes; "text", "bits" and "unit"
// are there for people. ParseSet calls this function again to check those extras, so a change to
// their form here also changes which existing files are accepted.
json EntryJson(StartedHost& s, const SetValue& sv, const std::string& language) {
    json j;
    j["name"] = Utf8(sv.key.name);
    if (sv.key.line) j["line"] = *sv.key.line;
    auto v = VarOf(s, sv.key.name);
    j["value"] = ValueJson(*v, sv.value);
    const std::int32_t code = TypeOf(*v);
    double d = 0;
    if (code == tc::kEnumerated && sv.value.toNumber(d)) {
        // A number without an entry in the enumeration is written with its value alone, without
        // "text".
        auto it = v->varType->enumValues.find(static_cast<std::int32_t>(d));
        if (it != v->varType->enumValues.end()) j["text"] = DisplayText(it->second->description, language);
    } else if (code == tc::kBitEnumerated && sv.value.toNumber(d)) {
        json bits = json::array();
        for (const auto& [bit, entry] : v->varType->bitEnumValues) {
            // Set bits without an entry are left out of the list: 5 with entries for 1 and 2 only
            // gives one text. The list is written even when it is empty.
            if ((static_cast<std::uint32_t>(d) & static_cast<std::uint32_t>(bit)) != 0) bits.push_back(DisplayText(entry->description, language));
        }
        j["bits"] = bits;
    } else if (code == tc::kFloat || code == tc::kInteger || code == tc::kUnsigned) {
        std::string unit = UnitText(s, *v, language);
        if (!unit.empty()) j["unit"] = unit;
    }
    j["valid"] = sv.valid;
    return j;
}

}  // namespace

// The set is not applied here. Units come from the values the session holds at the time, so the
// set's own configuration must be in the session before the call.
std::string ToJson(StartedHost& s, const ParameterSet& set, const std::string& language) {
    json description{{"manufacturer", set.description.manufacturer},
                     {"manufacturerName", set.description.manufacturerName},
                     {"deviceType", set.description.deviceType},
                     {"deviceTypeName", set.description.deviceTypeName},
                     {"component", set.description.component}};
    // The outer object is put together by hand, which gives a fixed field order and one line for
    // each variable. Every part that can hold free text goes through dump(), which does the
    // quoting and escaping.
    std::string out = "{\n";
    out += "  \"format\": " + json(kSetFormat).dump() + ",\n";
    out += "  \"version\": " + std::to_string(kSetVersion) + ",\n";
    out += "  \"description\": " + description.dump() + ",\n";
    if (set.instrument) {
        const auto& i = *set.instrument;
        json instrument{{"deviceId", i.deviceId},
                        {"tag", i.tag},
                        {"universalRevision", i.universalRevision},
                        {"transmitterRevision", i.transmitterRevision},
                        {"softwareRevision", i.softwareRevision},
                        {"hardwareRevision", i.hardwareRevision},
                        {"uploaded", i.uploaded}};
        out += "  \"instrument\": " + instrument.dump() + ",\n";
    }
    out += "  \"variables\": [";
    bool first = true;
    for (const auto& v : set.values) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        out += EntryJson(s, v, language).dump();
    }
    // An empty set closes the list on the same line, as "[]".
    out += first ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

namespace {

[[noreturn]] void Bad(const std::string& message) { throw SetFileError(OneLine(message)); }

// The reference points into the object given, so that object must outlive its use.
const json& Field(const json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) Bad(where + ": \"" + key + "\" is missing");
    return *it;
}

std::int64_t WholeField(const json& object, const char* key, const std::string& where) {
    const json& j = Field(object, key, where);
    // A number with a decimal point is refused even when it is whole: 5.0 is held as a
    // floating-point number, not as an integer.
    if (!j.is_number_integer()) Bad(where + ": \"" + key + "\" must be a whole number");
    // The parser keeps numbers of zero and above as unsigned 64 bits. Without this check
    // 9223372036854775808 would come out of the signed read below as a negative number.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) Bad(where + ": \"" + key + "\" is too large");
    return j.get<std::int64_t>();
}

// A whole number the set keeps in 32 bits (identity numbers, revisions):
// one beyond that range is refused, not narrowed into another number.
std::int32_t Int32Field(const json& object, const char* key, const std::string& where) {
    const std::int64_t value = WholeField(object, key, where);
    // 4294967297 would become 1 if it were simply cast, and could then match another device type.
    if (value < INT32_MIN || value > INT32_MAX) Bad(where + ": \"" + key + "\" " + std::to_string(value) + " is out of range");
    return static_cast<std::int32_t>(value);
}

std::string TextField(const json& object, const char* key, const std::string& where) {
    const json& j = Field(object, key, where);
    if (!j.is_string()) Bad(where + ": \"" + key + "\" must be a text");
    return j.get<std::string>();
}

// A misspelt optional field, such as "lines" for "line", is refused here; otherwise it would be
// ignored and the entry would mean something else.
void OnlyFields(const json& object, std::initializer_list<const char*> allowed, const std::string& where) {
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (const char* a : allowed) known = known || key == a;
        if (!known) Bad(where + ": unknown field \"" + key + "\"");
    }
}

// The text CheckValue reads for a value of the file, after its JSON type is
// checked against the variable's type.
std::string ValueTextOf(const RefVariable& v, const json& value, const std::string& where) {
    const std::int32_t code = TypeOf(v);
    if (value.is_null()) Bad(where + ": no value");
    if (IsTextType(code)) {
        if (!value.is_string()) Bad(where + ": the value must be a text" + std::string(code == tc::kDate ? " YYYY-MM-DD" : ""));
        return value.get<std::string>();
    }
    if (!value.is_number()) Bad(where + ": the value must be a number, not " + std::string(value.type_name()));
    // Whole numbers are turned into text from their integer form. Going through a double would
    // lose digits above 2^53.
    if (value.is_number_integer()) {
        return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>()) : std::to_string(value.get<std::int64_t>());
    }
    const double d = value.get<double>();
    if (!std::isfinite(d)) Bad(where + ": the value is no finite number");
    char buf[40];
    // Seventeen significant digits are enough to get the same double back when the text is read.
    // 0.1 becomes 0.10000000000000001, and the longest such text fits the buffer.
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

}  // namespace

// All plain values go in first and validity is asked for last, since a value set late can change
// the validity of one set early. Values of table lines are not given to the session. Their
// validity is asked for by variable name, so all lines of one variable get the same answer.
void Apply(StartedHost& s, ParameterSet& set) {
    for (const auto& v : set.values) {
        if (!v.key.line) s.Host().SetValue(v.key.name, v.value);
    }
    PrepareHeld(s);
    for (auto& v : set.values) v.valid = s.VariableValidity(v.key.name);
}

// Works in passes: file header, form of each entry, values in file order, keys against the layout,
// values again under the whole configuration, then the extra texts. The first fault found throws.
// No value of the file reaches the session before every entry has passed the check of its form,
// but a failure in a later pass leaves the values given so far in the session.
ParameterSet ParseSet(StartedHost& s, const std::string& text, const std::string& language) {
    json doc;
    try {
        doc = instrument::ParseWithinLimits(text, {kSetMaxBytes, kSetMaxDepth, kSetMaxString});
    } catch (const instrument::JsonLimitError& e) {
        Bad(e.kind == instrument::JsonLimitError::Kind::NotJson ? "not a JSON file: " + std::string(e.what()) : e.what());
    }
    if (!doc.is_object()) Bad("not a parameter set: the file holds no JSON object");
    // The format is looked at before any other field, so that some other JSON file is reported as
    // not being a parameter set and not as lacking a field.
    auto format = doc.find("format");
    if (format == doc.end() || !format->is_string() || format->get<std::string>() != kSetFormat) {
        Bad(std::string("not a parameter set: \"format\" must be \"") + kSetFormat + "\"");
    }
    const std::int64_t version = WholeField(doc, "version", "the file");
    // The version comes before the check for unknown fields: a file of another version is then
    // refused for its version and not for a field this one does not know.
    if (version != kSetVersion) Bad("parameter-set version " + std::to_string(version) + " is not known (this host reads version 1)");
    OnlyFields(doc, {"format", "version", "description", "instrument", "variables"}, "the file");

    ParameterSet set;
    PrepareHeld(s);
    // Only the numbers and names are used from this identity, so the component version is left
    // empty.
    const DescriptionIdentity mine = IdentityOf(s, "");
    const json& d = Field(doc, "description", "the file");
    if (!d.is_object()) Bad("\"description\" must be an object");
    OnlyFields(d, {"manufacturer", "manufacturerName", "deviceType", "deviceTypeName", "component"}, "description");
    set.description.manufacturer = Int32Field(d, "manufacturer", "description");
    set.description.deviceType = Int32Field(d, "deviceType", "description");
    if (d.contains("manufacturerName")) set.description.manufacturerName = TextField(d, "manufacturerName", "description");
    if (d.contains("deviceTypeName")) set.description.deviceTypeName = TextField(d, "deviceTypeName", "description");
    if (d.contains("component")) set.description.component = TextField(d, "component", "description");
    // Only the two numbers decide. The names and the component version in the file are not
    // compared, so a set written with another component version still gets through here.
    if (set.description.manufacturer != mine.manufacturer || set.description.deviceType != mine.deviceType) {
        Bad("the set is for manufacturer " + std::to_string(set.description.manufacturer) + ", device type " +
            std::to_string(set.description.deviceType) + "; this description is for manufacturer " + std::to_string(mine.manufacturer) +
            " (" + mine.manufacturerName + "), device type " + std::to_string(mine.deviceType) + " (" + mine.deviceTypeName + ")");
    }
    // The instrument part may be absent, as in a set prepared at the desk, but when it is there
    // all seven of its fields are required.
    if (auto it = doc.find("instrument"); it != doc.end()) {
        if (!it->is_object()) Bad("\"instrument\" must be an object");
        const std::string w = "instrument";
        OnlyFields(*it, {"deviceId", "tag", "universalRevision", "transmitterRevision", "softwareRevision", "hardwareRevision", "uploaded"}, w);
        InstrumentIdentity id;
        id.deviceId = WholeField(*it, "deviceId", w);
        id.tag = TextField(*it, "tag", w);
        id.universalRevision = Int32Field(*it, "universalRevision", w);
        id.transmitterRevision = Int32Field(*it, "transmitterRevision", w);
        id.softwareRevision = Int32Field(*it, "softwareRevision", w);
        id.hardwareRevision = Int32Field(*it, "hardwareRevision", w);
        id.uploaded = TextField(*it, "uploaded", w);
        set.instrument = id;
    }
    const json& vars = Field(doc, "variables", "the file");
    if (!vars.is_array()) Bad("\"variables\" must be a list");

    // Every entry's form first: name, line, JSON type of the value.
    struct Entry {
        SetKey key;
        std::string text, where;
        json shown;  // what the file says besides the value: text, bits, unit
    };
    std::vector<Entry> entries;
    std::set<SetKey> seen;
    std::vector<std::string> names;
    for (const auto& n : s.Names(host::kKindVariable)) names.push_back(Utf8(n));
    for (std::size_t i = 0; i < vars.size(); ++i) {
        const json& e = vars[i];
        // Until the name has been read, messages give the entry's position, counted from 1.
        const std::string at = "variable " + std::to_string(i + 1);
        if (!e.is_object()) Bad(at + ": must be an object");
        OnlyFields(e, {"name", "line", "value", "text", "bits", "unit", "valid"}, at);
        const std::string name = TextField(e, "name", at);
        auto v = VarOf(s, Utf16(name));
        if (!v) {
            std::string hint = DidYouMean(name, names, language);
            Bad("'" + name + "': no variable of that name in the description" + (hint.empty() ? "" : "; " + hint));
        }
        SetKey key{Utf16(name), std::nullopt};
        if (e.contains("line")) {
            const std::int64_t line = WholeField(e, "line", name);
            if (line < INT32_MIN || line > INT32_MAX) Bad(name + ": line " + std::to_string(line) + " does not exist");
            key.line = static_cast<std::int32_t>(line);
        }
        if (e.contains("text") && !e["text"].is_string()) Bad(KeyText(key) + ": \"text\" must be a text");
        if (e.contains("unit") && !e["unit"].is_string()) Bad(KeyText(key) + ": \"unit\" must be a text");
        // The type is checked and the flag is then dropped. Validity in the result comes from the
        // session, so editing this field by hand has no effect.
        if (e.contains("valid") && !e["valid"].is_boolean()) Bad(KeyText(key) + ": \"valid\" must be true or false");
        if (e.contains("bits")) {
            if (!e["bits"].is_array()) Bad(KeyText(key) + ": \"bits\" must be a list of texts");
            for (const auto& b : e["bits"]) {
                if (!b.is_string()) Bad(KeyText(key) + ": \"bits\" must be a list of texts");
            }
        }
        // The key is name and line together, so two different lines of one variable may both be
        // given.
        if (!seen.insert(key).second) Bad(KeyText(key) + ": given twice");
        json shown = json::object();
        for (const char* f : {"text", "bits", "unit"}) {
            if (e.contains(f)) shown[f] = e[f];
        }
        entries.push_back({key, ValueTextOf(*v, Field(e, "value", KeyText(key)), KeyText(key)), KeyText(key), std::move(shown)});
    }
    // The values in the file's order, each checked under the ones before
    // it (as a person gives them), then every one again under the whole
    // configuration.
    std::map<SetKey, Variant> values;
    for (const auto& e : entries) {
        auto v = s.ComputeVariable(e.key.name);
        // This pass depends on the order in the file: a value is refused here if the entries
        // before it do not allow it, even when a later entry would.
        auto check = CheckValue(*v, e.text, Purpose::Answer, language);
        if (!check) Bad(check.reason + (e.key.line ? " (line " + std::to_string(*e.key.line) + ")" : ""));
        values[e.key] = Wire(*v, *check.value);
        // Later entries are checked with this value in place. Lines of a table are kept in the map
        // only, as in Apply.
        if (!e.key.line) s.Host().SetValue(e.key.name, values[e.key]);
    }
    // The exchanges and the layout below must be worked out from the complete configuration, so
    // this has to follow the last SetValue.
    PrepareHeld(s);
    const auto reads = Exchanges(s, instrument::kOperationRead);
    const auto writes = Exchanges(s, instrument::kOperationWrite);
    const auto layout = SetKeys(s, reads, writes);
    const std::set<SetKey> inLayout(layout.begin(), layout.end());
    for (const auto& e : entries) {
        if (inLayout.count(e.key)) continue;
        if (e.key.line) Bad(e.where + ": no line " + std::to_string(*e.key.line) + " of this variable is held in a parameter set");
        Bad(e.where + ": not a value a parameter set holds (no read and write command carries it)");
    }
    // Catches values that a later entry made wrong. If an upper limit was 100 when 80 was checked
    // and a later entry lowered it to 50, the 80 passed the first time and fails here.
    for (const auto& e : entries) {
        auto v = s.ComputeVariable(e.key.name);
        auto check = CheckValue(*v, e.text, Purpose::Answer, language);
        if (!check) Bad(check.reason + (e.key.line ? " (line " + std::to_string(*e.key.line) + ")" : ""));
    }
    // The value is what is written; a text, bits or unit beside it that says
    // otherwise (a hand edit of one and not the other) is refused rather
    // than guessed at. They are compared with what the set would say in
    // any of the description's languages, under the set's configuration.
    for (const auto& e : entries) {
        if (e.shown.empty()) continue;
        const SetValue sv{e.key, values[e.key], true};
        for (const auto& [field, given] : e.shown.items()) {
            // Agreement in one language is enough, so a file written with German texts can be read
            // in an English session. The comparison is of whole JSON values: "bits" must hold the
            // same texts in the same order.
            bool agrees = false;
            json expected;
            for (const char* lang : {"en", "de", "fr", "kt"}) {
                const json j = EntryJson(s, sv, lang);
                // The expected text for the message is the one in the caller's language. Until
                // that is reached, or if it is none of these four, the first language that has the
                // field supplies it.
                if (std::string_view(lang) == language || expected.is_null()) expected = j.contains(field) ? j[field] : json();
                if (j.contains(field) && j[field] == given) agrees = true;
            }
            if (agrees) continue;
            const std::string value = ShowValue(s, e.key, values[e.key], language);
            // No language gives this field for the variable, for example a "unit" on a text, so
            // there is no right text to suggest.
            if (expected.is_null()) {
                Bad(e.where + ": \"" + field + "\" " + given.dump() + " does not belong to this variable (its value is " + value +
                    "); leave it out");
            }
            Bad(e.where + ": \"" + field + "\" says " + given.dump() + " but the value says " + value + " (" + expected.dump() +
                "); the value is what is written: change both, or leave \"" + field + "\" out");
        }
    }
    // The result follows the layout, whatever the order in the file. Keys the file does not give
    // are passed over, so a set may be partial.
    for (const auto& k : layout) {
        auto it = values.find(k);
        if (it == values.end()) continue;
        set.values.push_back({k, it->second, s.VariableValidity(k.name)});
    }
    return set;
}

ParameterSet ReadSetFile(StartedHost& s, const std::string& path, const std::string& language) {
    std::error_code ec;
    // Opening a folder for reading can succeed on Linux and fail only at the first read, so it is
    // asked about first. With the error code given, a missing path does not throw here and goes on
    // to the open below.
    if (std::filesystem::is_directory(path, ec)) throw SetFileUnreadable("cannot read " + OneLine(path) + ": it is a folder");
    // Cleared so that an error left by an earlier call is not reported as the reason.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw SetFileUnreadable("cannot read " + OneLine(path) + (err != 0 ? ": " + std::string(std::strerror(err)) : std::string()));
    }
    std::string text;
    char buf[65536];
    // The last block is usually short: read() then reports failure although bytes have arrived,
    // and gcount() keeps them. A file of 70000 bytes gives 65536, then 4464, then 0, which ends
    // the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        // Checked after each block, so a huge file is given up at most one block past the limit
        // and not loaded whole. A file of exactly the limit is accepted.
        if (text.size() > kSetMaxBytes) {
            throw SetFileError(OneLine(path) + ": the file has more than " + std::to_string(kSetMaxBytes) +
                               " bytes; a parameter set has at most that");
        }
    }
    // Tells a failed read from the normal end of the file, which sets other stream flags. Without
    // this, a file cut short by a read error would be parsed as if complete.
    if (in.bad()) throw SetFileUnreadable("cannot read " + OneLine(path) + ": " + std::strerror(errno != 0 ? errno : EIO));
    // Only parsing is inside the try, so SetFileUnreadable from above keeps its type and callers
    // can tell an unreadable file from an unusable one.
    try {
        return ParseSet(s, text, language);
    } catch (const SetFileError& e) {
        throw SetFileError(OneLine(path) + ": " + e.what());
    }
}

std::optional<SetKey> LineKey(const std::string& text) {
    const auto open = text.find('[');
    if (open == std::string::npos || open == 0 || text.back() != ']') return std::nullopt;
    const std::string line = text.substr(open + 1, text.size() - open - 2);
    char* end = nullptr;
    const long n = std::strtol(line.c_str(), &end, 10);
    if (line.empty() || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return std::nullopt;
    return SetKey{Utf16(text.substr(0, open)), static_cast<std::int32_t>(n)};
}

LinesRead ReadLines(StartedHost& live, const std::vector<SetKey>& keys, const std::string& language) {
    auto& h = live.Host();
    LinesRead out;
    auto* demand = ValuesOf(live);
    OnDemand::Pause pause(demand);  // the reads are planned here
    PrepareHeld(live);
    const auto reads = Exchanges(live, instrument::kOperationRead);
    std::set<SetKey> carried;
    for (const auto& e : reads) {
        for (const auto& k : e.Keys()) carried.insert(k);
    }
    // All keys are checked before the first command goes out, so one bad key stops the whole
    // request with nothing sent.
    for (const auto& k : keys) {
        if (!VarOf(live, k.name)) throw NoSuch("variable", Utf8(k.name), NamesOf(live, host::kKindVariable), language);
        if (!carried.count(k)) throw BadRequest(KeyText(k) + ": no read command of this instrument carries this line");
    }
    std::map<SetKey, Variant> got;
    for (const Exchange* e : Cover(keys, reads)) {
        // Each exchange has its own Keep, which goes out of scope before the next line is
        // selected.
        Keep keep(live);
        Select(live, *e, keep);
        ++out.sent;
        bool forced = false;
        const std::int32_t code = SendCommand(h, e->number, &forced);
        // Only a code of the error class drops the lines. The loop then goes on, so one refused
        // line does not cost the others.
        if (KindOfCode(live, e->command, code) == CodeKind::Error) {
            out.problems.push_back(Utf8(e->command) + " (" + SelectionText(e->selection) + ") answered " +
                                   CodeText(live, e->command, code, language, forced));
            continue;
        }
        // A variable holds one value at a time, and the next exchange may read another line into
        // it. The values are therefore copied out now, under the keys of the lines just read.
        for (const auto& k : e->Keys()) {
            if (auto v = h.Var(k.name)) got[k] = v->value;
        }
    }
    // The commands went out in the order of the cover; this puts the values back into the order
    // asked. Keys whose read failed are missing, so the result can be shorter than the request.
    for (const auto& k : keys) {
        if (auto it = got.find(k); it != got.end()) out.values.emplace_back(k, it->second);
    }
    return out;
}

// A change that is refused leaves the set's values as they were, because they are replaced only
// after the last check. The validity flags and the session's variables are already updated by
// then.
void SetOne(StartedHost& s, ParameterSet& set, const std::string& assignment, const std::string& language) {
    // The first "=" divides name and value, so a text value may itself contain one: NAME=a=b gives
    // the value "a=b".
    auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) Bad("'" + assignment + "': use NAME=VALUE or NAME[LINE]=VALUE");
    std::string name = assignment.substr(0, eq);
    SetKey key;
    // Without a closing bracket the whole text stays the name, and is then reported as an unknown
    // variable.
    if (auto open = name.find('['); open != std::string::npos && name.back() == ']') {
        const std::string line = name.substr(open + 1, name.size() - open - 2);
        char* end = nullptr;
        long n = std::strtol(line.c_str(), &end, 10);
        if (line.empty() || *end != '\0' || n < INT32_MIN || n > INT32_MAX) Bad("'" + name + "': the line must be a whole number");
        key.line = static_cast<std::int32_t>(n);
        name = name.substr(0, open);
    }
    key.name = Utf16(name);
    // The layout and the value check below depend on the configuration, so the set, with its
    // earlier changes, must be in the session first.
    Apply(s, set);
    if (!VarOf(s, key.name)) {
        std::vector<std::string> names;
        for (const auto& n : s.Names(host::kKindVariable)) names.push_back(Utf8(n));
        std::string hint = DidYouMean(name, names, language);
        Bad("'" + name + "': no variable of that name in the description" + (hint.empty() ? "" : "; " + hint));
    }
    const auto layout = SetKeys(s, Exchanges(s, instrument::kOperationRead), Exchanges(s, instrument::kOperationWrite));
    if (std::find(layout.begin(), layout.end(), key) == layout.end()) {
        Bad(KeyText(key) + ": not a value a parameter set holds under this configuration");
    }
    auto v = s.ComputeVariable(key.name);
    auto check = CheckValue(*v, assignment.substr(eq + 1), Purpose::Answer, language);
    if (!check) Bad(check.reason);
    const Variant value = Wire(*v, *check.value);
    std::vector<SetValue> ordered;
    bool placed = false;
    // Builds the list anew in layout order, which puts a key the set did not have yet in its
    // proper place. Values whose keys the layout does not hold under the configuration before this
    // change are dropped.
    for (const auto& k : layout) {
        if (k == key) {
            ordered.push_back({k, value, true});
            placed = true;
        } else if (const SetValue* old = set.Find(k)) {
            ordered.push_back(*old);
        }
    }
    if (!placed) ordered.push_back({key, value, true});
    set.values = std::move(ordered);
    // The new value can change the validity of the others, so everything is computed again. This
    // also replaces the provisional "true" given to the new value above.
    Apply(s, set);
}

namespace fs = std::filesystem;

void WriteFileAtomically(const std::string& path, const std::string& text) {
    try {
        shell::WriteFileAtomically(path, text);
    } catch (const shell::FileWriteError& e) {
        // This is a plain runtime_error, not a SetFileError, so a caller that catches only the
        // latter does not see a failed write.
        throw std::runtime_error("cannot write " + path + ": " + e.what());
    }
}

// "dir/t9.json" gives "dir/t9.backup-" with the time stamp and ".json", in the same folder.
// Nothing is created here; the name is only found to be unused at the time of the call.
std::string BackupName(const std::string& file) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::path p(file);
    // Restoring a backup makes a backup of its own: named after the set the
    // first one was taken for, not stacked (t9.backup-A.backup-B.json).
    std::string stem = p.stem().string();
    // A name that begins with ".backup-" is kept whole, since cutting it there would leave nothing
    // before the stamp.
    if (auto at = stem.find(".backup-"); at != std::string::npos && at > 0) stem.erase(at);
    std::string base = (p.parent_path() / stem).string() + ".backup-" + stamp;
    std::string name = base + ".json";
    // The stamp is exact to the second, so a second backup within the same second finds its name
    // taken and gets "-2".
    for (int i = 2; fs::exists(name); ++i) name = base + "-" + std::to_string(i) + ".json";
    return name;
}


}  // namespace kvx::session
