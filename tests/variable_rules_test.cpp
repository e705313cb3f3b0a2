// Attributes and validity that follow the configuration: display formats by
// the chosen decimals, bounds by distance unit and sensor type, the entries
// offered in single-channel modes, and the 98 validity conditions, each over
// its controlling values (including values outside the entries and empty
// values, which compare as 0).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "variable_support.hpp"

namespace {

using kvx::host::Text;
using kvx::host::Variant;
using kvx::refhost::Utf8;
using kvx::testing::CountReads;
using kvx::testing::VariableHost;
using Lines = std::vector<std::string>;

// Used only to label failure messages, so a failing row shows its controlling value with its type.
std::string Show(const Variant& v) { return kvx::refhost::FormatVariant(v); }

// Returns the first index at or after from whose line contains part, or -1. The index is signed so
// that -1 sorts before every real position: an EXPECT_LT on two results proves that the right-hand
// one was found, but not the left-hand one.
std::ptrdiff_t IndexOf(const Lines& trace, const std::string& part, std::ptrdiff_t from = 0) {
    for (std::ptrdiff_t i = from; i < static_cast<std::ptrdiff_t>(trace.size()); ++i) {
        if (trace[static_cast<std::size_t>(i)].find(part) != std::string::npos) return i;
    }
    return -1;
}

// GoogleTest builds a new fixture for each test, so settings made through h do not carry over from
// one test to the next. Each helper calls Compute again, so it sees whatever the last h.Set stored
// and needs no refresh step.
class VariableRulesTest : public ::testing::Test {
protected:
    VariableHost h;

