// The 38 HART commands as the host receives them: registration, the request
// and reply layouts in wire order, the response codes, the diagnostics of
// indexed items, the order of the host calls, and the command 0 reply
// encoded from its declared items against the published HART layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "host/data_model.hpp"
#include "refhost/refhost.hpp"
#include "instrument/started_host.hpp"
#include "shell/server.hpp"

namespace {

using kvx::host::kKindArray;
using kvx::host::kKindCollection;
using kvx::host::kKindCommand;
using kvx::host::kKindVariable;
using kvx::host::Ref;
using kvx::host::Text;
using kvx::host::Variant;
using kvx::refhost::RefCollection;
using kvx::refhost::RefCommand;
using kvx::refhost::RefDataItem;
using kvx::refhost::RefDataItemList;
using kvx::refhost::RefHost;
using kvx::refhost::RefItemRef;
using kvx::refhost::RefTransaction;
using kvx::instrument::StartedHost;
using kvx::refhost::Utf8;

using Strings = std::vector<std::string>;

// Operation values as the component hands them to SetOperation. The trace of command 38 further
// down, for instance, expects the value 2.
constexpr std::int32_t kRead = 0, kWrite = 1, kCommand = 2;

// ---------------------------------------------------------------------------
// The catalogue as published for this instrument. Indexed items appear as
// the variables they reach with the index variables of IndexedValues()
// below; "constant i2:254" is a constant item; "mask 0xF8" a masked item;
// "info", "index" the qualifiers.

struct CatalogueEntry {
    // Passed to ComputeCommand and compared with the registered reference, so it must match the
    // component's spelling exactly.
    const char* name;
    // Also the key for EntryFor and for the maps of expected diagnostics, so a number may occur
    // only once in the catalogue.
    std::int32_t number;
    std::int32_t operation;
    // Each string must equal the output of Describe for one data item, qualifiers included and in
    // the order Describe appends them: mask, info, index.
    Strings request;
    Strings reply;
    Strings codes;  // response-code keys in list order; "8w" is the warning form of 8
};

// The table is built once and lives until the program ends, which is why EntryFor can hand out
// references into it.
const std::vector<CatalogueEntry>& Catalogue() {
    // The entries stand in registration order, not sorted by number: the registration test
    // compares them with the host's command list position by position. Command 143 therefore stays
    // at position 34 and command 142 at position 35.
    static const std::vector<CatalogueEntry> entries = {
    {"read_unique_identifier", 0, kRead,
     {},
     {"response_code", "device_status", "constant i2:254", "manufacturer_id", "device_type", "request_preambles", "universal_revision", "transmitter_revision", "software_revision", "hardware_revision mask 0xF8", "physical_signaling_code mask 0x07", "device_flags", "device_id"},
     {"0", "6", "16"}},
    {"read_pv", 1, kRead,
     {},
     {"response_code", "device_status", "all_units", "measured_parameter_1"},
     {"0", "6", "8", "16"}},
    {"read_pv_current_and_percent_range", 2, kRead,
     {},
     {"response_code", "device_status", "output_current", "percent_range"},
     {"0", "6", "8", "16"}},
    {"read_dynamic_variables_and_pv_current", 3, kRead,
     {},
     {"response_code", "device_status", "output_current", "all_units", "measured_parameter_1", "unit_after_lin_2", "measured_parameter_2"},
     {"0", "8"}},
    {"write_polling_address", 6, kWrite,
     {"polling_address"},
     {"response_code", "device_status", "polling_address"},
     {"0", "2", "5", "6", "7", "16"}},
    {"read_unique_identifier_with_tag", 11, kCommand,
     {"tag"},
     {"response_code", "device_status", "constant i2:254", "manufacturer_id", "device_type", "request_preambles", "universal_revision", "transmitter_revision", "software_revision", "hardware_revision mask 0xF8", "physical_signaling_code mask 0x07", "device_flags", "device_id"},
     {"0", "5", "6", "16"}},
    {"read_message", 12, kRead,
     {},
     {"response_code", "device_status", "message"},
     {"0", "6", "16"}},
    {"read_tag_descriptor_date", 13, kRead,
     {},
     {"response_code", "device_status", "tag", "descriptor", "date"},
     {"0", "6", "16"}},
    {"read_pv_sensor_info", 14, kRead,
     {},
     {"response_code", "device_status", "sensor_serial_number", "select_distance_unit", "sensor_upper_limit", "sensor_lower_limit", "sensor_minimum_span"},
     {"0", "6", "16"}},
    {"read_pv_output_info", 15, kRead,
     {},
     {"response_code", "device_status", "safety_alarm_1", "output_transfer_function", "all_units", "scaling_full_1", "scaling_empty_1", "output_damping_1", "write_protect", "private_label_distributor"},
     {"0", "6", "16"}},
    {"read_final_assembly_number", 16, kRead,
     {},
     {"response_code", "device_status", "final_assembly_number"},
     {"0", "6", "16"}},
    {"write_message", 17, kWrite,
     {"message"},
     {"response_code", "device_status", "message"},
     {"0", "5", "6", "7", "16"}},
    {"write_tag_descriptor_date", 18, kWrite,
     {"tag", "descriptor", "date"},
     {"response_code", "device_status", "tag", "descriptor", "date"},
     {"0", "5", "6", "7", "16"}},
    {"write_final_assembly_number", 19, kWrite,
     {"final_assembly_number"},
     {"response_code", "device_status", "final_assembly_number"},
     {"0", "5", "6", "7", "16"}},
    {"write_pv_damping_value", 34, kWrite,
     {"output_damping_1"},
     {"response_code", "device_status", "output_damping_1"},
     {"0", "3", "4", "5", "6", "7", "8w", "16"}},
    {"write_pv_range_values", 35, kWrite,
     {"all_units info", "scaling_full_1", "scaling_empty_1"},
     {"response_code", "device_status", "all_units info", "scaling_full_1", "scaling_empty_1"},
     {"0", "2", "5", "6", "7", "9", "10", "11", "12", "13", "14", "16"}},
    {"reset_configuration_change_flag", 38, kCommand,
     {},
     {"response_code", "device_status"},
     {"0", "6", "7", "16"}},
    {"write_pv_units", 44, kWrite,
     {"all_units"},
     {"response_code", "device_status", "all_units"},
     {"0", "2", "5", "6", "7", "16"}},
    {"read_additional_transmitter_status", 48, kRead,
     {},
     {"response_code", "device_status", "xmtr_specific_status_0", "xmtr_specific_status_1", "xmtr_specific_status_2", "xmtr_specific_status_3", "xmtr_specific_status_4"},
     {"0"}},
    {"write_number_of_response_preambles", 59, kWrite,
     {"response_preambles"},
     {"response_code", "device_status", "response_preambles"},
     {"0", "3", "4", "5", "6", "7", "16"}},
    {"write_burst_command_number", 108, kWrite,
     {"burst_command_number"},
     {"response_code", "device_status", "burst_command_number"},
     {"0", "2", "5", "6", "7", "16"}},
    {"burst_mode_control", 109, kWrite,
     {"burst_mode_select"},
     {"response_code", "device_status", "burst_mode_select"},
     {"0", "2", "5", "6", "7", "16"}},
    {"read_member_of_xy_table_1", 130, kRead,
     {"xy_table_index_1"},
     {"response_code", "device_status", "xy_table_index_1", "xy_table_1_X", "xy_table_1_Y"},
     {"0", "2", "5"}},
    {"write_member_of_xy_table_1", 131, kWrite,
     {"xy_table_index_1", "xy_table_1_X", "xy_table_1_Y"},
     {"response_code", "device_status", "xy_table_index_1", "xy_table_1_X", "xy_table_1_Y"},
     {"7", "0", "2", "5"}},
    {"read_member_of_xy_table_2", 132, kRead,
     {"xy_table_index_2"},
     {"response_code", "device_status", "xy_table_index_2", "xy_table_2_X", "xy_table_2_Y"},
     {"0", "2", "5"}},
    {"write_member_of_xy_table_2", 133, kWrite,
     {"xy_table_index_2", "xy_table_2_X", "xy_table_2_Y"},
     {"response_code", "device_status", "xy_table_index_2", "xy_table_2_X", "xy_table_2_Y"},
     {"7", "0", "2", "5"}},
    {"read_member_of_relais_information", 134, kRead,
     {"relay_select info index"},
     {"response_code", "device_status", "relay_select", "relay_function_1", "limit_switch_on_1", "limit_switch_off_1", "cyclic_function_1", "relay_exist_mask"},
     {"0", "2", "5"}},
    {"write_member_of_relais_information", 135, kWrite,
     {"relay_select info index", "relay_function_1", "limit_switch_on_1", "limit_switch_off_1", "cyclic_function_1"},
     {"response_code", "device_status", "relay_select", "relay_function_1", "limit_switch_on_1", "limit_switch_off_1", "cyclic_function_1"},
     {"7", "0", "2", "5"}},
    {"read_member_of_service_variable_array", 136, kRead,
     {"service_variable_array_index info index"},
     {"response_code", "device_status", "service_variable_array_index", "measured_temperature_1"},
     {"0", "2", "5"}},
    {"write_member_of_service_variable_array", 137, kWrite,
     {"service_variable_array_index info index", "measured_temperature_1"},
     {"response_code", "device_status", "service_variable_array_index", "measured_temperature_1"},
     {"0", "2", "3", "4", "5", "7"}},
    {"read_member_of_sensor_table_1", 138, kRead,
     {"sensor_array_index_1 info index"},
     {"response_code", "device_status", "sensor_array_index_1", "sensor_data_01_1"},
     {"0", "2", "5"}},
    {"write_member_of_sensor_table_1", 139, kWrite,
     {"sensor_array_index_1 info index", "sensor_data_01_1"},
     {"response_code", "device_status", "sensor_array_index_1", "sensor_data_01_1"},
     {"7", "0", "2", "5"}},
    {"read_member_of_sensor_table_2", 140, kRead,
     {"sensor_array_index_2 info index"},
     {"response_code", "device_status", "sensor_array_index_2", "sensor_data_19_2"},
     {"0", "2", "5"}},
    {"write_member_of_sensor_table_2", 141, kWrite,
     {"sensor_array_index_2 info index", "sensor_data_19_2"},
     {"response_code", "device_status", "sensor_array_index_2", "sensor_data_19_2"},
     {"7", "0", "2", "5"}},
    {"activate_sort_of_table", 143, kWrite,
     {"sort_index info index", "activate_sort_ch2"},
     {"response_code", "device_status", "sort_index info index", "activate_sort_ch2"},
     {"7", "0", "2", "5"}},
    {"read_display_format", 142, kRead,
     {"format_index info index"},
     {"response_code", "device_status", "format_index", "disp_format_dist_1"},
     {"0", "2", "5"}},
    {"read_member_of_variable_array", 144, kRead,
     {"variable_array_index info index"},
     {"response_code", "device_status", "variable_array_index", "dummy_unit", "measured_parameter_1"},
     {"0", "2", "5"}},
    {"write_member_of_variable_array", 145, kWrite,
     {"variable_array_index info index", "dummy_unit info", "measured_parameter_1"},
     {"response_code", "device_status", "variable_array_index", "dummy_unit", "measured_parameter_1"},
     {"0", "2", "3", "4", "5", "7"}},
    };
    return entries;
}

// The index values the layouts above were written for.
const std::vector<std::pair<std::u16string_view, Variant>>& IndexedValues() {
    // The fixture sets these values before each test. Changing one means rewriting every layout
    // above that names a variable reached through it, such as "relay_function_1" for relay_select
    // 1.
    static const std::vector<std::pair<std::u16string_view, Variant>> values = {
        {u"relay_select", Variant::i2(1)},
        {u"service_variable_array_index", Variant::i2(113)},  // measured_temperature_1
        {u"sensor_array_index_1", Variant::i2(0)},            // sensor_data_01_1
        {u"sensor_array_index_2", Variant::i2(18)},           // sensor_data_19_2
        {u"sort_index", Variant::i2(1)},                      // activate_sort_ch2
        {u"format_index", Variant::i2(8)},                    // disp_format_dist_1
        {u"variable_array_index", Variant::i2(0)},            // measured_parameter_1
    };
    return values;
}

// One expected response code. All three fields are compared exactly, the description with all its
// language sections.
struct CodeEntry {
    std::int32_t code;
    // Belongs to the use of a code, not to its number: code 8 has type 2 under key "8" and type 1
    // under key "8w".
    std::int32_t type;
    std::u16string description;
};

// Keyed by the strings used in the codes column of the catalogue, not by number, because code 8
// exists in two forms. The lookup uses at(), so a key missing here throws instead of passing
// unnoticed.
const std::map<std::string, CodeEntry>& Codes() {
    static const std::map<std::string, CodeEntry> codes = {
    {"0", {0, 0, u"No specific error|fr|Pas d'erreur spécifique|de|Kein spez.Fehler|kt|tokuteino era-ha arimasenn"}},
    {"2", {2, 3, u"Invalid selection|fr|Mauvaise sélection|de|Ungültige Wahl|kt|mukouna senntakudesu"}},
    {"3", {3, 3, u"Value was too high|fr|Val trop haute|de|Wert war zu hoch|kt|suutiga takasugimasu"}},
    {"4", {4, 3, u"Value was too low|fr|Val trop basse|de|Wert w.z.niedrig|kt|suutiga hikusugimasu"}},
    {"5", {5, 6, u"Too few data bytes received|fr|Trop peu d'octets reçus|de|Zu wenig Datenbytes empfang|kt|tadasiku tuusinnsaremasenndesita"}},
    {"6", {6, 6, u"Field device specific error|fr|Erreur spécifique instrument|de|Feldgeräte-spez.Fehler|kt|fwi-rudodebaisu era-"}},
    {"7", {7, 4, u"In write protect mode|fr|En mode protection d'écriture|de|Schreibschutz aktiv|kt|kakikomikinnsi mo-do"}},
    {"8", {8, 2, u"Update fail|fr|La mise à jour a échoué|de|Fehlerbehebung|kt|altupude-toni siltupaisimasita"}},
    {"8w", {8, 1, u"Set to nearest possible value|fr|Prend la plus proche val possible|de|Auf nächstmögl.Wert gesetzt|kt|tikai ataini seltutosimasu"}},
    {"9", {9, 3, u"Lower range value too high|fr|Val basse éch trop haute|de|Meßanfang zu hoch|kt|.b.Lower .e.rennzino ataiga takasugimasu"}},
    {"10", {10, 3, u"Lower range value too low|fr|Val basse éch trop basse|de|Meßanfang zu niedrig|kt|.b.Lower .e.rennzino ataiga hikusugimasu"}},
    {"11", {11, 3, u"Upper range value too high|fr|Valeur haute éch trop haute|de|Meßende zu hoch|kt|.b.Upper .e.rennzino ataiga takasugimasu"}},
    {"12", {12, 3, u"Upper range value too low|fr|Valeur haute éch trop basse|de|Meßende zu niedrig|kt|.b.Upper .e.rennzino ataiga hikusugimasu"}},
    {"13", {13, 3, u"Lower range value and upper range value out of limits|fr|Valeurs haute et basse éch hors limites|de|Meßanfang und -ende außerhalb Meßgrenzen|kt|.b.Lower .e.rennzino ataito .b.Upper .e.rennzino ataiga rimiltutowo koeteimasu"}},
    {"14", {14, 1, u"Span too small|fr|Etendue de mesure réglée trop petite|de|Meßsp.zu klein|kt|supannwo hirogetekudasai"}},
    {"16", {16, 4, u"Access restricted|fr|Accès limité|de|Zugriff eingeschr|kt|siyouseigennsareteimasu"}},
    };
    return codes;
}

// ---------------------------------------------------------------------------
// Source positions of the indexed items, per command and list, in wire order.

enum List { kRequest, kReply };
// The enumerators index the path table in DiagnosticLine, so both must keep the same order.
enum File { kU, kC, kM, kS };

// The indexed items of one list of one command. Constant items and items that name their variable
// directly have no entry, since they have no diagnostic position here.
struct SiteEntry {
    std::int32_t number;
    // When a command has indexed items in both lists, its request entry must come before its reply
    // entry: the tests append the expected lines in table order, and the component builds the
    // request first.
    List list;
    File file;
    // Stored first to last as on the wire. The tests walk the vector backwards, because the items
    // are built from the last to the first.
    std::vector<std::pair<int, int>> positions;  // (line, column)
};

// Holds 57 positions. The 42 for commands up to 135 reach a member of a collection, the other 15
// take an array element directly. The tests rely on the number 135 as the border between the two
// kinds.
const std::vector<SiteEntry>& Sites() {
    static const std::vector<SiteEntry> sites = {
    {1, kReply, kU, {{668, 94}, {668, 132}}},
    {2, kReply, kU, {{694, 94}, {694, 131}}},
    {3, kReply, kS, {{221, 39}, {222, 39}, {222, 77}, {223, 39}, {223, 77}}},
    {14, kReply, kU, {{928, 64}, {928, 109}, {929, 64}, {929, 107}, {930, 64}}},
    {15, kReply, kU, {{997, 64}, {997, 99}, {998, 64}, {998, 100}, {998, 142}, {999, 64}}},
    {34, kRequest, kC, {{130, 48}}},
    {34, kReply, kC, {{135, 78}}},
    {35, kRequest, kC, {{162, 48}, {162, 90}, {162, 132}}},
    {35, kReply, kC, {{168, 48}, {168, 90}, {168, 132}}},
    {44, kRequest, kC, {{440, 48}}},
    {44, kReply, kC, {{445, 78}}},
    {134, kReply, kM, {{6090, 36}, {6091, 36}, {6092, 36}, {6093, 36}}},
    {135, kRequest, kM, {{6114, 36}, {6115, 36}, {6116, 36}, {6117, 36}}},
    {135, kReply, kM, {{6124, 36}, {6125, 36}, {6126, 36}, {6127, 36}}},
    {136, kReply, kM, {{6153, 32}}},
    {137, kRequest, kM, {{6173, 32}}},
    {137, kReply, kM, {{6180, 32}}},
    {138, kReply, kM, {{6210, 24}}},
    {139, kRequest, kM, {{6231, 24}}},
    {139, kReply, kM, {{6238, 24}}},
    {140, kReply, kM, {{6264, 24}}},
    {141, kRequest, kM, {{6285, 24}}},
    {141, kReply, kM, {{6292, 24}}},
    {143, kRequest, kM, {{6339, 20}}},
    {143, kReply, kM, {{6346, 20}}},
    {142, kReply, kS, {{2839, 22}}},
    {144, kReply, kS, {{2866, 24}}},
    {145, kRequest, kS, {{2887, 24}}},
    {145, kReply, kS, {{2895, 24}}},
    };
    return sites;
}

// A diagnostic line: path with doubled separators, line in 4 and column in
// 3 characters, then the message.
std::u16string DiagnosticLine(File file, int line, int column, std::u16string_view message) {
    // The escapes leave two backslashes between the path parts in the finished text, just as the
    // raw string literals in the tests below show them. The order follows enum File.
    static const std::u16string paths[] = {u"00\\\\02\\\\0501\\\\UNIV5", u"00\\\\03\\\\0701\\\\COMMON7",
                                           u"5D\\\\05\\\\0101\\\\KLT540", u"5D\\\\05\\\\0202\\\\KLT540_2"};
    char position[32];
    std::snprintf(position, sizeof position, ":%4d,%3d: ", line, column);
    std::u16string out = paths[file];
    // The position text is plain ASCII, so widening it one character at a time gives correct
    // UTF-16.
    for (const char* c = position; *c != '\0'; ++c) out += static_cast<char16_t>(*c);
    return out + std::u16string(message);
}

// The message for an element or a member that does not exist. Messages are compared as whole
// lines, so the wording must match to the letter.
constexpr std::u16string_view kNothing = u"reference evaluates to Nothing";
// The message for a member that exists but refers to something other than a variable. Items that
// take an array element directly do not raise it.
constexpr std::u16string_view kNotVariable = u"reference must evaluate to variable";

// ---------------------------------------------------------------------------
// Reading what the component declared.

std::string Hex2(std::int32_t v) {
    // Room for "0x", up to eight hex digits and the terminator. Two digits are the minimum, so
    // mask 7 prints as 0x07.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%02X", static_cast<unsigned>(v));
    return buffer;
}

// "constant i2:254", "hardware_revision mask 0xF8", "relay_select info index",
// "nothing" for an empty reference; "?" marks a setter that was never called.
std::string Describe(const RefDataItem& item) {
    // The fields of a data item can be unset, which is how a skipped setter shows. The "?" texts
    // match no catalogue string, so a skipped setter fails the comparison and names itself.
    if (!item.kind) return "?kind";
    std::string out;
    // Kind 0 is a constant, which carries a value instead of a reference.
    if (*item.kind == 0) {
        out = "constant " + (item.constant ? kvx::refhost::FormatVariant(*item.constant) : "?");
        // A constant must have neither mask nor reference. The referenceSet flag also catches a
        // setter that was called with an empty reference.
        if (item.mask || item.referenceSet) out += " ?extra";
    } else {
        // Separates a reference that was never set from one that was set but is empty. The second
        // is the normal result of a failed lookup and prints as "nothing".
        if (!item.referenceSet) return "?reference";
        out = item.reference ? Utf8(item.reference->name) : "nothing";
        // The kind is printed only when it is not a variable, so ordinary items stay short while a
        // command reached by an element item shows as "read_pv kind 1".
        if (item.reference && item.reference->kind != kKindVariable) out += " kind " + std::to_string(item.reference->kind);
        // The mask setter must be called even for unmasked items, with 0. That 0 is not printed,
        // but a mask that was never set is reported.
        if (!item.mask) return out + " ?mask";
        if (*item.mask != 0) out += " mask " + Hex2(*item.mask);
    }
    // A flag set to false is printed differently from a flag never set. The catalogue expects
    // unused flags to be left alone, so an explicit false fails the comparison.
    if (item.infoFlag) out += *item.infoFlag ? " info" : " info=false";
    if (item.indexFlag) out += *item.indexFlag ? " index" : " index=false";
    return out;
}

// Describes a whole list in its stored order. A missing list gives the single entry "?no list" and
// so cannot pass for an empty list, which gives no entries.
Strings Describe(const Ref<RefDataItemList>& list) {
    Strings out;
    if (!list) return {"?no list"};
    for (const auto& item : list->items) out.push_back(Describe(*item));
    return out;
}

// Renumbers "Class#n" in order of first appearance, so that a trace can be
// compared without depending on how many objects the host made before.
Strings Renumber(const Strings& lines) {
    // Matches a class name, "#" and an object number, for example "DDLItemRef#57". The regex is
    // static so that it is compiled only once.
    static const std::regex id(R"(\b([A-Za-z]+)#(\d+))");
    // Maps, for each class, the original object number to the new one. The map spans all lines of
    // one call, so a trace must be passed in one piece if its numbers are to agree from line to
    // line.
    std::map<std::string, std::map<std::string, int>> seen;
    Strings out;
    for (const auto& line : lines) {
        std::string result;
        auto begin = std::sregex_iterator(line.begin(), line.end(), id);
        std::size_t last = 0;
        for (auto it = begin; it != std::sregex_iterator(); ++it) {
            const auto& m = *it;
            auto& numbers = seen[m[1].str()];
            // The size is read before the insertion, so the first object of a class gets 1 and the
            // next new one 2. An object seen before keeps its number, as try_emplace leaves an
            // existing entry alone. If DDLItemRef#57 and then #60 appear, they become #1 and #2
            // wherever they occur.
            auto [entry, added] = numbers.try_emplace(m[2].str(), static_cast<int>(numbers.size()) + 1);
            // Copies the text since the last match unchanged, then the class name with the new
            // number.
            result += line.substr(last, m.position(0) - last) + m[1].str() + "#" + std::to_string(entry->second);
            last = m.position(0) + m.length(0);
        }
        // Adds what follows the last match. For a line without any match this is the whole line.
        out.push_back(result + line.substr(last));
    }
    return out;
}

// Each test gets its own fixture and so its own session. This matters because computing a command
// changes it: every computation adds a transaction to the registered object.
class CommandsTest : public ::testing::Test {
protected:
    CommandsTest() : session_(kvx::shell::MakeDataModel()) {
        session_.InitAll();
        session_.Prepare();
        // Must happen before any command is computed, since indexed items are resolved against the
        // index values current at that moment. A test that needs other values overwrites them
        // afterwards.
        for (const auto& [name, value] : IndexedValues()) Host().SetValue(name, value);
    }

