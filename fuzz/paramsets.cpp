// Fuzz target: the parameter-set file reader and the changes `kvx set`
// makes to a set, on the started host of the questions target (every item
// computed), put back before each input.
//
// An input is either the file's text as it stands (the first byte even), or
// edits of a valid file (the first byte odd): the set a fresh simulated
// instrument uploads, written by the tool's own writer, then changed entry
// by entry (a value of any JSON type, an entry dropped, doubled, moved or
// renamed, a line number, an unknown field, the header's format, version and
// identity numbers), mostly on a few of its entries, so that most inputs
// reach the value checks. Up to two
// NAME=VALUE changes follow on a set that was read.
//
// Checks, for any input:
//   - the reader refuses with its own error (SetFileError) and nothing else
//     leaves it; the refusal is one line;
//   - a set it accepts is for this description: the file's manufacturer and
//     device type numbers are this description's, as written, not after a
//     narrowing;
//   - a set it accepts holds each key once, and written again by the tool
//     it reads back as the same set (keys, values, validity), and writing
//     that set gives the same text again;
//   - a change refused by `set` is refused with SetFileError; an accepted
//     change leaves a set that still reads back as itself.
#include <cstdio>
#include <exception>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/harness.hpp"
#include "fuzz/targets.hpp"
#include "session/paramset.hpp"

namespace kvx::fuzz {

namespace {

using json = nlohmann::json;

[[noreturn]] void Broken(const std::string& what) { Violation("parameter set: " + what); }

// The set a fresh simulated instrument uploads, as the tool writes it: made
// once per process (the simulator's factory values do not change).
const std::string& BaseText(StartedHost& started) {
    static const std::string text = [&] {
        // Made once, so not part of any input's trace (Begin listens again).
        started.Host().recorder().Stop();
        started.TouchAll();
        started.UseSimulatedInstrument(true);
        auto uploaded = session::Upload(started.Started(), "");
        uploaded.set.instrument.reset();
        session::Apply(started.Started(), uploaded.set);
        return session::ToJson(started.Started(), uploaded.set);
    }();
    return text;
}

json AnyJson(Input& in, const json& entries, int depth) {
    switch (in.InRange<int>(0, depth > 2 ? 7 : 9)) {
        case 0: return in.Integral<std::int64_t>();
        case 1: return in.Integral<std::uint64_t>();
        case 2: return in.InRange<std::int64_t>(-8, 300);
        case 3: return in.AnyDouble();  // NaN and infinities are written as null
        case 4: return in.Text8(48);
        case 5: return in.Bool();
        case 6: return nullptr;
        case 7:  // another entry's value: a value of another type or range
            if (entries.empty()) return 0;
            return entries[in.Pick(entries.size())].value("value", json());
        case 8: {
            json a = json::array();
            for (int i = in.InRange<int>(0, 3); i > 0; --i) a.push_back(AnyJson(in, entries, depth + 1));
            return a;
        }
        default: {
            json o = json::object();
            o[in.Text8(12)] = AnyJson(in, entries, depth + 1);
            return o;
        }
    }
}

// The valid file edited as the input says.
std::string Edited(Input& in, const std::string& base) {
    static const json parsed = json::parse(base);
    json doc = parsed;
    json& entries = doc["variables"];
    // Most edits work on a few of the set's entries: a set need not hold
    // every value, and each entry is checked twice (in the file's order and
    // under the whole configuration), so a short set runs many times faster.
    if (in.InRange<int>(0, 3) != 0) {
        json few = json::array();
        const std::size_t keep = in.InRange<std::size_t>(0, 12);
        for (std::size_t k = 0; k < keep && !entries.empty(); ++k) few.push_back(entries[in.Pick(entries.size())]);
        entries = few;
    }
    const auto& names = Names().variables;
    for (int edit = in.InRange<int>(1, 6); edit > 0 && !in.Empty(); --edit) {
        const std::size_t i = entries.empty() ? 0 : in.Pick(entries.size());
        // An earlier edit may have made the list, an entry or the header
        // something else: an edit that does not apply to it is left out.
        try {
            switch (in.InRange<int>(0, 11)) {
                case 0:
                case 1:
                case 2:
                    if (!entries.empty()) entries[i]["value"] = AnyJson(in, entries, 0);
                    break;
                case 3:
                    if (!entries.empty()) entries.erase(i);
                    break;
                case 4:
                    if (!entries.empty()) entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(in.Pick(entries.size())), entries[i]);
                    break;
                case 5:
                    if (!entries.empty()) {
                        json moved = entries[i];
                        entries.erase(i);
                        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(in.Pick(entries.size() + 1)), moved);
                    }
                    break;
                case 6:
                    if (!entries.empty()) entries[i]["name"] = in.Bool() ? json(refhost::Utf8(names[in.Pick(names.size())])) : json(in.Text8(40));
                    break;
                case 7:
                    if (!entries.empty()) entries[i]["line"] = in.Bool() ? json(in.InRange<std::int64_t>(-2, 12)) : AnyJson(in, entries, 0);
                    break;
                case 8: {  // a field of an entry or of the header, made up or of another kind
                    json& where = entries.empty() || in.Bool() ? doc : entries[i];
                    static const char* const fields[] = {"text", "bits", "unit", "valid", "format", "version", "instrument", "description", "variables"};
                    where[in.Bool() ? std::string(fields[in.Pick(std::size(fields))]) : in.Text8(12)] = AnyJson(in, entries, 0);
                    break;
                }
                case 9: {  // the identity numbers, near and far from this description's
                    json& d = doc["description"];
                    const char* field = in.Bool() ? "manufacturer" : "deviceType";
                    const std::int64_t mine = d.value(field, std::int64_t{0});
                    switch (in.InRange<int>(0, 3)) {
                        case 0: d[field] = mine + (std::int64_t{1} << 32); break;
                        case 1: d[field] = mine - (std::int64_t{1} << 32); break;
                        case 2: d[field] = in.Integral<std::int64_t>(); break;
                        default: d[field] = AnyJson(in, entries, 0); break;
                    }
                    break;
                }
                case 10: {  // an instrument identity, whole or with odd fields
                    json id{{"deviceId", in.Integral<std::int64_t>()}, {"tag", in.Text8(16)}, {"universalRevision", 7},
                            {"transmitterRevision", in.Integral<std::int64_t>()}, {"softwareRevision", 1}, {"hardwareRevision", 1},
                            {"uploaded", in.Text8(24)}};
                    if (in.Bool()) id[in.Text8(12)] = AnyJson(in, entries, 0);
                    doc["instrument"] = id;
                    break;
                }
                default:
                    doc["version"] = in.Bool() ? json(in.Integral<std::int64_t>()) : AnyJson(in, entries, 0);
                    break;
            }
        } catch (const json::exception&) {
        }
    }
    return doc.dump(in.Bool() ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

bool SameSet(const session::ParameterSet& a, const session::ParameterSet& b) {
    if (a.values.size() != b.values.size()) return false;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const auto& x = a.values[i];
        const auto& y = b.values[i];
        if (!(x.key == y.key) || !(x.value == y.value) || x.valid != y.valid) return false;
    }
    return true;
}

// A set read or changed must read back as itself from the tool's writing.
void ReadsBack(instrument::StartedHost& s, const session::ParameterSet& set, const char* after) {
    std::set<session::SetKey> keys;
    for (const auto& v : set.values) {
        if (!keys.insert(v.key).second) Broken(std::string(after) + ": key " + session::KeyText(v.key) + " held twice");
    }
    const std::string written = session::ToJson(s, set);
    session::ParameterSet again;
    try {
        again = session::ParseSet(s, written);
    } catch (const session::SetFileError& e) {
        Broken(std::string(after) + ": the tool's own file of the set is refused: " + e.what());
    }
    if (!SameSet(set, again)) Broken(std::string(after) + ": the set written and read again differs");
    if (session::ToJson(s, again) != written) Broken(std::string(after) + ": writing the set read again gives another text");
}

template <class F>
bool Refused(F&& step, const char* what) {
    try {
        step();
        return false;
    } catch (const session::SetFileError& e) {
        const std::string line = e.what();
        if (line.empty() || line.find_first_of("\r\n") != std::string::npos) Broken(std::string(what) + ": refusal not one line: " + line);
        return true;
    } catch (const host::HostError& e) {
        Broken(std::string(what) + ": host error " + e.what());
    } catch (const std::exception& e) {
        Broken(std::string(what) + ": " + e.what());
    }
}

}  // namespace

