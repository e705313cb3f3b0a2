// Refresh and unit relations as the host sees them: one interleaved
// registration into the relation list, the members of every relation in
// order, the exact order of host calls, and names of the wrong kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <map>
#include <regex>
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

// Checks refresh and unit relations in two stages: how InitRelations registers them, and what the
// data model fills in when one is computed by name. Most tests ask through the fixture's
// StartedHost, which returns the relation object, and NamesOf turns its reference lists into plain
// names for comparison. Parameterized tables give the expected members of each relation, while the
// trace tests pin down the sequence of host calls. The last group looks across relations: members
// must be registered variables, computing again builds new lists, and a name of the wrong kind
// changes nothing.
std::vector<std::string> NamesOf(const refhost::RefRefList& list) {
    std::vector<std::string> out;
    for (const auto& ref : list.refs) {
        EXPECT_EQ(ref->kind, host::kKindVariable) << Utf8(ref->name);
        out.push_back(Utf8(ref->name));
    }
    return out;
}

class Relations : public ::testing::Test {
protected:
    // Registers all items first, so that relations can be asked for by name and their members
    // looked up as variables.
    void SetUp() override { s.InitAll(); }

    Ref<refhost::RefRefreshRelation> Refresh(const char* name) { return s.ComputeRefreshRelation(Utf16(name)); }
    Ref<refhost::RefUnitRelation> Unit(const char* name) { return s.ComputeUnitRelation(Utf16(name)); }

    // A member of the fixture, so each test starts with a host and data model of its own and no
    // earlier question can affect its trace.
    StartedHost s{shell::MakeDataModel()};
};

// ===========================================================================
// Registration

TEST(RelationRegistration, BothKindsInterleavedInOneRelationList) {
    // Uses a fresh host without InitAll, so the relation list holds just what InitRelations adds.
    StartedHost s{shell::MakeDataModel()};
    auto& h = s.Host();
    s.DataModel().InitRelations(h.model(), h.commandList(), h.relationList());
    std::vector<std::pair<std::string, int>> refs;
    for (const auto& ref : h.relationList()->refs) refs.emplace_back(Utf8(ref->name), ref->kind);
    // Kind 5 is a refresh relation and kind 6 a unit relation. The order is part of the
    // expectation: unit relations stand in the middle and at the end, not in a block of their own.
    EXPECT_THAT(refs, ElementsAre(std::pair{"sensor_type_relation_1", 5}, std::pair{"sensor_type_relation_2", 5},
                                  std::pair{"application_relation_1", 5}, std::pair{"application_relation_2", 5},
                                  std::pair{"empty_relation_1", 5}, std::pair{"empty_relation_2", 5},
                                  std::pair{"type_of_lin_1_refresh", 5}, std::pair{"type_of_lin_2_refresh", 5},
                                  std::pair{"relay_select_refresh", 5}, std::pair{"customer_unit_1", 6},
                                  std::pair{"customer_unit_2", 6}, std::pair{"volume_relation_1", 5},
                                  std::pair{"volume_relation_2", 5}, std::pair{"operating_mode_relation", 5},
                                  std::pair{"flow_unit_relation", 5}, std::pair{"unit_after_lin_relation", 5},
                                  std::pair{"write_protect_relation", 5}, std::pair{"qmax_relation", 5},
                                  std::pair{"length_unit", 6}, std::pair{"count_unit_rel", 6}));
    // The command list is handed to InitRelations as well but must stay empty.
    EXPECT_EQ(h.commandList()->refs.size(), 0u);

    // The component model holds the same relations in the same order, each
    // bound to the very reference that went into the relation list.
    std::size_t i = 0;
    for (const auto& component : h.model()->components->components) {
        auto item = component->Item();
        // Stops before the index runs past the relation list if the model holds more components
        // than there are references.
        ASSERT_LT(i, h.relationList()->refs.size());
        // Compares the references themselves and not their names, so an equal copy would fail.
        EXPECT_EQ(item->itemRef, h.relationList()->refs[i]);
        EXPECT_EQ(item->itemRefFirst, 0);
        EXPECT_EQ(item->itemRefSecond, 0);
        ++i;
    }
    // Catches a model with too few components, which the loop alone would pass. The 20 relations
    // are 16 refresh and 4 unit relations.
    EXPECT_EQ(i, 20u);
    EXPECT_EQ(s.Names(host::kKindRefreshRelation).size(), 16u);
    EXPECT_EQ(s.Names(host::kKindUnitRelation).size(), 4u);
}