    Text Display(std::u16string_view name) { return *h.Compute(name)->varType->displayFormat; }
    Text Edit(std::u16string_view name) { return *h.Compute(name)->varType->editFormat; }
    // An absent bound comes back as nullopt, which keeps "no minimum" apart from a minimum of 0.
    // Only the bound at index 0 is looked at.
    std::optional<Variant> Min(std::u16string_view name) {
        auto t = h.Compute(name)->varType;
        if (t->minValues.empty()) return std::nullopt;
        return t->minValues.at(0);
    }
    std::optional<Variant> Max(std::u16string_view name) {
        auto t = h.Compute(name)->varType;
        if (t->maxValues.empty()) return std::nullopt;
        return t->maxValues.at(0);
    }
    // The entry values stored by one computation (the host's map cleared first).
    std::map<std::int32_t, Text> StoredEntries(std::u16string_view name) {
        // The same variable is computed repeatedly under changing modes. Without clearing, an
        // entry stored for an earlier mode, such as 2 or 3, could remain and be mistaken for one
        // offered now.
        h.Var(name)->varType->enumValues.clear();
        std::map<std::int32_t, Text> stored;
        for (const auto& [value, entry] : h.Compute(name)->varType->enumValues) stored[value] = entry->description;
        return stored;
    }
};

// ---------------------------------------------------------------------------
// Formats

struct FormatCase {
    // The controlling setting and the format string expected from it.
    Variant value;
    std::u16string_view format;
};

// Settings 0 to 3 give that many decimals and everything else falls back to 6.2f. Matching is by
// numeric value, not by type: r8 3.0 and text "1" match, while 2.5 matches nothing. Boolean true
// also lands in the fallback instead of counting as 1.
TEST_F(VariableRulesTest, DistanceFormatByTheChannelsSetting) {
    const FormatCase cases[] = {
        {Variant::i2(0), u"6.0f"},      {Variant::i2(1), u"6.1f"},     {Variant::i2(2), u"6.2f"},
        {Variant::i2(3), u"6.3f"},      {Variant::i2(4), u"6.2f"},     {Variant::i2(7), u"6.2f"},
        {Variant::i2(-1), u"6.2f"},     {Variant(), u"6.0f"},          {Variant::r8(3.0), u"6.3f"},
        {Variant::r8(2.5), u"6.2f"},    {Variant::i4(1), u"6.1f"},     {Variant::ui1(3), u"6.3f"},
        {Variant::text(u"1"), u"6.1f"}, {Variant::boolean(true), u"6.2f"},
    };
    for (const FormatCase& c : cases) {
        const std::string at = Show(c.value);
        h.Set(u"disp_format_dist_1", c.value);
        // The other channel is held at a fixed setting while this one varies. If channel 2 read
        // the setting of channel 1, fill_height_2 would stop showing 6.0f. The roles are swapped
        // further down, with channel 1 held at 3.
        h.Set(u"disp_format_dist_2", Variant::i2(0));
        EXPECT_EQ(Display(u"fill_distance_1"), c.format) << at;
        // For this variable only the display format follows the setting; its edit format stays %G.
        // full_calibration_1 below takes the chosen format for both.
        EXPECT_EQ(Edit(u"fill_distance_1"), u"%G") << at;
        EXPECT_EQ(Display(u"full_calibration_1"), c.format) << at;
        EXPECT_EQ(Edit(u"full_calibration_1"), c.format) << at;
        EXPECT_EQ(Display(u"actual_level_1"), c.format) << at;
        // Channel 2 follows its own setting.
        EXPECT_EQ(Display(u"fill_height_2"), u"6.0f") << at;
        h.Set(u"disp_format_dist_2", c.value);
        h.Set(u"disp_format_dist_1", Variant::i2(3));
        EXPECT_EQ(Display(u"fill_height_2"), c.format) << at;
        EXPECT_EQ(Edit(u"echo_suppr_2"), c.format) << at;
        EXPECT_EQ(Display(u"full_calibration_2"), c.format) << at;
        EXPECT_EQ(Edit(u"actual_level_2"), c.format) << at;
    }
    // echo_suppr_1 keeps the defaults whatever the setting.
    EXPECT_EQ(Display(u"echo_suppr_1"), u"%G");
    EXPECT_EQ(Edit(u"echo_suppr_1"), u"%G");
}

TEST_F(VariableRulesTest, VolumeFormatByTheChannelsSetting) {
    const FormatCase cases[] = {
        {Variant::i2(0), u"6.0f"}, {Variant::i2(1), u"6.1f"}, {Variant::i2(2), u"6.2f"}, {Variant::i2(3), u"6.3f"},
        {Variant::i2(4), u"6.4f"}, {Variant::i2(5), u"6.2f"}, {Variant(), u"6.0f"},      {Variant::r8(4.0), u"6.4f"},
    };
    for (const FormatCase& c : cases) {
        h.Set(u"disp_format_vol_1", c.value);
        h.Set(u"disp_format_vol_2", Variant::i2(1));
        EXPECT_EQ(Display(u"measured_parameter_1"), c.format) << Show(c.value);
        EXPECT_EQ(Edit(u"measured_parameter_1"), u"%G") << Show(c.value);
        EXPECT_EQ(Display(u"measured_parameter_2"), u"6.1f") << Show(c.value);
        h.Set(u"disp_format_vol_2", c.value);
        EXPECT_EQ(Display(u"measured_parameter_2"), c.format) << Show(c.value);
    }
    // The distance setting has no entry 4: 4 gives the fallback there.
    h.Set(u"disp_format_dist_1", Variant::i2(4));
    EXPECT_EQ(Display(u"fill_distance_1"), u"6.2f");
}

// ---------------------------------------------------------------------------
// Bounds

TEST_F(VariableRulesTest, DistanceBoundsInMetresOrFeet) {
    // The unit setting and whether it must select the bounds in feet.
    struct Case {
        Variant unit;
        bool feet;
    };
    // Only a value equal to 44 selects feet, whatever type carries it: r8 44.0 and text "44" do.
    // An empty value, an unknown number or the text "ft" gives metres.
    const Case cases[] = {
        {Variant::i2(44), true},  {Variant::i2(45), false},         {Variant::i2(0), false},
        {Variant::i2(50), false}, {Variant(), false},               {Variant::r8(44.0), true},
        {Variant::i4(44), true},  {Variant::text(u"44"), true},     {Variant::text(u"ft"), false},
    };
    // Every variable listed here shares one maximum; the three that also have a unit-dependent
    // minimum are checked separately in the loop.
    const std::u16string_view maxUsers[] = {
        u"full_calibration_1", u"full_calibration_2", u"actual_level_1", u"actual_level_2", u"echo_suppr_1",
        u"echo_suppr_2", u"cylinder_diameter_1", u"cylinder_diameter_2", u"weir_width", u"sensor_data_01_1",
        u"sensor_data_03_1", u"sensor_data_05_1", u"sensor_data_06_1", u"sensor_data_01_2", u"sensor_data_03_2",
        u"sensor_data_05_2", u"sensor_data_06_2", u"start_tdt_1", u"stop_tdt_1", u"empty_limit_1", u"start_tdt_2",
        u"stop_tdt_2", u"empty_limit_2", u"simulation_level",
    };
    for (const Case& c : cases) {
        h.Set(u"select_distance_unit", c.unit);
        // The metre bounds are -6 and 80 as integers, the feet bounds -19.696 and 262.47 as
        // doubles.
        const Variant max = c.feet ? Variant::r8(262.47) : Variant::i2(80);
        const Variant min = c.feet ? Variant::r8(-19.696) : Variant::i2(-6);
        // Max returns an optional, and an empty optional never equals a value, so a variable that
        // lost its bound fails here as well.
        for (std::u16string_view name : maxUsers) EXPECT_EQ(Max(name), max) << Utf8(name) << " " << Show(c.unit);
        for (std::u16string_view name : {u"actual_level_1", u"actual_level_2", u"simulation_level"}) {
            EXPECT_EQ(Min(name), min) << Utf8(name) << " " << Show(c.unit);
        }
        // Constant minima stay as they are.
        EXPECT_EQ(Min(u"full_calibration_1"), Variant::i2(0));
        EXPECT_EQ(Min(u"echo_suppr_2"), Variant::i2(0));
        // echo_suppr_1 has a maximum but no minimum at all, unlike its channel 2 counterpart,
        // whose minimum is 0.
        EXPECT_EQ(Min(u"echo_suppr_1"), std::nullopt);
    }
}

// The maximum depends on two settings at once. Types 80 to 88 have their own pair of limits; 0,
// 79, 89 and an empty type get 70 metres or 229.66 feet, the same pair as type 86. For example,
// type 84 gives 50 with unit 45 and 164 with unit 44.
TEST_F(VariableRulesTest, EmptyCalibrationMaximumBySensorTypeAndUnit) {
    struct Case {
        Variant sensor;
        Variant metres;
        Variant feet;
    };
    const Case cases[] = {
        {Variant::i2(79), Variant::i2(70), Variant::r8(229.66)}, {Variant::i2(80), Variant::i2(10), Variant::i2(33)},
        {Variant::i2(81), Variant::i2(15), Variant::i2(49)},     {Variant::i2(82), Variant::i2(30), Variant::i2(98)},
        {Variant::i2(83), Variant::i2(40), Variant::i2(131)},    {Variant::i2(84), Variant::i2(50), Variant::i2(164)},
        {Variant::i2(85), Variant::i2(60), Variant::r8(196.86)}, {Variant::i2(86), Variant::i2(70), Variant::r8(229.66)},
        {Variant::i2(87), Variant::i2(10), Variant::i2(33)},     {Variant::i2(88), Variant::i2(15), Variant::i2(49)},
        {Variant::i2(0), Variant::i2(70), Variant::r8(229.66)},  {Variant::i2(89), Variant::i2(70), Variant::r8(229.66)},
        {Variant(), Variant::i2(70), Variant::r8(229.66)},       {Variant::r8(84.0), Variant::i2(50), Variant::i2(164)},
    };
    for (const Case& c : cases) {
        const std::string at = Show(c.sensor);
        h.Set(u"sensor_type_1", c.sensor);
        // Type 80 on the other channel has limits of 10 and 33, so reading the wrong channel's
        // type shows up in the rows that expect other limits.
        h.Set(u"sensor_type_2", Variant::i2(80));
        // Unit 0 is included beside 45 to show that an unknown unit takes the metre column here
        // too.
        for (auto [unit, expected] : {std::pair{Variant::i2(45), c.metres}, std::pair{Variant::i2(0), c.metres},
                                      std::pair{Variant::i2(44), c.feet}}) {
            h.Set(u"select_distance_unit", unit);
            EXPECT_EQ(Max(u"empty_calibration_1"), expected) << at << " " << Show(unit);
            EXPECT_EQ(Min(u"empty_calibration_1"), Variant::i2(0));
        }
        h.Set(u"sensor_type_2", c.sensor);
        h.Set(u"sensor_type_1", Variant::i2(80));
        h.Set(u"select_distance_unit", Variant::i2(44));
        EXPECT_EQ(Max(u"empty_calibration_2"), c.feet) << at;
        // 33 is the feet limit of type 80, so channel 1 still follows its own type after the swap.
        EXPECT_EQ(Max(u"empty_calibration_1"), Variant::i2(33)) << at;
    }
}

// ---------------------------------------------------------------------------
// Every read is a new lookup, made as often as the rule needs the value

TEST_F(VariableRulesTest, ControllingValuesAreLookedUpForEveryUse) {
    struct Case {
        std::u16string_view name;
        // Expected number of reads per control. A control left out of the map must not be read at
        // all.
        std::map<std::string, int> reads;
    };
    // The counts add up from the separate uses. actual_level_2 reads the mode three times for its
    // validity (modes 0, 2 and 7), the decimals twice for display and edit format, and the unit
    // twice for minimum and maximum. fill_distance_1 reads the decimals once because its edit
    // format is constant.
    const Case cases[] = {
        {u"full_calibration_1", {{"type_of_lin_1", 1}, {"disp_format_dist_1", 2}, {"select_distance_unit", 1}}},
        {u"actual_level_1", {{"disp_format_dist_1", 2}, {"select_distance_unit", 2}}},
        {u"actual_level_2", {{"operating_mode", 3}, {"disp_format_dist_2", 2}, {"select_distance_unit", 2}}},
        {u"fill_distance_1", {{"disp_format_dist_1", 1}}},
        {u"measured_parameter_1", {{"disp_format_vol_1", 1}}},
        {u"empty_calibration_1", {{"sensor_type_1", 1}, {"select_distance_unit", 1}}},
        {u"empty_calibration_2", {{"operating_mode", 3}, {"sensor_type_2", 1}, {"select_distance_unit", 1}}},
        {u"echo_suppr_1", {{"select_distance_unit", 1}}},
        {u"simulation_level", {{"operating_mode", 2}, {"select_distance_unit", 2}}},
        {u"select_limit_switch", {{"operating_mode", 1}}},
        {u"select_temp_sensor", {{"operating_mode", 1}}},
        {u"scaling_empty_1", {}},
    };
    // Each control is counted for each case, so an additional read of an unrelated setting fails
    // too.
    const std::string controls[] = {"type_of_lin_1", "disp_format_dist_1", "disp_format_dist_2",
                                    "disp_format_vol_1", "select_distance_unit", "sensor_type_1",
                                    "sensor_type_2", "operating_mode"};
    for (const Case& c : cases) {
        Lines trace = h.TraceCompute(c.name);
        for (const std::string& control : controls) {
            auto it = c.reads.find(control);
            EXPECT_EQ(CountReads(trace, control), it == c.reads.end() ? 0 : it->second)
                << Utf8(c.name) << " reads " << control;
        }
    }
    // The sensor type is read before the unit.
    Lines trace = h.TraceCompute(u"empty_calibration_1");
    EXPECT_LT(IndexOf(trace, "\"sensor_type_1\""), IndexOf(trace, "\"select_distance_unit\""));
}

// ---------------------------------------------------------------------------
// Entries offered by operating mode

TEST_F(VariableRulesTest, SingleChannelModesOfferOnlyChannelOneEntries) {
    const std::set<std::int32_t> fewSwitches = {0, 1, 2, 7, 8};
    const std::set<std::int32_t> allSwitches = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // An empty mode compares as 0 and r8 2.0 as 2, so both belong to the single-channel group.
    const std::vector<Variant> single = {Variant::i2(0), Variant::i2(2), Variant(), Variant::r8(2.0)};
    std::vector<Variant> other;
    // Mode 7 belongs here even though the channel 2 validity conditions are false in it: the entry
    // lists are cut down in modes 0 and 2 only.
    for (std::int16_t mode : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1}) other.push_back(Variant::i2(mode));