    RefHost& Host() { return session_.Host(); }
    Ref<RefCommand> Compute(const std::string& name) { return session_.ComputeCommand(kvx::refhost::Utf16(name)); }
    // Finds the name through the catalogue, so the tests can use the HART number although the
    // session computes by name.
    Ref<RefCommand> Compute(std::int32_t number) { return Compute(EntryFor(number).name); }

    static const CatalogueEntry& EntryFor(std::int32_t number) {
        for (const auto& entry : Catalogue()) {
            if (entry.number == number) return entry;
        }
        // Reached only when a test asks for a number that is not in the catalogue. Throwing ends
        // that test at once instead of returning a reference to nothing.
        throw std::runtime_error("no command " + std::to_string(number));
    }

    // Returns null unless the command holds exactly one transaction. It therefore works only after
    // the first computation of a command within a test. After a second one, read
    // transactions->items directly.
    static Ref<RefTransaction> Transaction(const Ref<RefCommand>& command) {
        if (!command->transactions || command->transactions->items.size() != 1) return nullptr;
        return command->transactions->items.front();
    }

    // Messages appended by `action`.
    template <class F>
    std::vector<std::u16string> NewMessages(F action) {
        // Remembers the length of the message list and later returns copies of what was added
        // behind it. This relies on the action only appending messages.
        std::size_t before = Host().messages().size();
        action();
        const auto& all = Host().messages();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    // The registered collection of a name.
    Ref<RefCollection> Collection(std::u16string_view name) { return Host().Find<RefCollection>(name, kKindCollection); }

    // A host-made reference to another item, for pointing members elsewhere.
    Ref<RefItemRef> ItemRef(std::u16string_view name, std::int32_t kind) {
        // Only name and kind are filled in, which is enough to point a member or an element at an
        // item of another kind.
        auto ref = Host().Make<RefItemRef>();
        ref->name = Text(name);
        ref->kind = kind;
        return ref;
    }

    // Owns the host that all helpers above reach through Host().
    StartedHost session_;
};

// ---------------------------------------------------------------------------
// Registration

TEST_F(CommandsTest, RegistersEveryCommandInCatalogueOrder) {
    const auto& refs = Host().commandList()->refs;
    // Must stop the test on a mismatch, because the loop below indexes the catalogue with
    // positions from the host's list.
    ASSERT_EQ(refs.size(), Catalogue().size());
    for (std::size_t i = 0; i < refs.size(); ++i) {
        SCOPED_TRACE(Catalogue()[i].name);
        EXPECT_EQ(Utf8(refs[i]->name), Catalogue()[i].name);
        EXPECT_EQ(refs[i]->kind, kKindCommand);
        // Looks the command up by name and kind in the component model, so this covers the model
        // as well as the list of references.
        auto command = Host().Find<RefCommand>(refs[i]->name, kKindCommand);
        ASSERT_TRUE(command) << "not in the component model";
        EXPECT_EQ(command->itemRef, refs[i]) << "the command is bound to the reference the list holds";
        EXPECT_EQ(command->itemRefFirst, 0);
        EXPECT_EQ(command->itemRefSecond, 0);
    }
}

TEST(CommandRegistration, EachCommandIsReferencedListedCreatedBoundAndAdded) {
    // A plain session without InitAll: InitCommands is called directly below, so that the
    // recording holds nothing but the registration of commands.
    StartedHost session(kvx::shell::MakeDataModel());
    auto& host = session.Host();
    host.recorder().Start();
    session.DataModel().InitCommands(host.model(), host.commandList(), host.relationList());
    host.recorder().Stop();
    const Strings& lines = host.recorder().Lines();
    // The relation list is passed in along with the command list, but registering commands must
    // leave it empty.
    EXPECT_TRUE(host.relationList()->refs.empty());
    // Eight host calls for each of the 38 commands, 304 lines in all. The offsets used below
    // depend on this fixed block size.
    ASSERT_EQ(lines.size(), 38u * 8u);
    // The block of the first command stands for all of them.
    Strings first(lines.begin(), lines.begin() + 8);
    EXPECT_EQ(Renumber(first), (Strings{
        "new DDLItemRef#1",
        "DDLItemRef#1.SetItem(\"read_unique_identifier\", i4:1)",
        "DDLItemRefList#1.Add(DDLItemRef#1)",
        "new DDLCommand#1",
        "DDLCommand#1.SetItemRef(DDLItemRef#1, i4:0, i4:0)",
        "DDLComponentModel#1.Components() -> DDLComponentList#1",
        "DDLCommand#1.Component() -> DDLComponent#1",
        "DDLComponentList#1.Add(DDLComponent#1)",
    }));
    // 143 is registered before 142.
    Strings all = Renumber(lines);
    EXPECT_EQ(all[34 * 8 + 1], "DDLItemRef#35.SetItem(\"activate_sort_of_table\", i4:1)");
    EXPECT_EQ(all[35 * 8 + 1], "DDLItemRef#36.SetItem(\"read_display_format\", i4:1)");
}

// ---------------------------------------------------------------------------
// Layouts and response codes, every command

TEST_F(CommandsTest, EveryCommandMatchesTheCatalogue) {
    // Computes each command once, so that Transaction finds exactly one transaction.
    for (const auto& entry : Catalogue()) {
        SCOPED_TRACE(entry.name);
        // An ASSERT inside the lambda leaves only the lambda. The loop then goes on with the next
        // command, and one broken command does not hide the others.
        auto messages = NewMessages([&] {
            auto command = Compute(entry.name);
            EXPECT_EQ(command->number, entry.number);
            EXPECT_EQ(command->operation, entry.operation);
            auto transaction = Transaction(command);
            ASSERT_TRUE(transaction) << "exactly one transaction";
            EXPECT_EQ(transaction->number, 0);
            EXPECT_EQ(Describe(transaction->request), entry.request);
            EXPECT_EQ(Describe(transaction->reply), entry.reply);

            ASSERT_TRUE(command->responseCodes);
            const auto& codes = command->responseCodes->items;
            // The sizes must agree before the loop compares by position. The order of the codes
            // counts too: some write commands expect code 7 ahead of code 0.
            ASSERT_EQ(codes.size(), entry.codes.size());
            for (std::size_t i = 0; i < codes.size(); ++i) {
                const CodeEntry& expected = Codes().at(entry.codes[i]);
                SCOPED_TRACE("code " + entry.codes[i]);
                EXPECT_EQ(codes[i]->code, expected.code);
                EXPECT_EQ(codes[i]->type, expected.type);
                EXPECT_EQ(codes[i]->description, expected.description);
                EXPECT_EQ(codes[i]->help, Text());
            }
        });
        // With the index values of the fixture, no indexed item may produce a diagnostic, not even
        // for commands whose layouts match.
        EXPECT_TRUE(messages.empty()) << "every indexed item resolves";
    }
}

TEST_F(CommandsTest, IndexedItemsFollowTheCurrentIndexValue) {
    // Replaces the fixture's 1, so all four relay members must move together from the "_1" to the
    // "_4" variables, while the items that are not indexed stay the same.
    Host().SetValue(u"relay_select", Variant::i2(4));
    Host().SetValue(u"variable_array_index", Variant::i2(131));
    auto relay = Transaction(Compute(134));
    EXPECT_EQ(Describe(relay->reply), (Strings{"response_code", "device_status", "relay_select", "relay_function_4",
                                              "limit_switch_on_4", "limit_switch_off_4", "cyclic_function_4",
                                              "relay_exist_mask"}));
    auto variable = Transaction(Compute(144));
    // Only the last item of this reply depends on variable_array_index. With value 131 it is
    // select_distance_unit instead of measured_parameter_1.
    EXPECT_EQ(Describe(variable->reply).back(), "select_distance_unit");
}

// ---------------------------------------------------------------------------
// Diagnostics of indexed items

// With every element missing, each item reports its own position: member
// items twice (element step and member step), element items once; lists are
// built request first, each from its last item to its first.
TEST_F(CommandsTest, MissingElementsReportEverySiteAtItsPosition) {
    // Emptying the array makes the lookups through it fail whatever the index is. The lookups
    // through relay_select and the other index variables are made to fail by values that have no
    // element.
    Host().Find<kvx::refhost::RefArray>(u"dynamic_variables", kKindArray)->elements->items.clear();
    Host().SetValue(u"relay_select", Variant::i2(0));
    for (auto name : {u"service_variable_array_index", u"sensor_array_index_1", u"sensor_array_index_2", u"sort_index",
                      u"format_index", u"variable_array_index"}) {
        Host().SetValue(name, Variant::i2(9999));
    }
    std::map<std::int32_t, std::vector<std::u16string>> expected;
    // Counts expected empty references, not messages: a member item reports twice but leaves only
    // one empty item.
    std::map<std::int32_t, std::size_t> empties;
    for (const auto& site : Sites()) {
        // Up to command 135 the indexed items go through an element and then a member. Both steps
        // fail when the element is missing, and both report the same position.
        int repeat = site.number <= 135 ? 2 : 1;
        // Request and reply of a command share one vector, so the table order of Sites, request
        // first, becomes the expected order of messages.
        auto& lines = expected[site.number];
        for (auto p = site.positions.rbegin(); p != site.positions.rend(); ++p) {
            for (int i = 0; i < repeat; ++i) lines.push_back(DiagnosticLine(site.file, p->first, p->second, kNothing));
        }
        empties[site.number] += site.positions.size();
    }
    std::size_t sites = 0;
    for (const auto& entry : Catalogue()) {
        SCOPED_TRACE(entry.name);
        Ref<RefCommand> command;
        auto messages = NewMessages([&] { command = Compute(entry.name); });
        // For a command without sites the map yields an empty vector, so those commands are
        // required to stay silent.
        EXPECT_EQ(messages, expected[entry.number]);
        auto transaction = Transaction(command);
        ASSERT_TRUE(transaction);
        auto request = Describe(transaction->request), reply = Describe(transaction->reply);
        EXPECT_EQ(request.size(), entry.request.size()) << "a failed item keeps its place";
        EXPECT_EQ(reply.size(), entry.reply.size()) << "a failed item keeps its place";
        // Tests for a prefix, because a failed item keeps its qualifiers: "all_units info" in
        // command 35 becomes "nothing info".
        auto empty = [](const std::string& item) { return item.rfind("nothing", 0) == 0; };
        std::size_t nothing = std::count_if(request.begin(), request.end(), empty) +
                              std::count_if(reply.begin(), reply.end(), empty);
        EXPECT_EQ(nothing, empties[entry.number]);
        sites += empties[entry.number];
    }
    // Guards the table itself. A site with a command number that is not in the catalogue would
    // never be compared above and would leave the sum below 57.
    EXPECT_EQ(sites, 57u);
}

TEST_F(CommandsTest, MissingElementOfAnIndexVariableLeavesAnEmptyReference) {
    Host().SetValue(u"variable_array_index", Variant::i2(10));  // positions run from 0 to 9 in each block
    Ref<RefCommand> command;
    auto messages = NewMessages([&] { command = Compute(144); });
    EXPECT_EQ(messages, (std::vector<std::u16string>{
        uR"(5D\\05\\0202\\KLT540_2:2866, 24: reference evaluates to Nothing)"}));
    // Only the indexed item is lost. The index variable and dummy_unit are named directly and do
    // not depend on the lookup.
    EXPECT_EQ(Describe(Transaction(command)->reply),
              (Strings{"response_code", "device_status", "variable_array_index", "dummy_unit", "nothing"}));
}

TEST_F(CommandsTest, UnknownRelayReportsEachMemberTwice) {
    // Stands for a relay that has no element. The index variable itself still has a value and
    // stays in the reply.
    Host().SetValue(u"relay_select", Variant::i2(6));
    Ref<RefCommand> command;
    auto messages = NewMessages([&] { command = Compute(134); });
    std::vector<std::u16string> expected;
    // The four member sites from last to first, the order in which the reply is built.
    for (int line : {6093, 6092, 6091, 6090}) {
        // Two copies per site, one for the element step and one for the member step, before the
        // next site follows.
        expected.insert(expected.end(), 2, DiagnosticLine(kM, line, 36, kNothing));
    }
    EXPECT_EQ(messages, expected);
    // Spelled out in full, so that the text made by DiagnosticLine is itself checked against a
    // literal.
    EXPECT_EQ(messages.back(), uR"(5D\\05\\0101\\KLT540:6090, 36: reference evaluates to Nothing)");
    EXPECT_EQ(Describe(Transaction(command)->reply),
              (Strings{"response_code", "device_status", "relay_select", "nothing", "nothing", "nothing", "nothing",
                       "relay_exist_mask"}));
}

TEST_F(CommandsTest, MissingMemberReportsOnceAtItsPosition) {
    // Here the array element still exists and only one member of its collection is gone, unlike
    // the tests that remove the element.
    auto level1 = Collection(u"var_collection_level_1");
    auto& members = level1->members->items;
    // Member names can be unset, so the name is checked before it is compared.
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [](const auto& m) { return m->name && *m->name == u"PERCENT_RANGE"; }),
                  members.end());
    Ref<RefCommand> command;
    auto messages = NewMessages([&] { command = Compute(2); });
    // One line instead of two: the element step succeeds and only the member step fails. Column
    // 131 is the second indexed item of command 2, while the first one, at column 94, still
    // resolves.
    EXPECT_EQ(messages, (std::vector<std::u16string>{
        uR"(00\\02\\0501\\UNIV5: 694,131: reference evaluates to Nothing)"}));
    EXPECT_EQ(Describe(Transaction(command)->reply),
              (Strings{"response_code", "device_status", "output_current", "nothing"}));
}

