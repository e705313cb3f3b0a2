// The five relays: which relay's settings are shown, and each relay's
// function, switch points and alternation, plus the relay timing.
//
// The settings of relay k are offered only when relay k is fitted (bit k-1 of
// relay_exist_mask) and chosen in relay_select. Relay 1 alone can follow the
// tendency of channel 1; all five keep the upper value 9.
#include "model/variables/device_tables.hpp"

namespace kvx::model::variables {

using namespace rules;

namespace {

// Registry 72 to 94.
constexpr VarRow kRelayTable[] = {
    // Chooses the relay whose settings are offered; held by the host only.
    {.name = u"relay_select",
     .label = u"SELECT. RELAY|049AUSWAHL RELAIS",
     .classes = kLocal, .type = kEnumerated, .size = 1,
     .upperValue = 5, .entries = enums::kRelays},

    // Relay 1
    {.name = u"relay_function_1",
     .validity = RelayValid<1>,
     .label = u"REL.1 FUNCTION  |049REL.1 FUNKTION",
     .classes = kDevice, .type = kEnumerated, .size = 1,
     .upperValue = 9, .entries = enums::kRelayFunctions1,
     .handling = kReadWrite},
    {.name = u"limit_switch_on_1",
     .validity = RelayValid<1>,
     .label = u"REL.1 SWITCH-ON |049REL.1 EINSCHALTP.",
     .classes = kDevice, .type = kFloat,
     .displayFormat = u"6.3f", .editFormat = u"6.3f",
     .min = I2(-19999), .max = I2(19999),
     .handling = kReadWrite},
    {.name = u"limit_switch_off_1",
     .validity = RelayValid<1>,
     .label = u"REL.1 SWITCH-OFF|049REL.1 AUSSCHALTP.",
     .classes = kDevice, .type = kFloat,
     .displayFormat = u"6.3f", .editFormat = u"6.3f",
     .min = I2(-19999), .max = I2(19999),
     .handling = kReadWrite},
    {.name = u"cyclic_function_1",
     .validity = RelayValid<1>,
     .label = u"REL.1 ALTERN.   |049REL.1 ALTERN.",
     .classes = kDevice, .type = kEnumerated, .size = 1,
     .upperValue = 1, .entries = enums::kOffOn,
     .handling = kReadWrite},

    // Relay 2
    {.name = u"relay_function_2",
     .validity = RelayValid<2>,
     .label = u"REL.2 FUNCTION  |049REL.2 FUNKTION",
     .classes = kDevice, .type = kEnumerated, .size = 1,
     .upperValue = 9, .entries = enums::kRelayFunctions2To5,
     .handling = kReadWrite},
    {.name = u"limit_switch_on_2",
     .validity = RelayValid<2>,
     .label = u"REL.2 SWITCH-ON |049REL.2 EINSCHALTP.",
     .classes = kDevice, .type = kFloat,
     .displayFormat = u"6.3f", .editFormat = u"6.3f",
     .min = I2(-19999), .max = I2(19999),
     .handling = kReadWrite},
    {.name = u"limit_switch_off_2",
     .validity = RelayValid<2>,
     .label = u"REL.2 SWITCH-OFF|049REL.2 AUSSCHALTP.",
     .classes = kDevice, .type = kFloat,
     .displayFormat = u"6.3f", .editFormat = u"6.3f",
     .min = I2(-19999), .max = I2(19999),
     .handling = kReadWrite},
    {.name = u"cyclic_function_2",
     .validity = RelayValid<2>,
     .label = u"REL.2 ALTERN.   |049REL.2 ALTERN.",
     .classes = kDevice, .type = kEnumerated, .size = 1,
     .upperValue = 1, .entries = enums::kOffOn,
     .handling = kReadWrite},

    // Relay 3
    {.name = u"relay_function_3",
     .validity = RelayValid<3>,
     .label = u"REL.3 FUNCTION  |049REL.3 FUNKTION",
     .classes = kDevice, .type = kEnumerated, .size = 1,
     .upperValue = 9, .entries = enums::kRelayFunctions2To5,
     .handling = kReadWrite},
    {.name = u"limit_switch_on_3",
     .validity = RelayValid<3>,
     .label = u"REL.3 SWITCH-ON |049REL.3 EINSCHALTP.",
     .classes = kDevice, .type = kFloat,
     .displayFormat = u"6.3f", .editFormat = u"6.3f",
     .min = I2(-19999), .max = I2(19999),
     .handling = kReadWrite},
    {.name = u"limit_switch_off_3",
     .validity = RelayValid<3>,
     .label = u"REL.3 SWITCH-OFF|049REL.3 AUSSCHALTP.",
     .classes = kDevice, .type = kFloat,
     .displayFormat = u"6.3f", .editFormat = u"6.3f",
     .min = I2(-19999), .max = I2(19999),
     .handling = kReadWrite},
    {.name = u"cyclic_function_3",
     .validity = RelayValid<3>,
     .label = u"REL.3 ALTERN.   |049REL.3 ALTERN.",
     .classes = kDevice, .type = kEnumerated, .size = 1,
     .upperValue = 1, .entries = enums::kOffOn,
     .handling = kReadWrite},

    // Relay 4
    {.name = u"relay_function_4",
     .validity = RelayValid<4>,
     .label = u"REL.4 FUNCTION  |049REL.4 FUNKTION",
     .classes = kDevice, .type = kEnumerated, .size = 1,
     .upperValue = 9, .entries = enums::kRelayFunctions2To5,
     .handling = kReadWrite},
    {.name = u"limit_switch_on_4",
     .validity = RelayValid<4>,
     .label = u"REL.4 SWITCH-ON |049REL.4 EINSCHALTP.",
     .classes = kDevice, .type = kFloat,
     .displayFormat = u"6.3f", .editFormat = u"6.3f",
     .min = I2(-19999), .max = I2(19999),
     .handling = kReadWrite},
    {.name = u"limit_switch_off_4",
     .validity = RelayValid<4>,
     .label = u"REL.4 SWITCH-OFF|049REL.4 AUSSCHALTP.",
     .classes = kDevice, .type = kFloat,
     .displayFormat = u"6.3f", .editFormat = u"6.3f",
     .min = I2(-19999), .max = I2(19999),
     .handling = kReadWrite},
    {.name = u"cyclic_function_4",
     .validity = RelayValid<4>,
     .label = u"REL.4 ALTERN.   |049REL.4 ALTERN.",
     .classes = kDevice, .type = kEnumerated, .size = 1,
     .upperValue = 1, .entries = enums::kOffOn,
     .handling = kReadWrite},

    // Relay 5
    {.name = u"relay_function_5",
     .validity = RelayValid<5>,
     .label = u"REL.5 FUNCTION  |049REL.5 FUNKTION",
     .classes = kDevice, .type = kEnumerated, .size = 1,
     .upperValue = 9, .entries = enums::kRelayFunctions2To5,
     .handling = kReadWrite},
    {.name = u"limit_switch_on_5",
     .validity = RelayValid<5>,
     .label = u"REL.5 SWITCH-ON |049REL.5 EINSCHALTP.",
     .classes = kDevice, .type = kFloat,
     .displayFormat = u"6.3f", .editFormat = u"6.3f",
     .min = I2(-19999), .max = I2(19999),
     .handling = kReadWrite},
    {.name = u"limit_switch_off_5",
     .validity = RelayValid<5>,
     .label = u"REL.5 SWITCH-OFF|049REL.5 AUSSCHALTP.",
     .classes = kDevice, .type = kFloat,
     .displayFormat = u"6.3f", .editFormat = u"6.3f",
     .min = I2(-19999), .max = I2(19999),
     .handling = kReadWrite},
    {.name = u"cyclic_function_5",
     .validity = RelayValid<5>,
     .label = u"REL.5 ALTERN.   |049REL.5 ALTERN.",
     .classes = kDevice, .type = kEnumerated, .size = 1,
     .upperValue = 1, .entries = enums::kOffOn,
     .handling = kReadWrite},

    // Relay timing
    {.name = u"interval_timer",
     .label = u"INTERVAL TIME|049ZEITIMPULS",
     .classes = kDevice, .type = kInteger, .size = 2,
     .displayFormat = u"4d", .editFormat = u"4d",
     .min = I2(1), .max = I2(1500),
     .constantUnit = u"min", .handling = kReadWrite},
    {.name = u"cyclic_function_delay_time",
     .label = u"SWITCH DELAY|049SCHALTVERZOEGER.",
     .classes = kDevice, .type = kUnsigned, .size = 1,
     .displayFormat = u"3d", .editFormat = u"3d",
     .min = I2(0), .max = I2(100),
     .constantUnit = u"s", .handling = kReadWrite},
};

}  // namespace

// Hands out a non-owning view of the constant table above, so callers may keep the span for as
// long as the program runs. The table holds 23 rows: relay_select, five groups of four, and two
// timing rows. Within a group the order is function, switch-on, switch-off, alternation, so the
// group of relay k starts at index 1 + 4 * (k - 1); relay 3 starts at index 9, which is registry
// position 81. DeviceVariables copies these rows between the channel 1 measurement and processing
// pieces, so a row inserted here moves every later position. Rows without a validity condition are
// relay_select and the two timing rows.
std::span<const VarRow> RelayRows() { return kRelayTable; }

}  // namespace kvx::model::variables