    auto keys = [](const std::map<std::int32_t, Text>& m) {
        std::set<std::int32_t> k;
        for (const auto& [value, text] : m) k.insert(value);
        return k;
    };
    for (bool isSingle : {true, false}) {
        for (const Variant& mode : isSingle ? single : other) {
            h.Set(u"operating_mode", mode);
            auto switches = StoredEntries(u"select_limit_switch");
            EXPECT_EQ(keys(switches), isSingle ? fewSwitches : allSwitches) << Show(mode);
            // The upper value stays at 12 in every mode, although the reduced list has just five
            // entries. The same holds for the 3 of select_temp_sensor below.
            EXPECT_EQ(*h.Var(u"select_limit_switch")->varType->enumUpperValue, 12);
            auto sensors = StoredEntries(u"select_temp_sensor");
            EXPECT_EQ(*h.Var(u"select_temp_sensor")->varType->enumUpperValue, 3);
            if (isSingle) {
                // The trailing blanks are part of the expected text. The part after |049 is padded
                // to the longest text offered: seven characters for KANAL 1 here, nine for KANAL
                // 1+2 in the full list.
                EXPECT_EQ(sensors, (std::map<std::int32_t, Text>{{0, u"NONE       |049OHNE   "},
                                                                 {1, u"CHANNEL 1  |049KANAL 1"}}))
                    << Show(mode);
            } else {
                EXPECT_EQ(sensors, (std::map<std::int32_t, Text>{{0, u"NONE       |049OHNE     "},
                                                                 {1, u"CHANNEL 1  |049KANAL 1  "},
                                                                 {2, u"CHANNEL 2  |049KANAL 2  "},
                                                                 {3, u"CHANNEL 1+2|049KANAL 1+2"}}))
                    << Show(mode);
            }
        }
    }
    h.Set(u"operating_mode", Variant::i2(0));
    auto switches = StoredEntries(u"select_limit_switch");
    EXPECT_EQ(switches.at(8), u"MAX 1   BREAKER|049MAX 1   OEFFNER");
}

