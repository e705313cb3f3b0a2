// The instrument's own commands (130 to 145), in registration order: each
// reads or writes one entry of a table, the entry selected by an index that
// travels in the request. The index variable of the request carries the
// info and index qualifiers even where the element it selects stands only
// in the reply.
#pragma once

#include "model/commands/command_row.hpp"
#include "model/commands/response_codes.hpp"

namespace kvx::model::commands::device {

// ---------------------------------------------------------------------------
// Response-code lists

inline constexpr ResponseCodeRow kCodesRead[] = {kNoSpecificError, kInvalidSelection, kTooFewDataBytes};
// The table writes answer "In write protect mode" first.
inline constexpr ResponseCodeRow kCodesWrite[] = {kWriteProtectMode, kNoSpecificError, kInvalidSelection,
                                                  kTooFewDataBytes};
// The writes of a service value or a variable-array entry check its bounds.
inline constexpr ResponseCodeRow kCodesWriteChecked[] = {kNoSpecificError, kInvalidSelection, kValueTooHigh,
                                                         kValueTooLow,     kTooFewDataBytes,  kWriteProtectMode};

// ---------------------------------------------------------------------------
// Linearization tables: index and point values are plain variables.

inline constexpr DataItemRow kXyIndex1[] = {Var(u"xy_table_index_1")};
// Serves three lists: the reply of command 130 and both the request and the reply of 131, so a
// change here alters all of them. None of its items is reached through an array, so the index goes
// without the info and index qualifiers and needs no diagnostic line. As a reply the builder turns
// it into response_code, device_status, index, X, Y.
inline constexpr DataItemRow kXyPoint1[] = {Var(u"xy_table_index_1"), Var(u"xy_table_1_X"), Var(u"xy_table_1_Y")};
// The whole request of command 132: only the index travels, and the point comes back in the reply.
// Table 2 has an index variable of its own, so it must not be paired with the X and Y of table 1.
inline constexpr DataItemRow kXyIndex2[] = {Var(u"xy_table_index_2")};
// Shared like its table 1 counterpart, here by the reply of 132 and both directions of 133. The
// order index, X, Y is the wire order, so swapping two entries would exchange their places in the
// data field.
inline constexpr DataItemRow kXyPoint2[] = {Var(u"xy_table_index_2"), Var(u"xy_table_2_X"), Var(u"xy_table_2_Y")};

// ---------------------------------------------------------------------------
// Relays: the members of the relay selected by relay_select.

inline constexpr TextView kRelayArray = u"relay_array";
// Used in two roles: as a data item that carries the index on the wire, and as the variable whose
// current value picks the relay when a member is resolved. One constant for both keeps the index
// sent and the element reached from drifting apart.
inline constexpr TextView kRelaySelect = u"relay_select";

// Request of command 134. The command rows keep only a span over such a list, which stays valid
// because a namespace-scope array lives as long as the program.
inline constexpr DataItemRow kSelectRelay[] = {IndexVar(kRelaySelect)};

// The read reply ends with the mask of fitted relays.
inline constexpr DataItemRow kReplyReadRelay[] = {
    Var(kRelaySelect),
    MemberAt(kRelayArray, kRelaySelect, u"RELAY_FUNCTION",
             uR"(5D\\05\\0101\\KLT540:6090, 36: reference evaluates to Nothing)",
             uR"(5D\\05\\0101\\KLT540:6090, 36: reference must evaluate to variable)"),
    MemberAt(kRelayArray, kRelaySelect, u"LIMIT_SWITCH_ON",
             uR"(5D\\05\\0101\\KLT540:6091, 36: reference evaluates to Nothing)",
             uR"(5D\\05\\0101\\KLT540:6091, 36: reference must evaluate to variable)"),
    MemberAt(kRelayArray, kRelaySelect, u"LIMIT_SWITCH_OFF",
             uR"(5D\\05\\0101\\KLT540:6092, 36: reference evaluates to Nothing)",
             uR"(5D\\05\\0101\\KLT540:6092, 36: reference must evaluate to variable)"),
    MemberAt(kRelayArray, kRelaySelect, u"CYCLIC_FUNCTION",
             uR"(5D\\05\\0101\\KLT540:6093, 36: reference evaluates to Nothing)",
             uR"(5D\\05\\0101\\KLT540:6093, 36: reference must evaluate to variable)"),
    Var(u"relay_exist_mask"),
};

// Request of command 135: the index, then the four values to write; relay_exist_mask occurs only
// in the read reply. The members match those of that reply, yet the list can't be shared, since
// each position has its own diagnostic lines, 6114 to 6117 here and 6090 to 6093 there. The raw
// literals keep both backslashes of each pair; as ordinary literals they would lose one.
inline constexpr DataItemRow kRequestWriteRelay[] = {
    IndexVar(kRelaySelect),
    MemberAt(kRelayArray, kRelaySelect, u"RELAY_FUNCTION",
             uR"(5D\\05\\0101\\KLT540:6114, 36: reference evaluates to Nothing)",
             uR"(5D\\05\\0101\\KLT540:6114, 36: reference must evaluate to variable)"),
    MemberAt(kRelayArray, kRelaySelect, u"LIMIT_SWITCH_ON",
             uR"(5D\\05\\0101\\KLT540:6115, 36: reference evaluates to Nothing)",
             uR"(5D\\05\\0101\\KLT540:6115, 36: reference must evaluate to variable)"),
    MemberAt(kRelayArray, kRelaySelect, u"LIMIT_SWITCH_OFF",
             uR"(5D\\05\\0101\\KLT540:6116, 36: reference evaluates to Nothing)",
             uR"(5D\\05\\0101\\KLT540:6116, 36: reference must evaluate to variable)"),
    MemberAt(kRelayArray, kRelaySelect, u"CYCLIC_FUNCTION",
             uR"(5D\\05\\0101\\KLT540:6117, 36: reference evaluates to Nothing)",
             uR"(5D\\05\\0101\\KLT540:6117, 36: reference must evaluate to variable)"),
};

// Differs from the request in two ways: the index is a plain variable, and the diagnostic lines
// run from 6124 to 6127. If LIMIT_SWITCH_OFF can't be resolved, its 6126 line is reported and the
// item stays with an empty reference, so CYCLIC_FUNCTION keeps its place.
inline constexpr DataItemRow kReplyWriteRelay[] = {
    Var(kRelaySelect),
    MemberAt(kRelayArray, kRelaySelect, u"RELAY_FUNCTION",
             uR"(5D\\05\\0101\\KLT540:6124, 36: reference evaluates to Nothing)",
             uR"(5D\\05\\0101\\KLT540:6124, 36: reference must evaluate to variable)"),
    MemberAt(kRelayArray, kRelaySelect, u"LIMIT_SWITCH_ON",
             uR"(5D\\05\\0101\\KLT540:6125, 36: reference evaluates to Nothing)",
             uR"(5D\\05\\0101\\KLT540:6125, 36: reference must evaluate to variable)"),
    MemberAt(kRelayArray, kRelaySelect, u"LIMIT_SWITCH_OFF",
             uR"(5D\\05\\0101\\KLT540:6126, 36: reference evaluates to Nothing)",
             uR"(5D\\05\\0101\\KLT540:6126, 36: reference must evaluate to variable)"),
    MemberAt(kRelayArray, kRelaySelect, u"CYCLIC_FUNCTION",
             uR"(5D\\05\\0101\\KLT540:6127, 36: reference evaluates to Nothing)",
             uR"(5D\\05\\0101\\KLT540:6127, 36: reference must evaluate to variable)"),
};

// ---------------------------------------------------------------------------
// Service variables

inline constexpr TextView kServiceArray = u"service_variable_array";
// Must name the variable that the request sends, because the builder resolves the array against
// its value at the moment the command is built. A different value later needs the command to be
// built again to reach another element.
inline constexpr TextView kServiceIndex = u"service_variable_array_index";

inline constexpr DataItemRow kSelectService[] = {IndexVar(kServiceIndex)};
// The element is taken whole and its kind isn't checked, so it has just the line for a missing
// element. The compile-time check asks for a second line on member items alone.
inline constexpr DataItemRow kReplyReadService[] = {
    Var(kServiceIndex),
    Element(kServiceArray, kServiceIndex,
            uR"(5D\\05\\0101\\KLT540:6153, 32: reference evaluates to Nothing)"),
};
// Index first, then the value for the element it selects. Command 137 pairs this with the checked
// code list, which adds the too-high and too-low answers.
inline constexpr DataItemRow kRequestWriteService[] = {
    IndexVar(kServiceIndex),
    Element(kServiceArray, kServiceIndex,
            uR"(5D\\05\\0101\\KLT540:6173, 32: reference evaluates to Nothing)"),
};
// Returns the index and the element again after a write. It equals the read reply except for the
// diagnostic line, 6180 instead of 6153, which tells the two positions apart in the host's message
// list.
inline constexpr DataItemRow kReplyWriteService[] = {
    Var(kServiceIndex),
    Element(kServiceArray, kServiceIndex,
            uR"(5D\\05\\0101\\KLT540:6180, 32: reference evaluates to Nothing)"),
};

// ---------------------------------------------------------------------------
// Sensor tables of the two channels

inline constexpr TextView kSensorArray1 = u"sensor_array_1";
// Each channel has its own array and its own index. Keep the numbers paired: array 1 with index 2
// would still compile, but would pick the element by the other channel's selection.
inline constexpr TextView kSensorIndex1 = u"sensor_array_index_1";
inline constexpr TextView kSensorArray2 = u"sensor_array_2";
inline constexpr TextView kSensorIndex2 = u"sensor_array_index_2";

inline constexpr DataItemRow kSelectSensor1[] = {IndexVar(kSensorIndex1)};
// Reply of command 138. With the status bytes in front, the index is the third item and the sensor
// element the fourth.
inline constexpr DataItemRow kReplyReadSensor1[] = {
    Var(kSensorIndex1),
    Element(kSensorArray1, kSensorIndex1,
            uR"(5D\\05\\0101\\KLT540:6210, 24: reference evaluates to Nothing)"),
};
// Request of command 139. The index carries both qualifiers here but none in the two replies of
// this channel.
inline constexpr DataItemRow kRequestWriteSensor1[] = {
    IndexVar(kSensorIndex1),
    Element(kSensorArray1, kSensorIndex1,
            uR"(5D\\05\\0101\\KLT540:6231, 24: reference evaluates to Nothing)"),
};
inline constexpr DataItemRow kReplyWriteSensor1[] = {
    Var(kSensorIndex1),
    Element(kSensorArray1, kSensorIndex1,
            uR"(5D\\05\\0101\\KLT540:6238, 24: reference evaluates to Nothing)"),
};

// Request of command 140; the channel 2 lists repeat the shape of channel 1 with their own array,
// index and diagnostic lines.
inline constexpr DataItemRow kSelectSensor2[] = {IndexVar(kSensorIndex2)};
inline constexpr DataItemRow kReplyReadSensor2[] = {
    Var(kSensorIndex2),
    Element(kSensorArray2, kSensorIndex2,
            uR"(5D\\05\\0101\\KLT540:6264, 24: reference evaluates to Nothing)"),
};
// Request of command 141, the counterpart of 139. A change to the layout of one channel's write
// has to be repeated by hand in the other's lists.
inline constexpr DataItemRow kRequestWriteSensor2[] = {
    IndexVar(kSensorIndex2),
    Element(kSensorArray2, kSensorIndex2,
            uR"(5D\\05\\0101\\KLT540:6285, 24: reference evaluates to Nothing)"),
};
inline constexpr DataItemRow kReplyWriteSensor2[] = {
    Var(kSensorIndex2),
    Element(kSensorArray2, kSensorIndex2,
            uR"(5D\\05\\0101\\KLT540:6292, 24: reference evaluates to Nothing)"),
};

// ---------------------------------------------------------------------------
// Sorting a table: the only reply whose index variable carries the qualifiers.

inline constexpr TextView kSortArray = u"sort_array";
inline constexpr TextView kSortIndex = u"sort_index";

// Request of command 143, which is declared as a write: the index and the element it selects both
// travel.
inline constexpr DataItemRow kRequestSort[] = {
    IndexVar(kSortIndex),
    Element(kSortArray, kSortIndex,
            uR"(5D\\05\\0101\\KLT540:6339, 20: reference evaluates to Nothing)"),
};
// Same items and qualifiers as the request; the separate list exists for its diagnostic line, 6346
// instead of 6339.
inline constexpr DataItemRow kReplySort[] = {
    IndexVar(kSortIndex),
    Element(kSortArray, kSortIndex,
            uR"(5D\\05\\0101\\KLT540:6346, 20: reference evaluates to Nothing)"),
};

// ---------------------------------------------------------------------------
// Display formats

inline constexpr TextView kFormatArray = u"format_array";
// Used by command 142 alone; the table has a read of the display formats but no write.
inline constexpr TextView kFormatIndex = u"format_index";

inline constexpr DataItemRow kSelectFormat[] = {IndexVar(kFormatIndex)};
// The index comes back ahead of the format element, so the reply itself states which entry it
// holds.
inline constexpr DataItemRow kReplyReadFormat[] = {
    Var(kFormatIndex),
    Element(kFormatArray, kFormatIndex,
            uR"(5D\\05\\0202\\KLT540_2:2839, 22: reference evaluates to Nothing)"),
};

// ---------------------------------------------------------------------------
// Variable array: the unit travels between index and value.

inline constexpr TextView kVariableArray = u"variable_array";
inline constexpr TextView kVariableIndex = u"variable_array_index";

inline constexpr DataItemRow kSelectVariable[] = {IndexVar(kVariableIndex)};
// Reply of command 144. The unit sits in second place, so the element is the third data item, one
// later than in the service and sensor lists.
inline constexpr DataItemRow kReplyReadVariable[] = {
    Var(kVariableIndex),
    Var(u"dummy_unit"),
    Element(kVariableArray, kVariableIndex,
            uR"(5D\\05\\0202\\KLT540_2:2866, 24: reference evaluates to Nothing)"),
};
// Request of command 145. The unit is marked info but not index, since it doesn't select the
// element; dropping it would move the value one place forward in the data field.
inline constexpr DataItemRow kRequestWriteVariable[] = {
    IndexVar(kVariableIndex),
    Info(u"dummy_unit"),
    Element(kVariableArray, kVariableIndex,
            uR"(5D\\05\\0202\\KLT540_2:2887, 24: reference evaluates to Nothing)"),
};
// Here index and unit are both plain variables, while the request qualifies both. Order and number
// of items match the request.
inline constexpr DataItemRow kReplyWriteVariable[] = {
    Var(kVariableIndex),
    Var(u"dummy_unit"),
    Element(kVariableArray, kVariableIndex,
            uR"(5D\\05\\0202\\KLT540_2:2895, 24: reference evaluates to Nothing)"),
};

// ---------------------------------------------------------------------------
// Commands

inline constexpr CommandRow kCommands[] = {
    {.name = u"read_member_of_xy_table_1", .number = 130, .operation = Operation::Read,
     .request = kXyIndex1, .reply = kXyPoint1, .codes = kCodesRead},
    {.name = u"write_member_of_xy_table_1", .number = 131, .operation = Operation::Write,
     .request = kXyPoint1, .reply = kXyPoint1, .codes = kCodesWrite},
    {.name = u"read_member_of_xy_table_2", .number = 132, .operation = Operation::Read,
     .request = kXyIndex2, .reply = kXyPoint2, .codes = kCodesRead},
    {.name = u"write_member_of_xy_table_2", .number = 133, .operation = Operation::Write,
     .request = kXyPoint2, .reply = kXyPoint2, .codes = kCodesWrite},
    {.name = u"read_member_of_relais_information", .number = 134, .operation = Operation::Read,
     .request = kSelectRelay, .reply = kReplyReadRelay, .codes = kCodesRead},
    {.name = u"write_member_of_relais_information", .number = 135, .operation = Operation::Write,
     .request = kRequestWriteRelay, .reply = kReplyWriteRelay, .codes = kCodesWrite},
    {.name = u"read_member_of_service_variable_array", .number = 136, .operation = Operation::Read,
     .request = kSelectService, .reply = kReplyReadService, .codes = kCodesRead},
    {.name = u"write_member_of_service_variable_array", .number = 137, .operation = Operation::Write,
     .request = kRequestWriteService, .reply = kReplyWriteService, .codes = kCodesWriteChecked},
    {.name = u"read_member_of_sensor_table_1", .number = 138, .operation = Operation::Read,
     .request = kSelectSensor1, .reply = kReplyReadSensor1, .codes = kCodesRead},
    {.name = u"write_member_of_sensor_table_1", .number = 139, .operation = Operation::Write,
     .request = kRequestWriteSensor1, .reply = kReplyWriteSensor1, .codes = kCodesWrite},
    {.name = u"read_member_of_sensor_table_2", .number = 140, .operation = Operation::Read,
     .request = kSelectSensor2, .reply = kReplyReadSensor2, .codes = kCodesRead},
    {.name = u"write_member_of_sensor_table_2", .number = 141, .operation = Operation::Write,
     .request = kRequestWriteSensor2, .reply = kReplyWriteSensor2, .codes = kCodesWrite},
    // Registered before read_display_format (142).
    {.name = u"activate_sort_of_table", .number = 143, .operation = Operation::Write,
     .request = kRequestSort, .reply = kReplySort, .codes = kCodesWrite},
    {.name = u"read_display_format", .number = 142, .operation = Operation::Read,
     .request = kSelectFormat, .reply = kReplyReadFormat, .codes = kCodesRead},
    {.name = u"read_member_of_variable_array", .number = 144, .operation = Operation::Read,
     .request = kSelectVariable, .reply = kReplyReadVariable, .codes = kCodesRead},
    {.name = u"write_member_of_variable_array", .number = 145, .operation = Operation::Write,
     .request = kRequestWriteVariable, .reply = kReplyWriteVariable, .codes = kCodesWriteChecked},
};

}  // namespace kvx::model::commands::device
