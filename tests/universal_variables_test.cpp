// The HART universal and common-practice variables as the host receives
// them: computed through DDDataModel in the reference host, plus checks of
// the rows' texts that hold for every entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/data_model.hpp"
#include "model/catalog.hpp"
#include "model/variables/var_row.hpp"
#include "refhost/refhost.hpp"
#include "shell/server.hpp"

namespace {

using kvx::host::Ref;
using kvx::host::Text;
using kvx::host::Variant;
using kvx::model::variables::UniversalVariables;
using kvx::model::variables::VarRow;
using kvx::refhost::RefHost;
using kvx::refhost::RefVariable;

// These numbers index the flag map of a bit entry's statusClass, and SetFlags returns them when
// such a map is read. A variable's own classFlags is a separate map with 13 entries, so the tests
// write its numbers as plain literals; a 9 there must not be read as kStatusCorrectable.
constexpr std::int32_t kStatusHardware = 0;
constexpr std::int32_t kStatusMisc = 5;
constexpr std::int32_t kStatusCorrectable = 9;
constexpr std::int32_t kStatusMore = 13;
constexpr std::int32_t kStatusIgnoreInTemporaryMaster = 15;

// The order carries meaning. Entry i is registry number i + 3, so the 52 names cover numbers 3 to
// 54. The first 16 are the code tables, which one test below relies on by index. The tables also
// stand before the variables that copy texts from them, so a loop over this list can compute each
// name in turn without a failed lookup.
const std::vector<std::u16string_view> kUniversalNames = {
    u"unique_device_type_code", u"rosemount_model_code", u"rosemount_analytical_model_code",
    u"kayray_model_code", u"micro_motion_model_code", u"units_code", u"transfer_function_code",
    u"material_code", u"alarm_selection_code", u"write_protect_code", u"company_identification_code",
    u"burst_mode_control_code", u"physical_signaling_codes", u"flag_assignment", u"operating_mode_code",
    u"analog_output_numbers_code", u"response_code", u"comm_status", u"device_status", u"manufacturer_id",
    u"device_type", u"request_preambles", u"universal_revision", u"transmitter_revision", u"software_revision",
    u"hardware_revision", u"physical_signaling_code", u"device_flags", u"device_id", u"polling_address", u"tag",
    u"message", u"descriptor", u"date", u"write_protect", u"private_label_distributor", u"final_assembly_number",
    u"response_preambles", u"burst_command_number", u"burst_mode_select", u"xmtr_specific_status_0",
    u"xmtr_specific_status_1", u"xmtr_specific_status_2", u"xmtr_specific_status_3", u"xmtr_specific_status_4",
    u"percent_range", u"output_transfer_function", u"sensor_upper_limit", u"sensor_lower_limit",
    u"sensor_minimum_span", u"sensor_serial_number", u"output_current",
};

std::string U8(std::u16string_view text) { return kvx::refhost::Utf8(text); }

// The set flags of a flag map, as the host holds them.
std::set<std::int32_t> SetFlags(const kvx::refhost::FlagMap& flags) {
    // A flag that is present but false is dropped just like one that is missing. A test that needs
    // to know whether a flag was reset at all has to look at the size of the map as well.
    std::set<std::int32_t> on;
    for (auto [index, value] : flags) {
        if (value) on.insert(index);
    }
    return on;
}

// A host with the component loaded and its variables registered.
class UniversalVariablesTest : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so the variables start out registered but
    // not computed. A table filled in one test is not there in the next, and a test that needs one
    // must compute it itself.
    void SetUp() override {
        model_ = kvx::shell::MakeDataModel();
        Ref<kvx::host::DDLComponentModel> components = host_.model();
        Ref<kvx::host::DDLItemRefList> commands = host_.commandList();
        Ref<kvx::host::DDLItemRefList> relations = host_.relationList();
        model_->InitVariables(components, commands, relations);
    }

    // Fills in the attributes of a registered variable and returns the host's own object, so the
    // caller sees the result and also whatever the computation left alone. Nothing is reset
    // beforehand, which lets tests plant a state and check that it survives. A variable that
    // copies texts from a code table needs that table computed earlier in the same test. An
    // unknown name throws, since an empty reference would be useless to the checks.
    Ref<RefVariable> Compute(std::u16string_view name) {
        Ref<RefVariable> variable = host_.Var(name);
        if (!variable) throw std::runtime_error("not registered: " + U8(name));
        Ref<kvx::host::DDLVariable> obj = variable;
        Ref<kvx::host::DDLKernel> kernel = host_.kernel();
        Ref<kvx::host::DDLComponentModel> components = host_.model();
        model_->ComputeVarAttrs(kernel, components, Text(name), obj);
        return variable;
    }

    // The calls one computation makes, as the host records them.
    std::vector<std::string> Trace(std::u16string_view name) {
        // Clearing first drops the calls of earlier traces, so the lines returned belong to this
        // one computation. The computation is a real one: the attributes stay on the host
        // afterwards, and a traced table can serve as the source for a later copy.
        host_.recorder().Clear();
        host_.recorder().Start();
        Compute(name);
        host_.recorder().Stop();
        return host_.recorder().Lines();
    }

    // Members are destroyed in reverse order, so the model is released while the host it was
    // initialised with still exists. Keep host_ declared first.
    RefHost host_;
    Ref<kvx::host::IDDDataModel> model_;
};

// ---------------------------------------------------------------------------
// Registry