// Fixes the order of the host calls: upper value, then the mode lookup, then the entries. In mode
// 2 only the entries 0 and 1 may follow.
TEST_F(VariableRulesTest, UpperValueIsWrittenBeforeTheModeIsRead) {
    h.Set(u"operating_mode", Variant::i2(2));
    Lines trace = h.TraceCompute(u"select_temp_sensor");
    auto upper = IndexOf(trace, "SetEnumUpperValue(i4:3)");
    auto read = IndexOf(trace, "SetItem(\"operating_mode\", i4:0)");
    auto first = IndexOf(trace, "SetEnumValue(");
    // A missing call would be -1 and pass the EXPECT_LT that follows, so its presence has to be
    // established first.
    ASSERT_GE(upper, 0);
    EXPECT_LT(upper, read);
    EXPECT_LT(read, first);
    // The search restarts just after the first entry, so this shows that the second entry written
    // is the one with value 1.
    EXPECT_EQ(IndexOf(trace, "SetEnumValue(", first + 1), IndexOf(trace, "SetEnumValue(i4:1,"));
    EXPECT_EQ(IndexOf(trace, "SetEnumValue(i4:2,"), -1);
}

// ---------------------------------------------------------------------------
// Validity

struct Config {
    // The configurations below are filled by position, so this order must match their braces.
    // Apply shows which variable each field is written to.
    Variant mode, mask, select, lin1, lin2, table1, table2;
};