TEST(RelationRegistration, ReferenceGoesToTheListBeforeItIsBound) {
    StartedHost s{shell::MakeDataModel()};
    auto& h = s.Host();
    auto trace =
        Normalized(Traced(s, [&] { s.DataModel().InitRelations(h.model(), h.commandList(), h.relationList()); }));
    // Each of the 20 relations takes the same eight calls, which lets the slices below find a
    // relation by its position.
    ASSERT_EQ(trace.size(), 20u * 8u);
    // The reference is named and added to the list before SetItemRef binds it to the relation. The
    // relation's component joins the model last, when its item is already bound.
    EXPECT_THAT(std::vector<std::string>(trace.begin(), trace.begin() + 8),
                ElementsAre("new DDLRefreshRelation#1", "new DDLItemRef#1",
                            R"(DDLItemRef#1.SetItem("sensor_type_relation_1", i4:5))",
                            "DDLItemRefList#1.Add(DDLItemRef#1)",
                            "DDLRefreshRelation#1.SetItemRef(DDLItemRef#1, i4:0, i4:0)",
                            "DDLComponentModel#1.Components() -> DDLComponentList#1",
                            "DDLRefreshRelation#1.Component() -> DDLComponent#1",
                            "DDLComponentList#1.Add(DDLComponent#1)"));
    // Nine refresh relations come first, so the first unit relation starts at call 9 * 8 = 72.
    // Numbers run separately for each type: this is unit relation 1, but its reference and
    // component are the tenth of their kind.
    EXPECT_THAT(std::vector<std::string>(trace.begin() + 72, trace.begin() + 80),
                ElementsAre("new DDLUnitRelation#1", "new DDLItemRef#10",
                            R"(DDLItemRef#10.SetItem("customer_unit_1", i4:6))",
                            "DDLItemRefList#1.Add(DDLItemRef#10)",
                            "DDLUnitRelation#1.SetItemRef(DDLItemRef#10, i4:0, i4:0)",
                            "DDLComponentModel#1.Components() -> DDLComponentList#1",
                            "DDLUnitRelation#1.Component() -> DDLComponent#10",
                            "DDLComponentList#1.Add(DDLComponent#10)"));
}

// ===========================================================================
// Refresh relations

struct RefreshCase {
    // Used both to ask for the relation and as the name of the test case, so it has to be unique
    // and made of characters that gtest allows in test names.
    const char* name;
    // Both lists are compared in order, so a row must give the members in the sequence in which
    // the data model adds them.
    std::vector<std::string> dependents;
    std::vector<std::string> triggers;
};
// Shown in test names and failure messages instead of the row's bytes.
void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }

// Takes the started host from Relations and adds the table row as parameter; each row therefore
// runs with a host of its own.
class RefreshRelations : public Relations, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshRelations, DependentsAndTriggersInOrder) {
    auto relation = Refresh(GetParam().name);
    EXPECT_THAT(NamesOf(*relation->dependents), ElementsAreArray(GetParam().dependents));
    EXPECT_THAT(NamesOf(*relation->triggers), ElementsAreArray(GetParam().triggers));
}

// Builds the names grouped by relay and not by parameter: the four names ending in 1 come first,
// then those ending in 2, up to 5. That gives 5 * 4 = 20 names in the order the relation lists
// them.
std::vector<std::string> RelayParameters() {
    std::vector<std::string> out;
    for (int n = 1; n <= 5; ++n) {
        for (const char* p : {"relay_function_", "limit_switch_on_", "limit_switch_off_", "cyclic_function_"}) {
            out.push_back(p + std::to_string(n));
        }
    }
    return out;
}