TEST(UniversalRows, AreRegistryNumbersThreeToFiftyFourInOrder) {
    const auto rows = UniversalVariables();
    // The size check has to stop the test, because the loop indexes both lists with the same i.
    ASSERT_EQ(rows.size(), kUniversalNames.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(U8(rows[i].name), U8(kUniversalNames[i])) << i;

    const auto registry = kvx::model::VariableNames();
    ASSERT_GE(registry.size(), 54u);
    for (std::size_t i = 0; i < kUniversalNames.size(); ++i) {
        // Registry numbers count from 1 while the list counts from 0, so number n sits at index n
        // - 1. For i = 0 this reads index 2, number 3; for i = 51 it reads index 53, number 54,
        // which is why at least 54 names are required above.
        EXPECT_EQ(U8(registry[i + 2]), U8(kUniversalNames[i])) << "registry number " << i + 3;
    }
}

// ---------------------------------------------------------------------------
// Text form: default part, then "|fr|", "|de|", "|kt|" in that order, each at
// most once; no other tag. The instrument's own labels use "|049" instead.

void ExpectStandardStyle(std::u16string_view text, const std::string& where) {
    // Holds the position of the latest tag found. Absent tags are skipped and leave it unchanged,
    // so any subset passes if its order is right. In "inH2O|fr|inH20|kt|.b.inH2O.e." the French
    // tag is at 5, the German one is missing and the last is at 14. An empty text passes too,
    // which the closing entries with empty help depend on.
    std::size_t last = 0;
    for (std::u16string_view tag : {u"|fr|", u"|de|", u"|kt|"}) {
        const auto at = text.find(tag);
        if (at == std::u16string_view::npos) continue;
        EXPECT_GE(at, last) << where << ": " << U8(tag) << " out of order in " << U8(text);
        // Searching from one character past the hit finds a second copy of the same tag anywhere
        // later in the text.
        EXPECT_EQ(text.find(tag, at + 1), std::u16string_view::npos) << where << ": repeated " << U8(tag);
        last = at;
    }
    for (std::u16string_view tag : {u"|049", u"|en|", u"|it|"}) {
        EXPECT_EQ(text.find(tag), std::u16string_view::npos) << where << ": " << U8(text);
    }
    // A transliterated part keeps every Latin run closed.
    const auto kt = text.find(u"|kt|");
    if (kt != std::u16string_view::npos) {
        // The tag is four characters long, and the order check above makes it the last one, so the
        // rest of the text belongs to this part alone.
        const std::u16string_view part = text.substr(kt + 4);
        std::size_t opens = 0, closes = 0;
        // Stepping three characters on passes over the marker just found. The check compares the
        // two counts: ".b.Deg .e.serusiusu" gives one and one, and "nasi" passes with none of
        // either. It does not look at the order of the markers.
        for (std::size_t p = part.find(u".b."); p != std::u16string_view::npos; p = part.find(u".b.", p + 3)) ++opens;
        for (std::size_t p = part.find(u".e."); p != std::u16string_view::npos; p = part.find(u".e.", p + 3)) ++closes;
        EXPECT_EQ(opens, closes) << where << ": " << U8(text);
    }
}

TEST(UniversalRows, EntryTextsAndHelpsAreInStandardStyle) {
    for (const VarRow& row : UniversalVariables()) {
        const std::string name = U8(row.name);
        // Help is optional on a row, and a row without one has nothing to check. Entries and bits
        // below carry their texts directly, so they need no such test.
        if (row.help) ExpectStandardStyle(*row.help, name + " help");
        // A label is checked when it has a German part and no "|049". The second condition keeps
        // out labels in the instrument's own form, which the style check would reject.
        if (row.label && row.label->find(u"|049") == std::u16string_view::npos &&
            row.label->find(u"|de|") != std::u16string_view::npos) {
            ExpectStandardStyle(*row.label, name + " label");
        }
        for (const auto& entry : row.entries) {
            ExpectStandardStyle(entry.description, name + " entry " + std::to_string(entry.value));
            ExpectStandardStyle(entry.help, name + " entry help " + std::to_string(entry.value));
        }
        // The bit texts of these rows separate English from German with "|049", which
        // ExpectStandardStyle refuses. The skip comes after the help and label checks, so those
        // still apply to the status rows. The layout of the bit texts has its own test further
        // down.
        if (row.name.starts_with(u"xmtr_specific_status_")) continue;  // screen texts
        for (const auto& bit : row.bits) {
            ExpectStandardStyle(bit.description, name + " bit " + std::to_string(bit.bit));
        }
    }
}

// ---------------------------------------------------------------------------
// Code tables

TEST_F(UniversalVariablesTest, UnitsCodeHoldsTheUnitCodesAndTheClosingEntries) {
    auto units = Compute(u"units_code");
    const auto& type = *units->varType;
    EXPECT_EQ(type.typeCode, 4);
    EXPECT_EQ(type.size, 1);
    EXPECT_EQ(type.enumUpperValue, 253);
    ASSERT_EQ(type.enumValues.size(), 132u);
    EXPECT_EQ(type.enumValues.rbegin()->first, 253);

    // Lists the gaps in the table. Between 0 and 255 they add up to 124 codes, and 256 - 124 gives
    // the 132 entries required above. Adding a unit inside a gap means changing both this list and
    // that count.
    auto absent = [](std::int32_t code) {
        return code == 0 || (code >= 66 && code <= 69) || code == 89 || (code >= 114 && code <= 119) ||
               (code >= 121 && code <= 129) || (code >= 139 && code <= 149) || (code >= 154 && code <= 159) ||
               (code >= 161 && code <= 234) || (code >= 240 && code <= 249) || code > 253;
    };
    for (std::int32_t code = 0; code <= 255; ++code) {
        EXPECT_EQ(type.enumValues.count(code), absent(code) ? 0u : 1u) << "unit code " << code;
    }
    for (const auto& [code, entry] : type.enumValues) {
        // Help must be set even where it is empty: an entry whose help was never written fails
        // here, before its content is looked at. The empty ones are 250 to 253, which leaves 128
        // units with a full name.
        ASSERT_TRUE(entry->help.has_value()) << code;
        // Every unit has its full name as help; the closing entries have none.
        EXPECT_EQ(entry->help->empty(), code >= 250) << code;
        if (code < 250) {
            EXPECT_NE(entry->description.find(u"|kt|"), Text::npos) << code;
        }
    }

    // From here on a few entries are compared in full, picked for different shapes: a text without
    // a German part, non-ASCII characters, and a symbol that has just two parts.
    EXPECT_EQ(U8(type.enumValues.at(1)->description), "inH2O|fr|inH20|kt|.b.inH2O.e.");
    EXPECT_EQ(U8(*type.enumValues.at(1)->help),
              U8(u"Inches of Water at 68 Degrees Fahrenheit|fr|Pouces d'eau à 20°C (68°F)|de|Inch Wassersäule bei "
                 u"20°C (68°F)|kt|innti suityuu .b.at 68 deg .e.fwa-rennhaito"));
    EXPECT_EQ(U8(type.enumValues.at(32)->description), U8(u"degC|fr|°C|de|°C|kt|.b.degC.e."));
    // The expected text spells é as its two UTF-8 bytes. A hex escape swallows as many hex digits
    // as follow it, and here the letter s ends it. A following letter from a to f would become
    // part of the escape, and the literal would have to be split.
    EXPECT_EQ(U8(*type.enumValues.at(32)->help),
              "Degrees Celsius|fr|Degr\xC3\xA9s Celsius|de|Grad Celsius|kt|.b.Deg .e.serusiusu");
    EXPECT_EQ(U8(type.enumValues.at(57)->description), "%|kt|%");
    EXPECT_EQ(U8(*type.enumValues.at(57)->help), "Percent|fr|Pour-cent|de|Prozent|kt|pa-sennto");
    EXPECT_TRUE(type.enumValues.at(239)->description.starts_with(u"mmH2O @4DegC|"));
    EXPECT_EQ(U8(type.enumValues.at(251)->description), U8(u"None|fr|Néant|de|Kein|kt|nasi"));
}

TEST_F(UniversalVariablesTest, CodeTablesHaveNoLabelHelpOrHandlingAndTheirOwnClass) {
    // Relies on the code tables being the first 16 names of the list. A name inserted among them
    // shifts the range and brings a variable with other rules into these checks.
    for (std::size_t i = 0; i < 16; ++i) {
        const std::u16string_view name = kUniversalNames[i];
        // The variable is fetched before the computation so that the planted handling values are
        // in place when it runs. Compute works on the same object, so this reference shows the
        // result.
        auto table = host_.Var(name);
        table->handlingRead = false;  // whatever the host holds must survive
        table->handlingWrite = true;
        Compute(name);
        SCOPED_TRACE(U8(name));
        EXPECT_FALSE(table->label.has_value());
        EXPECT_FALSE(table->help.has_value());
        EXPECT_FALSE(table->handlingRead);
        EXPECT_TRUE(table->handlingWrite);
        EXPECT_EQ(table->varType->typeCode, 4);
        EXPECT_EQ(table->varType->size, 1);
        // The class number depends on the table: 7 for unique_device_type_code, 8 for
        // operating_mode_code and 12 for the other fourteen.
        const std::int32_t expected = name == u"unique_device_type_code" ? 7 : name == u"operating_mode_code" ? 8 : 12;
        EXPECT_EQ(SetFlags(table->classFlags->flags), std::set<std::int32_t>{expected});
        EXPECT_EQ(table->classFlags->flags.size(), 13u);  // every flag reset first
    }
}

TEST_F(UniversalVariablesTest, CodeTableSizesAndUpperValues) {
    struct Case {
        std::u16string_view name;
        std::size_t entries;
        std::int32_t upper;
    };
    // The upper value is the highest code in the table, not the number of entries.
    // rosemount_model_code has 16 entries but reaches 20, and physical_signaling_codes has 3 and
    // ends at 2. units_code is left out because its own test above covers both numbers.
    const Case cases[] = {
        {u"unique_device_type_code", 3, 254},  {u"rosemount_model_code", 16, 20},
        {u"rosemount_analytical_model_code", 4, 11}, {u"kayray_model_code", 3, 15},
        {u"micro_motion_model_code", 2, 21},   {u"transfer_function_code", 12, 253},
        {u"material_code", 33, 253},           {u"alarm_selection_code", 7, 253},
        {u"write_protect_code", 6, 253},       {u"company_identification_code", 79, 253},
        {u"burst_mode_control_code", 6, 253},  {u"physical_signaling_codes", 3, 2},
        {u"flag_assignment", 3, 4},            {u"operating_mode_code", 1, 0},
        {u"analog_output_numbers_code", 4, 4},
    };
    for (const Case& c : cases) {
        auto table = Compute(c.name);
        SCOPED_TRACE(U8(c.name));
        EXPECT_EQ(table->varType->enumValues.size(), c.entries);
        EXPECT_EQ(table->varType->enumUpperValue, c.upper);
        // The entries are ordered by code, so the last one holds the highest. This ties the stated
        // upper value to the data: an entry added above it without raising the value fails here.
        EXPECT_EQ(table->varType->enumValues.rbegin()->first, c.upper);
    }
}

TEST_F(UniversalVariablesTest, CompanyTableMatchesThePublishedManufacturerCodes) {
    // KVX_TEST_DATA_DIR must be defined when this file is compiled. The assertion below ends the
    // test if the file cannot be opened; otherwise the loop would read nothing and the failure
    // would show up as a wrong count.
    std::ifstream file(std::string(KVX_TEST_DATA_DIR) + "/hart-manufacturer-codes.tsv");
    ASSERT_TRUE(file) << "hart-manufacturer-codes.tsv not found";
    std::map<std::int32_t, std::string> published;
    for (std::string line; std::getline(file, line);) {
        // Blank lines, comment lines and the heading row have no code to parse, and std::stoi
        // would throw on them.
        if (line.empty() || line[0] == '#' || line.starts_with("code\t")) continue;
        std::istringstream fields(line);
        std::string code, hex, name;
        std::getline(fields, code, '\t');
        std::getline(fields, hex, '\t');
        // Read without a delimiter, so the name takes the rest of the line, with any further tab
        // in it.
        std::getline(fields, name);
        // The file gives each code twice, in decimal and in hexadecimal, and the two must agree:
        // 26 has to stand beside 1A. This checks the data file itself before the table is measured
        // against it.
        EXPECT_EQ(std::stoi(code), std::stoi(hex, nullptr, 16)) << line;
        // A code listed twice replaces the earlier name instead of adding an entry, so the number
        // of codes checked below counts distinct ones.
        published[std::stoi(code)] = name;
    }
    ASSERT_EQ(published.size(), 75u);

    auto companies = Compute(u"company_identification_code");
    const auto& entries = companies->varType->enumValues;
    // The 75 published codes leave room for exactly four more entries. The last loop of this test
    // looks for the closing codes 250 to 253.
    ASSERT_EQ(entries.size(), 79u);
    for (const auto& [code, name] : published) {
        ASSERT_TRUE(entries.count(code)) << code;
        const std::string description = U8(entries.at(code)->description);
        const auto kt = description.find("|kt|");
        ASSERT_NE(kt, std::string::npos) << description;
        // The part before the tag has to equal the published name exactly. For
        // "Acromag|kt|.b.Acromag.e." the tag is at 7 and the comparison uses "Acromag".
        EXPECT_EQ(description.substr(0, kt), name) << code;
        // The first bar in the text must be the one that opens this tag, which rules out a French
        // or German part in front of it.
        EXPECT_EQ(description.find('|'), kt) << "only a Japanese part follows the name: " << description;
        // Help is an optional value, and comparing it with an empty text is false when it is
        // unset. The check therefore asks for help that was written and is empty.
        EXPECT_EQ(entries.at(code)->help, Text(u"")) << code;
    }
    EXPECT_EQ(U8(entries.at(1)->description), "Acromag|kt|.b.Acromag.e.");
    EXPECT_EQ(U8(entries.at(6)->description), "Beckman|kt|beltukumann");
    EXPECT_EQ(U8(entries.at(100)->description), "Oval|kt|o-baru");
    for (std::int32_t closing : {250, 251, 252, 253}) EXPECT_TRUE(entries.count(closing)) << closing;
}

// ---------------------------------------------------------------------------
// Entries read from a code table

TEST_F(UniversalVariablesTest, PrivateLabelDistributorCopiesTheCompanyTexts) {
    // The company table has to be computed first, because the distributor takes its texts from the
    // table on the host.
    auto companies = Compute(u"company_identification_code");
    auto distributor = Compute(u"private_label_distributor");
    const auto& copied = distributor->varType->enumValues;
    const auto& source = companies->varType->enumValues;
    EXPECT_EQ(distributor->varType->enumUpperValue, 253);
    ASSERT_EQ(copied.size(), 79u);
    // Equal sizes, plus every source code being found in the copy, mean that the two tables hold
    // the same codes.
    for (const auto& [code, entry] : source) {
        ASSERT_TRUE(copied.count(code)) << code;
        EXPECT_EQ(copied.at(code)->description, entry->description) << code;
        EXPECT_EQ(copied.at(code)->help, Text(u"")) << code;
    }
}

TEST_F(UniversalVariablesTest, CopiedTextsFollowWhatTheHostHoldsNow) {
    auto table = Compute(u"burst_mode_control_code");
    // Changing the text on the host after the table is computed separates two possible sources. If
    // the copy came from the model's own rows, entry 1 below would still have its built-in text.
    // Entry 0 is untouched and shows the ordinary text next to it.
    table->varType->enumValues.at(1)->description = u"changed by the host";
    auto select = Compute(u"burst_mode_select");
    EXPECT_EQ(U8(select->varType->enumValues.at(0)->description), U8(u"Off|fr|Arrêt|de|Aus|kt|.b.Off.e."));
    EXPECT_EQ(U8(select->varType->enumValues.at(1)->description), "changed by the host");
    // The source table has 6 entries, and the copy takes only codes 0 and 1.
    EXPECT_EQ(select->varType->enumValues.size(), 2u);
}

TEST_F(UniversalVariablesTest, CopyingBeforeTheTableIsComputedFailsWithTheHostsError) {
    // Nothing has been computed in this test, so the company table is registered but has no
    // entries to copy. The error reaches the caller instead of leaving a partly filled variable
    // that looks complete.
    EXPECT_THROW(Compute(u"private_label_distributor"), kvx::host::HostError);
}

TEST_F(UniversalVariablesTest, EachCopiedEntryIsLookedUpAfresh) {
    Compute(u"write_protect_code");
    const auto lines = Trace(u"write_protect");
    std::vector<std::string> lookups;
    for (const auto& line : lines) {
        // The leading dot and the opening bracket limit the match to the lookup itself; a call
        // such as SetEnumValue does not match. The object's name in front is cut off.
        if (line.find(".EnumValue(") != std::string::npos) lookups.push_back(line.substr(line.find("EnumValue(")));
    }
    const std::vector<std::string> expected = {"i4:0)", "i4:1)", "i4:250)", "i4:251)", "i4:252)", "i4:253)"};
    ASSERT_EQ(lookups.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // "EnumValue(" is 10 characters long, so the comparison starts at the argument. The
        // closing bracket in the expected text matters: without it "i4:25" would also match
        // "i4:250)".
        EXPECT_EQ(lookups[i].substr(10, expected[i].size()), expected[i]) << lookups[i];
    }
    // Six entries cause six lookups of the variable through the kernel, so the table is fetched
    // again for each entry and not kept between them. Fetching it once would give the same texts
    // but a different sequence of calls on the host.
    const auto kernelLookups = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("DDLKernel#") && line.find(".Variable(") != std::string::npos;
    });
    EXPECT_EQ(kernelLookups, 6);
}