// n starts at 0 so that a value toNumber leaves untouched, such as an empty one, counts as 0.
double Number(const Variant& v) {
    double n = 0;
    v.toNumber(n);
    return n;
}

// Compares as double, so i2 9 and r8 9.0 are the same mode and a fractional value matches none.
bool ModeIn(const Config& c, std::initializer_list<int> modes) {
    for (int m : modes) {
        if (Number(c.mode) == m) return true;
    }
    return false;
}

// The conditions written out independently of the component.
std::map<std::u16string, std::function<bool(const Config&)>> Oracle() {
    // Keyed by variable name. The groups add up to 98: 20 for relays, 20 plain channel 2
    // variables, 2 full calibrations, 3 cylinder variables, 10 for flow, 3 for simulation,
    // limit_back_up, unused_menu and 38 sensor data entries.
    std::map<std::u16string, std::function<bool(const Config&)>> o;
    // Stated as an exclusion, so mode numbers outside the entries, such as -1 or 11, leave channel
    // 2 valid, while an empty mode counts as 0 and makes it invalid.
    auto channel2 = [](const Config& c) { return !ModeIn(c, {0, 2, 7}); };
    for (int k = 1; k <= 5; ++k) {
        auto relay = [k](const Config& c) {
            // The mask is rounded to an integer before its bits are tested: 4.6 becomes 5, binary
            // 101, which means relays 1 and 3. Relay k uses bit k-1 and must also be the selected
            // one.
            const long mask = std::lround(Number(c.mask));
            return (mask & (1L << (k - 1))) != 0 && Number(c.select) == k;
        };
        const std::u16string digit(1, static_cast<char16_t>(u'0' + k));
        for (std::u16string base : {u"relay_function_", u"limit_switch_on_", u"limit_switch_off_", u"cyclic_function_"}) {
            o[base + digit] = relay;
        }
    }
    for (std::u16string name :
         {u"measured_parameter_2", u"empty_calibration_2", u"application_2", u"sensor_type_2", u"scaling_empty_2",
          u"scaling_full_2", u"output_damping_2", u"fill_distance_2", u"fill_height_2", u"type_of_lin_2",
          u"actual_level_2", u"activate_sort_ch2", u"echo_suppr_2", u"echo_attenuation_2", u"sign_noise_ratio_2",
          u"no_echo_2", u"safety_alarm_2", u"envelope_stat_2", u"fac_step_width_2", u"fac_increase_2"}) {
        o[name] = channel2;
    }
    // channel2 is captured by copy because the stored function outlives this call.
    o[u"full_calibration_2"] = [channel2](const Config& c) { return channel2(c) && Number(c.lin2) == 0; };
    o[u"full_calibration_1"] = [](const Config& c) { return Number(c.lin1) == 0; };
    // Mode 6 is excluded in addition to the three modes that switch off channel 2.
    o[u"cylinder_diameter_2"] = o[u"cylinder_volume_2"] = [](const Config& c) { return !ModeIn(c, {0, 2, 6, 7}); };
    o[u"cylinder_diameter_1"] = [](const Config& c) { return ModeIn(c, {0, 1}); };
    for (std::u16string name : {u"qh_number", u"low_flow_cut", u"weir_width", u"flow_unit", u"count_unit",
                                u"internal_counter_high", u"internal_counter_low", u"count_fact_1_float",
                                u"count_fact_2_float", u"count_fact_3_float"}) {
        o[name] = [](const Config& c) { return ModeIn(c, {2, 3, 9}); };
    }
    for (std::u16string name : {u"simulation_level", u"simulation_measured_parameter", u"simulation_current"}) {
        o[name] = [](const Config& c) { return ModeIn(c, {7, 8}); };
    }
    o[u"limit_back_up"] = [](const Config& c) { return ModeIn(c, {9}); };
    // The exact opposite of channel2: valid in just those modes where the channel 2 variables are
    // not.
    o[u"unused_menu"] = [](const Config& c) { return ModeIn(c, {0, 2, 7}); };
    for (int n = 1; n <= 19; ++n) {
        // The names use two digits, so 7 becomes "07". The selector counts from 0 while the names
        // count from 1: selector 0 makes sensor_data_01 valid and 18 makes sensor_data_19 valid.
        std::string digits = (n < 10 ? "0" : "") + std::to_string(n);
        std::u16string d(digits.begin(), digits.end());
        o[u"sensor_data_" + d + u"_1"] = [n](const Config& c) { return Number(c.table1) == n - 1; };
        o[u"sensor_data_" + d + u"_2"] = [n](const Config& c) { return Number(c.table2) == n - 1; };
    }
    return o;
}

