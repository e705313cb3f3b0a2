// HART universal and common-practice commands (0 to 109), in registration
// order. Their layouts are the published HART layouts for these numbers;
// command 3 carries only the primary and secondary variable (two channels)
// and command 48 five device-specific status bytes.
#pragma once

#include "model/commands/command_row.hpp"
#include "model/commands/response_codes.hpp"

namespace kvx::model::commands::universal {

// Builds the command table at compile time in three layers: code lists made from the shared rows,
// item lists in wire order, and command rows that tie a name, number and operation to their lists.
// Each layer names constants of the one above, so the order of declaration matters. A row that
// sets no request or reply has no data in that direction, as with the reads, which have no
// request. Plain variables can share one list between request and reply, while members of this
// array carry their own failure texts for each place of use and so need a list per direction.
inline constexpr TextView kDynamicVariables = u"dynamic_variables";

// ---------------------------------------------------------------------------
// Response-code lists

inline constexpr ResponseCodeRow kCodes0_6_16[] = {kNoSpecificError, kDeviceSpecificError, kAccessRestricted};
// The digits in these names are the codes in the list. Here 8 means kUpdateFail, so a command
// whose 8 is the nearest-value warning needs a list of its own, as command 34 has.
inline constexpr ResponseCodeRow kCodes0_6_8_16[] = {kNoSpecificError, kDeviceSpecificError, kUpdateFail,
                                                     kAccessRestricted};
// Command 3 declares neither 6 nor 16, so it cannot share the list of commands 1 and 2, although
// all three can report the update warning.
inline constexpr ResponseCodeRow kCodes0_8[] = {kNoSpecificError, kUpdateFail};
// Shared by commands 6, 44, 108 and 109, so an added code would be declared for all four. A code
// meant for one of them calls for a separate list.
inline constexpr ResponseCodeRow kCodes0_2_5_6_7_16[] = {kNoSpecificError,     kInvalidSelection,
                                                         kTooFewDataBytes,     kDeviceSpecificError,
                                                         kWriteProtectMode,    kAccessRestricted};
// For command 11, which sends a tag and therefore needs code 5, but writes nothing and so has no
// code 7.
inline constexpr ResponseCodeRow kCodes0_5_6_16[] = {kNoSpecificError, kTooFewDataBytes, kDeviceSpecificError,
                                                     kAccessRestricted};
// For commands 17, 18 and 19. None of the codes 2, 3 and 4 is here, so these writes declare no way
// to refuse a value as such; that is the difference from the list of command 6.
inline constexpr ResponseCodeRow kCodes0_5_6_7_16[] = {kNoSpecificError, kTooFewDataBytes, kDeviceSpecificError,
                                                       kWriteProtectMode, kAccessRestricted};
// Command 34: code 8 is the warning that the device took the nearest value.
inline constexpr ResponseCodeRow kCodesDamping[] = {kNoSpecificError,   kValueTooHigh,      kValueTooLow,
                                                    kTooFewDataBytes,   kDeviceSpecificError, kWriteProtectMode,
                                                    kSetToNearestValue, kAccessRestricted};
// For command 35, which writes both range ends in one request. Codes 9 to 12 take the place of the
// general 3 and 4, since with two values in the request "too high" alone would not say which one
// is meant.
inline constexpr ResponseCodeRow kCodesRangeValues[] = {
    kNoSpecificError,   kInvalidSelection,  kTooFewDataBytes,   kDeviceSpecificError,
    kWriteProtectMode,  kLowerRangeTooHigh, kLowerRangeTooLow,  kUpperRangeTooHigh,
    kUpperRangeTooLow,  kRangeValuesOutOfLimits, kSpanTooSmall, kAccessRestricted};
// For command 38: it sends no data, so code 5 has no use, but it resets a flag in the instrument,
// so write protection can still refuse it.
inline constexpr ResponseCodeRow kCodes0_6_7_16[] = {kNoSpecificError, kDeviceSpecificError, kWriteProtectMode,
                                                     kAccessRestricted};
// For command 48, which declares success alone. Any other code in its reply has no text in this
// table.
inline constexpr ResponseCodeRow kCodes0[] = {kNoSpecificError};
// For command 59: the list of command 6 with 3 and 4 in place of 2, because the number of
// preambles can miss its limits on either side.
inline constexpr ResponseCodeRow kCodes0_3_4_5_6_7_16[] = {kNoSpecificError,     kValueTooHigh,     kValueTooLow,
                                                           kTooFewDataBytes,     kDeviceSpecificError,
                                                           kWriteProtectMode,    kAccessRestricted};

// ---------------------------------------------------------------------------
// Data-item lists, wire order

// Commands 0 and 11: expansion code, identity bytes, then hardware revision
// (bits 7 to 3) and physical signalling code (bits 2 to 0) sharing one byte.
inline constexpr DataItemRow kUniqueIdentifier[] = {
    Constant(254),
    Var(u"manufacturer_id"),
    Var(u"device_type"),
    Var(u"request_preambles"),
    Var(u"universal_revision"),
    Var(u"transmitter_revision"),
    Var(u"software_revision"),
    Masked(u"hardware_revision", 0xF8),
    Masked(u"physical_signaling_code", 0x07),
    Var(u"device_flags"),
    Var(u"device_id"),
};

// Reply of command 1: index 1 selects the primary variable, and its unit comes before its value.
// Each Member carries two texts, one for a reference that evaluates to nothing and one for a
// result that is not a variable. The literals are raw, so both backslashes of each pair are part
// of the text; as an ordinary literal the same spelling would yield only one.
inline constexpr DataItemRow kReplyReadPv[] = {
    Member(kDynamicVariables, 1, u"DIGITAL_UNITS",
           uR"(00\\02\\0501\\UNIV5: 668, 94: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 668, 94: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"DIGITAL_VALUE",
           uR"(00\\02\\0501\\UNIV5: 668,132: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 668,132: reference must evaluate to variable)"),
};

// Reply of command 2. Unlike command 1 it holds no unit item, so neither number comes with a unit
// code.
inline constexpr DataItemRow kReplyCurrentAndPercent[] = {
    Member(kDynamicVariables, 1, u"ANALOG_VALUE",
           uR"(00\\02\\0501\\UNIV5: 694, 94: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 694, 94: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"PERCENT_RANGE",
           uR"(00\\02\\0501\\UNIV5: 694,131: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 694,131: reference must evaluate to variable)"),
};

// Command 3: loop current, then primary and secondary variable with units.
inline constexpr DataItemRow kReplyDynamicVariables[] = {
    Member(kDynamicVariables, 1, u"ANALOG_VALUE",
           uR"(5D\\05\\0202\\KLT540_2: 221, 39: reference evaluates to Nothing)",
           uR"(5D\\05\\0202\\KLT540_2: 221, 39: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"DIGITAL_UNITS",
           uR"(5D\\05\\0202\\KLT540_2: 222, 39: reference evaluates to Nothing)",
           uR"(5D\\05\\0202\\KLT540_2: 222, 39: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"DIGITAL_VALUE",
           uR"(5D\\05\\0202\\KLT540_2: 222, 77: reference evaluates to Nothing)",
           uR"(5D\\05\\0202\\KLT540_2: 222, 77: reference must evaluate to variable)"),
    Member(kDynamicVariables, 2, u"DIGITAL_UNITS",
           uR"(5D\\05\\0202\\KLT540_2: 223, 39: reference evaluates to Nothing)",
           uR"(5D\\05\\0202\\KLT540_2: 223, 39: reference must evaluate to variable)"),
    Member(kDynamicVariables, 2, u"DIGITAL_VALUE",
           uR"(5D\\05\\0202\\KLT540_2: 223, 77: reference evaluates to Nothing)",
           uR"(5D\\05\\0202\\KLT540_2: 223, 77: reference must evaluate to variable)"),
};

// Request and reply of command 6 are this same list, so an item added here changes both
// directions.
inline constexpr DataItemRow kPollingAddress[] = {Var(u"polling_address")};
// The whole request of command 11. Commands 13 and 18 use the tag too, but through the three-item
// list below, so a change here does not reach them.
inline constexpr DataItemRow kTag[] = {Var(u"tag")};
// Serves the reply of command 12 and both directions of command 17, which keeps the message laid
// out alike when it is read and when it is written.
inline constexpr DataItemRow kMessage[] = {Var(u"message")};
// Reply of command 13 and both directions of command 18. The three items travel together, so a
// write meant to change only the date also sends the tag and the descriptor; their current values
// have to be present before command 18 goes out.
inline constexpr DataItemRow kTagDescriptorDate[] = {Var(u"tag"), Var(u"descriptor"), Var(u"date")};

// Reply of command 14. The unit precedes the two limits and the span, and the upper limit precedes
// the lower. Position alone ties an item to its bytes: swapping the two limits would still compile
// and would simply exchange their values.
inline constexpr DataItemRow kReplySensorInfo[] = {
    Member(kDynamicVariables, 1, u"SENSOR_SERIAL_NUMBER",
           uR"(00\\02\\0501\\UNIV5: 928, 64: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 928, 64: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"SENSOR_UNITS",
           uR"(00\\02\\0501\\UNIV5: 928,109: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 928,109: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"UPPER_SENSOR_LIMIT",
           uR"(00\\02\\0501\\UNIV5: 929, 64: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 929, 64: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"LOWER_SENSOR_LIMIT",
           uR"(00\\02\\0501\\UNIV5: 929,107: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 929,107: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"MINIMUM_SPAN",
           uR"(00\\02\\0501\\UNIV5: 930, 64: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 930, 64: reference must evaluate to variable)"),
};

// Reply of command 15. The first six items are members of index 1; the last two are plain
// variables reached by name, so they need no evaluation texts. Range unit, upper end and lower end
// stand in the same order as in command 35.
inline constexpr DataItemRow kReplyOutputInfo[] = {
    Member(kDynamicVariables, 1, u"ALARM_CODE",
           uR"(00\\02\\0501\\UNIV5: 997, 64: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 997, 64: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"TRANSFER_FUNCTION",
           uR"(00\\02\\0501\\UNIV5: 997, 99: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 997, 99: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"RANGE_UNITS",
           uR"(00\\02\\0501\\UNIV5: 998, 64: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 998, 64: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"UPPER_RANGE_VALUE",
           uR"(00\\02\\0501\\UNIV5: 998,100: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 998,100: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"LOWER_RANGE_VALUE",
           uR"(00\\02\\0501\\UNIV5: 998,142: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 998,142: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"DAMPING_VALUE",
           uR"(00\\02\\0501\\UNIV5: 999, 64: reference evaluates to Nothing)",
           uR"(00\\02\\0501\\UNIV5: 999, 64: reference must evaluate to variable)"),
    Var(u"write_protect"),
    Var(u"private_label_distributor"),
};

// Reply of command 16 and both directions of command 19, so reading and writing the number cannot
// drift apart.
inline constexpr DataItemRow kFinalAssemblyNumber[] = {Var(u"final_assembly_number")};

// Request of command 34. It names the same member as the reply below and differs only in the
// texts, "130, 48" here against "135, 78" there. With one merged list, a failed reference in one
// direction would be reported with the text of the other.
inline constexpr DataItemRow kRequestDamping[] = {
    Member(kDynamicVariables, 1, u"DAMPING_VALUE",
           uR"(00\\03\\0701\\COMMON7: 130, 48: reference evaluates to Nothing)",
           uR"(00\\03\\0701\\COMMON7: 130, 48: reference must evaluate to variable)"),
};
// The reply names the member that was just written, so it brings back the damping value as the
// device reports it. That matters with code 8, where the device may have settled on a value other
// than the one sent.
inline constexpr DataItemRow kReplyDamping[] = {
    Member(kDynamicVariables, 1, u"DAMPING_VALUE",
           uR"(00\\03\\0701\\COMMON7: 135, 78: reference evaluates to Nothing)",
           uR"(00\\03\\0701\\COMMON7: 135, 78: reference must evaluate to variable)"),
};

// Command 35: the range unit travels with the written values (info).
inline constexpr DataItemRow kRequestRangeValues[] = {
    WithInfo(Member(kDynamicVariables, 1, u"RANGE_UNITS",
             uR"(00\\03\\0701\\COMMON7: 162, 48: reference evaluates to Nothing)",
             uR"(00\\03\\0701\\COMMON7: 162, 48: reference must evaluate to variable)")),
    Member(kDynamicVariables, 1, u"UPPER_RANGE_VALUE",
           uR"(00\\03\\0701\\COMMON7: 162, 90: reference evaluates to Nothing)",
           uR"(00\\03\\0701\\COMMON7: 162, 90: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"LOWER_RANGE_VALUE",
           uR"(00\\03\\0701\\COMMON7: 162,132: reference evaluates to Nothing)",
           uR"(00\\03\\0701\\COMMON7: 162,132: reference must evaluate to variable)"),
};
// The info mark has to be repeated here, because each direction is declared by itself. Only the
// unit has it; the two range ends are ordinary items in both lists, upper end first.
inline constexpr DataItemRow kReplyRangeValues[] = {
    WithInfo(Member(kDynamicVariables, 1, u"RANGE_UNITS",
             uR"(00\\03\\0701\\COMMON7: 168, 48: reference evaluates to Nothing)",
             uR"(00\\03\\0701\\COMMON7: 168, 48: reference must evaluate to variable)")),
    Member(kDynamicVariables, 1, u"UPPER_RANGE_VALUE",
           uR"(00\\03\\0701\\COMMON7: 168, 90: reference evaluates to Nothing)",
           uR"(00\\03\\0701\\COMMON7: 168, 90: reference must evaluate to variable)"),
    Member(kDynamicVariables, 1, u"LOWER_RANGE_VALUE",
           uR"(00\\03\\0701\\COMMON7: 168,132: reference evaluates to Nothing)",
           uR"(00\\03\\0701\\COMMON7: 168,132: reference must evaluate to variable)"),
};

// Request of command 44. It sets DIGITAL_UNITS, the unit that commands 1 and 3 report with the
// measured value, and not RANGE_UNITS, which command 35 sends and command 15 reports.
inline constexpr DataItemRow kRequestPvUnits[] = {
    Member(kDynamicVariables, 1, u"DIGITAL_UNITS",
           uR"(00\\03\\0701\\COMMON7: 440, 48: reference evaluates to Nothing)",
           uR"(00\\03\\0701\\COMMON7: 440, 48: reference must evaluate to variable)"),
};
// The same single member as in the request, kept as a separate list for its own pair of texts.
inline constexpr DataItemRow kReplyPvUnits[] = {
    Member(kDynamicVariables, 1, u"DIGITAL_UNITS",
           uR"(00\\03\\0701\\COMMON7: 445, 78: reference evaluates to Nothing)",
           uR"(00\\03\\0701\\COMMON7: 445, 78: reference must evaluate to variable)"),
};

// Reply of command 48. The number in each name is the zero-based position in the list, so
// xmtr_specific_status_3 is the fourth item. Reordering the names would assign the status bits to
// the wrong variables.
inline constexpr DataItemRow kAdditionalStatus[] = {
    Var(u"xmtr_specific_status_0"), Var(u"xmtr_specific_status_1"), Var(u"xmtr_specific_status_2"),
    Var(u"xmtr_specific_status_3"), Var(u"xmtr_specific_status_4"),
};

// Both directions of command 59. This count is separate from request_preambles, which commands 0
// and 11 report.
inline constexpr DataItemRow kResponsePreambles[] = {Var(u"response_preambles")};
// Command 108 sends just the number and command 109 just the mode, so choosing the burst command
// and switching the mode take two separate requests.
inline constexpr DataItemRow kBurstCommandNumber[] = {Var(u"burst_command_number")};
inline constexpr DataItemRow kBurstModeSelect[] = {Var(u"burst_mode_select")};

// ---------------------------------------------------------------------------
// Commands

inline constexpr CommandRow kCommands[] = {
    {.name = u"read_unique_identifier", .number = 0, .operation = Operation::Read,
     .reply = kUniqueIdentifier, .codes = kCodes0_6_16},
    {.name = u"read_pv", .number = 1, .operation = Operation::Read,
     .reply = kReplyReadPv, .codes = kCodes0_6_8_16},
    {.name = u"read_pv_current_and_percent_range", .number = 2, .operation = Operation::Read,
     .reply = kReplyCurrentAndPercent, .codes = kCodes0_6_8_16},
    {.name = u"read_dynamic_variables_and_pv_current", .number = 3, .operation = Operation::Read,
     .reply = kReplyDynamicVariables, .codes = kCodes0_8},
    {.name = u"write_polling_address", .number = 6, .operation = Operation::Write,
     .request = kPollingAddress, .reply = kPollingAddress, .codes = kCodes0_2_5_6_7_16},
    {.name = u"read_unique_identifier_with_tag", .number = 11, .operation = Operation::Command,
     .request = kTag, .reply = kUniqueIdentifier, .codes = kCodes0_5_6_16},
    {.name = u"read_message", .number = 12, .operation = Operation::Read,
     .reply = kMessage, .codes = kCodes0_6_16},
    {.name = u"read_tag_descriptor_date", .number = 13, .operation = Operation::Read,
     .reply = kTagDescriptorDate, .codes = kCodes0_6_16},
    {.name = u"read_pv_sensor_info", .number = 14, .operation = Operation::Read,
     .reply = kReplySensorInfo, .codes = kCodes0_6_16},
    {.name = u"read_pv_output_info", .number = 15, .operation = Operation::Read,
     .reply = kReplyOutputInfo, .codes = kCodes0_6_16},
    {.name = u"read_final_assembly_number", .number = 16, .operation = Operation::Read,
     .reply = kFinalAssemblyNumber, .codes = kCodes0_6_16},
    {.name = u"write_message", .number = 17, .operation = Operation::Write,
     .request = kMessage, .reply = kMessage, .codes = kCodes0_5_6_7_16},
    {.name = u"write_tag_descriptor_date", .number = 18, .operation = Operation::Write,
     .request = kTagDescriptorDate, .reply = kTagDescriptorDate, .codes = kCodes0_5_6_7_16},
    {.name = u"write_final_assembly_number", .number = 19, .operation = Operation::Write,
     .request = kFinalAssemblyNumber, .reply = kFinalAssemblyNumber, .codes = kCodes0_5_6_7_16},
    {.name = u"write_pv_damping_value", .number = 34, .operation = Operation::Write,
     .request = kRequestDamping, .reply = kReplyDamping, .codes = kCodesDamping},
    {.name = u"write_pv_range_values", .number = 35, .operation = Operation::Write,
     .request = kRequestRangeValues, .reply = kReplyRangeValues, .codes = kCodesRangeValues},
    // Carries no data bytes either way: the reply is the two status bytes.
    {.name = u"reset_configuration_change_flag", .number = 38, .operation = Operation::Command,
     .codes = kCodes0_6_7_16},
    {.name = u"write_pv_units", .number = 44, .operation = Operation::Write,
     .request = kRequestPvUnits, .reply = kReplyPvUnits, .codes = kCodes0_2_5_6_7_16},
    {.name = u"read_additional_transmitter_status", .number = 48, .operation = Operation::Read,
     .reply = kAdditionalStatus, .codes = kCodes0},
    {.name = u"write_number_of_response_preambles", .number = 59, .operation = Operation::Write,
     .request = kResponsePreambles, .reply = kResponsePreambles, .codes = kCodes0_3_4_5_6_7_16},
    {.name = u"write_burst_command_number", .number = 108, .operation = Operation::Write,
     .request = kBurstCommandNumber, .reply = kBurstCommandNumber, .codes = kCodes0_2_5_6_7_16},
    {.name = u"burst_mode_control", .number = 109, .operation = Operation::Write,
     .request = kBurstModeSelect, .reply = kBurstModeSelect, .codes = kCodes0_2_5_6_7_16},
};

}  // namespace kvx::model::commands::universal