TEST_F(UniversalVariablesTest, DeviceFlagsTakeFlagTextsAndCarryNoStatus) {
    // Must come before device_flags, whose texts are copied from this table.
    auto flags = Compute(u"flag_assignment");
    auto device = Compute(u"device_flags");
    EXPECT_EQ(device->varType->typeCode, 5);
    EXPECT_EQ(device->varType->bitEnumUpperValue, 4);
    ASSERT_EQ(device->varType->bitEnumValues.size(), 3u);
    // The bits are named by their value, not by their position, and that value is also the code
    // looked up in the table: bit 4 takes the text of entry 4.
    for (std::int32_t bit : {1, 2, 4}) {
        const auto& entry = device->varType->bitEnumValues.at(bit);
        EXPECT_EQ(entry->description, flags->varType->enumValues.at(bit)->description) << bit;
        EXPECT_EQ(entry->help, Text(u""));
        // The two checks belong together. The status class was written, and what was written is
        // null, which differs from an entry whose status class was never touched.
        EXPECT_TRUE(entry->statusClassSet);
        EXPECT_EQ(entry->statusClass, nullptr);
    }
    EXPECT_EQ(U8(device->varType->bitEnumValues.at(4)->description),
              "Protocol bridge dev|fr|Conv protocole|de|Ger.z.Protokollums.|kt|purotokoru buriltuzi debaisu");
}