class VariableValidityTest : public VariableRulesTest {
protected:
    // Writes all seven controls, so nothing from the previous configuration stays in force.
    void Apply(const Config& c) {
        h.Set(u"operating_mode", c.mode);
        h.Set(u"relay_exist_mask", c.mask);
        h.Set(u"relay_select", c.select);
        h.Set(u"type_of_lin_1", c.lin1);
        h.Set(u"type_of_lin_2", c.lin2);
        h.Set(u"selector_array_index_1", c.table1);
        h.Set(u"selector_array_index_2", c.table2);
    }
};

TEST_F(VariableValidityTest, EveryConditionOverItsControllingValues) {
    const auto oracle = Oracle();
    // A name entered twice would overwrite its earlier condition and lower the count, so this also
    // guards the table itself.
    ASSERT_EQ(oracle.size(), 98u);
    std::vector<Config> configs;
    std::vector<Variant> modes = {Variant(), Variant::r8(9.0), Variant::text(u"3"), Variant::boolean(true)};
    // The conditions name modes from 0 to 9; the range goes beyond them on both sides.
    for (std::int16_t m = -1; m <= 11; ++m) modes.push_back(Variant::i2(m));
    for (const Variant& mode : modes) {
        // Two configurations per mode. This one has linear channels and selector 18, the last
        // entry that exists. The next has non-linear channels and selector 19, which matches no
        // entry, with an empty first selector that counts as 0.
        configs.push_back({mode, Variant::i2(31), Variant::i2(1), Variant::i2(0), Variant::i2(0), Variant::i2(0),
                           Variant::i2(18)});
        configs.push_back({mode, Variant::i2(31), Variant::i2(1), Variant::i2(1), Variant::i2(3), Variant(),
                           Variant::i2(19)});
    }
    // Text "10" is binary 1010, relays 2 and 4. 0x110 has bits 4 and 8 set, so only relay 5 is
    // fitted and the higher bit has no effect.
    const std::vector<Variant> masks = {Variant::i2(0),   Variant::i2(1),      Variant::i2(5),
                                        Variant::i2(31),  Variant::r8(4.6),    Variant::text(u"10"),
                                        Variant(),        Variant::i4(0x110)};
    for (const Variant& mask : masks) {
        // 0 and 6 lie just outside the five relays, so no relay variable may be valid for them.
        for (std::int16_t select = 0; select <= 6; ++select) {
            configs.push_back(
                {Variant::i2(1), mask, Variant::i2(select), Variant(), Variant(), Variant::i2(0), Variant::i2(0)});
        }
    }
    // The two selectors run in opposite directions, -1 to 19 and 19 to -1. They coincide only at
    // 9, so a mix-up of the channels shows in the other rows.
    for (std::int16_t table = -1; table <= 19; ++table) {
        configs.push_back({Variant::i2(3), Variant::i2(0), Variant(), Variant::i2(0), Variant::i2(0),
                           Variant::i2(table), Variant::i2(static_cast<std::int16_t>(18 - table))});
    }
    for (const Config& c : configs) {
        Apply(c);
        const std::string at = "mode " + Show(c.mode) + " mask " + Show(c.mask) + " select " + Show(c.select) +
                               " lin " + Show(c.lin1) + "/" + Show(c.lin2) + " tables " + Show(c.table1) + "/" +
                               Show(c.table2);
        // 34 mode, 56 relay and 21 selector configurations give 111 rounds over all conditions.
        for (const auto& [name, valid] : oracle) {
            EXPECT_EQ(h.Validity(name), valid(c)) << Utf8(name) << " at " << at;
        }
    }
}