// A member that is no variable is refused at every member site with the
// site's own line; the item stays in place with an empty reference.
TEST_F(CommandsTest, MembersThatAreNotVariablesAreRefusedAtEverySite) {
    // With the fixture's index values, these three collections supply the members for all sites up
    // to command 135. For the relay commands relay_1 is enough, because relay_select is 1.
    for (auto name : {u"var_collection_level_1", u"var_collection_level_2", u"relay_1"}) {
        // Every member gets a reference to a command instead of a variable. The members still
        // exist, so the lookup succeeds and only the check of the kind refuses them.
        for (auto& member : Collection(name)->members->items) member->itemRef = ItemRef(u"read_pv", kKindCommand);
    }
    std::map<std::int32_t, std::vector<std::u16string>> expected;
    for (const auto& site : Sites()) {
        // The sites above 135 take array elements directly and do not pass through these members.
        if (site.number > 135) continue;
        for (auto p = site.positions.rbegin(); p != site.positions.rend(); ++p) {
            // One line per site, since the element step succeeds and only the member is refused.
            expected[site.number].push_back(DiagnosticLine(site.file, p->first, p->second, kNotVariable));
        }
    }
    std::size_t sites = 0;
    for (const auto& entry : Catalogue()) {
        SCOPED_TRACE(entry.name);
        auto messages = NewMessages([&] { Compute(entry.name); });
        EXPECT_EQ(messages, expected[entry.number]);
        sites += messages.size();
    }
    // The 57 sites less the 15 element items above command 135.
    EXPECT_EQ(sites, 42u);

    // The loop computed command 135 once already; the newest transaction is last.
    auto reply = Describe(Compute(135)->transactions->items.back()->reply);
    EXPECT_EQ(reply, (Strings{"response_code", "device_status", "relay_select", "nothing", "nothing", "nothing",
                              "nothing"}));
}