// ---------------------------------------------------------------------------
// Status bytes

TEST_F(UniversalVariablesTest, CommStatusHasFiveCorrectableHardwareBitsHelpAndNoLabel) {
    auto comm = Compute(u"comm_status");
    EXPECT_FALSE(comm->label.has_value());
    ASSERT_TRUE(comm->help.has_value());
    EXPECT_TRUE(comm->help->starts_with(u"Communications Error Summary- The Field Device has detected"));
    // These are class numbers of the variable itself. The 9 here and the 9 of kStatusCorrectable
    // on the bits below belong to different maps.
    EXPECT_EQ(SetFlags(comm->classFlags->flags), (std::set<std::int32_t>{7, 9, 10}));
    EXPECT_EQ(comm->varType->bitEnumUpperValue, 64);
    std::set<std::int32_t> bits;
    for (const auto& [bit, entry] : comm->varType->bitEnumValues) {
        bits.insert(bit);
        ASSERT_NE(entry->statusClass, nullptr);
        EXPECT_EQ(SetFlags(entry->statusClass->flags), (std::set<std::int32_t>{kStatusHardware, kStatusCorrectable}));
        // Even with no outputs the status class has an output list, and it is empty. The loop
        // reads it without a null check.
        EXPECT_TRUE(entry->statusClass->outputClasses->items.empty());
    }
    EXPECT_EQ(bits, (std::set<std::int32_t>{2, 8, 16, 32, 64}));
    EXPECT_EQ(U8(comm->varType->bitEnumValues.at(64)->description),
              U8(u"Vertical parity error|fr|Erreur parité verticale|de|Vertikalparitätsfehl"));
}