TEST_F(VariableValidityTest, AttributeComputationEvaluatesTheSameValidityFirst) {
    const auto oracle = Oracle();
    // The first configuration selects relay 3, which mask 5 contains; the second selects relay 2,
    // which it does not.
    for (const Config& c : {Config{Variant::i2(6), Variant::i2(5), Variant::i2(3), Variant::i2(0), Variant::i2(1),
                                   Variant::i2(4), Variant::i2(17)},
                            Config{Variant::i2(8), Variant::i2(5), Variant::i2(2), Variant::i2(2), Variant::i2(0),
                                   Variant::i2(0), Variant::i2(0)}}) {
        Apply(c);
        for (const auto& [name, valid] : oracle) {
            Lines trace = h.TraceCompute(name);
            ASSERT_FALSE(trace.empty());
            EXPECT_EQ(trace.front(), "DDLVariable#1.SetValid(bool:true)") << Utf8(name);
            // The search starts at 1 to skip the initial SetValid(true) and find the one that
            // stores the result. It must come before the label is set.
            auto second = IndexOf(trace, "DDLVariable#1.SetValid(", 1);
            EXPECT_LT(second, IndexOf(trace, "SetLabel")) << Utf8(name);
            // Reads the stored flag directly, without another evaluation, so it tests what the
            // computation itself left behind.
            EXPECT_EQ(h.Var(name)->valid, valid(c)) << Utf8(name);
        }
    }
}

TEST_F(VariableValidityTest, NamedEdgeCases) {
    // Relays 1 and 3 fitted.
    Apply({Variant::i2(0), Variant::i2(5), Variant::i2(3), Variant::i2(0), Variant::i2(0), Variant::i2(0),
           Variant::i2(0)});
    for (int k = 1; k <= 5; ++k) {
        const std::u16string d(1, static_cast<char16_t>(u'0' + k));
        for (std::u16string base : {u"relay_function_", u"limit_switch_on_", u"limit_switch_off_", u"cyclic_function_"}) {
            // Relay 1 is fitted too but not selected, so it stays invalid.
            EXPECT_EQ(h.Validity(base + d), k == 3) << Utf8(base + d);
        }
    }
    // Relay 2 is now selected but its bit is missing from mask 5, while 1 and 3 are fitted but not
    // selected. No relay is left valid.
    h.Set(u"relay_select", Variant::i2(2));
    for (std::u16string_view name : {u"relay_function_2", u"relay_function_3", u"cyclic_function_1"}) {
        EXPECT_FALSE(h.Validity(name)) << Utf8(name);
    }
    // DISTANCE: channel 2 active, cylinders invalid.
    h.Set(u"operating_mode", Variant::i2(6));
    EXPECT_TRUE(h.Validity(u"measured_parameter_2"));
    EXPECT_FALSE(h.Validity(u"cylinder_diameter_2"));
    EXPECT_FALSE(h.Validity(u"cylinder_volume_2"));
    EXPECT_FALSE(h.Validity(u"cylinder_diameter_1"));
    // FLOW+LEVEL with a non-linear channel 2.
    h.Set(u"operating_mode", Variant::i2(3));
    h.Set(u"type_of_lin_2", Variant::i2(1));
    EXPECT_FALSE(h.Validity(u"full_calibration_2"));
    h.Set(u"type_of_lin_2", Variant::i2(0));
    EXPECT_TRUE(h.Validity(u"full_calibration_2"));
    // One sensor data entry of channel 2.
    h.Set(u"selector_array_index_2", Variant::i2(17));
    int valid = 0;
    for (int n = 1; n <= 19; ++n) {
        std::string name = "sensor_data_" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "_2";
        // Each valid entry adds 1, so a sum of 1 together with the check of sensor_data_18_2 rules
        // out all other entries.
        valid += h.Validity(kvx::refhost::Utf16(name));
    }
    EXPECT_EQ(valid, 1);
    EXPECT_TRUE(h.Validity(u"sensor_data_18_2"));
}