TEST_F(CommandsTest, ElementItemsTakeTheElementWhateverItsKind) {
    auto sortArray = Host().Find<kvx::refhost::RefArray>(u"sort_array", kKindArray);
    for (auto& element : sortArray->elements->items) {
        // Index 1 is the element that sort_index selects in this fixture, so only this one has to
        // be redirected.
        if (element->index == 1) element->itemRef = ItemRef(u"read_pv", kKindCommand);
    }
    Ref<RefCommand> command;
    auto messages = NewMessages([&] { command = Compute(143); });
    EXPECT_TRUE(messages.empty());
    // Contrast with member items: an element is taken without a check of its kind, so the command
    // reference ends up in the request, and Describe prints its kind because it is not a variable.
    EXPECT_EQ(Describe(Transaction(command)->request), (Strings{"sort_index info index", "read_pv kind 1"}));
}

TEST_F(CommandsTest, FailuresAreReportedAgainOnEveryComputation) {
    // An index without an element in the display format array, so the one indexed item of command
    // 142 fails.
    Host().SetValue(u"format_index", Variant::i2(1));
    auto messages = NewMessages([&] {
        Compute(142);
        Compute(142);
    });
    const std::u16string line = uR"(5D\\05\\0202\\KLT540_2:2839, 22: reference evaluates to Nothing)";
    // The second computation reports the same line again, so a failure is neither remembered nor
    // suppressed.
    EXPECT_EQ(messages, (std::vector<std::u16string>{line, line}));
}