TEST_F(UniversalVariablesTest, ResponseCodeHasHelpWithoutJapaneseAndNoLabel) {
    auto response = Compute(u"response_code");
    EXPECT_FALSE(response->label.has_value());
    ASSERT_TRUE(response->help.has_value());
    EXPECT_TRUE(response->help->starts_with(u"Command Specific Response Code- Data that is returned"));
    EXPECT_NE(response->help->find(u"|fr|"), Text::npos);
    EXPECT_NE(response->help->find(u"|de|"), Text::npos);
    EXPECT_EQ(response->help->find(u"|kt|"), Text::npos);
    EXPECT_EQ(SetFlags(response->classFlags->flags), (std::set<std::int32_t>{10, 12}));
    ASSERT_EQ(response->varType->enumValues.size(), 1u);
    EXPECT_EQ(U8(response->varType->enumValues.at(0)->description), U8(u"Success|fr|Succès|de|Erfolg|kt|seikou"));
}

TEST_F(UniversalVariablesTest, DeviceStatusOutputAndStatusClasses) {
    auto status = Compute(u"device_status");
    EXPECT_EQ(U8(*status->label), U8(u"Device status|de|Gerätestatus"));
    const auto& bits = status->varType->bitEnumValues;
    ASSERT_EQ(bits.size(), 8u);
    struct Expected {
        std::int32_t bit;
        std::set<std::int32_t> statuses;
        // The two booleans are flags 0 and 1 of an output class, read back in that order at the
        // end of the loop.
        std::vector<std::tuple<std::int32_t, bool, bool>> outputs;  // kind, manual, bad
    };
    // The byte falls into two halves. Bits 1 to 8 name an output and carry no status flags; bits
    // 16 to 128 carry status flags and name no output. Bit 8 is the one marked manual and not bad,
    // which fits its text about a fixed output.
    const Expected expected[] = {
        {1, {}, {{0, false, true}}},
        {2, {}, {{0, false, true}}},
        {4, {}, {{2, false, true}}},
        {8, {}, {{2, true, false}}},
        {16, {kStatusMore}, {}},
        {32, {kStatusMisc}, {}},
        {64, {kStatusMisc, kStatusIgnoreInTemporaryMaster}, {}},
        {128, {kStatusMore}, {}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.bit);
        const auto& entry = bits.at(e.bit);
        ASSERT_NE(entry->statusClass, nullptr);
        EXPECT_EQ(SetFlags(entry->statusClass->flags), e.statuses);
        const auto& outputs = entry->statusClass->outputClasses->items;
        // Ends the test on a differing count, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(outputs.size(), e.outputs.size());
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            EXPECT_EQ(outputs[i]->kind, std::get<0>(e.outputs[i]));
            EXPECT_EQ(outputs[i]->flags.at(0), std::get<1>(e.outputs[i]));
            EXPECT_EQ(outputs[i]->flags.at(1), std::get<2>(e.outputs[i]));
        }
    }
    EXPECT_EQ(U8(bits.at(8)->description),
              U8(u"Analog output 1 and its digital representation are in fixed mode, and not responsive to input "
                 u"changes|fr|Var prim & sortie analog 1 const|de|Analogausgang 1 und der digitale Wert sind auf "
                 u"Festwert, keine Uebereinstimmung mit Eingangswert|kt|anarogusyuturyoku1to dezitaruhyouziga "
                 u"koteimo-doni naltuteimasu, nyuuryokuga hennkasitemo outousimasenn"));
    EXPECT_EQ(bits.at(64)->description.find(u"|kt|"), Text::npos);
    EXPECT_NE(bits.at(64)->description.find(u"|fr|La configuration a changé"), Text::npos);
}

// Splits a screen text into its English and German parts.
std::pair<Text, Text> ScreenParts(const Text& text) {
    // "|049" is four characters long and has no closing bar, so the German part starts at tag + 4.
    // A text without it is returned as English with an empty German part, which the length checks
    // of the caller then report.
    const auto tag = text.find(u"|049");
    if (tag == Text::npos) return {text, u""};
    return {text.substr(0, tag), text.substr(tag + 4)};
}

