// Menus, arrays and collections as the host sees them: registration, the
// filled host objects, the exact order of host calls, and the resolution of
// the root-menu and connection-menu entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "trace_support.hpp"
#include "instrument/started_host.hpp"
#include "shell/server.hpp"

namespace kvx {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using host::Ref;
using instrument::StartedHost;
using refhost::Utf16;
using refhost::Utf8;

using testing_support::Normalized;
using testing_support::Traced;

// Converts host texts to UTF-8 one by one and keeps their order, so ordered matchers such as
// ElementsAre can compare them with plain string literals and print readable failures.
std::vector<std::string> Utf8All(const std::vector<host::Text>& texts) {
    std::vector<std::string> out;
    for (const auto& t : texts) out.push_back(Utf8(t));
    return out;
}

// A started host: every item registered, arrays, collections and variables
// computed, as a host prepares itself before it asks about menus.
class Prepared : public ::testing::Test {
protected:
    // Registration has to come before preparation: the names exist once InitAll has run, and the
    // root and connection menus resolve their entries through arrays and collections that Prepare
    // has filled.
    void SetUp() override {
        s.InitAll();
        s.Prepare();
    }

    // Fills the registered object anew and returns it; the element list is replaced on each call.
    // After a fault has been staged with HostArray, calling this for the same name would build the
    // list afresh and undo the fault. Collection does the same for members.
    Ref<refhost::RefArray> Array(const char* name) { return s.ComputeArray(Utf16(name)); }
    Ref<refhost::RefCollection> Collection(const char* name) { return s.ComputeCollection(Utf16(name)); }
    Ref<refhost::RefMenu> Menu(const char* name) { return s.ComputeMenu(Utf16(name)); }

    // The registered (already computed) objects, changed host-side to stage a fault.
    Ref<refhost::RefArray> HostArray(const char* name) {
        // Looks the object up without computing it. Edits to its element list therefore stay in
        // place for the next Menu call, which resolves against the registered objects.
        return s.Host().Find<refhost::RefArray>(Utf16(name), host::kKindArray);
    }
    // The counterpart of HostArray: the member list can be edited here and the change lasts until
    // the collection is computed again.
    Ref<refhost::RefCollection> HostCollection(const char* name) {
        return s.Host().Find<refhost::RefCollection>(Utf16(name), host::kKindCollection);
    }

