// Parameter sets: an instrument's configuration as a file, and the work a
// technician does with it: upload from an instrument, download to one,
// compare two sets, prepare a set at the desk.
//
// What a set holds, which command reads or writes each of its values and
// which index values those commands need all come from the component's
// answers (ComputeMenuAttrs, ComputeCmdAttrs, ComputeVarAttrs) in the
// session given; nothing here names a command or a variable of the
// instrument except the three menus a host reaches by name
// (upload_variables, offline_root_menu, menu_Print_Offline) and the
// identity variables of the HART universal commands.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/vocabulary.hpp"
#include "instrument/started_host.hpp"
#include "session/cancel.hpp"
#include "session/plan.hpp"

namespace kvx::session {

inline constexpr const char* kSetFormat = "kvx-parameter-set";
inline constexpr int kSetVersion = 1;
// Limits of a file read: anything beyond them is refused before it is used.
inline constexpr std::size_t kSetMaxBytes = 4u << 20;
inline constexpr std::size_t kSetMaxDepth = 6;
inline constexpr std::size_t kSetMaxString = 1024;

// A file that cannot be used: one line naming the variable where there is one.
struct SetFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The file itself could not be read (missing, no permission, a folder):
// the system's reason is in the message.
struct SetFileUnreadable : SetFileError {
    using SetFileError::SetFileError;
};

std::string KeyText(const SetKey& key);  // "name" or "name[line]"

struct SetValue {
    SetKey key;
    host::Variant value;  // as the wire carries it
    bool valid = true;    // under the set's own configuration
};

struct DescriptionIdentity {
    std::int32_t manufacturer = 0, deviceType = 0;
    std::string manufacturerName, deviceTypeName;
    std::string component;  // the component's version
};

struct InstrumentIdentity {
    std::int64_t deviceId = 0;
    std::string tag;
    std::int32_t universalRevision = 0, transmitterRevision = 0, softwareRevision = 0, hardwareRevision = 0;
    std::string uploaded;  // UTC, ISO 8601
};

struct ParameterSet {
    DescriptionIdentity description;
    std::optional<InstrumentIdentity> instrument;
    std::vector<SetValue> values;  // in the order of the set's keys
    const SetValue* Find(const SetKey& key) const;
};

// The keys of a set in order: upload_variables first, then the variables
// of the offline_root_menu tree, then table lines; each one a read command
// brings back and a write command carries (or an upload variable).
std::vector<SetKey> SetKeys(instrument::StartedHost& s, const std::vector<Exchange>& reads, const std::vector<Exchange>& writes);

// The entries of upload_variables, in order.
std::vector<host::Text> UploadVariables(instrument::StartedHost& s);

// Sends a command as a method's SendCommand does: a forced non-zero code
// answers without asking the instrument. Returns the response code; forced,
// when given, says whether the operator forced it.
std::int32_t SendCommand(refhost::RefHost& host, std::int32_t number, bool* forced = nullptr);

// The class of a command's response code as the command declares it.
using CodeKind = host::ResponseClass;
CodeKind KindOfCode(instrument::StartedHost& s, const host::Text& command, std::int32_t code);
std::string CodeText(instrument::StartedHost& s, const host::Text& command, std::int32_t code, const std::string& language, bool forced = false);

// ---------------------------------------------------------------------------
// Upload

// Called before every command: commands sent so far, commands planned in
// all, the variable the command is read for.
using Progress = std::function<void(std::size_t sent, std::size_t total, const std::string& variable)>;

struct UploadResult {
    ParameterSet set;
    std::size_t identitySent = 0;  // identity commands, before the values
    std::size_t sent = 0;          // value commands
    std::size_t least = 0;         // the fewest value commands that carry every key
    std::vector<std::string> problems;  // reads answered with an error: their values are left out
};

// Reads the instrument behind the session (started: Init operations done)
// into a set: identity, then upload_variables in order, then the rest.
UploadResult Upload(instrument::StartedHost& s, const std::string& componentVersion, const Progress& progress = {},
                    const Cancellation& cancel = Cancellation::Never(), const std::string& language = "en");

// A set of the description's identity with the session's current values
// (no instrument; `new` takes a fresh simulator's values this way).
DescriptionIdentity IdentityOf(instrument::StartedHost& s, const std::string& componentVersion);

// ---------------------------------------------------------------------------
// Files

std::string ToJson(instrument::StartedHost& s, const ParameterSet& set, const std::string& language = "en");

// Parses and checks a file against the description in `s` (a session whose
// Init operations ran; its host values are replaced by the set's): format,
// version, identity, names, types, ranges, entries, lengths. The values are
// checked under the set's own configuration and left in the session's
// variables; validity is computed anew. Throws SetFileError.
ParameterSet ParseSet(instrument::StartedHost& s, const std::string& text, const std::string& language = "en");
ParameterSet ReadSetFile(instrument::StartedHost& s, const std::string& path, const std::string& language = "en");

// The set's values given to the session's variables (table lines: the last
// line), attributes and validity computed again.
void Apply(instrument::StartedHost& s, ParameterSet& set);

// One NAME=VALUE change, checked under the set's configuration with the
// changes made before it; keys "name" or "name[line]". Throws SetFileError.
void SetOne(instrument::StartedHost& s, ParameterSet& set, const std::string& assignment, const std::string& language = "en");

// Writes the whole file under a temporary name in the same folder first,
// then renames it over the file: a reader never sees half a set.
void WriteFileAtomically(const std::string& path, const std::string& text);

// ---------------------------------------------------------------------------
// Download

// The instrument's configuration read before a download writes anything;
// an upload with a read answered with an error is no backup, and nothing
// may be written then (std::runtime_error naming the read).
UploadResult UploadBackup(instrument::StartedHost& live, const std::string& componentVersion, const Progress& progress = {},
                          const Cancellation& cancel = Cancellation::Never());

// A free name beside `file` for that backup: NAME.backup-YYYYMMDD-HHMMSS.json
// (local time), with "-2", "-3"... when it is taken.
std::string BackupName(const std::string& file);

struct PlannedWrite {
    Exchange exchange;
    // Every request variable with the value it carries; from the set, or the
    // instrument's current value where the set has none or it is not valid.
    struct Item {
        host::Text variable;
        host::Variant value;
        bool fromSet = false;
        bool selection = false;
    };
    std::vector<Item> items;
    std::vector<SetKey> writes;  // the set's keys this command writes
};

struct DownloadPlan {
    std::vector<PlannedWrite> writes;
    std::vector<SetKey> skipped;   // not valid under the set's configuration
    std::vector<SetKey> readOnly;  // no write command carries them
    std::vector<SetKey> unchanged; // the instrument holds the set's value already: not written
};

// The writes of a set (checked, its values in `offline`), upload_variables
// first in their order, then the rest; each write command once per set of
// index values. `current` gives the instrument's value of a request item the
// set does not supply (nothing: the session's own value).
// With `instrument` (the instrument's values, as the backup read them),
// only the values that differ from it are written, with what their write
// commands must carry besides.
DownloadPlan PlanDownload(instrument::StartedHost& offline, const ParameterSet& set,
                          const std::function<std::optional<host::Variant>(const host::Text&)>& current = {},
                          const ParameterSet* instrument = nullptr);

struct DownloadResult {
    std::size_t written = 0;  // commands of the plan answered without error
    std::vector<std::string> warnings;
    std::optional<std::string> failure;  // the write that stopped the download
    bool writeProtected = false;
    bool interrupted = false;  // stopped between two writes by an interrupt (failure says so)
    std::vector<SetKey> writtenKeys, notWritten;
    std::vector<std::pair<SetKey, std::string>> differ;  // read back: key, what the instrument holds
    std::size_t reads = 0, writes = 0;  // commands sent: reads (fresh request items, read-back) and writes
    std::size_t leastReads = 0;         // the least reads that work needed
};

// Sends the plan to the instrument behind `live`, stopping at the first
// write answered with an error (or not at all), then reads back what was
// written and compares it with the set. An interrupt stops it before the
// next write (nothing is read back then).
DownloadResult Download(instrument::StartedHost& live, const ParameterSet& set, const DownloadPlan& plan,
                        const std::string& language = "en", const Progress& progress = {},
                        const Cancellation& cancel = Cancellation::Never());

// A download to a connected instrument: the instrument's configuration
// is read first (UploadBackup: a failed read stops everything before a
// write) and, with `keepBackup`, handed to it, which keeps it (a file)
// before anything is written; then the writes are planned against what the
// instrument holds now (only what differs, unless `all`) and sent.
struct DownloadRun {
    DownloadPlan plan;
    DownloadResult result;
    std::size_t backupSent = 0, backupLeast = 0;  // the reads of the instrument's configuration first
};
DownloadRun DownloadWithBackup(instrument::StartedHost& live, instrument::StartedHost& offline, const ParameterSet& set,
                               const std::function<void(ParameterSet& backup)>& keepBackup,
                               const std::string& componentVersion, const Progress& backingUp, const Progress& writing,
                               const std::string& language = "en", bool all = false,
                               const Cancellation& cancel = Cancellation::Never());

// ---------------------------------------------------------------------------
// Presentation

struct Difference {
    std::string menu;  // label of the menu it first appears in
    SetKey key;
    std::string label, unit;
    std::optional<std::string> a, b;  // the values as people read them; nothing where a set lacks it
    // Whether each side's value is valid under its set's configuration. A
    // value not valid on a side is not compared (a download skips it, so a
    // restore leaves the instrument's own there): listed, not a difference.
    bool aValid = true, bValid = true;
    bool Comparable() const { return aValid && bValid; }
};

// Table lines read from the instrument (NAME[LINE], as a set names them):
// the least cover of the exchanges that carry them, each sent with its line
// selection, and what each line holds then. A key no exchange carries is
// refused (BadRequest) before anything is sent; an exchange answered with
// an error leaves its lines out and is named in `problems`.
struct LinesRead {
    std::vector<std::pair<SetKey, host::Variant>> values;  // in the order asked
    std::vector<std::string> problems;
    std::size_t sent = 0;
};
LinesRead ReadLines(instrument::StartedHost& live, const std::vector<SetKey>& keys, const std::string& language);

// NAME[LINE] as a key; nothing when the text names no line.
std::optional<SetKey> LineKey(const std::string& text);

// A value of a set as people read it, with its unit where it has one,
// under the set's configuration (applied to `s`); the unit also in
// `unitOut` when given.
std::string ShownWithUnit(instrument::StartedHost& s, const SetValue& v, const std::string& language, std::string* unitOut = nullptr);

// How many of the differences are real ones (both sides valid).
std::size_t Differing(const std::vector<Difference>& diffs);

// The keys whose values differ (a key only one set has differs too), in
// the order of `a`'s layout then `b`'s; texts in the language.
std::vector<Difference> Diff(instrument::StartedHost& s, const ParameterSet& a, const ParameterSet& b, const std::string& language);

// A value as people read it: entry text, bit texts, number in its display
// format, text.
std::string ShowValue(instrument::StartedHost& s, const SetKey& key, const host::Variant& value, const std::string& language);

// Label of a variable for people.
std::string LabelOf(instrument::StartedHost& s, const host::Text& name, const std::string& language);

// The labels of the menus of the offline tree each variable first appears in.
std::map<host::Text, std::string> MenusOf(instrument::StartedHost& s, const std::string& root, const std::string& language);

// A set as a printed page shows it, in the person's language, for a front
// end to lay out (texts as they are: the front end escapes them): the
// identity and date, then every value with label and unit, not valid ones
// marked; the variables of menu_Print_Offline first, then every other one
// grouped by the offline menu it first appears in.
struct PrintedSet {
    std::string language;
    std::string title;    // the page's: the device type's parameter set
    std::string heading;  // manufacturer and device type
    std::vector<std::pair<std::string, std::string>> identity;  // label, text
    std::string parameterHeading, valueHeading, unitHeading;    // the columns of a table
    std::string notValidMark;
    struct Row {
        std::string label, value, unit;
        bool valid = true;
    };
    struct Table {
        std::string title;
        std::vector<Row> rows;
    };
    std::vector<Table> tables;
};
PrintedSet PrintSet(instrument::StartedHost& s, const ParameterSet& set, const std::string& language, const std::string& date);

// The set's values as the offline menu tree shows them (text lines).
std::string OfflineMenu(instrument::StartedHost& s, const ParameterSet& set, const std::string& language);
// The same tree as JSON: menus with their entries, each variable with its
// value, display text, unit and validity.
std::string OfflineMenuJson(instrument::StartedHost& s, const ParameterSet& set, const std::string& language);

}  // namespace kvx::session