TEST_F(UniversalVariablesTest, ScreenTextsAreFourPaddedLinesInBothLanguages) {
    std::size_t texts = 0;
    for (int byte = 0; byte < 5; ++byte) {
        // Appends a single digit to the name, so byte may run from 0 to 9; 0 to 4 are used here.
        const Text name = u"xmtr_specific_status_" + Text(1, static_cast<char16_t>(u'0' + byte));
        auto status = Compute(name);
        SCOPED_TRACE(U8(name));
        EXPECT_EQ(status->varType->bitEnumUpperValue, 128);
        ASSERT_EQ(status->varType->bitEnumValues.size(), 8u);
        for (const auto& [bit, entry] : status->varType->bitEnumValues) {
            SCOPED_TRACE(bit);
            ASSERT_NE(entry->statusClass, nullptr);
            EXPECT_TRUE(entry->statusClass->outputClasses->items.empty());
            // A bit without a text still has a status class, whose single set flag is the one to
            // ignore it in a temporary master. It has no lines to measure, so the layout checks
            // are skipped.
            if (entry->description.empty()) {
                EXPECT_EQ(SetFlags(entry->statusClass->flags), std::set<std::int32_t>{kStatusIgnoreInTemporaryMaster});
                continue;
            }
            ++texts;
            EXPECT_FALSE(entry->statusClass->flags.empty());
            const auto [english, german] = ScreenParts(entry->description);
            // A screen line is 21 characters wide and four of them make 84. In this one English
            // text the last line ends right after the number, without its 6 blanks, hence 84 - 6 =
            // 78. Its German part is padded in full.
            const bool unpadded = byte == 2 && bit == 16;
            EXPECT_EQ(english.size(), unpadded ? 78u : 84u) << U8(english);
            EXPECT_EQ(german.size(), 84u) << U8(german);
            // Three lines of 21 characters come first, so the fourth begins at 63.
            const Text lastEnglish = english.substr(63);
            const Text lastGerman = german.substr(63);
            EXPECT_TRUE(lastEnglish.starts_with(u"ERROR   NO. ") || lastEnglish.starts_with(u"WARNING NO. "))
                << U8(lastEnglish);
            EXPECT_TRUE(lastGerman.starts_with(u"FEHLER  NR. ") || lastGerman.starts_with(u"HINWEIS NR. "))
                << U8(lastGerman);
            // The same three-digit number in both languages.
            EXPECT_EQ(lastEnglish.substr(12, 3), lastGerman.substr(12, 3));
        }
    }
    // The sum is 29 texts. With 8 bits in each of the 5 bytes there are 40 bits, so 11 are left
    // blank. A text that goes missing would pass the loop as a blank bit with the right flag, and
    // this count catches it.
    EXPECT_EQ(texts, 7u + 8u + 6u + 5u + 3u);
}

TEST_F(UniversalVariablesTest, ScreenTextsReadExactly) {
    const auto blank = [](std::size_t n) { return std::string(n, ' '); };
    auto status0 = Compute(u"xmtr_specific_status_0");
    // The heading takes 14 characters and the blanks fill up to 63, which covers the rest of line
    // one and two empty lines. "ERROR   NO. 111" is 15 characters and its 6 blanks complete the
    // fourth line.
    EXPECT_EQ(U8(status0->varType->bitEnumValues.at(1)->description),
              "HARDWARE ERROR" + blank(63 - 14) + "ERROR   NO. 111" + blank(6) + "|049HARDWARE FEHLER" +
                  blank(63 - 15) + "FEHLER  NR. 111" + blank(6));
    auto status2 = Compute(u"xmtr_specific_status_2");
    // Here all four lines are filled: 16 + 5, 17 + 4 and 9 + 12 each make 21. The English number
    // is followed directly by the tag, which is the short text excepted in the test above.
    EXPECT_EQ(U8(status2->varType->bitEnumValues.at(16)->description),
              "INTERRUPT, CHECK" + blank(5) + "TEMPERATURE PROBE" + blank(4) + "CHANNEL 1" + blank(12) +
                  "ERROR   NO. 261|049UNTERBROCHEN;" + blank(8) + "TEMPERATURSONDE" + blank(6) + "KANAL 1" +
                  blank(14) + "FEHLER  NR. 261" + blank(6));
    auto status1 = Compute(u"xmtr_specific_status_1");
    // Characters 21 to 41 are the second line. Cutting the UTF-8 form by position works because
    // these texts are plain ASCII, one byte for each character. The comparison is letter for
    // letter, so any respelling in the row fails here.
    EXPECT_EQ(U8(status1->varType->bitEnumValues.at(1)->description).substr(21, 21), "ANOLOG OUTP. ADJUST  ");
    EXPECT_EQ(U8(status1->varType->bitEnumValues.at(2)->description).substr(0, 42),
              "WRONG VALUES         ANALOG OUTP. ADJUST  ");
    EXPECT_EQ(U8(*status1->label), U8(u"Status group 2|fr|Groupe états 2|de|Zustandsgruppe 2|kt|sute-tasu guru-pu2"));
    auto status3 = Compute(u"xmtr_specific_status_3");
    EXPECT_EQ(U8(status3->varType->bitEnumValues.at(8)->description).substr(0, 21), "TEMPERATURE TO HIGH  ");
    // Status class flags of one bit, given as plain numbers. The line after it reads the class
    // flags of the whole variable, which is another map.
    EXPECT_EQ(SetFlags(status3->varType->bitEnumValues.at(8)->statusClass->flags),
              (std::set<std::int32_t>{2, 7, 9}));
    EXPECT_EQ(SetFlags(status3->classFlags->flags), (std::set<std::int32_t>{8, 9, 10}));
}

// ---------------------------------------------------------------------------
// Arithmetic variables: formats and bounds

TEST_F(UniversalVariablesTest, TransmitterRevisionWritesTheMaximumBeforeTheMinimum) {
    // Both bounds are 3, so the finished variable looks the same whichever was written first. The
    // order of the calls can be seen only in the trace.
    const auto lines = Trace(u"transmitter_revision");
    std::vector<std::string> bounds;
    for (const auto& line : lines) {
        if (line.find(".SetMaxValue(") != std::string::npos || line.find(".SetMinValue(") != std::string::npos) {
            // Cutting at the first dot removes the object the call was made on, so the comparison
            // does not depend on how the recorder names it. What remains shows the index as i4 and
            // the value as i2.
            bounds.push_back(line.substr(line.find('.') + 1));
        }
    }
    EXPECT_EQ(bounds, (std::vector<std::string>{"SetMaxValue(i4:0, i2:3)", "SetMinValue(i4:0, i2:3)"}));
}