    // GoogleTest constructs the fixture anew for each test, so each test gets its own host. Faults
    // staged in arrays or collections, and messages collected by the host, do not carry over to
    // the next test.
    StartedHost s{shell::MakeDataModel()};
};

// A plain copy of one array element. The index is the number the element declares, not its place
// in the list; item and kind come from its item reference.
struct Element {
    int index;
    std::string item;
    int kind;
    std::string description;
    // Member-wise equality over the four fields, so one comparison with an expected Element also
    // covers the description. A difference in any field fails it.
    bool operator==(const Element&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Element. Without it a failed comparison would show the raw bytes of the struct instead of its
// fields.
void PrintTo(const Element& e, std::ostream* os) {
    *os << "{" << e.index << ", " << e.item << ", kind " << e.kind << ", \"" << e.description << "\"}";
}

// Copies the list into values of its own, in list order. The result is unaffected when the array
// is computed again, which is what lets a test compare the contents before and after.
std::vector<Element> ElementsOf(const refhost::RefArray& array) {
    std::vector<Element> out;
    for (const auto& e : array.elements->items) {
        out.push_back({e->index, e->itemRef ? Utf8(e->itemRef->name) : "<none>", e->itemRef ? e->itemRef->kind : -1,
                       e->description ? Utf8(*e->description) : "<unset>"});
    }
    return out;
}

// Returns the declared indices in list order, unsorted and with duplicates kept, so the caller can
// check for repeats itself.
std::vector<int> IndicesOf(const refhost::RefArray& array) {
    std::vector<int> out;
    for (const auto& e : array.elements->items) out.push_back(e->index);
    return out;
}

// One collection member: the name it is asked for by, and the item it leads to, as in
// DIGITAL_VALUE leading to measured_parameter_1. The kind of the item is left out here;
// EveryMemberNamesARegisteredVariable checks it.
struct Member {
    std::string name;
    std::string variable;
    std::string description;
    bool operator==(const Member&) const = default;
};

void PrintTo(const Member& m, std::ostream* os) {
    *os << "{" << m.name << " -> " << m.variable << ", \"" << m.description << "\"}";
}

// Keeps the member order and uses the same markers as ElementsOf for a missing reference or text.
// The help text is not copied, so a test that cares about it has to read the members directly.
std::vector<Member> MembersOf(const refhost::RefCollection& collection) {
    std::vector<Member> out;
    for (const auto& m : collection.members->items) {
        out.push_back({m->name ? Utf8(*m->name) : "<unset>", m->itemRef ? Utf8(m->itemRef->name) : "<none>",
                       m->description ? Utf8(*m->description) : "<unset>"});
    }
    return out;
}

// One menu entry as the host holds it. An empty qualifier map means that none was set on the
// entry; {0, true} means that qualifier 0 was switched on. Both the reference and the qualifiers
// take part in the comparison.
struct Entry {
    std::string item;  // "<nothing>" for an empty reference
    int kind;
    std::map<std::int32_t, bool> qualifiers;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << e.item << ", kind " << e.kind;
    // The flag is streamed as a number, so a qualifier that is on appears as "qualifier 0=1" in a
    // failure message.
    for (const auto& [index, on] : e.qualifiers) *os << ", qualifier " << index << "=" << on;
    *os << "}";
}

// Reads the entries in menu order. An entry whose reference could not be resolved still appears,
// as "<nothing>" with kind -1, so positions in the result match positions in the menu.
std::vector<Entry> EntriesOf(const refhost::RefMenu& menu) {
    std::vector<Entry> out;
    for (const auto& e : menu.items->items) {
        // An entry with an empty reference and an entry that was never given one look alike in
        // itemRef; the separate flag tells them apart. EXPECT is used because the ASSERT macros
        // return without a value and cannot stand in a function that returns a vector.
        EXPECT_TRUE(e->itemRefSet) << "every entry gets a SetItemRef call";
        out.push_back({e->itemRef ? Utf8(e->itemRef->name) : "<nothing>", e->itemRef ? e->itemRef->kind : -1,
                       std::map<std::int32_t, bool>(e->qualifiers.begin(), e->qualifiers.end())});
    }
    return out;
}

// ===========================================================================
// Registration

TEST(PresentationRegistration, ArraysCollectionsAndMenusInRegistrationOrder) {
    // InitAll alone is enough here: the names are recorded at registration, before any contents
    // are computed.
    StartedHost s{shell::MakeDataModel()};
    s.InitAll();
    // ElementsAre checks the order and the number together, so a new, missing or moved array fails
    // here. The counts in the trace tests below, 8 arrays, 8 collections and 36 menus, have to
    // change along with these lists.
    EXPECT_THAT(Utf8All(s.Names(host::kKindArray)),
                ElementsAre("relay_array", "sensor_array_1", "sensor_array_2", "dynamic_variables", "variable_array",
                            "service_variable_array", "sort_array", "format_array"));
    EXPECT_THAT(Utf8All(s.Names(host::kKindCollection)),
                ElementsAre("relay_1", "relay_2", "relay_3", "relay_4", "relay_5", "var_collection_level_1",
                            "var_collection_level_2", "DTMData"));
    EXPECT_THAT(
        Utf8All(s.Names(host::kKindMenu)),
        ElementsAre("Main_function_1", "Relais", "Linearization_1", "Echo_parameter_1", "Main_function_2",
                    "Linearization_2", "Echo_parameter_2", "service_lvl_0", "service_lvl_1", "service_lvl_2",
                    "service_lvl_3", "service_lvl_4", "service_lvl_5", "service_lvl_6", "service_lvl_7", "Service",
                    "Configuration", "Diagnostic", "Setup", "Configure", "hot_key", "Device_data", "Hart_specific",
                    "upload_variables", "root_menu", "offline_root_menu", "UPLOAD_MENU_DTM",
                    "__KVX__connection_menu", "menu_Observe", "menu_Diagnosis", "menu_Header", "menu_Print_Online",
                    "menu_Print_Offline", "menu_Reset", "menu_Lock", "menu_Simulation"));
}

// Runs one registration step alone on a host where nothing has been initialised, so the trace
// holds the calls of InitArrays and nothing from the other steps.
TEST(PresentationRegistration, InitArraysBindsEachArrayAndLeavesTheListsAlone) {
    StartedHost s{shell::MakeDataModel()};
    auto& h = s.Host();
    // Traced runs the lambda and returns the host calls made meanwhile. In the normalized lines
    // objects are numbered per class in order of first appearance, starting at 1, so the expected
    // text does not depend on what the host had made before.
    auto trace = Normalized(Traced(s, [&] { s.DataModel().InitArrays(h.model(), h.commandList(), h.relationList()); }));
    // Eight arrays with seven lines each, 56 in all: new array, new reference, SetItem,
    // SetItemRef, fetch the component list, fetch the component, Add. The ASSERT also guards the
    // fourteen-line slice below.
    ASSERT_EQ(trace.size(), 8u * 7u);
    // Two full rounds of seven show the pattern: the object numbers go up for the array, its
    // reference and its component, while the component list stays the same one.
    EXPECT_THAT(std::vector<std::string>(trace.begin(), trace.begin() + 14),
                ElementsAre("new DDLArray#1", "new DDLItemRef#1", R"(DDLItemRef#1.SetItem("relay_array", i4:8))",
                            "DDLArray#1.SetItemRef(DDLItemRef#1)",
                            "DDLComponentModel#1.Components() -> DDLComponentList#1",
                            "DDLArray#1.Component() -> DDLComponent#1", "DDLComponentList#1.Add(DDLComponent#1)",
                            "new DDLArray#2", "new DDLItemRef#2", R"(DDLItemRef#2.SetItem("sensor_array_1", i4:8))",
                            "DDLArray#2.SetItemRef(DDLItemRef#2)",
                            "DDLComponentModel#1.Components() -> DDLComponentList#1",
                            "DDLArray#2.Component() -> DDLComponent#2", "DDLComponentList#1.Add(DDLComponent#2)"));
    // Both lists are handed to InitArrays, so their staying empty is a property of the call and
    // not of its arguments.
    EXPECT_EQ(h.commandList()->refs.size(), 0u);
    EXPECT_EQ(h.relationList()->refs.size(), 0u);
}

TEST(PresentationRegistration, InitCollectionsBindsEachCollection) {
    StartedHost s{shell::MakeDataModel()};
    auto& h = s.Host();
    auto trace =
        Normalized(Traced(s, [&] { s.DataModel().InitCollections(h.model(), h.commandList(), h.relationList()); }));
    ASSERT_EQ(trace.size(), 8u * 7u);
    // The last seven lines are the round of the eighth collection, so the number 8 on each new
    // object also confirms that one collection, one reference and one component were seen per
    // round.
    EXPECT_THAT(std::vector<std::string>(trace.end() - 7, trace.end()),
                ElementsAre("new DDLCollection#8", "new DDLItemRef#8", R"(DDLItemRef#8.SetItem("DTMData", i4:9))",
                            "DDLCollection#8.SetItemRef(DDLItemRef#8)",
                            "DDLComponentModel#1.Components() -> DDLComponentList#1",
                            "DDLCollection#8.Component() -> DDLComponent#8",
                            "DDLComponentList#1.Add(DDLComponent#8)"));
    EXPECT_EQ(h.commandList()->refs.size(), 0u);
    EXPECT_EQ(h.relationList()->refs.size(), 0u);
}

// Each registration binds the menu made ready beforehand and then makes a
// fresh one for the next name: 37 menu objects for 36 menus.
TEST(PresentationRegistration, InitMenusMakesTheNextMenuAfterEachRegistration) {
    StartedHost s{shell::MakeDataModel()};
    auto& h = s.Host();
    auto trace = Normalized(Traced(s, [&] { s.DataModel().InitMenus(h.model(), h.commandList(), h.relationList()); }));
    // One menu is made before the first registration, then each of the 36 rounds adds seven lines:
    // new reference, SetItem, SetItemRef, component list, component, Add, and the menu for the
    // next round. That gives 1 + 252 = 253.
    ASSERT_EQ(trace.size(), 1u + 36u * 7u);
    // Nine lines reach from the first menu through its complete round to the first reference of
    // the second round, so the slice shows that menu 2 exists before its own reference is made.
    EXPECT_THAT(std::vector<std::string>(trace.begin(), trace.begin() + 9),
                ElementsAre("new DDLMenu#1", "new DDLItemRef#1", R"(DDLItemRef#1.SetItem("Main_function_1", i4:2))",
                            "DDLMenu#1.SetItemRef(DDLItemRef#1)",
                            "DDLComponentModel#1.Components() -> DDLComponentList#1",
                            "DDLMenu#1.Component() -> DDLComponent#1", "DDLComponentList#1.Add(DDLComponent#1)",
                            "new DDLMenu#2", "new DDLItemRef#2"));
    // Counting back from the end, the last line makes the spare menu and the four before it are
    // Add, Component, Components and SetItemRef. The sixth from the end is therefore the SetItem
    // call that names the last menu.
    EXPECT_EQ(trace[trace.size() - 6], R"(DDLItemRef#36.SetItem("menu_Simulation", i4:2))");
    EXPECT_EQ(trace.back(), "new DDLMenu#37");
    // The "#" in the prefix matters: it keeps classes whose names merely begin with DDLMenu, such
    // as DDLMenuItem, out of the count.
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(), [](const std::string& l) { return l.starts_with("new DDLMenu#"); }),
              37);
    // The 37th menu object is made but not added, so the host knows 36 names and not 37.
    EXPECT_EQ(s.Names(host::kKindMenu).size(), 36u);
    EXPECT_EQ(h.commandList()->refs.size(), 0u);
    EXPECT_EQ(h.relationList()->refs.size(), 0u);
}

// ===========================================================================
// Arrays

struct ArrayShape {
    const char* name;
    // The number of elements, which need not follow from the indices: variable_array has 77
    // elements and its last one has index 165.
    std::size_t count;
    // The one kind that each element of the array has to refer to: 0 for variables, 9 for
    // collections.
    int kind;
    Element first;
    Element last;
};
// Shown in test names and failure messages instead of the row's bytes.
void PrintTo(const ArrayShape& c, std::ostream* os) { *os << c.name; }

// Joins the prepared host with a table row. Each row runs as a test of its own on a fresh host, so
// one failing array does not hide the others.
class ArrayShapes : public Prepared, public ::testing::WithParamInterface<ArrayShape> {};

// Checks a whole array through its ends and its common properties: size, first and last element,
// one kind throughout, help set, and indices that do not repeat. Single elements in the middle are
// left to the tests that follow.
TEST_P(ArrayShapes, ElementsInListOrder) {
    const ArrayShape& p = GetParam();
    auto array = Array(p.name);
    auto elements = ElementsOf(*array);
    // Has to be an ASSERT: front() and back() on an empty vector are undefined, and each row
    // expects at least two elements.
    ASSERT_EQ(elements.size(), p.count);
    EXPECT_EQ(elements.front(), p.first);
    EXPECT_EQ(elements.back(), p.last);
    for (const auto& e : elements) EXPECT_EQ(e.kind, p.kind) << e.item;
    // An optional that holds an empty text proves that SetHelp was called; a missing value would
    // mean that the call was left out.
    for (const auto& e : array->elements->items) {
        ASSERT_TRUE(e->help.has_value()) << "every element gets a help call";
        EXPECT_EQ(*e->help, u"");
    }
    // insert().second is false when the index is already in the set. Two elements with one index
    // would leave a lookup by index, as in KernelFindsElementsByIndex, without a single answer.
    std::set<int> distinct;
    for (int index : IndicesOf(*array)) EXPECT_TRUE(distinct.insert(index).second) << "index " << index << " twice";
}

// The array name serves as the test name, so it may contain only letters, digits and underscores,
// as GoogleTest requires of parameter names. Each name has to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    AllArrays, ArrayShapes,
    ::testing::Values(
        ArrayShape{"relay_array", 5, 9, {1, "relay_1", 9, "REL.1"}, {5, "relay_5", 9, "REL.5"}},
        ArrayShape{"sensor_array_1", 19, 0, {0, "sensor_data_01_1", 0, "SENSOR DATA  1-1|049SENSOR DATEN  1-1"},
                   {18, "sensor_data_19_1", 0, "SENSOR DATA 19-1|049SENSOR DATEN 19-1"}},
        ArrayShape{"sensor_array_2", 19, 0, {0, "sensor_data_01_2", 0, "SENSOR DATA  1|049SENSOR DATEN  1"},
                   {18, "sensor_data_19_2", 0, "SENSOR DATA 19|049SENSOR DATEN 19"}},
        ArrayShape{"dynamic_variables", 2, 9, {1, "var_collection_level_1", 9, "PV|fr|VP|de|PV|kt|.b.PV.e."},
                   {2, "var_collection_level_2", 9, "SV|fr|SV|de|SV|kt|.b.SV.e."}},
        ArrayShape{"variable_array", 77, 0, {0, "measured_parameter_1", 0, ""}, {165, "unit_after_lin_2", 0, ""}},
        ArrayShape{"service_variable_array", 58, 0, {113, "measured_temperature_1", 0, ""},
                   {1913, "D_A_calibration_20mA_2", 0, ""}},
        ArrayShape{"sort_array", 2, 0, {0, "activate_sort_ch1", 0, ""}, {1, "activate_sort_ch2", 0, ""}},
        ArrayShape{"format_array", 4, 0, {0, "disp_format_vol_1", 0, ""}, {72, "disp_format_dist_2", 0, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// The item name pads its number with a zero and the description pads it with a blank. For n = 0
// that gives sensor_data_01_1 with "SENSOR DATA  1-1", two blanks before the 1; for n = 18 it
// gives sensor_data_19_1 with "SENSOR DATA 19-1".
TEST_F(Prepared, SensorArraysNumberTheirPointsRightAligned) {
    auto one = ElementsOf(*Array("sensor_array_1"));
    auto two = ElementsOf(*Array("sensor_array_2"));
    for (int n = 0; n < 19; ++n) {
        char item[32], desc1[64], desc2[64];
        std::snprintf(item, sizeof item, "sensor_data_%02d_", n + 1);
        std::snprintf(desc1, sizeof desc1, "SENSOR DATA %2d-1|049SENSOR DATEN %2d-1", n + 1, n + 1);
        // The descriptions of the second array carry no "-2" after the number, unlike the "-1" in
        // the first array.
        std::snprintf(desc2, sizeof desc2, "SENSOR DATA %2d|049SENSOR DATEN %2d", n + 1, n + 1);
        // The index counts from 0 while the number in the name counts from 1, so element 0 is
        // point 01 and element 18 is point 19.
        EXPECT_EQ(one[static_cast<std::size_t>(n)], (Element{n, std::string(item) + "1", 0, desc1}));
        EXPECT_EQ(two[static_cast<std::size_t>(n)], (Element{n, std::string(item) + "2", 0, desc2}));
    }
}

// The instrument addresses these parameters by index in commands 136 and 137.
TEST_F(Prepared, VariableArrayIndicesFollowTheInstrumentsBlocks) {
    // Splits each index into a block of sixteen and an offset within it. Index 165 is block 10,
    // offset 5, since 165 = 10 * 16 + 5. At most the first ten offsets of a block are in use.
    auto elements = ElementsOf(*Array("variable_array"));
    std::set<int> blocks;
    for (const auto& e : elements) {
        EXPECT_LE(e.index % 16, 9) << e.item;
        blocks.insert(e.index / 16);
    }
    // Block 7, indices 112 to 127, is absent from the set. An element added there, or a block that
    // loses its last element, fails this comparison.
    EXPECT_EQ(blocks, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10}));
    // Gives the place in the list of the element with the given index. An index that is absent
    // yields the size of the list, one past the last valid place.
    auto position = [&](int index) {
        return std::find_if(elements.begin(), elements.end(), [&](const Element& e) { return e.index == index; }) -
               elements.begin();
    };
    // Index 163 comes earlier in the list than index 64, so sorting the array by index would
    // change what the host enumerates.
    EXPECT_LT(position(163), position(64)) << "list order, not index order";
    EXPECT_EQ(elements[static_cast<std::size_t>(position(64))].item, "measured_parameter_2");
    // 160 is offset 0 of block 10 and 161 is offset 1, so the two tags are neighbours within a
    // block. In this array the channels are not a fixed distance apart as they are in
    // service_variable_array.
    EXPECT_EQ(elements[static_cast<std::size_t>(position(160))].item, "tag");
    EXPECT_EQ(elements[static_cast<std::size_t>(position(161))].item, "tag_2");
    EXPECT_EQ(elements[static_cast<std::size_t>(position(21))].item, "count_fact_1_float");
}

// Commands 144 and 145: a channel-2 parameter sits 1024 above its channel-1
// counterpart; two parameters have no counterpart.
TEST_F(Prepared, ServiceVariableArrayPairsTheChannels) {
    // Turns the list into a map from item to index, so each channel-2 item can look up its partner
    // by name wherever the two stand in the list.
    auto elements = ElementsOf(*Array("service_variable_array"));
    std::map<std::string, int> byItem;
    for (const auto& e : elements) byItem[e.item] = e.index;
    int pairs = 0;
    for (const auto& [item, index] : byItem) {
        if (!item.ends_with("_2")) continue;
        // Drops the last two characters and appends "_1". D_A_calibration_20mA_2 at 1913 thus
        // looks for D_A_calibration_20mA_1, which has to stand at 1913 - 1024 = 889.
        auto counterpart = byItem.find(item.substr(0, item.size() - 2) + "_1");
        // Stops the test before the iterator is dereferenced when an item has no partner.
        ASSERT_NE(counterpart, byItem.end()) << item;
        EXPECT_EQ(index, counterpart->second + 1024) << item;
        ++pairs;
    }
    // 28 pairs make 56 elements, and the two items checked next bring the total to the 58 that
    // ArrayShapes expects. A new channel-2 item therefore needs its channel-1 partner and both
    // counts raised.
    EXPECT_EQ(pairs, 28);
    EXPECT_EQ(byItem.at("communication_no"), 372);
    EXPECT_EQ(byItem.at("qh_correction"), 375);
    int largest = 0;
    for (const auto& e : elements) largest = std::max(largest, e.index);
    // The highest index is also that of the last element in the list, as the ArrayShapes row for
    // this array states.
    EXPECT_EQ(largest, 1913);
}

// What an INDEX variable offers: the host enumerates the elements in list order.
TEST_F(Prepared, HostEnumeratesElementsInListOrder) {
    auto array = Array("format_array");
    // Goes through the interface the host uses rather than through the fields of the reference
    // object. Item takes a place counted from 0, while Index returns the number the element
    // declares: Item(2) has index 64.
    auto list = array->Elements();
    ASSERT_EQ(list->Count(), 4);
    std::vector<int> indices;
    for (std::int32_t i = 0; i < list->Count(); ++i) indices.push_back(list->Item(i)->Index());
    EXPECT_THAT(indices, ElementsAre(0, 8, 64, 72));
}

TEST_F(Prepared, KernelFindsElementsByIndex) {
    auto& h = s.Host();
    auto array = Array("variable_array");
    // The argument is the declared index, not a place in the list. A lookup by place would return
    // a different element here, because index 64 stands after 163 in the list.
    auto element = h.kernel()->ArrayElement(array, host::Variant::i2(64));
    ASSERT_TRUE(element);
    EXPECT_EQ(element->ItemRef()->ItemName(), u"measured_parameter_2");
    // An index that is not declared gives an empty result and not an exception. The root menus
    // depend on this when an element is missing: they report it and go on.
    EXPECT_FALSE(h.kernel()->ArrayElement(array, host::Variant::i2(10))) << "10 lies in a gap of block 0";
    EXPECT_FALSE(h.kernel()->ArrayElement(Array("dynamic_variables"), host::Variant::i2(0)))
        << "dynamic_variables declares no element 0";
}

// Name and kind are checked together, since the host registers items by both. relay_1, for
// example, has to be known as a collection and not merely as a name.
TEST_F(Prepared, EveryElementNamesARegisteredItem) {
    for (const auto& name : s.Names(host::kKindArray)) {
        auto array = s.ComputeArray(name);
        for (const auto& e : array->elements->items) {
            EXPECT_TRUE(s.Host().Registered(e->itemRef->name, e->itemRef->kind))
                << Utf8(name) << ": " << Utf8(e->itemRef->name);
        }
    }
}

// The trace starts with a new element list and not with a new array, since the registered array is
// filled again. After the two lines for the list, each element takes nine lines and is complete,
// help text included, before it is added.
TEST_F(Prepared, ArrayCallsInTheHostsOrder) {
    auto trace = Normalized(Traced(s, [&] { Array("sort_array"); }));
    EXPECT_THAT(trace, ElementsAre("new DDLArrayElementList#1", "DDLArray#1.SetElements(DDLArrayElementList#1)",
                                   "new DDLArrayElement#1", "DDLArrayElement#1.SetIndex(i2:0)", "new DDLItemRef#1",
                                   R"(DDLItemRef#1.SetItem("activate_sort_ch1", i4:0))",
                                   "DDLArrayElement#1.SetItemRef(DDLItemRef#1)",
                                   R"(DDLArrayElement#1.SetDescription(""))", R"(DDLArrayElement#1.SetHelp(""))",
                                   "DDLArray#1.Elements() -> DDLArrayElementList#1",
                                   "DDLArrayElementList#1.Add(DDLArrayElement#1, i4:0, i4:0)",
                                   "new DDLArrayElement#2", "DDLArrayElement#2.SetIndex(i2:1)", "new DDLItemRef#2",
                                   R"(DDLItemRef#2.SetItem("activate_sort_ch2", i4:0))",
                                   "DDLArrayElement#2.SetItemRef(DDLItemRef#2)",
                                   R"(DDLArrayElement#2.SetDescription(""))", R"(DDLArrayElement#2.SetHelp(""))",
                                   "DDLArray#1.Elements() -> DDLArrayElementList#1",
                                   "DDLArrayElementList#1.Add(DDLArrayElement#2, i4:0, i4:0)"));
}

// Contents are fixed: the kernel and the component model are not needed, and
// a second computation builds the same lists afresh.
TEST_F(Prepared, ArraysAndCollectionsNeedNeitherKernelNorModel) {
    auto array = s.Host().Make<refhost::RefArray>();
    // The call takes a reference of the interface type, while array keeps the concrete type whose
    // fields ElementsOf reads. Both name the same object, so the result is visible through either.
    Ref<host::DDLArray> io = array;
    s.DataModel().ComputeArrayAttrs(nullptr, nullptr, u"relay_array", io);
    // The expected side is computed in the usual way with kernel and model, so the comparison
    // shows that passing null for both makes no difference to the contents.
    EXPECT_EQ(ElementsOf(*array), ElementsOf(*Array("relay_array")));

    auto collection = s.Host().Make<refhost::RefCollection>();
    Ref<host::DDLCollection> cio = collection;
    s.DataModel().ComputeCollectionAttrs(nullptr, nullptr, u"var_collection_level_2", cio);
    EXPECT_EQ(MembersOf(*collection), MembersOf(*Collection("var_collection_level_2")));
}

TEST_F(Prepared, ArrayComputedTwiceIsFilledAfresh) {
    // Three computations take place here: one for the copied contents, one whose list is
    // remembered, and one to compare with it. If elements were appended to the old list, the
    // contents would grow from 58 to 116 and the last check would fail.
    auto first = ElementsOf(*Array("service_variable_array"));
    auto before = Array("service_variable_array")->elements;
    auto again = Array("service_variable_array");
    EXPECT_NE(again->elements, before) << "a new element list each time";
    EXPECT_EQ(ElementsOf(*again), first);
}

TEST_F(Prepared, UnknownArrayNamesLeaveTheObjectUntouched) {
    // Near misses: wrong case, the name of a collection, an empty name and a trailing blank. Names
    // are matched exactly, without folding case or trimming.
    for (const char* name : {"RELAY_ARRAY", "relay_1", "", "dynamic_variables "}) {
        auto array = s.Host().Make<refhost::RefArray>();
        auto list = array->elements;
        Ref<host::DDLArray> io = array;
        auto trace = Traced(s, [&] { s.DataModel().ComputeArrayAttrs(s.Host().kernel(), s.Host().model(), Utf16(name), io); });
        // An empty trace is stricter than an unchanged object, because it also rules out calls
        // that would set a value to what it already was.
        EXPECT_TRUE(trace.empty()) << name;
        // The reference is passed as an in-out argument, so this checks that the call did not swap
        // in another object.
        EXPECT_EQ(io, array);
        EXPECT_EQ(array->elements, list);
        EXPECT_TRUE(array->elements->items.empty());
    }
}

// ===========================================================================
// Collections

TEST_F(Prepared, PrimaryVariableCollection) {
    // Fifteen members in a fixed order. RANGE_UNITS and DIGITAL_UNITS both lead to all_units, so a
    // variable may appear more than once while the member names stay distinct. DIGITAL_VALUE is
    // the member that the root menus show.
    auto c = Collection("var_collection_level_1");
    EXPECT_EQ(c->label, u"Lvl|fr|Niveau|de|Füllstand|kt|reberu");
    EXPECT_THAT(
        MembersOf(*c),
        ElementsAre(Member{"RANGE_UNITS", "all_units", "Rnge unit|fr|Unité échelle|de|Einheit|kt|rennzi tanni"},
                    Member{"DIGITAL_UNITS", "all_units", "Unit|fr|Unité phys|de|Phys.Einheit|kt|tanni"},
                    Member{"DIGITAL_VALUE", "measured_parameter_1", ""},
                    Member{"ANALOG_VALUE", "output_current", "AO|fr|AO|de|Analogausgang|kt|.b.AO.e."},
                    Member{"PERCENT_RANGE", "percent_range", "% rnge|fr|% éch|de|% Meßspanne|kt|% rennzi"},
                    Member{"SENSOR_UNITS", "select_distance_unit",
                           "Snsr unit|fr|Unité capt|de|Sensoreinheit|kt|sennsa-rimiltuto"},
                    Member{"UPPER_SENSOR_LIMIT", "sensor_upper_limit", "USL|fr|MaxG|de|Ob.Meßb.grenze|kt|.b.USL.e."},
                    Member{"LOWER_SENSOR_LIMIT", "sensor_lower_limit", "LSL|fr|MinG|de|Unt.Meßb.grenze|kt|.b.LSL.e."},
                    Member{"MINIMUM_SPAN", "sensor_minimum_span",
                           "Min span|fr|EMR mini|de|Min.Meßspanne|kt|saisyou supann"},
                    Member{"SENSOR_SERIAL_NUMBER", "sensor_serial_number",
                           "Snsr s/n|fr|N° série capt|de|Sensor Seriennr.|kt|sennsa- .b.S/N.e."},
                    Member{"ALARM_CODE", "safety_alarm_1",
                           "AO Alrm typ|fr|Type al SA|de|An.ausg.Alarmtyp|kt|.b.AO .e.ara-mutaipu"},
                    Member{"TRANSFER_FUNCTION", "output_transfer_function",
                           "Xfer fnctn|fr|Fonct tr|de|Uebertr.funkt.|kt|dennsou taipu"},
                    Member{"UPPER_RANGE_VALUE", "scaling_full_1", "URV|fr|VHE|de|Meßende|kt|.b.URV.e."},
                    Member{"LOWER_RANGE_VALUE", "scaling_empty_1", "LRV|fr|VBE|de|Meßanfang|kt|.b.LRV.e."},
                    Member{"DAMPING_VALUE", "output_damping_1", "Damp|fr|Amort|de|Dämpfung|kt|dannpinngu"}));
}

TEST_F(Prepared, SecondaryVariableCollectionSharesTheDescriptions) {
    auto c = Collection("var_collection_level_2");
    EXPECT_EQ(c->label, u"Lvl|fr|Niveau|de|Füllstand|kt|reberu");
    auto members = MembersOf(*c);
    // Names and variables are checked in order here and the descriptions separately below, so the
    // long texts are written out once, in the test of the first collection.
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& m : members) names.emplace_back(m.name, m.variable);
    EXPECT_THAT(names, ElementsAre(std::pair{"DIGITAL_UNITS", "unit_after_lin_2"},
                                   std::pair{"DIGITAL_VALUE", "measured_parameter_2"},
                                   std::pair{"ALARM_CODE", "safety_alarm_2"},
                                   std::pair{"RANGE_UNITS", "unit_after_lin_2"},
                                   std::pair{"UPPER_RANGE_VALUE", "scaling_full_2"},
                                   std::pair{"LOWER_RANGE_VALUE", "scaling_empty_2"},
                                   std::pair{"DAMPING_VALUE", "output_damping_2"}));
    // Descriptions are compared by member name, because the two collections order their members
    // differently: RANGE_UNITS comes first in one and fourth in the other. A name that the first
    // collection lacks makes at() throw, which fails the test.
    std::map<std::string, std::string> primary;
    for (const auto& m : MembersOf(*Collection("var_collection_level_1"))) primary[m.name] = m.description;
    for (const auto& m : members) EXPECT_EQ(m.description, primary.at(m.name)) << m.name;
}

// The same suffix selects the collection and its four variables, so relay_3 has to lead to
// relay_function_3 and its siblings. A reference to another relay's variable shows up as a
// differing Member.
TEST_F(Prepared, RelayCollectionsDifferOnlyInTheRelayNumber) {
    for (int n = 1; n <= 5; ++n) {
        std::string suffix = "_" + std::to_string(n);
        auto c = Collection(("relay" + suffix).c_str());
        EXPECT_FALSE(c->label.has_value()) << "relays carry no label";
        EXPECT_THAT(MembersOf(*c),
                    ElementsAre(Member{"RELAY_FUNCTION", "relay_function" + suffix, "FUNCTION  |049FUNKTION"},
                                Member{"LIMIT_SWITCH_ON", "limit_switch_on" + suffix, "SWITCH-ON |049EINSCHALTP."},
                                Member{"LIMIT_SWITCH_OFF", "limit_switch_off" + suffix, "SWITCH-OFF|049AUSSCHALTP."},
                                Member{"CYCLIC_FUNCTION", "cyclic_function" + suffix, "ALTERN.   |049ALTERN."}));
    }
}

TEST_F(Prepared, ConnectionDataCollectionCallsInTheHostsOrder) {
    // Declared outside the lambda so that the filled collection can still be inspected once the
    // traced call is over.
    Ref<refhost::RefCollection> c;
    auto trace = Normalized(Traced(s, [&] { c = Collection("DTMData"); }));
    EXPECT_FALSE(c->label.has_value());
    EXPECT_THAT(MembersOf(*c), ElementsAre(Member{"TAG", "tag", ""}, Member{"ADDRESSNr", "polling_address", ""}));
    for (const auto& m : c->members->items) EXPECT_EQ(m->help, u"");
    // Two lines for the member list and nine for each of the two members. No SetLabel line
    // appears, which matches the missing label above. Unlike the Add of an array element, the Add
    // of a member takes no further numbers.
    EXPECT_THAT(trace,
                ElementsAre("new DDLCollectionMemberList#1", "DDLCollection#1.SetMembers(DDLCollectionMemberList#1)",
                            "new DDLCollectionMember#1", R"(DDLCollectionMember#1.SetName("TAG"))", "new DDLItemRef#1",
                            R"(DDLItemRef#1.SetItem("tag", i4:0))", "DDLCollectionMember#1.SetItemRef(DDLItemRef#1)",
                            R"(DDLCollectionMember#1.SetDescription(""))", R"(DDLCollectionMember#1.SetHelp(""))",
                            "DDLCollection#1.Members() -> DDLCollectionMemberList#1",
                            "DDLCollectionMemberList#1.Add(DDLCollectionMember#1)", "new DDLCollectionMember#2",
                            R"(DDLCollectionMember#2.SetName("ADDRESSNr"))", "new DDLItemRef#2",
                            R"(DDLItemRef#2.SetItem("polling_address", i4:0))",
                            "DDLCollectionMember#2.SetItemRef(DDLItemRef#2)",
                            R"(DDLCollectionMember#2.SetDescription(""))", R"(DDLCollectionMember#2.SetHelp(""))",
                            "DDLCollection#1.Members() -> DDLCollectionMemberList#1",
                            "DDLCollectionMemberList#1.Add(DDLCollectionMember#2)"));
}

TEST_F(Prepared, LevelCollectionSetsItsLabelFirst) {
    // The raw trace is enough here: the checks look for the method name and do not depend on
    // object numbers, so Normalized is not needed.
    auto trace = Traced(s, [&] { Collection("var_collection_level_2"); });
    ASSERT_FALSE(trace.empty());
    EXPECT_THAT(trace.front(), ::testing::HasSubstr(".SetLabel("));
    auto isLabel = [](const std::string& l) { return l.find(".SetLabel(") != std::string::npos; };
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(), isLabel), 1);
}

