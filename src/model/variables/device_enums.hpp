// Enumeration entries of the instrument's own variables, each list in the
// order in which the attribute routine stores it (not sorted by value).
// Every entry's help is empty. Texts are device-style: English, then "|049"
// and German; trailing blanks are part of the texts.
#pragma once

#include "model/variables/var_row.hpp"

namespace kvx::model::variables::enums {

// Display formats --------------------------------------------------------------

inline constexpr EnumEntry kDistanceFormats[] = {
    {0, u"6.0f", u""},
    {1, u"6.1f", u""},
    {2, u"6.2f", u""},
    {3, u"6.3f", u""},
};

// The value equals the number of decimals in the format text, so value 3 with 6.3f gives three
// digits after the point in a field at least six characters wide. This list goes one decimal
// further than the distance formats, so value 4 has an entry here but not there.
inline constexpr EnumEntry kVolumeFormats[] = {
    {0, u"6.0f", u""},
    {1, u"6.1f", u""},
    {2, u"6.2f", u""},
    {3, u"6.3f", u""},
    {4, u"6.4f", u""},
};

// Channel settings -------------------------------------------------------------

inline constexpr EnumEntry kApplications[] = {
    {0, u"LIQUID      |049FLUESSIGKEIT", u""},
    {1, u"LIQIUD_FAST |049SCHNELLE_FL.", u""},
    {2, u"FINE_SOLIDS |049FEINE FESTST", u""},
    {3, u"COARS_SOLIDS|049GROBE FESTST", u""},
    {4, u"CONVEY. BELT|049BANDBELEGUNG", u""},
};

// From 79 to 86 the value matches the number in the text, but 87 and 88 stand for 80F and 81F. The
// value therefore cannot be worked out from the text, nor the text from the value; both directions
// need this list.
inline constexpr EnumEntry kSensorTypes[] = {
    {79, u"ZEQ 79", u""},
    {80, u"ZEQ 80", u""},
    {81, u"ZEQ 81", u""},
    {82, u"ZEQ 82", u""},
    {83, u"ZEQ 83", u""},
    {84, u"ZEQ 84", u""},
    {85, u"ZEQ 85", u""},
    {86, u"ZEQ 86", u""},
    {87, u"ZEQ 80F", u""},
    {88, u"ZEQ 81F", u""},
};

// Reaction to a missing echo, a too high temperature or a temperature sensor
// error: a warning or an alarm.
inline constexpr EnumEntry kWarningOrAlarm[] = {
    {0, u"WARNING|049HINWEIS", u""},
    {1, u"ALARM  |049STOERUNG", u""},
};

// The values are codes and not the percentages shown: 1 is -10 % and 0 is 110 %. The percentage
// texts read the same in both languages, so only the hold entry carries a German part.
inline constexpr EnumEntry kSafetyAlarms[] = {
    {239, u"Hold|049Halten", u""},
    {1, u"-10 %", u""},
    {0, u"110 %", u""},
};

// Linearization ----------------------------------------------------------------

inline constexpr EnumEntry kLinearizationTypes1[] = {
    {0, u"LINEAR     |049LINEAR", u""},
    {1, u"HORIZ. CYL.|049ZYL. LIEGEND", u""},
    {2, u"Q/H-CURVE  |049Q/H KURVE", u""},
    {3, u"MANUAL     |049MANUELL", u""},
    {4, u"AUTOMATIC  |049AUTOMATISCH", u""},
    {5, u"CANCEL     |049LOESCHEN", u""},
};

// Channel 2 has no flow curve.
inline constexpr EnumEntry kLinearizationTypes2[] = {
    {0, u"LINEAR     |049LINEAR", u""},
    {1, u"HORIZ. CYL.|049ZYL. LIEGEND", u""},
    {3, u"MANUAL     |049MANUELL", u""},
    {4, u"AUTOMATIC  |049AUTOMATISCH", u""},
    {5, u"CANCEL     |049LOESCHEN", u""},
};

// The 32 lines of a linearization table.
inline constexpr EnumEntry kTablePoints[] = {
    {1, u"POINT  1|049PUNKT  1", u""},
    {2, u"POINT  2|049PUNKT  2", u""},
    {3, u"POINT  3|049PUNKT  3", u""},
    {4, u"POINT  4|049PUNKT  4", u""},
    {5, u"POINT  5|049PUNKT  5", u""},
    {6, u"POINT  6|049PUNKT  6", u""},
    {7, u"POINT  7|049PUNKT  7", u""},
    {8, u"POINT  8|049PUNKT  8", u""},
    {9, u"POINT  9|049PUNKT  9", u""},
    {10, u"POINT 10|049PUNKT 10", u""},
    {11, u"POINT 11|049PUNKT 11", u""},
    {12, u"POINT 12|049PUNKT 12", u""},
    {13, u"POINT 13|049PUNKT 13", u""},
    {14, u"POINT 14|049PUNKT 14", u""},
    {15, u"POINT 15|049PUNKT 15", u""},
    {16, u"POINT 16|049PUNKT 16", u""},
    {17, u"POINT 17|049PUNKT 17", u""},
    {18, u"POINT 18|049PUNKT 18", u""},
    {19, u"POINT 19|049PUNKT 19", u""},
    {20, u"POINT 20|049PUNKT 20", u""},
    {21, u"POINT 21|049PUNKT 21", u""},
    {22, u"POINT 22|049PUNKT 22", u""},
    {23, u"POINT 23|049PUNKT 23", u""},
    {24, u"POINT 24|049PUNKT 24", u""},
    {25, u"POINT 25|049PUNKT 25", u""},
    {26, u"POINT 26|049PUNKT 26", u""},
    {27, u"POINT 27|049PUNKT 27", u""},
    {28, u"POINT 28|049PUNKT 28", u""},
    {29, u"POINT 29|049PUNKT 29", u""},
    {30, u"POINT 30|049PUNKT 30", u""},
    {31, u"POINT 31|049PUNKT 31", u""},
    {32, u"POINT 32|049PUNKT 32", u""},
};

// A single entry makes this a command more than a setting: 0 means start, and the list has no text
// for an idle or finished state.
inline constexpr EnumEntry kActivateSort[] = {
    {0, u"START|049STARTEN", u""},
};

// The codes agree with those in kAllUnits, where these 13 units follow t/s in the same order. The
// texts are not fully shared, since code 40 reads Us gal here and Ugal there, so one list cannot
// simply be cut out of the other. Code 242 has an empty text but is a real entry: a value of 242
// is known and shows as blank.
inline constexpr EnumEntry kUnitsAfterLinearization[] = {
    {236, u"hl", u""},
    {57, u"%", u""},
    {41, u"l", u""},
    {43, u"m3", u""},
    {45, u"m", u""},
    {240, u"dm", u""},
    {48, u"cm", u""},
    {112, u"ft3", u""},
    {61, u"kg", u""},
    {62, u"t", u""},
    {44, u"ft", u""},
    {40, u"Us gal", u""},
    {242, u"", u""},
};

// Relays -----------------------------------------------------------------------

inline constexpr EnumEntry kRelays[] = {
    {1, u"REL.1", u""},
    {2, u"REL.2", u""},
    {3, u"REL.3", u""},
    {4, u"REL.4", u""},
    {5, u"REL.5", u""},
};

// Relay 1 alone can follow the tendency of channel 1.
inline constexpr EnumEntry kRelayFunctions1[] = {
    {9, u"BACK UP WATER   |049RUECKSTAU", u""},
    {0, u"LIMIT VALUE CH 1|049GRENZWERT K1 ", u""},
    {1, u"LIMIT VALUE CH 2|049GRENZWERT K2 ", u""},
    {2, u"TENDENCY CH 1   |049TENDENZ K1   ", u""},
    {3, u"TENDENCY CH 2   |049TENDENZ K2   ", u""},
    {4, u"COUNT. PULSE 1  |049ZAEHLIMPULS 1", u""},
    {5, u"COUNT. PULSE 2  |049ZAEHLIMPULS 2", u""},
    {6, u"COUNT. PULSE 3  |049ZAEHLIMPULS 3", u""},
    {7, u"INTERVAL TIMER  |049ZEITIMPULS T1", u""},
    {8, u"ALARM RELAY     |049STOERRELAIS", u""},
};

// Leaving out value 2 does not renumber the rest: 3 is still the tendency of channel 2, as it is
// for relay 1. Position and value differ, because 9 comes first and 0 second, so an entry must be
// found by its value and not used as an index.
inline constexpr EnumEntry kRelayFunctions2To5[] = {
    {9, u"BACK UP WATER   |049RUECKSTAU", u""},
    {0, u"LIMIT VALUE CH 1|049GRENZWERT K1 ", u""},
    {1, u"LIMIT VALUE CH 2|049GRENZWERT K2 ", u""},
    {3, u"TENDENCY CH 2   |049TENDENZ K2   ", u""},
    {4, u"COUNT. PULSE 1  |049ZAEHLIMPULS 1", u""},
    {5, u"COUNT. PULSE 2  |049ZAEHLIMPULS 2", u""},
    {6, u"COUNT. PULSE 3  |049ZAEHLIMPULS 3", u""},
    {7, u"INTERVAL TIMER  |049ZEITIMPULS T1", u""},
    {8, u"ALARM RELAY     |049STOERRELAIS", u""},
};

// Same values as kOffOnCaps but in mixed case and without padding. Merging the two would change
// the texts that users see.
inline constexpr EnumEntry kOffOn[] = {
    {0, u"Off|049Aus", u""},
    {1, u"On|049Ein", u""},
};

// Limit switch: the single-channel modes offer only the channel-1 switches.
inline constexpr EnumEntry kLimitSwitchesSingleChannel[] = {
    {0, u"NONE           |049OHNE", u""},
    {1, u"MIN 1   MAKER  |049MIN 1   SCHL.  ", u""},
    {2, u"MAX 1   MAKER  |049MAX 1   SCHL.  ", u""},
    {7, u"MIN 1   BREAKER|049MIN 1   OEFFNER", u""},
    {8, u"MAX 1   BREAKER|049MAX 1   OEFFNER", u""},
};

// The values 0, 1, 2, 7 and 8 keep the meaning and text they have in the single-channel list, so a
// stored value reads the same in either one; the others have no entry in the shorter list. A
// breaker is its maker plus 6: MIN 1 is 1 as maker and 7 as breaker, and MAX 1+2 is 6 and 12.
inline constexpr EnumEntry kLimitSwitches[] = {
    {0, u"NONE           |049OHNE", u""},
    {1, u"MIN 1   MAKER  |049MIN 1   SCHL.  ", u""},
    {2, u"MAX 1   MAKER  |049MAX 1   SCHL.  ", u""},
    {3, u"MIN 2   MAKER  |049MIN 2   SCHL.  ", u""},
    {4, u"MAX 2   MAKER  |049MAX 2   SCHL.  ", u""},
    {5, u"MIN 1+2 MAKER  |049MIN 1+2 SCHL.  ", u""},
    {6, u"MAX 1+2 MAKER  |049MAX 1+2 SCHL.  ", u""},
    {7, u"MIN 1   BREAKER|049MIN 1   OEFFNER", u""},
    {8, u"MAX 1   BREAKER|049MAX 1   OEFFNER", u""},
    {9, u"MIN 2   BREAKER|049MIN 2   OEFFNER", u""},
    {10, u"MAX 2   BREAKER|049MAX 2   OEFFNER", u""},
    {11, u"MIN 1+2 BREAKER|049MIN 1+2 OEFFNER", u""},
    {12, u"MAX 1+2 BREAKER|049MAX 1+2 OEFFNER", u""},
};

// External temperature sensor: the two lists carry their own padding of the
// texts for values 0 and 1.
inline constexpr EnumEntry kTempSensorsSingleChannel[] = {
    {0, u"NONE       |049OHNE   ", u""},
    {1, u"CHANNEL 1  |049KANAL 1", u""},
};

// The values add up by channel: 1 for channel 1, 2 for channel 2, and 3 for both. The German texts
// are padded to the nine characters of KANAL 1+2, while the single-channel list pads to the seven
// of KANAL 1, so that list is not a prefix of this one.
inline constexpr EnumEntry kTempSensors[] = {
    {0, u"NONE       |049OHNE     ", u""},
    {1, u"CHANNEL 1  |049KANAL 1  ", u""},
    {2, u"CHANNEL 2  |049KANAL 2  ", u""},
    {3, u"CHANNEL 1+2|049KANAL 1+2", u""},
};

// Sensor data tables -----------------------------------------------------------

inline constexpr EnumEntry kSensorTables1[] = {
    {0, u"SENSOR DATA  1-1|049SENSOR DATEN  1-1", u""},
    {1, u"SENSOR DATA  2-1|049SENSOR DATEN  2-1", u""},
    {2, u"SENSOR DATA  3-1|049SENSOR DATEN  3-1", u""},
    {3, u"SENSOR DATA  4-1|049SENSOR DATEN  4-1", u""},
    {4, u"SENSOR DATA  5-1|049SENSOR DATEN  5-1", u""},
    {5, u"SENSOR DATA  6-1|049SENSOR DATEN  6-1", u""},
    {6, u"SENSOR DATA  7-1|049SENSOR DATEN  7-1", u""},
    {7, u"SENSOR DATA  8-1|049SENSOR DATEN  8-1", u""},
    {8, u"SENSOR DATA  9-1|049SENSOR DATEN  9-1", u""},
    {9, u"SENSOR DATA 10-1|049SENSOR DATEN 10-1", u""},
    {10, u"SENSOR DATA 11-1|049SENSOR DATEN 11-1", u""},
    {11, u"SENSOR DATA 12-1|049SENSOR DATEN 12-1", u""},
    {12, u"SENSOR DATA 13-1|049SENSOR DATEN 13-1", u""},
    {13, u"SENSOR DATA 14-1|049SENSOR DATEN 14-1", u""},
    {14, u"SENSOR DATA 15-1|049SENSOR DATEN 15-1", u""},
    {15, u"SENSOR DATA 16-1|049SENSOR DATEN 16-1", u""},
    {16, u"SENSOR DATA 17-1|049SENSOR DATEN 17-1", u""},
    {17, u"SENSOR DATA 18-1|049SENSOR DATEN 18-1", u""},
    {18, u"SENSOR DATA 19-1|049SENSOR DATEN 19-1", u""},
};

// As in the list above, the value is one less than the number in the text: 0 selects table 1 and
// 18 selects table 19. kTablePoints counts differently, with value 1 for point 1. The texts here
// lack the -1 ending of the first list, which is why the two are kept apart.
inline constexpr EnumEntry kSensorTables2[] = {
    {0, u"SENSOR DATA  1|049SENSOR DATEN  1", u""},
    {1, u"SENSOR DATA  2|049SENSOR DATEN  2", u""},
    {2, u"SENSOR DATA  3|049SENSOR DATEN  3", u""},
    {3, u"SENSOR DATA  4|049SENSOR DATEN  4", u""},
    {4, u"SENSOR DATA  5|049SENSOR DATEN  5", u""},
    {5, u"SENSOR DATA  6|049SENSOR DATEN  6", u""},
    {6, u"SENSOR DATA  7|049SENSOR DATEN  7", u""},
    {7, u"SENSOR DATA  8|049SENSOR DATEN  8", u""},
    {8, u"SENSOR DATA  9|049SENSOR DATEN  9", u""},
    {9, u"SENSOR DATA 10|049SENSOR DATEN 10", u""},
    {10, u"SENSOR DATA 11|049SENSOR DATEN 11", u""},
    {11, u"SENSOR DATA 12|049SENSOR DATEN 12", u""},
    {12, u"SENSOR DATA 13|049SENSOR DATEN 13", u""},
    {13, u"SENSOR DATA 14|049SENSOR DATEN 14", u""},
    {14, u"SENSOR DATA 15|049SENSOR DATEN 15", u""},
    {15, u"SENSOR DATA 16|049SENSOR DATEN 16", u""},
    {16, u"SENSOR DATA 17|049SENSOR DATEN 17", u""},
    {17, u"SENSOR DATA 18|049SENSOR DATEN 18", u""},
    {18, u"SENSOR DATA 19|049SENSOR DATEN 19", u""},
};

// Operating mode, current output and units ----------------------------------

inline constexpr EnumEntry kOperatingModes[] = {
    {10, u"DIFFERENCE + CH 2|049DIFFERENZ + K2  ", u""},
    {9, u"FLOW/BACK_UP|049DURCHFL/STAU    ", u""},
    {0, u"LEVEL            |049FUELLSTAND      ", u""},
    {1, u"LEVEL CH 1 + CH 2|049FUELLST. K1+K2  ", u""},
    {2, u"FLOW             |049DURCHFLUSS      ", u""},
    {3, u"FLOW+LEVEL       |049DURCHFL+Fuellst.", u""},
    {4, u"DIFFERENCE       |049DIFFERENZ       ", u""},
    {5, u"AVERAGE VALUE    |049MITTELWERT      ", u""},
    {6, u"DISTANCE         |049ABSTAND         ", u""},
    {7, u"SIMULATION CH 1  |049SIMULATION K1   ", u""},
    {8, u"SIMULATION CH 2  |049SIMULATION K2   ", u""},
};

// The value is a code and not the lower end of the range: 1 means 4..20mA. The texts need no
// translation and so have no German part.
inline constexpr EnumEntry kCurrentOutputModes[] = {
    {0, u"0..20mA", u""},
    {1, u"4..20mA", u""},
};

// Used by the 4 mA current limit and the counting factor increase.
inline constexpr EnumEntry kOffOnCaps[] = {
    {0, u"OFF|049AUS", u""},
    {1, u"ON |049EIN", u""},
};

// 45 and 44 are the same codes for m and ft as in kUnitsAfterLinearization and kAllUnits.
inline constexpr EnumEntry kDistanceUnits[] = {
    {45, u"m", u""},
    {44, u"ft", u""},
};

// All 14 entries appear in kAllUnits with the same codes, texts and relative order. There, five
// mass flow units stand between ugph and mgd, so the flow units are not one unbroken block in that
// list. The codes follow no order by size or by unit system and must be looked up.
inline constexpr EnumEntry kFlowUnits[] = {
    {24, u"l/s", u""},
    {17, u"l/min", u""},
    {138, u"l/h", u""},
    {28, u"m3/s", u""},
    {131, u"m3/min", u""},
    {19, u"m3/h", u""},
    {137, u"igps", u""},
    {18, u"igpm", u""},
    {30, u"igph", u""},
    {22, u"ugps", u""},
    {16, u"ugpm", u""},
    {136, u"ugph", u""},
    {23, u"mgd", u""},
    {26, u"cfs", u""},
};

// This list has its own numbering from 0 to 9, unrelated to the unit codes of the other lists: m3
// is 2 here but 43 in kAllUnits, and l is 0 here but 41 there. A counter unit must therefore not
// be looked up in those lists, or the other way round.
inline constexpr EnumEntry kCountUnits[] = {
    {0, u"l", u""},
    {1, u"hl", u""},
    {2, u"m3", u""},
    {3, u"kg", u""},
    {4, u"t", u""},
    {5, u"i gal", u""},
    {6, u"us gal", u""},
    {7, u"bls", u""},
    {8, u"in3", u""},
    {9, u"ft3", u""},
};

// The 33 entries are the 13 units after linearization, the 14 flow units and six mass flow units,
// of which t/s comes first and the others stand before mgd. A unit added to one of the two shorter
// lists has to be added here as well, with the same code, if this list is to go on covering both.
inline constexpr EnumEntry kAllUnits[] = {
    {241, u"t/s", u""},
    {236, u"hl", u""},
    {57, u"%", u""},
    {41, u"l", u""},
    {43, u"m3", u""},
    {45, u"m", u""},
    {240, u"dm", u""},
    {48, u"cm", u""},
    {112, u"ft3", u""},
    {61, u"kg", u""},
    {62, u"t", u""},
    {44, u"ft", u""},
    {40, u"Ugal", u""},
    {242, u"", u""},
    {24, u"l/s", u""},
    {17, u"l/min", u""},
    {138, u"l/h", u""},
    {28, u"m3/s", u""},
    {131, u"m3/min", u""},
    {19, u"m3/h", u""},
    {137, u"igps", u""},
    {18, u"igpm", u""},
    {30, u"igph", u""},
    {22, u"ugps", u""},
    {16, u"ugpm", u""},
    {136, u"ugph", u""},
    {73, u"kg/s", u""},
    {74, u"kg/min", u""},
    {75, u"kg/h", u""},
    {77, u"t/min", u""},
    {78, u"t/h", u""},
    {23, u"mgd", u""},
    {26, u"cfs", u""},
};

// One entry with an empty text gives the value 0 a blank label, which is not the same as a list
// without entries.
inline constexpr EnumEntry kUnusedMenu[] = {
    {0, u"", u""},
};

// Host-reserved settings (configuration style: English, then "|de|") ----------

inline constexpr EnumEntry kDynamicRefreshTimes[] = {
    {0, u"No Refresh|de|keine Aktualisierung", u""},
    {5, u"after 5 sec|de|nach 5 Sek.", u""},
    {10, u"after 10 sec|de|nach 10 Sek.", u""},
    {20, u"after 20 sec|de|nach 20 Sek.", u""},
    {30, u"after 30 sec|de|nach 30 Sek.", u""},
    {60, u"after 60 sec|de|nach 60 Sek.", u""},
};

// The values are seconds although the texts speak of minutes, so both refresh lists use one unit:
// 20 minutes are 20 * 60 = 1200. An entry for 15 minutes would need the value 900. 0 switches the
// refresh off and does not mean an interval of zero.
inline constexpr EnumEntry kStaticRefreshTimes[] = {
    {0, u"No Refresh|de|keine Aktualisierung", u""},
    {120, u"after 2 min|de|nach 2 Min.", u""},
    {300, u"after 5 min|de|nach 5 Min.", u""},
    {600, u"after 10 min|de|nach 10 Min.", u""},
    {1200, u"after 20 min|de|nach 20 Min.", u""},
    {1800, u"after 30 min|de|nach 30 Min.", u""},
    {3600, u"after 60 min|de|nach 60 Min.", u""},
};

// Here 1 comes before 0, so the first entry is the one that refreshes. The German text for 0 ends
// in a blank, unlike the same wording in the two lists above, so the entry is not interchangeable
// with theirs.
inline constexpr EnumEntry kRefreshOnConnect[] = {
    {1, u"Refresh Data Set|de|Datensatz Aktualisieren", u""},
    {0, u"No Refresh|de|keine Aktualisierung ", u""},
};

// 0 is a real interface version, so a missing or zeroed value does not read as unknown; that state
// has its own code, 252, well away from the versions counted up from 0.
inline constexpr EnumEntry kInterfaceVersions[] = {
    {252, u"unknown", u""},
    {0, u"PACTware IDL", u""},
    {1, u"FDT 1.2", u""},
};

}  // namespace kvx::model::variables::enums