TEST_F(UniversalVariablesTest, RequestPreamblesWritesTheMinimumFirst) {
    const auto lines = Trace(u"request_preambles");
    std::vector<std::string> bounds;
    for (const auto& line : lines) {
        // The pattern matches any call whose name ends in Value with a first argument that starts
        // with i4:0. The exact comparison below therefore also shows that no other such call is
        // made.
        if (line.find("Value(i4:0") != std::string::npos) bounds.push_back(line.substr(line.find('.') + 1));
    }
    EXPECT_EQ(bounds, (std::vector<std::string>{"SetMinValue(i4:0, i2:2)", "SetMaxValue(i4:0, i2:20)"}));
}

TEST_F(UniversalVariablesTest, FinalAssemblyNumberHasA32BitMaximumAndItsOwnEditFormat) {
    auto variable = host_.Var(u"final_assembly_number");
    // Planted before the computation, so the last check can tell that handling was left alone.
    variable->handlingRead = false;
    Compute(u"final_assembly_number");
    const auto& type = *variable->varType;
    EXPECT_EQ(type.typeCode, 3);
    EXPECT_EQ(type.size, 3);
    // The value is three bytes long, so its largest number is 2^24 - 1 = 16777215. That is beyond
    // the 32767 of a signed 16-bit value, which is why this bound is an i4 while the smaller
    // bounds below are i2.
    EXPECT_EQ(type.maxValues.at(0), Variant::i4(16777215));
    EXPECT_TRUE(type.minValues.empty());
    EXPECT_EQ(U8(*type.editFormat), "8u");
    EXPECT_EQ(U8(*type.displayFormat), "%G");
    EXPECT_FALSE(variable->handlingRead);  // no handling: the host's setting stays
}

TEST_F(UniversalVariablesTest, BoundsAreSixteenBitWhereTheyFit) {
    struct Case {
        std::u16string_view name;
        std::optional<Variant> min, max;
    };
    // An empty bound means that none may be set, which is not the same as a bound of 0.
    // polling_address has a maximum of 15 and no minimum; transmitter_revision has both, and they
    // are equal.
    const Case cases[] = {
        {u"request_preambles", Variant::i2(2), Variant::i2(20)},
        {u"universal_revision", std::nullopt, Variant::i2(253)},
        {u"transmitter_revision", Variant::i2(3), Variant::i2(3)},
        {u"software_revision", std::nullopt, Variant::i2(253)},
        {u"hardware_revision", std::nullopt, std::nullopt},
        {u"device_id", std::nullopt, std::nullopt},
        {u"polling_address", std::nullopt, Variant::i2(15)},
        {u"response_preambles", std::nullopt, std::nullopt},
        {u"sensor_serial_number", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto variable = Compute(c.name);
        SCOPED_TRACE(U8(c.name));
        const auto& type = *variable->varType;
        EXPECT_EQ(type.minValues.count(0) == 1, c.min.has_value());
        EXPECT_EQ(type.maxValues.count(0) == 1, c.max.has_value());
        // The value is read only where a bound is expected, since at() throws for a missing key.
        // The two count checks above report a bound that is absent or unexpected.
        if (c.min) {
            EXPECT_EQ(type.minValues.at(0), *c.min);
        }
        if (c.max) {
            EXPECT_EQ(type.maxValues.at(0), *c.max);
        }
    }
}

TEST_F(UniversalVariablesTest, FloatsAndFormatsOfTheRangeVariables) {
    struct Case {
        std::u16string_view name;
        std::int32_t type;
        std::string display;
        std::optional<std::string> unit;
    };
    const Case cases[] = {
        {u"percent_range", 0, "6.1f", "%"},       {u"sensor_upper_limit", 0, "6.1f", std::nullopt},
        {u"sensor_lower_limit", 0, "6.1f", std::nullopt}, {u"sensor_minimum_span", 0, "6.1f", std::nullopt},
        {u"sensor_serial_number", 3, "7d", std::nullopt}, {u"output_current", 0, "6.1f", "mA"},
    };
    for (const Case& c : cases) {
        auto variable = Compute(c.name);
        SCOPED_TRACE(U8(c.name));
        EXPECT_EQ(variable->varType->typeCode, c.type);
        EXPECT_EQ(U8(*variable->varType->displayFormat), c.display);
        EXPECT_EQ(U8(*variable->varType->editFormat), "%G");
        // The unit text is wrapped in an optional explicitly because a plain string and
        // std::nullopt have no common type for the conditional. A variable without a unit then
        // compares equal to a case without one.
        EXPECT_EQ(variable->constantUnit ? std::optional<std::string>(U8(*variable->constantUnit)) : std::nullopt,
                  c.unit);
        EXPECT_FALSE(variable->help.has_value());
    }
}

// ---------------------------------------------------------------------------
// Help, handling and class of every variable of the group

TEST_F(UniversalVariablesTest, HelpOnlyWhereTheVariableHasOne) {
    // Lists 29 of the 52 names. The other 23 are the 16 code tables and the 7 variables from
    // percent_range to output_current at the end of the list.
    const std::set<std::u16string_view> withHelp = {
        u"response_code", u"comm_status", u"device_status", u"manufacturer_id", u"device_type",
        u"request_preambles", u"universal_revision", u"transmitter_revision", u"software_revision",
        u"hardware_revision", u"physical_signaling_code", u"device_flags", u"device_id", u"polling_address",
        u"tag", u"message", u"descriptor", u"date", u"write_protect", u"private_label_distributor",
        u"final_assembly_number", u"response_preambles", u"burst_command_number", u"burst_mode_select",
        u"xmtr_specific_status_0", u"xmtr_specific_status_1", u"xmtr_specific_status_2",
        u"xmtr_specific_status_3", u"xmtr_specific_status_4",
    };
    for (std::u16string_view name : kUniversalNames) {
        // Tracing also computes the variable, so the order of the names matters: each table is
        // filled by the time a later variable copies from it.
        const auto lines = Trace(name);
        // The prefix restricts the search to calls on the variable itself. Help set on some other
        // object does not count as the variable having one.
        const bool helpCall = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("DDLVariable#") && line.find(".SetHelp(") != std::string::npos;
        });
        EXPECT_EQ(helpCall, withHelp.count(name) == 1) << U8(name);
    }
    auto status4 = Compute(u"xmtr_specific_status_4");
    // The names count the status bytes from 0 and the texts count them from 1, so
    // xmtr_specific_status_4 speaks of byte 5.
    EXPECT_TRUE(status4->help->starts_with(u"Field Device Specific Status Byte 5- Data that has Field Device status "
                                           u"information relating to: failures / warnings / status of process's.|fr|"));
}