TEST_F(VariableValidityTest, EveryComparisonReadsItsVariableAnewWithoutShortCut) {
    struct Case {
        std::u16string_view name;
        std::vector<std::string> reads;  // the variables read, in order
    };
    // Repeated names are intended: one read per comparison. full_calibration_2 reads type_of_lin_2
    // even though mode 0 has already made the result false.
    const Case cases[] = {
        {u"measured_parameter_2", {"operating_mode", "operating_mode", "operating_mode"}},
        {u"full_calibration_2", {"operating_mode", "operating_mode", "operating_mode", "type_of_lin_2"}},
        {u"full_calibration_1", {"type_of_lin_1"}},
        {u"cylinder_diameter_2", {"operating_mode", "operating_mode", "operating_mode", "operating_mode"}},
        {u"cylinder_diameter_1", {"operating_mode", "operating_mode"}},
        {u"qh_number", {"operating_mode", "operating_mode", "operating_mode"}},
        {u"simulation_current", {"operating_mode", "operating_mode"}},
        {u"limit_back_up", {"operating_mode"}},
        {u"unused_menu", {"operating_mode", "operating_mode", "operating_mode"}},
        {u"limit_switch_on_4", {"relay_exist_mask", "relay_select"}},
        {u"sensor_data_07_1", {"selector_array_index_1"}},
        {u"sensor_data_07_2", {"selector_array_index_2"}},
    };
    // Values that decide every condition at its first comparison.
    Apply({Variant::i2(0), Variant::i2(0), Variant::i2(0), Variant::i2(1), Variant::i2(1), Variant::i2(0),
           Variant::i2(0)});
    for (const Case& c : cases) {
        Lines trace = h.TraceValidity(c.name);
        std::vector<std::string> reads;
        for (const std::string& line : trace) {
            // The searched text is 10 characters long, so the name starts at at + 10 and runs to
            // the next quote. Only the SetItem lines count as reads.
            auto at = line.find(".SetItem(\"");
            if (at != std::string::npos) reads.push_back(line.substr(at + 10, line.find('"', at + 10) - at - 10));
        }
        EXPECT_EQ(reads, c.reads) << Utf8(c.name);
        // Protects the access to trace.size() - 2 below, which would wrap around on a shorter
        // trace.
        ASSERT_GE(trace.size(), 3u);
        EXPECT_EQ(trace.front(), "DDLVariable#1.SetValid(bool:true)") << Utf8(c.name);
        // rfind with position 0 tests for a prefix. The last two calls must be the storing of the
        // result and the query that returns it.
        EXPECT_EQ(trace[trace.size() - 2].rfind("DDLVariable#1.SetValid(", 0), 0u) << Utf8(c.name);
        EXPECT_EQ(trace.back().rfind("DDLVariable#1.Valid() -> ", 0), 0u) << Utf8(c.name);
    }
    // The full sequence of one read.
    Lines trace = h.TraceValidity(u"limit_back_up");
    // Mode 0 is not 9, so the flag goes from the initial true to false, and this happens only
    // after the value has been read.
    EXPECT_EQ(trace, (Lines{
                         "DDLVariable#1.SetValid(bool:true)",
                         "new DDLItemRef#1",
                         "DDLItemRef#1.SetItem(\"operating_mode\", i4:0)",
                         "DDLKernel#1.Variable(DDLItemRef#1) -> DDLVariable#2",
                         "DDLVariable#2.Value() -> i2:0",
                         "DDLVariable#1.SetValid(bool:false)",
                         "DDLVariable#1.Valid() -> bool:false",
                     }));
}

TEST_F(VariableValidityTest, UnconditionalVariablesKeepTheHostsValidity) {
    const auto oracle = Oracle();
    int unconditional = 0;
    for (const auto& name : h.Started().Names(kvx::host::kKindVariable)) {
        if (oracle.count(name)) continue;
        ++unconditional;
        // Both states are tried, since a component that forced either value would still agree with
        // one of them.
        for (bool held : {false, true}) {
            h.Var(name)->valid = held;
            Lines trace = h.TraceValidity(name);
            EXPECT_EQ(trace, (Lines{std::string("DDLVariable#1.Valid() -> bool:") + (held ? "true" : "false")}))
                << Utf8(name);
            EXPECT_EQ(h.Var(name)->valid, held);
        }
        Lines attrs = h.TraceCompute(name);
        // Computing the attributes must not touch the flag of these variables either.
        EXPECT_EQ(IndexOf(attrs, "SetValid("), -1) << Utf8(name);
    }
    // Pins the split between the two groups: a variable that gains or loses its condition changes
    // this count or the 98 of the oracle.
    EXPECT_EQ(unconditional, 175);
}

TEST_F(VariableValidityTest, AFailedLookupLeavesTheVariableValid) {
    Apply({Variant::i2(0), Variant::i2(0), Variant::i2(0), Variant::i2(0), Variant::i2(0), Variant::i2(0),
           Variant::i2(0)});
    // A first run without a fault finds the position of the first lookup, so the test does not
    // depend on a fixed call number.
    Lines trace = h.TraceValidity(u"measured_parameter_2");
    const auto lookup = IndexOf(trace, "DDLKernel#1.Variable(");
    ASSERT_GT(lookup, 0);
    auto v = h.Var(u"measured_parameter_2");
    // Set to false so that a true after the failure can only come from the SetValid(true) at the
    // start of the evaluation.
    v->valid = false;
    // The index counts from 0 and the fault position is one higher. In the sequence shown for
    // limit_back_up, the lookup has index 3, which would give 4.
    h.Host().ArmFault(static_cast<std::size_t>(lookup) + 1);
    EXPECT_THROW(h.Validity(u"measured_parameter_2"), kvx::host::HostError);
    h.Host().DisarmFault();
    EXPECT_TRUE(v->valid);
    // The next question is answered as if nothing happened.
    EXPECT_FALSE(h.Validity(u"measured_parameter_2"));
}

}  // namespace