// ---------------------------------------------------------------------------
// Object lifecycle and call order

TEST_F(CommandsTest, ComputingTwiceAppendsATransactionAndReplacesTheCodes) {
    auto first = Compute(35);
    // Kept separately, because first and second are the same object: after the second computation
    // first->responseCodes already names the new list.
    auto firstCodes = first->responseCodes;
    auto second = Compute(35);
    ASSERT_EQ(first, second) << "the registered object is filled again";
    // Stops here on a wrong count, since the next lines index both transactions.
    ASSERT_EQ(second->transactions->items.size(), 2u);
    EXPECT_NE(second->transactions->items[0], second->transactions->items[1]);
    for (const auto& transaction : second->transactions->items) {
        // Each transaction carries the full request once, which shows that the second computation
        // filled a new transaction and did not add items to the old one.
        EXPECT_EQ(Describe(transaction->request), EntryFor(35).request);
    }
    EXPECT_NE(second->responseCodes, firstCodes) << "a fresh list replaces the old one";
    EXPECT_EQ(second->responseCodes->items.size(), EntryFor(35).codes.size());
}

TEST_F(CommandsTest, CallOrderOfACommandWithoutData) {
    // Clearing first leaves only the calls of this one computation in the trace.
    Host().recorder().Clear();
    Host().recorder().Start();
    Compute(38);
    Host().recorder().Stop();
    // The host has made many objects during setup, so the raw numbers depend on that history.
    // Renumbering lets the expected lines start at 1.
    Strings lines = Renumber(Host().recorder().Lines());
    // The sequence shows three rules. Both lists are created and set even when the request stays
    // empty. The reply is filled from the last item, so device_status is added before
    // response_code although it follows it on the wire. The transaction joins the command only
    // once it is complete, while the response code list is attached first and filled afterwards.
    Strings expected = {
        "DDLCommand#1.SetNumber(i4:38)",
        "DDLCommand#1.SetOperation(i4:2)",
        "new DDLTransaction#1",
        "DDLTransaction#1.SetNumber(i4:0)",
        "new DDLDataItemList#1",
        "DDLTransaction#1.SetRequest(DDLDataItemList#1)",
        "new DDLDataItemList#2",
        "DDLTransaction#1.SetReply(DDLDataItemList#2)",
        "new DDLDataItem#1",
        "DDLDataItem#1.SetKind(i4:1)",
        "new DDLItemRef#1",
        "DDLItemRef#1.SetItem(\"device_status\", i4:0)",
        "DDLDataItem#1.SetReference(DDLItemRef#1)",
        "DDLDataItem#1.SetMask(i4:0)",
        "DDLTransaction#1.Reply() -> DDLDataItemList#2",
        "DDLDataItemList#2.Add(DDLDataItem#1, i4:1, i4:0)",
        "new DDLDataItem#2",
        "DDLDataItem#2.SetKind(i4:1)",
        "new DDLItemRef#2",
        "DDLItemRef#2.SetItem(\"response_code\", i4:0)",
        "DDLDataItem#2.SetReference(DDLItemRef#2)",
        "DDLDataItem#2.SetMask(i4:0)",
        "DDLTransaction#1.Reply() -> DDLDataItemList#2",
        "DDLDataItemList#2.Add(DDLDataItem#2, i4:1, i4:0)",
        "DDLCommand#1.Transactions() -> DDLTransactionList#1",
        "DDLTransactionList#1.Add(DDLTransaction#1)",
        "new DDLResponseCodeList#1",
        "DDLCommand#1.SetResponseCodes(DDLResponseCodeList#1)",
    };
    // Code, type and description as they appear in the trace, in the order the codes are added.
    const char* codes[][3] = {
        {"0", "0", "No specific error|fr|Pas d'erreur spécifique|de|Kein spez.Fehler|kt|tokuteino era-ha arimasenn"},
        {"6", "6", "Field device specific error|fr|Erreur spécifique instrument|de|Feldgeräte-spez.Fehler|kt|fwi-rudodebaisu era-"},
        {"7", "4", "In write protect mode|fr|En mode protection d'écriture|de|Schreibschutz aktiv|kt|kakikomikinnsi mo-do"},
        {"16", "4", "Access restricted|fr|Accès limité|de|Zugriff eingeschr|kt|siyouseigennsareteimasu"},
    };
    // Numbers the code objects from 1 in creation order, just as Renumber does for the recorded
    // lines.
    int n = 1;
    for (const auto& [code, type, text] : codes) {
        std::string id = "DDLResponseCode#" + std::to_string(n++);
        expected.push_back("new " + id);
        expected.push_back(id + ".SetCode(i4:" + code + ")");
        expected.push_back(id + ".SetType(i4:" + type + ")");
        // The recorder writes strings as quoted JSON, so the expected text takes the same route:
        // from UTF-8 to UTF-16 and then through JsonQuote.
        expected.push_back(id + ".SetDescription(" + kvx::refhost::JsonQuote(kvx::refhost::Utf16(text)) + ")");
        expected.push_back(id + ".SetHelp(\"\")");
        // The list is fetched from the command again for every code, so this line repeats before
        // each Add. That makes seven lines per code, 28 for the four codes after the 28 lines
        // above.
        expected.push_back("DDLCommand#1.ResponseCodes() -> DDLResponseCodeList#1");
        expected.push_back("DDLResponseCodeList#1.Add(" + id + ")");
    }
    EXPECT_EQ(lines, expected);
}