// One row for each of the 16 registered refresh relations. A relation added to the data model
// needs a row here, since nothing compares the table with the registered names.
INSTANTIATE_TEST_SUITE_P(
    All, RefreshRelations,
    ::testing::Values(
        RefreshCase{"sensor_type_relation_1",
                    {"output_damping_1", "start_tdt_1", "start_tdt_db_1", "stop_tdt_1", "stop_tdt_db_1",
                     "empty_limit_1"},
                    {"sensor_type_1"}},
        RefreshCase{"sensor_type_relation_2",
                    {"output_damping_2", "start_tdt_2", "start_tdt_db_2", "stop_tdt_2", "stop_tdt_db_2",
                     "empty_limit_2"},
                    {"sensor_type_2"}},
        RefreshCase{"application_relation_1",
                    {"output_damping_1", "envelope_stat_1", "firstechofactor_1", "sn_ratio_min_1", "fuzz_filter_1",
                     "hysteresis_1", "mov_avr_winexp_1"},
                    {"application_1"}},
        RefreshCase{"application_relation_2",
                    {"output_damping_2", "envelope_stat_2", "firstechofactor_2", "sn_ratio_min_2", "fuzz_filter_2",
                     "hysteresis_2", "mov_avr_winexp_2"},
                    {"application_2"}},
        RefreshCase{"empty_relation_1", {"disp_format_dist_1"}, {"empty_calibration_1"}},
        RefreshCase{"empty_relation_2", {"disp_format_dist_2"}, {"empty_calibration_2"}},
        RefreshCase{"type_of_lin_1_refresh", {"cylinder_volume_1", "cylinder_diameter_1"}, {"type_of_lin_1"}},
        RefreshCase{"type_of_lin_2_refresh", {"cylinder_volume_2", "cylinder_diameter_2"}, {"type_of_lin_2"}},
        RefreshCase{"relay_select_refresh", RelayParameters(), {"relay_select"}},
        RefreshCase{"volume_relation_1",
                    {"disp_format_vol_1"},
                    {"type_of_lin_1", "cylinder_volume_1", "operating_mode", "flow_unit",
                     "simulation_measured_parameter"}},
        RefreshCase{"volume_relation_2",
                    {"disp_format_vol_2"},
                    {"type_of_lin_2", "cylinder_volume_2", "operating_mode", "flow_unit",
                     "simulation_measured_parameter"}},
        RefreshCase{"operating_mode_relation", {"all_units"}, {"operating_mode"}},
        RefreshCase{"flow_unit_relation", {"all_units"}, {"flow_unit"}},
        RefreshCase{"unit_after_lin_relation", {"all_units"}, {"unit_after_lin_1"}},
        RefreshCase{"write_protect_relation", {"write_protect"}, {"security_locking"}},
        RefreshCase{"qmax_relation", {"cylinder_volume_1"}, {"qh_number", "type_of_lin_1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Relations, RefreshRelationCallsInTheHostsOrder) {
    auto trace = Normalized(Traced(s, [&] { Refresh("qmax_relation"); }));
    // Each list is created empty and set on the relation before its members are added, and is
    // fetched from the relation again for each Add. With two calls per list and four per member,
    // one dependent and two triggers make 2 * 2 + 3 * 4 = 16 calls.
    EXPECT_THAT(trace,
                ElementsAre("new DDLRefList#1", "DDLRefreshRelation#1.SetDependents(DDLRefList#1)", "new DDLItemRef#1",
                            R"(DDLItemRef#1.SetItem("cylinder_volume_1", i4:0))",
                            "DDLRefreshRelation#1.Dependents() -> DDLRefList#1", "DDLRefList#1.Add(DDLItemRef#1)",
                            "new DDLRefList#2", "DDLRefreshRelation#1.SetTriggers(DDLRefList#2)", "new DDLItemRef#2",
                            R"(DDLItemRef#2.SetItem("qh_number", i4:0))",
                            "DDLRefreshRelation#1.Triggers() -> DDLRefList#2", "DDLRefList#2.Add(DDLItemRef#2)",
                            "new DDLItemRef#3", R"(DDLItemRef#3.SetItem("type_of_lin_1", i4:0))",
                            "DDLRefreshRelation#1.Triggers() -> DDLRefList#2", "DDLRefList#2.Add(DDLItemRef#3)"));
}

// ===========================================================================
// Unit relations

struct UnitCase {
    const char* name;
    // The variable that holds the unit, kept apart from the dependents because the relation has a
    // single reference for it and not a list.
    const char* unit;
    std::vector<std::string> dependents;
};
// Shown in test names and failure messages instead of the row's bytes.
void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }

// The counterpart of the refresh suite for unit relations, again with a new host for each row.
class UnitRelations : public Relations, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(UnitRelations, UnitAndDependentsInOrder) {
    auto relation = Unit(GetParam().name);
    // Stops the test here if no unit was set, because the next lines read through this reference.
    ASSERT_TRUE(relation->unit);
    EXPECT_EQ(Utf8(relation->unit->name), GetParam().unit);
    EXPECT_EQ(relation->unit->kind, host::kKindVariable);
    EXPECT_THAT(NamesOf(*relation->dependents), ElementsAreArray(GetParam().dependents));
}

// Builds the members of length_unit in their expected order. One channel gives 6 + 1 + 1 + 6 + 3 =
// 17 names; two channels with weir_width and simulation_level make 36.
std::vector<std::string> Lengths() {
    std::vector<std::string> out;
    // Appends the names of one channel. The channel number is not always the last part of a name:
    // in the xy_table entry it stands before the X.
    auto channel = [&](const std::string& c) {
        for (const char* v : {"empty_calibration_", "full_calibration_", "cylinder_diameter_", "fill_distance_",
                              "fill_height_", "actual_level_"}) {
            out.push_back(v + c);
        }
        out.push_back("xy_table_" + c + "_X");
        out.push_back("echo_suppr_" + c);
        // The sensor data points are not consecutive, so they are listed and not counted up; the
        // leading zero belongs to the name.
        for (const char* point : {"01", "03", "05", "06", "18", "19"}) {
            out.push_back("sensor_data_" + std::string(point) + "_" + c);
        }
        for (const char* v : {"start_tdt_", "stop_tdt_", "empty_limit_"}) out.push_back(v + c);
    };
    channel("1");
    // Stands between the two channels and not at the end, and the comparison depends on that
    // place.
    out.push_back("weir_width");
    channel("2");
    out.push_back("simulation_level");
    return out;
}

// Two customer units look alike but differ in their unit variable: the first follows all_units,
// the second unit_after_lin_2. Only the first has simulation_measured_parameter among its
// dependents.
INSTANTIATE_TEST_SUITE_P(
    All, UnitRelations,
    ::testing::Values(
        UnitCase{"customer_unit_1",
                 "all_units",
                 {"measured_parameter_1", "scaling_empty_1", "scaling_full_1", "cylinder_volume_1",
                  "simulation_measured_parameter"}},
        UnitCase{"customer_unit_2",
                 "unit_after_lin_2",
                 {"measured_parameter_2", "scaling_empty_2", "scaling_full_2", "cylinder_volume_2"}},
        UnitCase{"length_unit", "select_distance_unit", Lengths()},
        UnitCase{"count_unit_rel", "count_unit", {"count_fact_1_float", "count_fact_2_float", "count_fact_3_float"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Relations, LengthUnitCoversThirtySixVariables) {
    // States the size as a plain number, so a mistake made both in the Lengths helper and in the
    // data model would still show.
    EXPECT_EQ(Unit("length_unit")->dependents->refs.size(), 36u);
    EXPECT_EQ(Refresh("relay_select_refresh")->dependents->refs.size(), 20u);
    EXPECT_EQ(Refresh("relay_select_refresh")->triggers->refs.size(), 1u);
}

TEST_F(Relations, UnitRelationCallsInTheHostsOrder) {
    auto trace = Normalized(Traced(s, [&] { Unit("count_unit_rel"); }));
    // The unit reference is made and set before the list of dependents exists, the reverse of the
    // order in which the fields might be expected to matter. Three calls for the unit, two for the
    // list and four for each of three members give 17.
    EXPECT_THAT(trace,
                ElementsAre("new DDLItemRef#1", R"(DDLItemRef#1.SetItem("count_unit", i4:0))",
                            "DDLUnitRelation#1.SetUnit(DDLItemRef#1)", "new DDLRefList#1",
                            "DDLUnitRelation#1.SetDependents(DDLRefList#1)", "new DDLItemRef#2",
                            R"(DDLItemRef#2.SetItem("count_fact_1_float", i4:0))",
                            "DDLUnitRelation#1.Dependents() -> DDLRefList#1", "DDLRefList#1.Add(DDLItemRef#2)",
                            "new DDLItemRef#3", R"(DDLItemRef#3.SetItem("count_fact_2_float", i4:0))",
                            "DDLUnitRelation#1.Dependents() -> DDLRefList#1", "DDLRefList#1.Add(DDLItemRef#3)",
                            "new DDLItemRef#4", R"(DDLItemRef#4.SetItem("count_fact_3_float", i4:0))",
                            "DDLUnitRelation#1.Dependents() -> DDLRefList#1", "DDLRefList#1.Add(DDLItemRef#4)"));
}

// ===========================================================================
// Across relations

TEST_F(Relations, EveryMemberIsARegisteredVariable) {
    // Goes through the registered names and not the tables above, so a relation without a table
    // row is covered here too.
    for (const auto& name : s.Names(host::kKindRefreshRelation)) {
        auto r = s.ComputeRefreshRelation(name);
        for (const auto* list : {&r->dependents->refs, &r->triggers->refs}) {
            for (const auto& ref : *list) {
                // A member that is misspelled or was never registered would pass the table tests
                // if the table had the same error; the lookup among the registered variables finds
                // it.
                EXPECT_TRUE(s.Host().Registered(ref->name, host::kKindVariable)) << Utf8(name) << ": " << Utf8(ref->name);
            }
        }
    }
    for (const auto& name : s.Names(host::kKindUnitRelation)) {
        auto r = s.ComputeUnitRelation(name);
        // The unit is a single reference outside the dependents and needs a check of its own.
        EXPECT_TRUE(s.Host().Registered(r->unit->name, host::kKindVariable)) << Utf8(name);
        for (const auto& ref : r->dependents->refs) {
            EXPECT_TRUE(s.Host().Registered(ref->name, host::kKindVariable)) << Utf8(name) << ": " << Utf8(ref->name);
        }
    }
}

// A variable may stand in several relations.
TEST_F(Relations, CylinderVolumeStandsInFourRelations) {
    // Looks a name up anywhere in a list, since only membership matters here and the order is
    // checked elsewhere.
    auto contains = [](const refhost::RefRefList& list, const char* name) {
        for (const auto& ref : list.refs)
            if (ref->name == Utf16(name)) return true;
        return false;
    };
    EXPECT_TRUE(contains(*Refresh("type_of_lin_1_refresh")->dependents, "cylinder_volume_1"));
    EXPECT_TRUE(contains(*Refresh("qmax_relation")->dependents, "cylinder_volume_1"));
    EXPECT_TRUE(contains(*Refresh("volume_relation_1")->triggers, "cylinder_volume_1"));
    EXPECT_TRUE(contains(*Unit("customer_unit_1")->dependents, "cylinder_volume_1"));
    // The same holds for output_damping_1, which depends on both the sensor type and the
    // application.
    EXPECT_TRUE(contains(*Refresh("sensor_type_relation_1")->dependents, "output_damping_1"));
    EXPECT_TRUE(contains(*Refresh("application_relation_1")->dependents, "output_damping_1"));
}

// Nothing is cached: each question builds new lists with the same content.
TEST_F(Relations, ComputedTwiceBuildsTheSameListsAfresh) {
    auto relation = Refresh("volume_relation_2");
    // Holding the first list keeps it alive, so the second one cannot get the same address and the
    // pointer comparison below is reliable.
    auto dependents = relation->dependents;
    auto triggers = NamesOf(*relation->triggers);
    // The result is not needed: the host fills the same relation object for the same name, so the
    // change is visible through the one already held.
    Refresh("volume_relation_2");
    // Compares addresses, so it fails if the old list is reused, even with equal content.
    EXPECT_NE(relation->dependents, dependents);
    EXPECT_EQ(NamesOf(*relation->dependents), NamesOf(*dependents));
    EXPECT_EQ(NamesOf(*relation->triggers), triggers);

    auto unit = Unit("customer_unit_2");
    auto first = NamesOf(*unit->dependents);
    Unit("customer_unit_2");
    // Only the names are compared here. A list that was added to instead of replaced would show
    // each dependent twice.
    EXPECT_EQ(NamesOf(*unit->dependents), first);
}

// Relation contents are fixed: neither the kernel nor the component model is used.
TEST_F(Relations, NeedNeitherKernelNorModel) {
    // Made directly and not through ComputeRefreshRelation, so that null can be passed in place of
    // the kernel and the component model.
    auto relation = s.Host().Make<refhost::RefRefreshRelation>();
    // A separate reference of the interface type goes to the call, while the first one keeps the
    // concrete type whose lists the test reads.
    Ref<host::DDLRefreshRelation> io = relation;
    s.DataModel().ComputeRefreshSpecifier(nullptr, nullptr, u"write_protect_relation", io);
    EXPECT_THAT(NamesOf(*relation->dependents), ElementsAre("write_protect"));

    auto unit = s.Host().Make<refhost::RefUnitRelation>();
    Ref<host::DDLUnitRelation> uio = unit;
    s.DataModel().ComputeUnitSpecifier(nullptr, nullptr, u"customer_unit_1", uio);
    EXPECT_EQ(unit->unit->name, u"all_units");
}

TEST_F(Relations, NamesOfTheOtherKindLeaveTheObjectUntouched) {
    auto& h = s.Host();
    // Covers names of unit relations, a known name in the wrong case, the empty name and a name
    // that is no refresh relation. Names must therefore match exactly, including case.
    for (const char* name : {"length_unit", "customer_unit_1", "QMAX_RELATION", "", "relay_array"}) {
        auto relation = h.Make<refhost::RefRefreshRelation>();
        // Remembers the lists the object was created with, to prove afterwards that they were not
        // replaced by other empty ones.
        auto dependents = relation->dependents;
        auto triggers = relation->triggers;
        Ref<host::DDLRefreshRelation> io = relation;
        auto trace = Traced(s, [&] { s.DataModel().ComputeRefreshSpecifier(h.kernel(), h.model(), Utf16(name), io); });
        // An empty trace means the call did not touch the host at all, not even to create a list
        // that it then dropped.
        EXPECT_TRUE(trace.empty()) << name;
        // The reference is passed in and could be exchanged by the call, so its identity is
        // checked apart from the content.
        EXPECT_EQ(io, relation);
        EXPECT_EQ(relation->dependents, dependents);
        EXPECT_EQ(relation->triggers, triggers);
        EXPECT_TRUE(relation->dependents->refs.empty());
    }
    for (const char* name : {"qmax_relation", "sensor_type_relation_1", "Length_unit", ""}) {
        auto unit = h.Make<refhost::RefUnitRelation>();
        auto dependents = unit->dependents;
        Ref<host::DDLUnitRelation> io = unit;
        auto trace = Traced(s, [&] { s.DataModel().ComputeUnitSpecifier(h.kernel(), h.model(), Utf16(name), io); });
        EXPECT_TRUE(trace.empty()) << name;
        // A new unit relation has no unit, and an unmatched name must leave it that way.
        EXPECT_FALSE(unit->unit);
        EXPECT_EQ(unit->dependents, dependents);
        EXPECT_TRUE(unit->dependents->refs.empty());
    }
    // No name is known as a write-as-one relation, so names of existing relations and an invented
    // one all have to leave the object alone.
    for (const char* name : {"qmax_relation", "length_unit", "anything"}) {
        auto writeAsOne = h.Make<refhost::RefWriteAsOneRelation>();
        Ref<host::DDLWriteAsOneRelation> io = writeAsOne;
        auto trace =
            Traced(s, [&] { s.DataModel().ComputeWriteAsOneSpecifier(h.kernel(), h.model(), Utf16(name), io); });
        EXPECT_TRUE(trace.empty()) << name;
        EXPECT_EQ(io, writeAsOne);
    }
}

}  // namespace
}  // namespace kvx