TEST_F(Prepared, EveryMemberNamesARegisteredVariable) {
    for (const auto& name : s.Names(host::kKindCollection)) {
        for (const auto& m : s.ComputeCollection(name)->members->items) {
            // Stricter than the check for arrays, where an element may refer to a collection: a
            // member has to refer to a variable.
            EXPECT_EQ(m->itemRef->kind, host::kKindVariable);
            EXPECT_TRUE(s.Host().Registered(m->itemRef->name, host::kKindVariable))
                << Utf8(name) << ": " << Utf8(m->itemRef->name);
        }
    }
}

TEST_F(Prepared, UnknownCollectionNamesLeaveTheObjectUntouched) {
    // dynamic_variables is a registered array and relay_6 lies one past the last relay, so a name
    // known under another kind or outside the series has no effect either.
    for (const char* name : {"dynamic_variables", "dtmdata", "relay_6", ""}) {
        auto c = s.Host().Make<refhost::RefCollection>();
        auto list = c->members;
        Ref<host::DDLCollection> io = c;
        auto trace = Traced(s, [&] {
            s.DataModel().ComputeCollectionAttrs(s.Host().kernel(), s.Host().model(), Utf16(name), io);
        });
        EXPECT_TRUE(trace.empty()) << name;
        EXPECT_EQ(c->members, list);
        EXPECT_FALSE(c->label.has_value());
    }
}