// Qualifiers follow the mask on plain and on indexed items alike, and each
// item is complete before it is inserted.
TEST_F(CommandsTest, QualifiersAreSetAfterTheMaskAndBeforeInsertion) {
    Host().recorder().Clear();
    Host().recorder().Start();
    Compute(35);
    // Recorded into the same trace, so the numbers continue from command 35, which uses lists #1
    // and #2 for request and reply. The request of command 145 is therefore list #3.
    Compute(145);
    Host().recorder().Stop();
    Strings itemCalls;
    for (const auto& line : Renumber(Host().recorder().Lines())) {
        // Keeps the calls on data items and their insertion into a list. The first test is for a
        // prefix that includes "#", so calls on a DDLDataItemList do not match it, and the "new"
        // lines drop out as well.
        if (line.rfind("DDLDataItem#", 0) == 0 || line.find(".Add(DDLDataItem#") != std::string::npos) {
            // Reference numbers count all references that occur in the trace, which has nothing to
            // do with the order under test, so they are replaced by a fixed text.
            itemCalls.push_back(std::regex_replace(line, std::regex(R"(\(DDLItemRef#\d+\))"), "(ref)"));
        }
    }
    auto sequence = [&](const std::string& first, std::size_t count) {
        // Finds the block by its first line. Each SetKind line names one particular item, so the
        // start is unambiguous.
        auto from = std::find(itemCalls.begin(), itemCalls.end(), first);
        // Also covers a first line that is not there, where no elements remain. The returned text
        // makes the comparison fail with a readable reason instead of reading past the end.
        if (static_cast<std::size_t>(itemCalls.end() - from) < count) return Strings{"not found: " + first};
        return Strings(from, from + static_cast<std::ptrdiff_t>(count));
    };
    // Command 35 request, handed last to first: LOWER (#1), UPPER (#2), then
    // RANGE_UNITS (#3) with info.
    EXPECT_EQ(sequence("DDLDataItem#3.SetKind(i4:1)", 5), (Strings{
        "DDLDataItem#3.SetKind(i4:1)",
        "DDLDataItem#3.SetReference(ref)",
        "DDLDataItem#3.SetMask(i4:0)",
        "DDLDataItem#3.SetInfoFlag(bool:true)",
        "DDLDataItemList#1.Add(DDLDataItem#3, i4:1, i4:0)",
    }));
    // Command 145 request (after the 8 items of command 35): element (#9),
    // dummy_unit (#10, info), index variable (#11, info and index).
    EXPECT_EQ(sequence("DDLDataItem#10.SetKind(i4:1)", 11), (Strings{
        "DDLDataItem#10.SetKind(i4:1)",
        "DDLDataItem#10.SetReference(ref)",
        "DDLDataItem#10.SetMask(i4:0)",
        "DDLDataItem#10.SetInfoFlag(bool:true)",
        "DDLDataItemList#3.Add(DDLDataItem#10, i4:1, i4:0)",
        "DDLDataItem#11.SetKind(i4:1)",
        "DDLDataItem#11.SetReference(ref)",
        "DDLDataItem#11.SetMask(i4:0)",
        "DDLDataItem#11.SetInfoFlag(bool:true)",
        "DDLDataItem#11.SetIndexFlag(bool:true)",
        "DDLDataItemList#3.Add(DDLDataItem#11, i4:1, i4:0)",
    }));
}