int FuzzParamSets(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    auto* started = &StartedHost::Begin(StartedHost::Start::Computed);
    const std::string& base = BaseText(*started);
    started = &StartedHost::Begin(StartedHost::Start::Computed);
    started->TouchAll();  // reading a set computes attributes of every item it names
    // Reading a set computes every variable and command, several times:
    // about as many objects as 25 questions leave in the host.
    started->Step(25);
    auto& s = started->Started();

    const bool edited = (in.Byte() & 1u) != 0;
    const std::string text = edited ? Edited(in, base) : std::string(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
    if (Tracing()) Note("file: " + text);

    session::ParameterSet set;
    if (Refused([&] { set = session::ParseSet(s, text); }, "reading")) return 0;

    // Accepted: it was this description's identity, as the file wrote it.
    const json doc = json::parse(text);
    const auto mine = session::IdentityOf(s, "");
    if (doc["description"]["manufacturer"] != json(mine.manufacturer) || doc["description"]["deviceType"] != json(mine.deviceType)) {
        Broken("a set for manufacturer " + doc["description"]["manufacturer"].dump() + ", device type " +
               doc["description"]["deviceType"].dump() + " was read as this description's");
    }
    ReadsBack(s, set, "read");

    const auto& names = Names().variables;
    for (int change = in.InRange<int>(0, 2); change > 0 && !in.Empty(); --change) {
        std::string name = in.Bool() ? refhost::Utf8(names[in.Pick(names.size())]) : in.Text8(32);
        if (in.InRange<int>(0, 3) == 0) name += "[" + std::to_string(in.InRange<int>(-1, 12)) + "]";
        const std::string assignment = name + "=" + in.Text8(40);
        if (Tracing()) Note("set " + assignment);
        if (!Refused([&] { session::SetOne(s, set, assignment); }, "set")) ReadsBack(s, set, "set");
    }
    return 0;
}

}  // namespace kvx::fuzz