// ===========================================================================
// Menus

struct MenuShape {
    const char* name;
    // No value means that the menu makes no SetLabel call. That is different from a blank label,
    // as in the row for upload_variables, where the blanks are set as text.
    std::optional<std::string> label;
    std::size_t entries;
};
// Shown in test names and failure messages instead of the row's bytes.
void PrintTo(const MenuShape& c, std::ostream* os) { *os << c.name; }

class MenuShapes : public Prepared, public ::testing::WithParamInterface<MenuShape> {};

TEST_P(MenuShapes, LabelAndEntryCount) {
    const MenuShape& p = GetParam();
    // Fetches the menu before it is computed, so that a label can be planted in it and the
    // identity of the returned object can be compared afterwards.
    auto menu = s.Host().Find<refhost::RefMenu>(Utf16(p.name), host::kKindMenu);
    ASSERT_TRUE(menu) << "registered";
    const std::u16string hostDefault = u"label the host already had";
    // With a label already present, a menu that sets none can be told from one that sets an empty
    // one: the planted text survives in the first case and would be overwritten in the second.
    menu->label = hostDefault;
    auto filled = Menu(p.name);
    EXPECT_EQ(filled, menu) << "the object passed in comes back";
    if (p.label) {
        EXPECT_EQ(Utf8(*filled->label), *p.label);
    } else {
        EXPECT_EQ(filled->label, hostDefault) << "no SetLabel call at all";
    }
    EXPECT_EQ(filled->items->items.size(), p.entries);
    // With arrays and collections intact no menu reports anything, including the root menus, which
    // are the ones that write messages in the fault tests below.
    EXPECT_TRUE(s.Host().messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    AllMenus, MenuShapes,
    ::testing::Values(
        MenuShape{"Main_function_1", "CALIBR.    CHAN 1|049GRUNDABGL. KAN. 1", 10},
        MenuShape{"Relais", "RELAYS|049RELAIS", 26},
        MenuShape{"Linearization_1", "LINEARIZ.  CHAN 1|049LINEARIS.  KAN. 1", 9},
        MenuShape{"Echo_parameter_1", "ECHO PARAM CHAN 1|049ECHO PARAM KAN. 1", 8},
        MenuShape{"Main_function_2", "CALIBR.    CHAN 2|049GRUNDABGL. KAN. 2", 11},
        MenuShape{"Linearization_2", "LINEARIZ.  CHAN 2|049LINEARIS.  KAN. 2", 8},
        MenuShape{"Echo_parameter_2", "ECHO PARAM CHAN 2|049ECHO PARAM KAN. 2", 9},
        MenuShape{"service_lvl_0", "SERVICE 0|049SERVICE 0", 9}, MenuShape{"service_lvl_1", "SERVICE 1|049SERVICE 1", 22},
        MenuShape{"service_lvl_2", "SERVICE 2|049SERVICE 2", 9}, MenuShape{"service_lvl_3", "SERVICE 3|049SERVICE 3", 9},
        MenuShape{"service_lvl_4", "SERVICE 4|049SERVICE 4", 9}, MenuShape{"service_lvl_5", "SERVICE 5|049SERVICE 5", 21},
        MenuShape{"service_lvl_6", "SERVICE 6|049SERVICE 6", 9}, MenuShape{"service_lvl_7", "SERVICE 7|049SERVICE 7", 9},
        MenuShape{"Service", "SERVICE|049SERVICE", 8},
        MenuShape{"Configuration", "BASIC CONFIG|049BETRIEBSPARAMETER", 10},
        MenuShape{"Diagnostic", "SERVICE/SIMULATE |049SERVICE/SIMULAT.", 10},
        MenuShape{"Setup", "SETUP|049SETUP", 4},
        MenuShape{"Configure", "MATRIX GROUP SEL.|049MATRIXGRUPPENWAHL", 11}, MenuShape{"hot_key", "HotKey", 7},
        MenuShape{"Device_data", "DEVICE DATA|049GERAETEDATEN", 10},
        MenuShape{"Hart_specific", "HART OUTPUT|049HART AUSGANG", 4},
        MenuShape{"upload_variables", "       ", 18},
        MenuShape{"root_menu", "Online|fr|Exploitation|de|Online|kt|onnrainn", 5},
        MenuShape{"offline_root_menu", "Offline", 5}, MenuShape{"UPLOAD_MENU_DTM", "Offline", 4},
        MenuShape{"__KVX__connection_menu", "Communication|de|Kommunikation", 5},
        MenuShape{"menu_Observe", "Observe", 3}, MenuShape{"menu_Diagnosis", "Diagnosis", 7},
        MenuShape{"menu_Header", "Header", 7}, MenuShape{"menu_Print_Online", std::nullopt, 1},
        MenuShape{"menu_Print_Offline", std::nullopt, 1}, MenuShape{"menu_Reset", "Reset", 2},
        MenuShape{"menu_Lock", "|en|UN-/LOCKING|de|ENT/VERRIEGELUNG|fr|VER/DEVEROUIL.|it|BLOCCO/SBLOCCO", 1},
        MenuShape{"menu_Simulation", "Simulation", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Prepared, EveryDirectEntryIsARegisteredItemOfItsKind) {
    for (const auto& name : s.Names(host::kKindMenu)) {
        // Recomputes each menu and checks the references the entries ended up with. For the root
        // menus and the connection menu these include the variables found through arrays and
        // collections.
        for (const auto& e : s.ComputeMenu(name)->items->items) {
            ASSERT_TRUE(e->itemRef) << Utf8(name);
            EXPECT_TRUE(s.Host().Registered(e->itemRef->name, e->itemRef->kind))
                << Utf8(name) << ": " << Utf8(e->itemRef->name) << " kind " << e->itemRef->kind;
        }
    }
    EXPECT_TRUE(s.Host().messages().empty());
}

// Checks the kind numbers along with the names: 0 for variables, 2 for submenus, and 4 for entries
// such as edit_table_1. A wrong kind would make the host look for an item that is not registered
// under that name.
TEST_F(Prepared, EntryKindsFollowTheListing) {
    EXPECT_THAT(EntriesOf(*Menu("Linearization_1")),
                ElementsAre(Entry{"type_of_lin_1", 0, {}}, Entry{"actual_level_1", 0, {}}, Entry{"qh_number", 0, {}},
                            Entry{"activate_sort_ch1", 0, {}}, Entry{"edit_table_1", 4, {}},
                            Entry{"cylinder_diameter_1", 0, {}}, Entry{"cylinder_volume_1", 0, {}},
                            Entry{"low_flow_cut", 0, {}}, Entry{"weir_width", 0, {}}));
    EXPECT_THAT(EntriesOf(*Menu("Service")),
                ElementsAre(Entry{"service_lvl_0", 2, {}}, Entry{"service_lvl_1", 2, {}}, Entry{"service_lvl_2", 2, {}},
                            Entry{"service_lvl_3", 2, {}}, Entry{"service_lvl_4", 2, {}}, Entry{"service_lvl_5", 2, {}},
                            Entry{"service_lvl_6", 2, {}}, Entry{"service_lvl_7", 2, {}}));
    EXPECT_THAT(EntriesOf(*Menu("menu_Diagnosis")),
                ElementsAre(Entry{"__KVX__ResetCCFMethod", 4, {}}, Entry{"device_status", 0, {}},
                            Entry{"xmtr_specific_status_0", 0, {}}, Entry{"xmtr_specific_status_1", 0, {}},
                            Entry{"xmtr_specific_status_2", 0, {}}, Entry{"xmtr_specific_status_3", 0, {}},
                            Entry{"xmtr_specific_status_4", 0, {}}));
    EXPECT_THAT(EntriesOf(*Menu("menu_Print_Offline")), ElementsAre(Entry{"UPLOAD_MENU_DTM", 2, {}}));

    // For the long menus a few positions are checked instead of the whole list. Positions count
    // from 0, so [1] is the second entry, and an insertion before a checked position shifts it and
    // fails the test.
    auto service4 = EntriesOf(*Menu("service_lvl_4"));
    EXPECT_EQ(service4[1], (Entry{"temperature_peak_hold_2_meth", 4, {}}));
    EXPECT_EQ(service4[5], (Entry{"echo_damping_peak_hold_2_meth", 4, {}}));

    auto relais = EntriesOf(*Menu("Relais"));
    EXPECT_EQ(relais.front().item, "relay_select");
    EXPECT_EQ(relais[20].item, "cyclic_function_5");
    EXPECT_EQ(relais.back().item, "cyclic_function_delay_time");

    auto service1 = EntriesOf(*Menu("service_lvl_1"));
    // Points 01 and 19 stand at positions 1 and 19, eighteen apart, as they are in sensor_array_1.
    // An entry added or dropped between them would break the second check.
    EXPECT_EQ(service1[1].item, "sensor_data_01_1");
    EXPECT_EQ(service1[19].item, "sensor_data_19_1");
    EXPECT_EQ(service1[20].item, "qh_correction");
    auto service5 = EntriesOf(*Menu("service_lvl_5"));
    EXPECT_EQ(service5[19].item, "sensor_data_19_2");
    EXPECT_EQ(service5[20].item, "tdt_distance_2");

    // The closing entry keeps its place in the three menus, and its kind is 0, so despite its name
    // it refers to a variable and not to a submenu.
    for (const char* channel2 : {"Main_function_2", "Linearization_2", "Echo_parameter_2"}) {
        EXPECT_EQ(EntriesOf(*Menu(channel2)).back(), (Entry{"unused_menu", 0, {}})) << channel2;
    }
}

TEST_F(Prepared, MenuCallsInTheHostsOrder) {
    Ref<refhost::RefMenu> menu;
    // The label is set first, then the list is made and attached, and then each entry takes six
    // lines: new item, new reference, SetItem, SetItemRef, fetch the list, Add. With two entries
    // that is 3 + 12 = 15 lines.
    auto trace = Normalized(Traced(s, [&] { menu = Menu("menu_Reset"); }));
    EXPECT_THAT(trace, ElementsAre(R"(DDLMenu#1.SetLabel("Reset"))", "new DDLMenuItemList#1",
                                   "DDLMenu#1.SetItems(DDLMenuItemList#1)", "new DDLMenuItem#1", "new DDLItemRef#1",
                                   R"(DDLItemRef#1.SetItem("counter_reset", i4:0))",
                                   "DDLMenuItem#1.SetItemRef(DDLItemRef#1)", "DDLMenu#1.Items() -> DDLMenuItemList#1",
                                   "DDLMenuItemList#1.Add(DDLMenuItem#1, i4:0, i4:0)", "new DDLMenuItem#2",
                                   "new DDLItemRef#2", R"(DDLItemRef#2.SetItem("default_values", i4:0))",
                                   "DDLMenuItem#2.SetItemRef(DDLItemRef#2)", "DDLMenu#1.Items() -> DDLMenuItemList#1",
                                   "DDLMenuItemList#1.Add(DDLMenuItem#2, i4:0, i4:0)"));
    auto print = Normalized(Traced(s, [&] { Menu("menu_Print_Online"); }));
    EXPECT_EQ(print.front(), "new DDLMenuItemList#1") << "a print menu sets no label";
}

// ---------------------------------------------------------------------------
// Root menus: the primary and secondary values through `dynamic_variables`.

struct RootMenu {
    const char* name;
    // The message for element 1 of dynamic_variables when nothing is found behind it;
    // element2Nothing is the same for element 2. Which element fails decides which text is
    // expected, so the two cannot be exchanged.
    const char* element1Nothing;
    // The message when something is found behind element 1 but its kind may not appear in a menu.
    const char* element1Kinds;
    const char* element2Nothing;
};
// Shown in test names and failure messages instead of the row's bytes.
void PrintTo(const RootMenu& c, std::ostream* os) { *os << c.name; }

// The texts are raw strings, so the doubled backslashes are two characters in the message itself,
// and the blank after "methods" is part of it too. The two menus report the same faults with
// different numbers, which is why each row carries its own texts.
const RootMenu kRootMenus[] = {
    {"root_menu", R"(5D\\05\\0202\\KLT540_2:2488, 30: reference evaluates to Nothing)",
     R"(5D\\05\\0202\\KLT540_2:2488, 30: reference must evaluate to variables, menus, edit displays, or methods )",
     R"(5D\\05\\0202\\KLT540_2:2489, 30: reference evaluates to Nothing)"},
    {"offline_root_menu", R"(5D\\05\\0202\\KLT540_2:2501, 30: reference evaluates to Nothing)",
     R"(5D\\05\\0202\\KLT540_2:2501, 30: reference must evaluate to variables, menus, edit displays, or methods )",
     R"(5D\\05\\0202\\KLT540_2:2502, 30: reference evaluates to Nothing)"},
};

class RootMenus : public Prepared, public ::testing::WithParamInterface<RootMenu> {
protected:
    // Removes the member from the registered collection, so the next Menu call meets the gap. A
    // member without a name is left alone, because an empty optional does not equal a text. The
    // collection must not be computed again before the menu, or the member returns.
    void RemoveMember(const char* collection, const char* member) {
        auto& items = HostCollection(collection)->members->items;
        std::erase_if(items, [&](const auto& m) { return m->name == Utf16(member); });
    }
    void PointMemberAt(const char* collection, const char* member, const char* item, std::int32_t kind) {
        for (auto& m : HostCollection(collection)->members->items) {
            if (m->name != Utf16(member)) continue;
            // A new reference replaces the old one instead of being edited in place. The menu
            // entry is given the very reference that the member holds, as
            // ResolutionCallsInTheHostsOrder shows, so an edit would also change entries of menus
            // computed earlier.
            m->itemRef = s.Host().Make<refhost::RefItemRef>();
            m->itemRef->name = Utf16(item);
            m->itemRef->kind = kind;
        }
    }
};

TEST_P(RootMenus, ShowThePrimaryAndSecondaryValues) {
    // The three submenus carry no qualifier; the two values found through dynamic_variables have
    // qualifier 0 switched on. The entries name the variables themselves and not the array or
    // collection they were found through.
    EXPECT_THAT(EntriesOf(*Menu(GetParam().name)),
                ElementsAre(Entry{"Configure", 2, {}}, Entry{"Device_data", 2, {}}, Entry{"Hart_specific", 2, {}},
                            Entry{"measured_parameter_1", 0, {{0, true}}},
                            Entry{"measured_parameter_2", 0, {{0, true}}}));
    EXPECT_TRUE(s.Host().messages().empty());
}

TEST_P(RootMenus, MissingElementIsReportedTwiceAndLeavesAnEmptyEntry) {
    // Selects the element by its declared index, 2, which leads to var_collection_level_2. Element
    // 1 stays, so the fourth entry still resolves.
    std::erase_if(HostArray("dynamic_variables")->elements->items, [](const auto& e) { return e->index == 2; });
    auto entries = EntriesOf(*Menu(GetParam().name));
    ASSERT_EQ(entries.size(), 5u) << "the menu is still complete";
    EXPECT_EQ(entries[3].item, "measured_parameter_1");
    // The entry is added with an empty reference and still gets its qualifier, so the menu keeps
    // five entries and the positions do not shift.
    EXPECT_EQ(entries[4], (Entry{"<nothing>", -1, {{0, true}}}));
    EXPECT_THAT(Utf8All(s.Host().messages()), ElementsAre(GetParam().element2Nothing, GetParam().element2Nothing));
}

TEST_P(RootMenus, MissingMemberIsReportedOnce) {
    // The element and its collection are still there; just the last step of the path fails. That
    // gives one message, where a missing element gives two, and the number is part of what is
    // checked.
    RemoveMember("var_collection_level_1", "DIGITAL_VALUE");
    auto entries = EntriesOf(*Menu(GetParam().name));
    EXPECT_EQ(entries[3], (Entry{"<nothing>", -1, {{0, true}}}));
    EXPECT_EQ(entries[4].item, "measured_parameter_2");
    EXPECT_THAT(Utf8All(s.Host().messages()), ElementsAre(GetParam().element1Nothing));
}

TEST_P(RootMenus, MemberOfAnotherKindIsRefused) {
    // The member resolves to a command, a kind a root menu does not accept. The entry ends up the
    // same as for a missing member, so the message is what tells the two cases apart.
    PointMemberAt("var_collection_level_1", "DIGITAL_VALUE", "read_pv", host::kKindCommand);
    auto entries = EntriesOf(*Menu(GetParam().name));
    EXPECT_EQ(entries[3], (Entry{"<nothing>", -1, {{0, true}}}));
    EXPECT_THAT(Utf8All(s.Host().messages()), ElementsAre(GetParam().element1Kinds));
}

TEST_P(RootMenus, MemberThatIsAMenuIsShown) {
    // The check is on the kind of the item found, not on its being a variable: a menu passes as
    // well. The entry then takes the item's own name and kind 2 and keeps the qualifier.
    PointMemberAt("var_collection_level_1", "DIGITAL_VALUE", "Setup", host::kKindMenu);
    PointMemberAt("var_collection_level_2", "DIGITAL_VALUE", "hot_key", host::kKindMenu);
    auto entries = EntriesOf(*Menu(GetParam().name));
    EXPECT_EQ(entries[3], (Entry{"Setup", 2, {{0, true}}}));
    EXPECT_EQ(entries[4], (Entry{"hot_key", 2, {{0, true}}}));
    EXPECT_TRUE(s.Host().messages().empty());
}

// Nothing is cached: a second question resolves again and reports again.
TEST_P(RootMenus, ComputedTwiceResolvesTwice) {
    auto first = EntriesOf(*Menu(GetParam().name));
    auto second = EntriesOf(*Menu(GetParam().name));
    EXPECT_EQ(first, second);

    std::erase_if(HostArray("dynamic_variables")->elements->items, [](const auto& e) { return e->index == 2; });
    Menu(GetParam().name);
    Menu(GetParam().name);
    // The missing element gives two messages per computation, and the messages add up across
    // computations: 2 * 2 = 4. The two computations before the fault contributed none.
    EXPECT_EQ(s.Host().messages().size(), 4u);
}

TEST_P(RootMenus, ResolutionCallsInTheHostsOrder) {
    auto trace = Normalized(Traced(s, [&] { Menu(GetParam().name); }));
    // Skip the label, the list and the three submenu entries (1 + 2 + 3 * 6 lines).
    ASSERT_GE(trace.size(), 21u + 16u);
    // Fifteen lines for the fourth entry and the first line of the fifth. Reference 4 serves just
    // to find the array; the entry receives reference 5, which the member supplied. ItemKind is
    // asked before SetItemRef, so the kind is known before the entry takes the reference.
    EXPECT_THAT(std::vector<std::string>(trace.begin() + 21, trace.begin() + 37),
                ElementsAre("new DDLMenuItem#4", "new DDLItemRef#4",
                            R"(DDLItemRef#4.SetItem("dynamic_variables", i4:8))",
                            "DDLKernel#1.Array(DDLItemRef#4) -> DDLArray#1", "DDLArray#1.Component() -> DDLComponent#1",
                            "DDLComponent#1.AsArray() -> DDLArray#1",
                            "DDLKernel#1.ArrayElement(DDLArray#1, i2:1) -> DDLComponent#2",
                            "DDLComponent#2.AsCollection() -> DDLCollection#1",
                            R"(DDLKernel#1.CollectionMember(DDLCollection#1, "DIGITAL_VALUE") -> DDLComponent#3)",
                            "DDLComponent#3.ItemRef() -> DDLItemRef#5", "DDLItemRef#5.ItemKind() -> i4:0",
                            "DDLMenuItem#4.SetItemRef(DDLItemRef#5)", "DDLMenuItem#4.SetQualifier(i4:0, bool:true)",
                            "DDLMenu#1.Items() -> DDLMenuItemList#1",
                            "DDLMenuItemList#1.Add(DDLMenuItem#4, i4:0, i4:0)", "new DDLMenuItem#5"));
}

INSTANTIATE_TEST_SUITE_P(BothRootMenus, RootMenus, ::testing::ValuesIn(kRootMenus),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PresentationRootMenu, MissingDynamicVariablesArrayFailsTheCall) {
    StartedHost bare{shell::MakeDataModel()};
    auto& h = bare.Host();
    // Registers the menus and nothing else, so dynamic_variables does not exist on this host. A
    // missing array ends the call with a HostError, unlike a missing element or member, which
    // leaves an empty entry and a message.
    bare.DataModel().InitMenus(h.model(), h.commandList(), h.relationList());
    EXPECT_THROW(bare.ComputeMenu(u"root_menu"), host::HostError);
}

// ---------------------------------------------------------------------------
// Connection menu: tag and polling address through `DTMData`.

TEST_F(Prepared, ConnectionMenuShowsTheDevicesTagAndAddress) {
    // Both device entries come from DTMData, but just the address has a qualifier, number 1 and
    // not the 0 used in the root menus. The other three entries are named directly.
    EXPECT_THAT(EntriesOf(*Menu("__KVX__connection_menu")),
                ElementsAre(Entry{"tag", 0, {}}, Entry{"polling_address", 0, {{1, true}}},
                            Entry{"__KVX__DynAvailTime", 0, {}}, Entry{"__KVX__StaticAvailTime", 0, {}},
                            Entry{"__KVX__RefreshOnConnect", 0, {}}));
    EXPECT_TRUE(s.Host().messages().empty());
}

TEST_F(Prepared, ConnectionMenuResolvesWithoutChecks) {
    auto trace = Normalized(Traced(s, [&] { Menu("__KVX__connection_menu"); }));
    // Skips the label, the new list and SetItems, then shows the eleven lines of the first entry.
    // No ItemKind call stands between ItemRef and SetItemRef, unlike in the root menus, so the
    // kind is not looked at.
    EXPECT_THAT(std::vector<std::string>(trace.begin() + 3, trace.begin() + 14),
                ElementsAre("new DDLMenuItem#1", "new DDLItemRef#1", R"(DDLItemRef#1.SetItem("DTMData", i4:9))",
                            "DDLKernel#1.Collection(DDLItemRef#1) -> DDLCollection#1",
                            "DDLCollection#1.Component() -> DDLComponent#1",
                            "DDLComponent#1.AsCollection() -> DDLCollection#1",
                            R"(DDLKernel#1.CollectionMember(DDLCollection#1, "TAG") -> DDLComponent#2)",
                            "DDLComponent#2.ItemRef() -> DDLItemRef#2", "DDLMenuItem#1.SetItemRef(DDLItemRef#2)",
                            "DDLMenu#1.Items() -> DDLMenuItemList#1",
                            "DDLMenuItemList#1.Add(DDLMenuItem#1, i4:0, i4:0)"));
}

// The same fault that leaves an empty entry in a root menu makes this menu fail as a whole. A
// caller has to be ready for the exception and cannot count on a message that explains it.
TEST_F(Prepared, ConnectionMenuWithoutTheAddressMemberFailsWithoutAMessage) {
    auto& items = HostCollection("DTMData")->members->items;
    std::erase_if(items, [](const auto& m) { return m->name == u"ADDRESSNr"; });
    EXPECT_THROW(Menu("__KVX__connection_menu"), host::HostError);
    EXPECT_TRUE(s.Host().messages().empty());
}

// ---------------------------------------------------------------------------
// Names that are no menu of this description.

TEST_F(Prepared, UnknownMenuNamesLeaveTheObjectUntouched) {
    // Besides wrong case, a trailing blank and an empty name, the list holds a collection name and
    // two names with the same prefix as the connection menu. The prefix alone does not make a name
    // known.
    for (const char* name : {"__KVX__process_variables", "__KVX__status_display", "ROOT_MENU", "root_menu ", "",
                             "DTMData", "sim_level"}) {
        auto menu = s.Host().Make<refhost::RefMenu>();
        auto list = menu->items;
        Ref<host::DDLMenu> io = menu;
        auto trace = Traced(s, [&] {
            s.DataModel().ComputeMenuAttrs(s.Host().kernel(), s.Host().model(), Utf16(name), io);
        });
        EXPECT_TRUE(trace.empty()) << name;
        EXPECT_EQ(io, menu);
        // The menu was made here and had no label, so a label would have to come from the call.
        // Together with the unchanged list this shows that the menu was not even partly filled.
        EXPECT_FALSE(menu->label.has_value());
        EXPECT_EQ(menu->items, list);
    }
    EXPECT_TRUE(s.Host().messages().empty());
}

}  // namespace
}  // namespace kvx