// ---------------------------------------------------------------------------
// The reply of command 0 on the wire

// Encodes a reply's data field from its declared items, as a HART master
// reads them: big-endian, each variable in the width of its type, a constant
// as one byte, consecutive masked items packed into one shared byte.
std::vector<std::uint8_t> EncodeDataField(RefHost& host, const RefDataItemList& list) {
    // Needs a list in which all references are resolved, since each item's reference is followed
    // without a check.
    std::vector<std::uint8_t> out;
    // Holds the masks already placed, as a bit pattern and not as a count. Zero means that no
    // shared byte is open.
    std::int32_t usedBits = 0;  // bits of the current shared byte taken so far
    for (const auto& item : list.items) {
        if (*item->kind == 0) {
            // Only the low byte of the constant goes out: i2:254 becomes 0xFE.
            out.push_back(static_cast<std::uint8_t>(item->constant->asI2()));
            // A constant closes a shared byte, so a masked item after it starts a new one.
            usedBits = 0;
            continue;
        }
        auto variable = host.Var(item->reference->name);
        // The width comes from the declared type, and without it the position of everything that
        // follows would be unknown. The encoder therefore records a failure and returns what it
        // has so far.
        if (!variable || !variable->varType || !variable->varType->size) {
            ADD_FAILURE() << "no type for " << Utf8(item->reference->name);
            return out;
        }
        double number = 0;
        EXPECT_TRUE(variable->value.toNumber(number)) << Utf8(item->reference->name);
        // Expects values that are not negative and fit into 32 bits, the range in which this
        // conversion is defined.
        auto value = static_cast<std::uint32_t>(number);
        std::int32_t mask = *item->mask;
        if (mask != 0) {
            // Opens a new byte when none is open or when the mask overlaps bits already taken.
            // Masks 0xF8 and 0x07 do not overlap, so hardware_revision and physical_signaling_code
            // share one byte.
            if (usedBits == 0 || (usedBits & mask) != 0) {
                out.push_back(0);
                usedBits = 0;
            }
            // Finds the lowest set bit of the mask, 3 for 0xF8 and 0 for 0x07. The loop ends
            // because the mask is known not to be zero here.
            int shift = 0;
            while (((mask >> shift) & 1) == 0) ++shift;
            // Bits of the value that do not fit the mask are cut off. With 0x13 under 0xF8 the
            // byte becomes 0x13 << 3 = 0x98, and 0x02 under 0x07 then makes it 0x9A.
            out.back() = static_cast<std::uint8_t>(out.back() | ((value << shift) & static_cast<std::uint32_t>(mask)));
            usedBits |= mask;
            continue;
        }
        // An unmasked variable starts on a byte of its own and ends any sharing before it.
        usedBits = 0;
        // Sends the highest byte first. A device_id of three bytes with value 0x0A1B2C gives 0x0A,
        // 0x1B, 0x2C. The width must not exceed the four bytes of the value.
        for (int byte = *variable->varType->size - 1; byte >= 0; --byte) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
        }
    }
    return out;
}