TEST_F(UniversalVariablesTest, HandlingAsEachVariableStatesIt) {
    // None stands for a variable that states no handling, so the host's values must stay as they
    // were. It does not mean that reading and writing are both switched off.
    enum class H { None, Read, Write, ReadWrite };
    const std::map<std::u16string_view, H> handling = {
        {u"response_code", H::None},       {u"comm_status", H::None},
        {u"device_status", H::Read},       {u"manufacturer_id", H::Read},
        {u"device_type", H::Read},         {u"request_preambles", H::Read},
        {u"universal_revision", H::Read},  {u"transmitter_revision", H::Read},
        {u"software_revision", H::Read},   {u"hardware_revision", H::Read},
        {u"physical_signaling_code", H::Read}, {u"device_flags", H::Read},
        {u"device_id", H::Read},           {u"polling_address", H::Write},
        {u"tag", H::ReadWrite},            {u"message", H::None},
        {u"descriptor", H::None},          {u"date", H::None},
        {u"write_protect", H::Read},       {u"private_label_distributor", H::Read},
        {u"final_assembly_number", H::None}, {u"response_preambles", H::Write},
        {u"burst_command_number", H::Write}, {u"burst_mode_select", H::Write},
        {u"xmtr_specific_status_0", H::Read}, {u"xmtr_specific_status_4", H::Read},
        {u"percent_range", H::Read},       {u"output_transfer_function", H::Read},
        {u"sensor_serial_number", H::Read}, {u"output_current", H::Read},
    };
    // Tables whose texts are copied must be in place first.
    for (auto table : {u"physical_signaling_codes", u"flag_assignment", u"write_protect_code",
                       u"company_identification_code", u"burst_mode_control_code", u"transfer_function_code"}) {
        // The map below runs through the names in alphabetical order and does not contain these
        // tables, so the variables that copy from them would fail if the tables were not filled
        // here.
        Compute(table);
    }
    for (const auto& [name, expected] : handling) {
        auto variable = host_.Var(name);
        // A host state that no handling setting would leave behind.
        variable->handlingRead = false;
        variable->handlingWrite = true;
        Compute(name);
        SCOPED_TRACE(U8(name));
        switch (expected) {
            case H::None:
                // The planted values, read off and write on, have to come through unchanged.
                EXPECT_FALSE(variable->handlingRead);
                EXPECT_TRUE(variable->handlingWrite);
                break;
            case H::Read:
                EXPECT_TRUE(variable->handlingRead);
                EXPECT_FALSE(variable->handlingWrite);
                break;
            case H::Write:
                EXPECT_FALSE(variable->handlingRead);
                EXPECT_TRUE(variable->handlingWrite);
                break;
            case H::ReadWrite:
                EXPECT_TRUE(variable->handlingRead);
                EXPECT_TRUE(variable->handlingWrite);
                break;
        }
    }
    // Write only and "no handling" look alike in the state above; the trace
    // tells them apart.
    for (std::u16string_view name : {u"polling_address", u"message"}) {
        const auto lines = Trace(name);
        const auto calls = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find(".SetHandling(") != std::string::npos;
        });
        // Both variables end up with read off and write on: polling_address because it sets that,
        // message because the planted values remain. The number of SetHandling calls separates
        // them, three for the first and none for the second.
        EXPECT_EQ(calls, name == u"message" ? 0 : 3) << U8(name);
    }
}

TEST_F(UniversalVariablesTest, HartClassIsOnTheIdentityAndCommunicationVariables) {
    for (auto table : {u"physical_signaling_codes", u"flag_assignment", u"write_protect_code",
                       u"company_identification_code", u"burst_mode_control_code", u"transfer_function_code"}) {
        Compute(table);
    }
    std::set<std::u16string_view> hart;
    for (std::u16string_view name : kUniversalNames) {
        auto variable = Compute(name);
        // Collecting the names and comparing whole sets catches both kinds of mistake: a variable
        // that should have class 7 and lacks it, and one that has it without being listed.
        if (variable->classFlags->IsSet(7)) hart.insert(name);
    }
    const std::set<std::u16string_view> expected = {
        u"unique_device_type_code", u"manufacturer_id", u"device_type", u"request_preambles",
        u"universal_revision", u"transmitter_revision", u"device_flags", u"device_id", u"polling_address",
        u"response_preambles", u"burst_command_number", u"burst_mode_select", u"comm_status", u"device_status",
    };
    EXPECT_EQ(hart, expected);
}

TEST_F(UniversalVariablesTest, ComputingTwiceGivesTheSameAttributes) {
    // The two runs work on the same variable, so the second one meets the attributes the first
    // left behind. The traces are compared by the number of calls, not by their text.
    auto first = Trace(u"units_code");
    auto again = Trace(u"units_code");
    ASSERT_EQ(first.size(), again.size());
    auto units = host_.Var(u"units_code");
    // After two runs there are still 132 entries and a single class flag, so a repeated
    // computation neither piles up entries nor leaves extra flags set.
    EXPECT_EQ(units->varType->enumValues.size(), 132u);
    EXPECT_EQ(SetFlags(units->classFlags->flags), std::set<std::int32_t>{12});
}

}  // namespace