TEST_F(CommandsTest, CommandZeroReplyEncodesAsThePublishedLayout) {
    // Chosen to fit their fields: 0x13 needs five bits, which mask 0xF8 provides, and 0x02 fits
    // the three bits of mask 0x07.
    const std::uint8_t hardwareRevision = 0x13, physicalSignaling = 0x02;
    // Fits into the three bytes that the device id takes on the wire.
    const std::uint32_t deviceId = 0x0A1B2C;
    const std::vector<std::pair<std::u16string_view, Variant>> values = {
        {u"response_code", Variant::i2(0)},
        {u"device_status", Variant::i2(0x40)},
        {u"manufacturer_id", Variant::i2(0x5D)},
        {u"device_type", Variant::i2(5)},
        {u"request_preambles", Variant::i2(5)},
        {u"universal_revision", Variant::i2(5)},
        {u"transmitter_revision", Variant::i2(3)},
        {u"software_revision", Variant::i2(7)},
        {u"hardware_revision", Variant::i2(hardwareRevision)},
        {u"physical_signaling_code", Variant::i2(physicalSignaling)},
        {u"device_flags", Variant::i2(0x04)},
        {u"device_id", Variant::i4(static_cast<std::int32_t>(deviceId))},
    };
    // Stops when a value cannot be set, because the encoder would otherwise work with something
    // other than the value listed here.
    for (const auto& [name, value] : values) ASSERT_TRUE(Host().SetValue(name, value)) << Utf8(name);

    // Response code, device status, then data bytes 0 to 11 of command 0.
    const std::vector<std::uint8_t> published = {
        0x00, 0x40,
        254,                                                              // 0: expansion code
        0x5D,                                                             // 1: manufacturer identification
        5,                                                                // 2: device type
        5,                                                                // 3: request preambles
        5,                                                                // 4: universal command revision
        3,                                                                // 5: device revision
        7,                                                                // 6: software revision
        static_cast<std::uint8_t>(hardwareRevision << 3 | physicalSignaling),  // 7: hardware rev. | signalling
        0x04,                                                             // 8: flags
        0x0A, 0x1B, 0x2C,                                                 // 9-11: device id
    };
    // Both commands declare the same reply in the catalogue, so one byte sequence serves for both.
    // Command 11 differs in taking a tag in its request, which is not encoded here.
    for (std::int32_t number : {0, 11}) {
        SCOPED_TRACE(number);
        auto reply = Transaction(Compute(number))->reply;
        // Compares all 14 bytes at once, so an item that is missing, out of order or of the wrong
        // width shows up as well as a wrong value.
        EXPECT_EQ(EncodeDataField(Host(), *reply), published);
    }
}

}  // namespace
