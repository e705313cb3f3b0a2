// The HART universal and common-practice variables (registry 3 to 54): the
// code tables that give the protocol's codes their texts, the status bytes,
// the identity and communication variables, and the device texts and range
// information that the universal and common-practice commands carry.
//
// Texts of these variables are in the four-language form: English, then
// French, German and Japanese (transliterated) where the text has them; a few
// labels the instrument itself gives are in its own English/German form.
#pragma once

#include <array>
#include <cstdint>

#include "model/variables/universal_tables.hpp"
#include "model/variables/var_row.hpp"

namespace kvx::model::variables::universal_rows {

using universal::kNone;
using universal::kNotUsed;
using universal::kSpecial;
using universal::kUnknown;

// The codes of a whole code table, in table order: the values another
// variable reads texts for when it takes every entry of the table.
template <std::size_t N>
constexpr std::array<std::int32_t, N> CodesOf(const std::array<EnumEntry, N>& table) {
    // The array is value-initialized, so each element has a defined value before the loop
    // overwrites it, and the function stays usable in constant expressions. It is returned by
    // value and N comes from the argument's type, so the result has exactly as many codes as the
    // table has entries. The callers below keep it in named constants, which gives the rows
    // something with static lifetime to refer to.
    std::array<std::int32_t, N> codes{};
    // Only the number is taken over, and position i of the result is position i of the table, so
    // the ascending order of the table carries over. The texts stay behind in the table, which is
    // why a row that uses these codes must also name the table. For kFlagAssignment, N is 3 and
    // the loop yields 1, 2, 4. A table of length zero would skip the loop and give an empty array.
    for (std::size_t i = 0; i < N; ++i) codes[i] = table[i].value;
    return codes;
}

// ===========================================================================
// Code tables

inline constexpr std::array<EnumEntry, 3> kUniqueDeviceTypeCode = {{
    {0, u"ASCII Term|fr|Term ASCII|kt|.b.ASCII Term.e.", u""},
    kSpecial,
    {254, u"Expansion|fr|Expansion|de|Expansion|kt|kakutyou", u""},
}};

// The codes run from 1 to 6 and from 11 to 20, which makes the sixteen entries. The gap from 7 to
// 10 is part of the numbering, so a code cannot be used as an index into the array. A text starts
// with its English part and continues with pairs of language tag and translation, all separated by
// bars; a language may be left out, as in the entry for 5. The largest code, 20, is repeated by
// hand as the upper value of the table's row.
inline constexpr std::array<EnumEntry, 16> kRosemountModelCode = {{
    {1, u"3051|fr|3051 Pression|de|3051 Druck|kt|3051", u""},
    {2, u"3044 Temp|fr|3044 Température|de|3044 Temperatur|kt|3044 .b.Temp.e.", u""},
    {3, u"1151|fr|1151 Pression|de|1151 Druck|kt|1151", u""},
    {4, u"Magmeter|fr|Débitmètre électrom|de|Magmeter|kt|magume-ta-", u""},
    {5, u"2001|kt|2001", u""},
    {6, u"3051C|fr|3051C Pression|de|3051C Druck|kt|3051.b.C.e.", u""},
    {11, u"3001L HTG|fr|3001L Transm HTG|de|3001L HTG MU|kt|3001.b.L HTG.e.", u""},
    {12, u"Mag HS|fr|Déb mag ht signal|de|Ho Signal Mag|kt|magu .b.HS.e.", u""},
    {13, u"3044C Temp|fr|3044C Température|de|3044C Temperatur|kt|3044.b.C Temp.e.", u""},
    {14, u"3001C HTG|fr|3001C Transm HTG|de|3001C HTG MU|kt|3001.b.C HTG.e.", u""},
    {15, u"3051C LP|fr|3051C Faible consom|de|3051C Low Power|kt|3051.b.C .e.ro-pawa-", u""},
    {16, u"Vortex|fr|Débitmètre à vortex|de|Vortex Durchfluß|kt|boruteltukusu", u""},
    {17, u"3201 SAM|fr|3201 SAM|de|3201 SAM|kt|3201 .b.SAM.e.", u""},
    {18, u"1152|fr|1152 Pression|de|1152 Druck|kt|1152", u""},
    {19, u"3202 SAM|fr|3202 SAM|de|3202 SAM|kt|3202 .b.SAM.e.", u""},
    {20, u"3001S HTG|fr|3001S Transm HTG|de|3001S HTG MU|kt|3001.b.S HTG.e.", u""},
}};

// Codes are unique only within one table. Code 11 stands for a conductivity model here and for a
// quite different model in the table above, and 6 is used in both as well. A number therefore
// means nothing until it is known which model table it belongs to, and the tables must not be
// merged: joined and sorted, they would hold equal neighbours and fail the ascending check. The
// highest code, 11, is the upper value of the row.
inline constexpr std::array<EnumEntry, 4> kRosemountAnalyticalModelCode = {{
    {6, u"2081 pH|fr|2081 pH|de|2081 pH|kt|2081 .b.pH.e.", u""},
    {7, u"2081 Cond|fr|2081 Conductivité|de|2081 Leitfähigk.|kt|2081 doudennritu", u""},
    {10, u"2054 pH|fr|2054 pH|de|2054 pH|kt|2054 .b.pH.e.", u""},
    {11, u"2054 Cond|fr|2054 Conductivité|de|2054 Leitfähigk.|kt|2054 doudennritu", u""},
}};

// Three codes, 8, 9 and 15, of which 15 also occurs in the first model table with another text.
// The entry for 8 has only an English and a kt part because its text is a bare number. In the kt
// parts, .b. and .e. enclose words left in Latin script, so both marks have to be kept in pairs
// when a text is edited. The upper value given in the row is the last code, 15.
inline constexpr std::array<EnumEntry, 3> kKayrayModelCode = {{
    {8, u"4050|kt|4050", u""},
    {9, u"3680 Dens|fr|3680 Masse vol|de|3680 Dichte|kt|3680 .b.Dens.e.", u""},
    {15, u"3280 Steam qual|fr|3280 Qualité vapeur|de|3280 Dampfqual.|kt|3280 .b.Steam qual.e.", u""},
}};

// Two codes far apart, 7 and 21, with nothing defined between them. Adding a model takes three
// changes that belong together: the array length, the entry in its ascending place, and the upper
// value 21 in the table's row if the new code is larger. The compiler reports too many entries for
// the length, and the ascending check reports too few, but a stale upper value goes unnoticed.
inline constexpr std::array<EnumEntry, 2> kMicroMotionModelCode = {{
    {7, u"9712 Mass flo|fr|9712 Débit massique|de|9712 Massefluß|kt|9712 masu huro-", u""},
    {21, u"9739 Mass flo|fr|9739 Débit massique|de|9739 Massefluß|kt|9739 masu huro-", u""},
}};

// The first text of an entry is the short label and the second the full wording used as help.
// Codes 231 to 233 are codes 1 to 3 combined with the special curve, so 232 less 230 gives 2, the
// third-power function. Their help is split over several literals that the compiler joins into one
// string; the bar at the start of a continuation line separates two languages, and losing it would
// fuse a translation with the next tag. The closing entries bring the upper value to 253.
inline constexpr std::array<EnumEntry, 12> kTransferFunctionCode = {{
    {0, u"Linear|fr|Linéaire|de|Linear|kt|rinia", u"Linear|fr|Linéaire|kt|rinia"},
    {1, u"Sq root|fr|Racine carrée|de|Radiziert|kt|heihoukonn",
     u"Square Root|fr|Racine carrée|de|Quadratwurzel|kt|heihoukonn"},
    {2, u"Sq root to 3rd powr|fr|Rac carrée puiss 3|de|5Rad:3. Potenz|kt|3zi kinnzi",
     u"Square Root to the Third Power|fr|Racine carrée à la puissance 3|de|Quadratwurzel hoch 3|kt|heihoukonnno 3zyou"},
    {3, u"Sq root to 5th powr|fr|Rac carrée puiss 5|de|Rad:5. Potenz|kt|5zi kinnzi",
     u"Square Root to the Fifth Power|fr|Racine carrée à la puissance 5|de|Quadratwurzel hoch 5|kt|heihoukonnno 5zyou"},
    {4, u"Spcl curve|fr|Courbe spéciale|de|Sonderkurve|kt|supesyaru ka-bu",
     u"Special Curve|fr|Courbe spéciale|de|Sonderkennlinie|kt|supesyaru ka-bu"},
    {231, u"Sq root+ spcl curve|fr|Rac carrée+courbe spé|de|Radiziert+Sonderk.|kt|heihoukonn+supesyaru ka-bu",
     u"Square Root plus Special Curve|fr|Racine carrée et courbe spéciale|de|Quadratwurzel und Sonderkennlinie"
     u"|kt|heihoukonn to supesyaru ka-bu"},
    {232, u"Sq R to 3rd P+SCurv|fr|Rac puiss 3+courbe spé|de|Rad:3.Pot.+Sonderk.|kt|3zi kinnzi+supesyaru ka-bu",
     u"Square Root to the Third Power plus Special Curve|fr|Racine carrée à la puissance 3 et courbe spéciale"
     u"|de|Quadratwurzel hoch 3 und Sonderkennlinie|kt|heihoukonnno 3zyou to supesyaru ka-bu"},
    {233, u"Sq R to 5th P+SC|fr|Rac puiss 5+courbe spé|de|Rad:5.Pot.+Sonderk.|kt|5zi kinnzi+supesyaru ka-bu",
     u"Square Root to the Fifth Power plus Special Curve|fr|Racine carrée à la puissance 5 et courbe spéciale"
     u"|de|Quadratwurzel hoch 5 und Sonderkennlinie|kt|heihoukonnno 5zyou to supesyaru ka-bu"},
    kNotUsed,
    kNone,
    kUnknown,
    kSpecial,
}};

// Codes 0 to 26 are contiguous, then come 30 and 239 alone, then the four closing entries: 27 + 2
// + 4 gives the length of 33. Labels are abbreviations and often carry only English and kt, while
// the help spells the material out; code 20 shows the difference. The texts contain accented
// letters and sharp s inside UTF-16 literals, so the source must be read by the compiler in the
// encoding it is saved in, or the strings change without an error.
inline constexpr std::array<EnumEntry, 33> kMaterialCode = {{
    {0, u"Carbon Steel|fr|Acier carbone|de|C-Stahl|kt|tannso kou",
     u"Carbon Steel|fr|Acier au carbone|de|Kohlenstoffstahl|kt|tannso kou"},
    {1, u"304 SST|fr|Inox 304|de|Edelstahl 304|kt|304 .b.SST.e.",
     u"304 Stainless Steel|fr|Acier inoxydable 304|de|Edelst. 304, 1.4301|kt|304 sutennresu suti-ru"},
    {2, u"316 SST|fr|Inox 316|de|Edelstahl 316|kt|316 .b.SST.e.",
     u"316 Stainless Steel|de|Edelst. 316, 1.4401|kt|316 sutennresu suti-ru"},
    {3, u"Hast-C|kt|.b.Hast-C.e.", u"Hastelloy C|fr|Hastelloy C|de|Hastelloy C|kt|.b.Hastelloy C.e."},
    {4, u"Monel|kt|.b.Monel.e.", u"Monel|fr|Monel|de|Monel|kt|.b.Monel.e."},
    {5, u"Tantalum|fr|Tantale|de|Tantal|kt|tanntaru", u"Tantalum|fr|Tantale|de|Tantal|kt|tanntaru"},
    {6, u"Titanium|fr|Titane|de|Titan|kt|titann", u"Titanium|fr|Titane|de|Titan|kt|titann"},
    {7, u"Pt-Ir|kt|.b.Pt-Ir.e.", u"Platinum-Iridium|fr|Platine-iridium|de|Platin-Iridium|kt|purati-na iriziumu"},
    {8, u"Alloy 20|fr|Alliage 20|de|Legierung 20|kt|.b.Alloy 20.e.",
     u"Alloy 20|fr|Alliage 20|de|Legierung 20|kt|aroi 20"},
    {9, u"Co-Cr-Ni|kt|.b.Co-Cr-Ni.e.",
     u"Cobalt-Chromium-Nickel|fr|Cobalt-chrome-nickel|de|Kobalt-Chrom-Nickel|kt|kobaruto kuromu niltukeru"},
    {10, u"PTFE|kt|.b.PTFE.e.",
     u"Polytetrafluoroethylene|fr|Polytétrafluoroéthylène|de|Polytetrafluorethylen|kt|.b.PTFE.e."},
    {11, u"Viton|kt|.b.Viton.e.",
     u"Viton Fluoroelastomer|fr|Élastomère fluoré Viton|de|Fluorelastomer Viton|kt|.b.Viton.e."},
    {12, u"Buna-N|kt|.b.Buna-N.e.",
     u"Buna-N Nitrile Rubber|fr|Caoutchouc nitrile Buna-N|de|Nitrilkautschuk Buna-N|kt|.b.Buna-N.e."},
    {13, u"Ethyl-Prop|fr|Éthyl-prop|de|Ethyl-Prop|kt|.b.Ethyl-Prop.e.",
     u"Ethylene Propylene|fr|Éthylène-propylène|de|Ethylen-Propylen|kt|etirenn puropirenn"},
    {14, u"Urethane|fr|Uréthane|de|Urethan|kt|uretann", u"Urethane|fr|Uréthane|de|Urethan|kt|uretann"},
    {15, u"Gold/Monel|fr|Or/Monel|de|Gold/Monel|kt|kinn/.b.Monel.e.",
     u"Gold-plated Monel|fr|Monel plaqué or|de|Monel vergoldet|kt|kinnmeltuki .b.Monel.e."},
    {16, u"Tefzel|kt|.b.Tefzel.e.", u"Tefzel (ETFE)|fr|Tefzel (ETFE)|de|Tefzel (ETFE)|kt|.b.Tefzel (ETFE).e."},
    {17, u"Ryton|kt|.b.Ryton.e.", u"Ryton (PPS)|fr|Ryton (PPS)|de|Ryton (PPS)|kt|.b.Ryton (PPS).e."},
    {18, u"Ceramic|fr|Céramique|de|Keramik|kt|seramiltukusu", u"Ceramic|fr|Céramique|de|Keramik|kt|seramiltukusu"},
    {19, u"316L|kt|.b.316L.e.",
     u"316L Stainless Steel|fr|Acier inoxydable 316L|de|Edelst. 316L, 1.4404|kt|316.b.L.e. sutennresu suti-ru"},
    {20, u"PVC|kt|.b.PVC.e.", u"Polyvinyl Chloride|fr|Polychlorure de vinyle|de|Polyvinylchlorid|kt|ennka bini-ru"},
    {21, u"Nitrile Rubber|fr|Caoutch nitrile|de|Nitrilkautschuk|kt|nitoriru gomu",
     u"Nitrile Rubber|fr|Caoutchouc nitrile|de|Nitrilkautschuk|kt|nitoriru gomu"},
    {22, u"Kalrez|kt|.b.Kalrez.e.",
     u"Kalrez Perfluoroelastomer|fr|Élastomère perfluoré Kalrez|de|Perfluorelastomer Kalrez|kt|.b.Kalrez.e."},
    {23, u"Inconel|kt|.b.Inconel.e.", u"Inconel|fr|Inconel|de|Inconel|kt|.b.Inconel.e."},
    {24, u"Kynar|kt|.b.Kynar.e.", u"Kynar (PVDF)|fr|Kynar (PVDF)|de|Kynar (PVDF)|kt|.b.Kynar (PVDF).e."},
    {25, u"Al|kt|.b.Al.e.", u"Aluminum|fr|Aluminium|de|Aluminium|kt|arumi"},
    {26, u"Nickel|fr|Nickel|de|Nickel|kt|niltukeru", u"Nickel|fr|Nickel|de|Nickel|kt|niltukeru"},
    {30, u"Hast-C276|kt|.b.Hast-C276.e.",
     u"Hastelloy C-276|fr|Hastelloy C-276|de|Hastelloy C-276|kt|.b.Hastelloy C-276.e."},
    {239, u"Monel-400|kt|.b.Monel-400.e.", u"Monel 400|fr|Monel 400|de|Monel 400|kt|.b.Monel 400.e."},
    kNotUsed,
    kNone,
    kUnknown,
    kSpecial,
}};

// The labels for codes 0 and 1 have no kt part, although their help has one, so label and help of
// the same entry need not cover the same languages. Code 239 is the hold-last-value choice here
// and a metal in kMaterialCode, one more case of a number that depends on its table. Between 1 and
// 239 nothing is defined, and the row's upper value of 253 comes from the last closing entry
// rather than from an alarm choice.
inline constexpr std::array<EnumEntry, 7> kAlarmSelectionCode = {{
    {0, u"Hi|fr|Haut|de|Hoch", u"High|fr|Haut|de|Hoch|kt|hai"},
    {1, u"Lo|fr|Bas|de|Tief", u"Low|fr|Bas|de|Tief|kt|ro-"},
    {239, u"Hold last out valu|fr|Figer der val sortie|de|L.Wert Ausg.geh.|kt|saisinn ho-rudoti",
     u"Hold Last Output Value|fr|Conserver la dernière valeur de sortie|de|Letzt.Wert Ausg.gehalt"
     u"|kt|saigono syuturyokutiwo ho-rudo"},
    kNotUsed,
    kNone,
    kUnknown,
    kSpecial,
}};

// The labels are a bare No and Yes, worded as answers to the label of the write_protect variable,
// and the help states the resulting condition in full. That variable takes every code of this
// table through kWriteProtectValues, so an entry added or removed here changes its set of values
// as well. Its row gives the upper value 253 separately from the one in the table's own row, and
// both have to match the last code.
inline constexpr std::array<EnumEntry, 6> kWriteProtectCode = {{
    {0, u"No|fr|Non|de|Nein|kt|.b.No.e.",
     u"Not Write Protected|fr|Non protégé en écriture|de|Nicht schreibgesch.|kt|kakikomikinnsini naltuteimasenn"},
    {1, u"Yes|fr|Oui|de|Ja|kt|.b.Yes.e.",
     u"Write Protected|fr|Protégé en écriture|de|Schreibgeschützt|kt|kakikomikinnsi desu"},
    kNotUsed,
    kNone,
    kUnknown,
    kSpecial,
}};

// The table holds six codes, but the variable that reads its texts, burst_mode_select, takes only
// 0 and 1 through kBurstModeValues. The closing entries therefore belong to the table alone, which
// explains the two different upper values: 253 in the table's row and 1 in the variable's row.
// Changing the text for 0 or 1 here changes what the variable shows, while an entry added here
// does not reach it by itself.
inline constexpr std::array<EnumEntry, 6> kBurstModeControlCode = {{
    {0, u"Off|fr|Arrêt|de|Aus|kt|.b.Off.e.", u""},
    {1, u"On|fr|Marche|de|Ein|kt|.b.On.e.", u""},
    kNotUsed,
    kNone,
    kUnknown,
    kSpecial,
}};

// This table has no closing entries, so its last code is 2. Both the table's row and the
// physical_signaling_code row state that 2 as their upper value, and the variable takes its values
// from the whole table through CodesOf. A fourth signaling type would thus reach the variable's
// value list by itself, but the upper value would still have to be raised in both rows.
inline constexpr std::array<EnumEntry, 3> kPhysicalSignalingCodes = {{
    {0, u"Bell 202 current|fr|Courant Bell 202|de|Bell 202 Strom|kt|.b.Bell 202 .e.dennryuu", u""},
    {1, u"Bell 202 voltage|fr|Tension Bell 202|de|Bell 202 Spannung|kt|.b.Bell 202 .e.dennatu", u""},
    {2, u"RS-485|fr|RS 485|kt|.b.RS-485.e.", u""},
}};

// The codes are single-bit masks, not a running count: device_flags is a bit-enumerated byte that
// reads these texts. A byte of 5 is 4 + 1 and so means the multi-sensor and the protocol bridge
// flag together. A new flag has to take a free power of two, the next being 8; a 3 would pass the
// ascending check and yet collide with 1 and 2. The closing entries would not fit here for the
// same reason, since 250 already has six bits set.
inline constexpr std::array<EnumEntry, 3> kFlagAssignment = {{
    {1, u"Multisnsr dev|fr|App multicapteur|de|Mehrsensorengerät|kt|marutisennsa- debaisu",
     u"Multi Sensor Field Device|fr|Instrument multicapteur|de|Mehrfachsensor Feldgerät"
     u"|kt|marutisennsa- fwi-rudodebaisu"},
    {2,
     u"Command #39, EEPROM cntrl, required|fr|Cde 39, EEPROM req|de|Befehl #39, EEPROM Steuerung benöt."
     u"|kt|komanndo #39, .b.EEPROM .e.konntoro-ru, rikuesuto",
     u""},
    {4, u"Protocol bridge dev|fr|Conv protocole|de|Ger.z.Protokollums.|kt|purotokoru buriltuzi debaisu", u""},
}};

// A single entry, so there is no pair of neighbours to compare, and the table is left out of the
// ascending check below, which would hold for it whatever its code. Once a second mode is added,
// the table should join that check, and the upper value 0 in its row has to grow with it. Its row
// is also the one code table classed as kDevice.
inline constexpr std::array<EnumEntry, 1> kOperatingModeCode = {{
    {0, u"Normal|fr|Normal|kt|no-maru", u""},
}};

// The outputs are counted from 1, so code 0 has no text, and code n belongs to output n, not to
// array index n: the entry for output 1 is at index 0. The label is the short form in English and
// kt and a longer one in French and German, while the help is written out in all four languages.
// There are no closing entries, so the upper value in the row is 4.
inline constexpr std::array<EnumEntry, 4> kAnalogOutputNumbersCode = {{
    {1, u"AO1|fr|Sortie ana 1|de|Analogausgang 1|kt|.b.AO1.e.",
     u"Analog Output 1|fr|Sortie analogique 1|de|Analogausgang 1|kt|anarogusyuturyoku 1"},
    {2, u"AO2|fr|Sortie ana 2|de|Analogausgang 2|kt|.b.AO2.e.",
     u"Analog Output 2|fr|Sortie analogique 2|de|Analogausgang 2|kt|anarogusyuturyoku 2"},
    {3, u"AO3|fr|Sortie ana 3|de|Analogausgang 3|kt|.b.AO3.e.",
     u"Analog Output 3|fr|Sortie analogique 3|de|Analogausgang 3|kt|anarogusyuturyoku 3"},
    {4, u"AO4|fr|Sortie ana 4|de|Analogausgang 4|kt|.b.AO4.e.",
     u"Analog Output 4|fr|Sortie analogique 4|de|Analogausgang 4|kt|anarogusyuturyoku 4"},
}};

// The check runs at compile time and also rejects duplicates, because neighbours must be strictly
// increasing. If a table were declared with length 4 but given the three entries 8, 9 and 15, the
// fourth code would be 0, and 15 >= 0 makes the check fail. Every new table in this section has to
// be added by hand. The unit and company tables cannot be checked here, as they are only declared
// extern and their contents are no constant expression in this header. Texts and upper values are
// not covered.
static_assert(universal::StrictlyAscending(kUniqueDeviceTypeCode) && universal::StrictlyAscending(kRosemountModelCode) &&
              universal::StrictlyAscending(kRosemountAnalyticalModelCode) &&
              universal::StrictlyAscending(kKayrayModelCode) && universal::StrictlyAscending(kMicroMotionModelCode) &&
              universal::StrictlyAscending(kTransferFunctionCode) && universal::StrictlyAscending(kMaterialCode) &&
              universal::StrictlyAscending(kAlarmSelectionCode) && universal::StrictlyAscending(kWriteProtectCode) &&
              universal::StrictlyAscending(kBurstModeControlCode) &&
              universal::StrictlyAscending(kPhysicalSignalingCodes) && universal::StrictlyAscending(kFlagAssignment) &&
              universal::StrictlyAscending(kAnalogOutputNumbersCode));

// ===========================================================================
// Entries of the status, identity and communication variables

inline constexpr std::array<EnumEntry, 1> kResponseCodeEntries = {{
    {0, u"Success|fr|Succès|de|Erfolg|kt|seikou", u""},
}};

// The maker's manufacturer identification code (hexadecimal 5D).
inline constexpr std::array<EnumEntry, 1> kManufacturerIdEntries = {{
    {93, u"Quorvan & Liszet|kt|.b.Quorvan & Liszet.e.", u""},
}};

// The single code 5 must equal the upper value stated in the device_type row, so changing the one
// without the other leaves the row inconsistent. The text is a model name without any language
// parts. The entry is attached directly to the variable's row and not shared through a code table,
// so nothing else in this header depends on it.
inline constexpr std::array<EnumEntry, 1> kDeviceTypeEntries = {{
    {5, u"KLT540", u""},
}};

// The codes are the numbers of the HART commands whose replies the device sends on its own in
// burst mode: 1 for the primary variable, 2 for current and percent of range, 3 for all dynamic
// variables with the current. They are therefore fixed by the protocol and cannot be renumbered.
// The texts belong to burst_command_number alone, which lists this array as its own entries and
// repeats the last code, 3, as its upper value. In the long help texts each continuation literal
// begins with the bar that starts the next language.
inline constexpr std::array<EnumEntry, 3> kBurstCommandNumberEntries = {{
    {1, u"PV|fr|Variable principale|de|Hauptvariable|kt|.b.PV.e.",
     u"Primary Variable|fr|Variable principale|de|Hauptvariable|kt|puraimari bariaburu"},
    {2, u"% range/current|fr|% échelle & courant|de|% Meßspanne/Strom|kt|% rennzi/dennryuu",
     u"Percent of Range of the Primary Variable and Analog Output 1 Current"
     u"|fr|Pourcentage d'échelle de la variable principale et courant de la sortie analogique 1"
     u"|de|Prozent der Meßspanne der Hauptvariablen und Strom des Analogausgangs 1"
     u"|kt|puraimari bariaburuno % rennzi to anarogusyuturyoku 1no dennryuu"},
    {3, u"Process vars/crnt|fr|Var proc/courant|de|Proz.variab/Strom|kt|purosesu bariaburu/dennryuu",
     u"All Dynamic Process Variables and Analog Output 1 Current"
     u"|fr|Toutes les variables dynamiques du procédé et courant de la sortie analogique 1"
     u"|de|Alle dynamischen Prozessvariablen und Strom des Analogausgangs 1"
     u"|kt|subeteno dainamiltuku purosesu bariaburu to anarogusyuturyoku 1no dennryuu"},
}};

// Values whose descriptions are read from a code table.
inline constexpr auto kPhysicalSignalingValues = CodesOf(kPhysicalSignalingCodes);
// Gives 1, 2, 4, the masks that device_flags can combine. The row pairs this array with the table
// name flag_assignment as a string, and the compiler cannot tell whether the two belong together:
// values from one table next to the name of another would compile and lead to wrong or absent
// texts. Name and array must therefore be changed as a pair.
inline constexpr auto kFlagAssignmentValues = CodesOf(kFlagAssignment);
// Gives all six codes, 0, 1, 250, 251, 252 and 253, so write_protect can also report the closing
// entries such as Unknown. That is why its upper value is 253 and not 1. The variable is only read
// from the device, so the additional codes are possible answers and not choices offered for
// writing.
inline constexpr auto kWriteProtectValues = CodesOf(kWriteProtectCode);
// Written out by hand because the variable takes a part of the table only. CodesOf would give six
// codes and bring in 250 to 253, which lie above the upper value 1 of burst_mode_select, a
// variable that is written to the device. Each number listed here has to exist in
// kBurstModeControlCode, since that is where its text comes from; no compile-time check covers
// this.
inline constexpr std::array<std::int32_t, 2> kBurstModeValues = {0, 1};
// From the twelve codes of the transfer function table the variable takes only 0, linear. To admit
// square root as well, the array would become length 2 with the codes 0 and 1, and the upper value
// of output_transfer_function would go from 0 to 1. The text for code 1 is already in the table,
// so nothing has to be added there.
inline constexpr std::array<std::int32_t, 1> kTransferFunctionValues = {0};

// ===========================================================================
// The rows, in registry order

inline constexpr ClassSet kLocal = Classes({kClassLocal});
// Used for the values that identify the device and control communication with it, such as
// manufacturer, device type, preambles, polling address and the burst settings, and also for the
// unique_device_type_code table. The sets are compile-time constants because kRows is constexpr
// and each of its members must be a constant expression. Changing one of these constants
// reclassifies every row that names it.
inline constexpr ClassSet kHart = Classes({kClassHart});
// Used for the properties of the instrument itself: software and hardware revision, the stored
// texts and date, write protection, and the sensor limits. The dividing line to kHart follows the
// variable and not its position, so neighbouring rows differ: transmitter_revision is classed as
// kHart, while software_revision directly after it is kDevice.
inline constexpr ClassSet kDevice = Classes({kClassDevice});
// Marks values that change by themselves while the device is running. Only percent_range and
// output_current use this set, the two live measurements in the table; both are floats with a
// fixed unit, percent and mA. The sensor limits are floats too, but belong to kDevice because they
// describe the sensor and not the present process.
inline constexpr ClassSet kDynamic = Classes({kClassDynamic});
// Shared by comm_status and device_status, the two bit-coded status bytes defined by the protocol.
// They carry the diagnostic class in addition to the dynamic one because their bits report
// conditions. The response_code row next to them is not part of this group: it builds its own set
// from the local and diagnostic classes and is an enumeration, not a bit field.
inline constexpr ClassSet kHartStatus = Classes({kClassHart, kClassDynamic, kClassDiagnostic});
// The counterpart of kHartStatus for status bytes whose bits are defined by the instrument and not
// by the protocol: the device class takes the place of the HART class, and the diagnostic and
// dynamic classes stay. It is applied in one place only, XmtrSpecificStatus, and so reaches all
// five device-specific status rows together.
inline constexpr ClassSet kDeviceStatus = Classes({kClassDevice, kClassDiagnostic, kClassDynamic});

// A code table: enumerated, one byte, no label, no help, no handling.
constexpr VarRow CodeTable(TextView name, ClassSet classes, std::int32_t upperValue,
                           std::span<const EnumEntry> entries) {
    // Designated initializers must follow the order in which VarRow declares its members, and
    // members not named here keep their defaults, which is how label and help stay empty. The
    // entries arrive as a span, which points at the table without owning it, so a table passed in
    // needs static lifetime like the arrays above. The upper value is a separate argument and is
    // not compared with the entries: for kKayrayModelCode the caller has to pass 15 itself. A size
    // of one byte limits codes to 255.
    return {.name = name,
            .classes = classes,
            .type = kEnumerated,
            .size = 1,
            .upperValue = upperValue,
            .entries = entries,
            .handling = Handling::None};
}

// Five texts, one for each device-specific status byte, where index i describes byte i + 1. Each
// text consists of eight adjacent literals that the compiler joins, and only the comma after the
// last one ends it. Without that comma two texts would merge and the array would shrink to four
// elements; the row that reads index 4 would then be out of bounds, which the compiler rejects
// because kRows is a constant expression. The four languages repeat the byte number, so a copied
// text needs it changed four times.
inline constexpr TextView kXmtrStatusHelp[] = {
    u"Field Device Specific Status Byte 1- Data that has Field Device status information relating to: failures / "
    u"warnings / status of process's."
    u"|fr|Octet d'état spécifique de l'instrument 1- Données contenant des informations d'état de l'instrument "
    u"concernant : défaillances / avertissements / état du procédé."
    u"|de|Gerätespezifisches Statusbyte 1- Daten mit Statusinformationen des Feldgerätes zu: Ausfällen / "
    u"Warnungen / Zustand des Prozesses."
    u"|kt|fwi-rudodebaisu koyuuno sute-tasu .b.byte.e. 1- fwi-rudodebaisuno sute-tasu zyouhou: kosyou / "
    u"keikoku / purosesuno zyoutai.",
    u"Field Device Specific Status Byte 2- Data that has Field Device status information relating to: failures / "
    u"warnings / status of process's."
    u"|fr|Octet d'état spécifique de l'instrument 2- Données contenant des informations d'état de l'instrument "
    u"concernant : défaillances / avertissements / état du procédé."
    u"|de|Gerätespezifisches Statusbyte 2- Daten mit Statusinformationen des Feldgerätes zu: Ausfällen / "
    u"Warnungen / Zustand des Prozesses."
    u"|kt|fwi-rudodebaisu koyuuno sute-tasu .b.byte.e. 2- fwi-rudodebaisuno sute-tasu zyouhou: kosyou / "
    u"keikoku / purosesuno zyoutai.",
    u"Field Device Specific Status Byte 3- Data that has Field Device status information relating to: failures / "
    u"warnings / status of process's."
    u"|fr|Octet d'état spécifique de l'instrument 3- Données contenant des informations d'état de l'instrument "
    u"concernant : défaillances / avertissements / état du procédé."
    u"|de|Gerätespezifisches Statusbyte 3- Daten mit Statusinformationen des Feldgerätes zu: Ausfällen / "
    u"Warnungen / Zustand des Prozesses."
    u"|kt|fwi-rudodebaisu koyuuno sute-tasu .b.byte.e. 3- fwi-rudodebaisuno sute-tasu zyouhou: kosyou / "
    u"keikoku / purosesuno zyoutai.",
    u"Field Device Specific Status Byte 4- Data that has Field Device status information relating to: failures / "
    u"warnings / status of process's."
    u"|fr|Octet d'état spécifique de l'instrument 4- Données contenant des informations d'état de l'instrument "
    u"concernant : défaillances / avertissements / état du procédé."
    u"|de|Gerätespezifisches Statusbyte 4- Daten mit Statusinformationen des Feldgerätes zu: Ausfällen / "
    u"Warnungen / Zustand des Prozesses."
    u"|kt|fwi-rudodebaisu koyuuno sute-tasu .b.byte.e. 4- fwi-rudodebaisuno sute-tasu zyouhou: kosyou / "
    u"keikoku / purosesuno zyoutai.",
    u"Field Device Specific Status Byte 5- Data that has Field Device status information relating to: failures / "
    u"warnings / status of process's."
    u"|fr|Octet d'état spécifique de l'instrument 5- Données contenant des informations d'état de l'instrument "
    u"concernant : défaillances / avertissements / état du procédé."
    u"|de|Gerätespezifisches Statusbyte 5- Daten mit Statusinformationen des Feldgerätes zu: Ausfällen / "
    u"Warnungen / Zustand des Prozesses."
    u"|kt|fwi-rudodebaisu koyuuno sute-tasu .b.byte.e. 5- fwi-rudodebaisuno sute-tasu zyouhou: kosyou / "
    u"keikoku / purosesuno zyoutai.",
};

// A device-specific status byte: read-only, one byte, eight bits.
constexpr VarRow XmtrSpecificStatus(TextView name, TextView label, TextView help,
                                    std::span<const BitEntry> bits) {
    // For a bit field the upper value is the mask of the highest bit, not the largest possible
    // byte: eight bits run from 1 to 128, while a byte with all of them set would be 255. The
    // meanings are passed as bits and not as entries, which is what separates these rows from the
    // code tables. Name, label, help and bit table are independent arguments, and the caller must
    // keep them in step: the name ending in 0 goes with group 1, help index 0 and the bit table
    // for byte 0.
    return {.name = name,
            .label = label,
            .help = help,
            .classes = kDeviceStatus,
            .type = kBitEnumerated,
            .size = 1,
            .upperValue = 128,
            .bits = bits,
            .handling = Handling::Read};
}

// A row does not store its registry number; it follows from the position as index plus 3, so
// units_code at index 5 is number 8 and tag at index 30 is number 33. Inserting or moving a row
// renumbers those after it. A row with copied values names its code table by string, and that name
// must match one of the first sixteen rows exactly. For packed ASCII the size counts characters:
// the 8 of tag takes 6 bytes in HART, where four characters are packed into three bytes.
inline constexpr VarRow kRows[] = {
    // 3 to 18: code tables.
    CodeTable(u"unique_device_type_code", kHart, 254, kUniqueDeviceTypeCode),
    CodeTable(u"rosemount_model_code", kLocal, 20, kRosemountModelCode),
    CodeTable(u"rosemount_analytical_model_code", kLocal, 11, kRosemountAnalyticalModelCode),
    CodeTable(u"kayray_model_code", kLocal, 15, kKayrayModelCode),
    CodeTable(u"micro_motion_model_code", kLocal, 21, kMicroMotionModelCode),
    CodeTable(u"units_code", kLocal, 253, universal::kUnitsCodeEntries),
    CodeTable(u"transfer_function_code", kLocal, 253, kTransferFunctionCode),
    CodeTable(u"material_code", kLocal, 253, kMaterialCode),
    CodeTable(u"alarm_selection_code", kLocal, 253, kAlarmSelectionCode),
    CodeTable(u"write_protect_code", kLocal, 253, kWriteProtectCode),
    CodeTable(u"company_identification_code", kLocal, 253, universal::kCompanyIdentificationEntries),
    CodeTable(u"burst_mode_control_code", kLocal, 253, kBurstModeControlCode),
    CodeTable(u"physical_signaling_codes", kLocal, 2, kPhysicalSignalingCodes),
    CodeTable(u"flag_assignment", kLocal, 4, kFlagAssignment),
    CodeTable(u"operating_mode_code", kDevice, 0, kOperatingModeCode),
    CodeTable(u"analog_output_numbers_code", kLocal, 4, kAnalogOutputNumbersCode),

    // 19 to 21: response and status of every reply.
    {.name = u"response_code",
     .help = u"Command Specific Response Code- Data that is returned in the Field Device response, that indicates "
             u"the relative success of the Command sent in the Host request. This information may relate to the "
             u"Data of the Host request or to the command itself."
             u"|fr|Code de réponse spécifique à la commande- Données renvoyées dans la réponse de l'instrument, qui "
             u"indiquent le succès relatif de la commande envoyée dans la requête de l'hôte. Cette information peut "
             u"concerner les données de la requête de l'hôte ou la commande elle-même."
             u"|de|Befehlsspezifischer Antwortcode- Daten in der Antwort des Feldgerätes, die angeben, wie weit der "
             u"in der Anfrage des Hosts gesendete Befehl erfolgreich war. Diese Information kann sich auf die Daten "
             u"der Anfrage des Hosts oder auf den Befehl selbst beziehen.",
     .classes = Classes({kClassLocal, kClassDiagnostic}),
     .type = kEnumerated,
     .size = 1,
     .upperValue = 0,
     .entries = kResponseCodeEntries,
     .handling = Handling::None},
    {.name = u"comm_status",
     .help = u"Communications Error Summary- The Field Device has detected the following error condition while "
             u"attempting to receive the Host request. Therefore the Command was not accepted, and the Host request "
             u"caused no change to occur in the Field Device."
             u"|fr|Résumé des erreurs de communication- L'instrument a détecté l'erreur suivante en recevant la "
             u"requête de l'hôte. La commande n'a donc pas été acceptée et la requête de l'hôte n'a provoqué aucun "
             u"changement dans l'instrument."
             u"|de|Übersicht der Kommunikationsfehler- Das Feldgerät hat beim Empfang der Anfrage des Hosts den "
             u"folgenden Fehler erkannt. Der Befehl wurde daher nicht angenommen, und die Anfrage des Hosts hat im "
             u"Feldgerät nichts verändert."
             u"|kt|tuusinn era-no gaiyou- fwi-rudodebaisuwa hosutono rikuesutowo zyusinnsuru tokini tugino era-wo "
             u"kennsyutusimasita. sitagatte komanndowa ukeirerarezu, hosutono rikuesutowa fwi-rudodebaisuni nanno "
             u"hennkamo ataemasenndesita.",
     .classes = kHartStatus,
     .type = kBitEnumerated,
     .size = 1,
     .upperValue = 64,
     .bits = universal::kCommStatusBits,
     .handling = Handling::None},
    {.name = u"device_status",
     .label = u"Device status|de|Gerätestatus",
     .help = u"Field Device Status- Data indicating that the Field Device has detected condition(s) in the Field "
             u"Device relating to: its hardware / the validity of a variable / its operating status / an internal "
             u"process."
             u"|fr|État de l'instrument- Données indiquant que l'instrument a détecté une ou plusieurs conditions "
             u"concernant : son matériel / la validité d'une variable / son état de fonctionnement / un processus "
             u"interne."
             u"|de|Feldgerätestatus- Daten, die anzeigen, dass das Feldgerät Zustände erkannt hat, die folgendes "
             u"betreffen: seine Hardware / die Gültigkeit einer Variablen / seinen Betriebszustand / einen internen "
             u"Ablauf."
             u"|kt|fwi-rudodebaisu sute-tasu- fwi-rudodebaisuga tugini kannsuru zyoutaiwo kennsyutusitakotowo "
             u"simesu de-ta: ha-dowhea / hennsuuno yuukousei / dousazyoutai / naibu purosesu.",
     .classes = kHartStatus,
     .type = kBitEnumerated,
     .size = 1,
     .upperValue = 128,
     .bits = universal::kDeviceStatusBits,
     .handling = Handling::Read},

    // 22 to 32: identity and communication.
    {.name = u"manufacturer_id",
     .label = u"Manufacturer|fr|Fabricant|de|Hersteller|kt|me-ka-",
     .help = u"Manufacturer Identification Code- References a specific manufacturer, which is usually a company "
             u"name, that is responsible for the manufacture of this Field Device."
             u"|fr|Code d'identification du fabricant- Désigne le fabricant, généralement un nom de société, "
             u"responsable de la fabrication de cet instrument."
             u"|de|Herstelleridentifikationscode- Bezeichnet den Hersteller, meist einen Firmennamen, der für die "
             u"Herstellung dieses Feldgerätes verantwortlich ist."
             u"|kt|me-ka- sikibetu ko-do- kono fwi-rudodebaisuno seizouni sekininnwo motu me-ka- (tuuzyouwa "
             u"kaisyamei) wo simesimasu.",
     .classes = kHart,
     .type = kEnumerated,
     .size = 1,
     .upperValue = 93,
     .entries = kManufacturerIdEntries,
     .handling = Handling::Read},
    {.name = u"device_type",
     .label = u"Model|fr|Type d'instrument|de|Gerätetyp|kt|moderu",
     .help = u"Model- References the type of Field Device, usually an advertised model number, that is unique to a "
             u"single manufacturer."
             u"|fr|Modèle- Désigne le type d'instrument, généralement un numéro de modèle publié, propre à un seul "
             u"fabricant."
             u"|de|Gerätetyp- Bezeichnet den Typ des Feldgerätes, meist eine veröffentlichte Modellnummer, die nur "
             u"bei einem einzigen Hersteller vorkommt."
             u"|kt|moderu- fwi-rudodebaisuno taipu (tuuzyouwa kouhyousareta moderu banngou) wo simesimasu. korewa "
             u"hitotuno me-ka-ni koyuu desu.",
     .classes = kHart,
     .type = kEnumerated,
     .size = 1,
     .upperValue = 5,
     .entries = kDeviceTypeEntries,
     .handling = Handling::Read},
    {.name = u"request_preambles",
     .label = u"Num req preams|fr|Nbr préamb requis|de|Anz.ben.Einleit.|kt|puriannburusuu",
     .help = u"Number of Request Preambles- Number of Preambles required from the Host request by the Field "
             u"Device."
             u"|fr|Nombre de préambules de requête- Nombre de préambules que l'instrument exige dans la requête de "
             u"l'hôte."
             u"|de|Anzahl benötigter Einleitungszeichen- Anzahl der Einleitungszeichen, die das Feldgerät in der "
             u"Anfrage des Hosts benötigt."
             u"|kt|rikuesuto puriannburusuu- fwi-rudodebaisuga hosutono rikuesutoni youkyuusuru puriannburuno "
             u"kazu.",
     .classes = kHart,
     .type = kUnsigned,
     .size = 1,
     .min = I2(2),
     .max = I2(20),
     .handling = Handling::Read},
    {.name = u"universal_revision",
     .label = u"Universal rev|fr|Indice universel|de|Universal Rev.|kt|yuniba-saru rebizyonn",
     .help = u"Universal Revision- Revision of the Universal Device Description, that the Field Device conforms "
             u"to."
             u"|fr|Indice universel- Indice de la description universelle d'appareil à laquelle l'instrument est "
             u"conforme."
             u"|de|Universal-Revision- Revision der universellen Gerätebeschreibung, der das Feldgerät entspricht."
             u"|kt|yuniba-saru rebizyonn- fwi-rudodebaisuga zyunnkyosuru yuniba-saru debaisu "
             u"dhisukuripusyonnno rebizyonn.",
     .classes = kHart,
     .type = kUnsigned,
     .size = 1,
     .max = I2(253),
     .handling = Handling::Read},
    // The instrument accepts only its own revision; the host expects the
    // maximum before the minimum here.
    {.name = u"transmitter_revision",
     .label = u"Fld dev rev|fr|Indice instrument|de|Feldgeräte Rev.|kt|fwi-rudodebaisu rebizyonn",
     .help = u"Field Device Revision- Revision of the Field Device Specific Device Description, that the Field "
             u"Device conforms to."
             u"|fr|Indice de l'instrument- Indice de la description d'appareil spécifique à laquelle l'instrument "
             u"est conforme."
             u"|de|Feldgeräte-Revision- Revision der gerätespezifischen Gerätebeschreibung, der das Feldgerät "
             u"entspricht."
             u"|kt|fwi-rudodebaisu rebizyonn- fwi-rudodebaisuga zyunnkyosuru debaisu koyuuno debaisu "
             u"dhisukuripusyonnno rebizyonn.",
     .classes = kHart,
     .type = kUnsigned,
     .size = 1,
     .min = I2(3),
     .max = I2(3),
     .maxBeforeMin = true,
     .handling = Handling::Read},
    {.name = u"software_revision",
     .label = u"Software rev|fr|Indice logiciel|de|Software Rev.|kt|sohutowhea rebizyonn",
     .help = u"Field Device Software Revision- This revision corresponds to the software or firmware, that is "
             u"embedded in the Field Device."
             u"|fr|Indice logiciel de l'instrument- Cet indice correspond au logiciel ou au micrologiciel intégré "
             u"dans l'instrument."
             u"|de|Software-Revision des Feldgerätes- Diese Revision entspricht der im Feldgerät eingebetteten "
             u"Software oder Firmware."
             u"|kt|fwi-rudodebaisu sohutowhea rebizyonn- fwi-rudodebaisuni kumikomareta sohutowhea mataha "
             u"fwa-muwheano rebizyonn desu.",
     .classes = kDevice,
     .type = kUnsigned,
     .size = 1,
     .max = I2(253),
     .handling = Handling::Read},
    {.name = u"hardware_revision",
     .label = u"Hardware rev|fr|Indice matériel|de|Hardware Rev.|kt|ha-dowhea rebizyonn",
     .help = u"Hardware Revision- Revision that corresponds to the electronics hardware of the Field Device."
             u"|fr|Indice matériel- Indice correspondant au matériel électronique de l'instrument."
             u"|de|Hardware-Revision- Revision der Elektronik-Hardware des Feldgerätes."
             u"|kt|ha-dowhea rebizyonn- fwi-rudodebaisuno erekutoronikusu ha-dowheano rebizyonn.",
     .classes = kDevice,
     .type = kUnsigned,
     .size = 1,
     .handling = Handling::Read},
    {.name = u"physical_signaling_code",
     .label = u"Physicl signl code|fr|Code signal phys|de|Code phys.Sign.|kt|fwizikaru sigunaru ko-do",
     .help = u"Physical Signaling Code- The Physical Signaling Code describes the type of Physical Layer that has "
             u"been implemented in the hardware that is responsible for the HART Communication port."
             u"|fr|Code de signal physique- Le code de signal physique décrit le type de couche physique mis en "
             u"oeuvre dans le matériel du port de communication HART."
             u"|de|Code der physikalischen Signalisierung- Beschreibt die Art der physikalischen Schicht, die in "
             u"der Hardware der HART-Kommunikationsschnittstelle realisiert ist."
             u"|kt|fwizikaru sigunaru ko-do- .b.HART.e. tuusinnpo-towo tannto-suru ha-dowheani ziltusou sareta "
             u"fwizikaru reiya-no taipuwo simesimasu.",
     .classes = kDevice,
     .type = kEnumerated,
     .size = 1,
     .upperValue = 2,
     .copied = {u"physical_signaling_codes", kPhysicalSignalingValues},
     .handling = Handling::Read},
    // Flags of the data link layer: bits with texts but no status meaning.
    {.name = u"device_flags",
     .label = u"Dev flags|fr|Fanions instrument|de|Gerätekennzeichen|kt|debaisu sirusi",
     .help = u"Field Device Flags- Describes special features of the Field Device that affect the Data Link Layer."
             u"|fr|Fanions de l'instrument- Décrit les particularités de l'instrument qui concernent la couche "
             u"liaison de données."
             u"|de|Feldgerätekennzeichen- Beschreibt besondere Eigenschaften des Feldgerätes, die die "
             u"Sicherungsschicht betreffen.",
     .classes = kHart,
     .type = kBitEnumerated,
     .size = 1,
     .upperValue = 4,
     .copied = {u"flag_assignment", kFlagAssignmentValues},
     .bitsWithoutStatus = true,
     .handling = Handling::Read},
    {.name = u"device_id",
     .label = u"Dev id|fr|Id instrument|de|Gerätebezeichnung|kt|debaisu .b.ID.e.",
     .help = u"Field Device Identification- Uniquely identifies the Field Device when combined with the "
             u"Manufacturer Identification and Device Type. Therefore, this variable cannot be modified by the Host "
             u"user."
             u"|fr|Identification de l'instrument- Identifie l'instrument de manière unique en combinaison avec "
             u"l'identification du fabricant et le type d'instrument. Cette variable ne peut donc pas être modifiée "
             u"par l'utilisateur de l'hôte."
             u"|de|Feldgerätebezeichnung- Kennzeichnet das Feldgerät zusammen mit der Herstelleridentifikation und "
             u"dem Gerätetyp eindeutig. Diese Variable kann daher vom Benutzer des Hosts nicht geändert werden."
             u"|kt|fwi-rudodebaisu .b.ID.e.- me-ka- .b.ID.e. to debaisu taiputo kumiawasete fwi-rudodebaisuwo "
             u"yuiitu ni tokutei simasu. sitagatte, kono hennsuuwa hosutono yu-za-ga hennkou dekimasenn.",
     .classes = kHart,
     .type = kUnsigned,
     .size = 3,
     .handling = Handling::Read},
    {.name = u"polling_address",
     .label = u"Poll addr|fr|Adresse|de|Aufrufadresse|kt|po-ru adoresu",
     .help = u"Polling Address- Address used by the Host to identify a Field Device, and changeable by the User to "
             u"control: the Multidrop Mode for Analog Output 1), and the Analog Output Fixed Mode of Analog Output "
             u"1)."
             u"|fr|Adresse d'interrogation- Adresse utilisée par l'hôte pour identifier un instrument, modifiable "
             u"par l'utilisateur pour commander : le mode multipoint de la sortie analogique 1) et le mode fixe de la "
             u"sortie analogique 1)."
             u"|de|Aufrufadresse- Adresse, mit der der Host ein Feldgerät identifiziert; vom Benutzer änderbar zur "
             u"Steuerung von: Multidrop-Betrieb für Analogausgang 1) und Festwertbetrieb von Analogausgang 1)."
             u"|kt|po-ru adoresu- hosutoga fwi-rudodebaisuwo sikibetu suru adoresu. yu-za-ga hennkousite tugiwo "
             u"seigyo dekimasu: anarogusyuturyoku 1)no marutidoroltupu mo-do, anarogusyuturyoku 1)no kotei mo-do.",
     .classes = kHart,
     .type = kUnsigned,
     .size = 1,
     .max = I2(15),
     .handling = Handling::Write},

    // 33 to 39: device texts.
    {.name = u"tag",
     .label = u"TAG NUMBER 1|049MESSTELLE 1",
     .help = u"Tag- Text that is associated with the Field Device installation. This text can be used by the user "
             u"in any way. A recommended use is as a unique label to a plant that correlates to a Field Device "
             u"label: a plant drawing, or on a Control System. This variable is also used as a type of data link "
             u"layer address handle."
             u"|fr|Repère- Texte associé à l'installation de l'instrument. L'utilisateur peut l'employer à sa guise. "
             u"Il est recommandé de l'utiliser comme repère unique dans l'installation, correspondant à l'étiquette "
             u"de l'instrument : sur un plan de l'installation ou dans un système de contrôle-commande. Cette "
             u"variable sert aussi d'adresse de la couche liaison de données."
             u"|de|Messstelle- Text, der der Installation des Feldgerätes zugeordnet ist. Der Benutzer kann ihn "
             u"beliebig verwenden. Empfohlen ist eine eindeutige Anlagenbezeichnung, die der Kennzeichnung des "
             u"Feldgerätes entspricht: in einer Anlagenzeichnung oder in einem Leitsystem. Diese Variable dient auch "
             u"als eine Art Adresse der Sicherungsschicht."
             u"|kt|tagu- fwi-rudodebaisuno setitini kannrennsuru tekisuto. yu-za-wa ziyuuni siyou dekimasu. "
             u"suisyou sareru siyouhouhouwa, fwi-rudodebaisuno ra-beruni taiousuru puranntono yuiitunu ra-beru "
             u"(puranntozumenn mataha seigyosisutemuzyou) desu. kono hennsuuwa de-ta rinnku reiya-no adoresu "
             u"tositemo siyou saremasu.",
     .classes = kDevice,
     .type = kPackedAscii,
     .size = 8,
     .handling = Handling::ReadWrite},
    {.name = u"message",
     .label = u"Message|fr|Message|de|Nachricht|kt|meltuse-zi",
     .help = u"Message- Text that is associated with the Field Device. This text can be used by the user in any "
             u"way. There is no recommended use."
             u"|fr|Message- Texte associé à l'instrument. L'utilisateur peut l'employer à sa guise. Aucun usage "
             u"n'est recommandé."
             u"|de|Nachricht- Text, der dem Feldgerät zugeordnet ist. Der Benutzer kann ihn beliebig verwenden. Es "
             u"gibt keine empfohlene Verwendung."
             u"|kt|meltuse-zi- fwi-rudodebaisuni kannrennsuru tekisuto. yu-za-wa ziyuuni siyou dekimasu. suisyou "
             u"sareru siyouhouhouwa arimasenn.",
     .classes = kDevice,
     .type = kPackedAscii,
     .size = 32,
     .handling = Handling::None},
    {.name = u"descriptor",
     .label = u"Descriptor|fr|Descripteur|de|Beschreibung|kt|kizyutu",
     .help = u"Descriptor- Text that is associated with the Field Device. This text can be used by the user in any "
             u"way. There is no specific recommended use."
             u"|fr|Descripteur- Texte associé à l'instrument. L'utilisateur peut l'employer à sa guise. Aucun usage "
             u"particulier n'est recommandé."
             u"|de|Beschreibung- Text, der dem Feldgerät zugeordnet ist. Der Benutzer kann ihn beliebig verwenden. "
             u"Es gibt keine besondere empfohlene Verwendung."
             u"|kt|kizyutu- fwi-rudodebaisuni kannrennsuru tekisuto. yu-za-wa ziyuuni siyou dekimasu. tokuni "
             u"suisyou sareru siyouhouhouwa arimasenn.",
     .classes = kDevice,
     .type = kPackedAscii,
     .size = 16,
     .handling = Handling::None},
    {.name = u"date",
     .label = u"Date|fr|Date|de|Datum|kt|hiduke",
     .help = u"Date- Gregorian calendar date that is stored in the Field Device. This date can be used by the user "
             u"in any way. There is no specific recommended use."
             u"|fr|Date- Date du calendrier grégorien enregistrée dans l'instrument. L'utilisateur peut l'employer à "
             u"sa guise. Aucun usage particulier n'est recommandé."
             u"|de|Datum- Datum nach dem gregorianischen Kalender, das im Feldgerät gespeichert ist. Der Benutzer "
             u"kann es beliebig verwenden. Es gibt keine besondere empfohlene Verwendung."
             u"|kt|hiduke- fwi-rudodebaisuni kiroku sareta guregorioreki no hiduke. yu-za-wa ziyuuni siyou "
             u"dekimasu. tokuni suisyou sareru siyouhouhouwa arimasenn.",
     .classes = kDevice,
     .type = kDate,
     .size = 3,
     .handling = Handling::None},
    {.name = u"write_protect",
     .label = u"Write protect|fr|Protect en écrit|de|Schreibgeschützt|kt|kakikomikinnsi",
     .help = u"Write Protect Mode- Indicates whether variables can be written to the Field Device, or whether "
             u"commands that cause actions, to be performed in the Field Device, can or cannot occur. Depending on "
             u"the Field Device, this is a mode that is controllable by the user, either via the Field Device "
             u"hardware or the HART Protocol."
             u"|fr|Mode protection en écriture- Indique si les variables peuvent être écrites dans l'instrument et "
             u"si les commandes qui déclenchent des actions dans l'instrument peuvent être exécutées ou non. Selon "
             u"l'instrument, l'utilisateur peut commander ce mode par le matériel de l'instrument ou par le "
             u"protocole HART."
             u"|de|Schreibschutz- Zeigt an, ob Variablen in das Feldgerät geschrieben werden können und ob Befehle, "
             u"die Aktionen im Feldgerät auslösen, ausgeführt werden können oder nicht. Je nach Feldgerät kann der "
             u"Benutzer diese Betriebsart über die Hardware des Feldgerätes oder über das HART-Protokoll steuern."
             u"|kt|kakikomikinnsi mo-do- fwi-rudodebaisuni hennsuuwo kakikomeru kadouka, fwi-rudodebaisude "
             u"dousawo okonau komanndoga ziltukou dekiru kadoukawo simesimasu. fwi-rudodebaisuni yoltute, yu-za-ga "
             u"fwi-rudodebaisuno ha-dowhea mataha .b.HART.e. purotokoru de seigyo dekimasu.",
     .classes = kDevice,
     .type = kEnumerated,
     .size = 1,
     .upperValue = 253,
     .copied = {u"write_protect_code", kWriteProtectValues},
     .handling = Handling::Read},
    {.name = u"private_label_distributor",
     .label = u"Distributor|fr|Distributeur|de|Vertreiber|kt|dhisutoribyu-ta-",
     .help = u"Private Label Distributor- References the company that is responsible for the distribution of this "
             u"Field Device to customers."
             u"|fr|Distributeur sous marque propre- Désigne la société responsable de la distribution de cet "
             u"instrument aux clients."
             u"|de|Vertreiber- Bezeichnet die Firma, die für den Vertrieb dieses Feldgerätes an die Kunden "
             u"verantwortlich ist."
             u"|kt|puraibe-to ra-beru dhisutoribyu-ta-- kono fwi-rudodebaisuwo kokyakuni hannbai suru sekininnwo "
             u"motu kaisyawo simesimasu.",
     .classes = kDevice,
     .type = kEnumerated,
     .size = 1,
     .upperValue = 253,
     .copied = {u"company_identification_code", universal::kCompanyIdentificationCodes},
     .handling = Handling::Read},
    {.name = u"final_assembly_number",
     .label = u"Final asmbly num|fr|Numéro ens final|de|Werknummer|kt|seizoubanngou",
     .help = u"Final Assembly Number- Number that is used for identification purposes, and is associated with the "
             u"overall Field Device."
             u"|fr|Numéro d'ensemble final- Numéro servant à l'identification, associé à l'instrument dans son "
             u"ensemble."
             u"|de|Werknummer- Nummer zur Identifikation, die dem Feldgerät als Ganzem zugeordnet ist."
             u"|kt|seizoubanngou- fwi-rudodebaisu zentaini kannrenn zukerareta sikibetuyouno banngou.",
     .classes = kDevice,
     .type = kUnsigned,
     .size = 3,
     .editFormat = u"8u",
     .max = I4(16777215),  // 24 bits: does not fit a 16-bit bound
     .handling = Handling::None},

    // 40 to 42: burst mode and preambles.
    {.name = u"response_preambles",
     .label = u"Num resp preams|fr|Nbre préamb req|de|Anz.Antw.Einl.|kt|puriannburusuu",
     .help = u"Number of Response Preambles- Number of Preambles to be sent in the response message from the "
             u"Field Device to the Host."
             u"|fr|Nombre de préambules de réponse- Nombre de préambules à envoyer dans le message de réponse de "
             u"l'instrument à l'hôte."
             u"|de|Anzahl Antwort-Einleitungszeichen- Anzahl der Einleitungszeichen, die das Feldgerät in seiner "
             u"Antwort an den Host sendet."
             u"|kt|resuponnsu puriannburusuu- fwi-rudodebaisukara hosutoheno resuponnsu meltuse-zini okuru "
             u"puriannburuno kazu.",
     .classes = kHart,
     .type = kUnsigned,
     .size = 1,
     .handling = Handling::Write},
    {.name = u"burst_command_number",
     .label = u"Burst option|fr|Option rafale|de|Burst-Option|kt|ba-suto opusyonn",
     .help = u"Burst Option- Selects the variable(s) that will be Bursted if Burst Mode is enabled."
             u"|fr|Option rafale- Sélectionne la ou les variables émises en rafale lorsque le mode rafale est "
             u"activé."
             u"|de|Burst-Option- Wählt die Variable(n), die gesendet werden, wenn die Burst-Betriebsart aktiviert "
             u"ist."
             u"|kt|ba-suto opusyonn- ba-sutomo-doga yuukouno toki ba-suto suru hennsuuwo senntaku simasu.",
     .classes = kHart,
     .type = kEnumerated,
     .size = 1,
     .upperValue = 3,
     .entries = kBurstCommandNumberEntries,
     .handling = Handling::Write},
    {.name = u"burst_mode_select",
     .label = u"Burst mode|fr|Mode rafale|de|Burst-Betriebsart|kt|ba-sutomo-do",
     .help = u"Burst Mode Select- Selects the mode for the Burst Mode functionality. If Burst is enabled the Field "
             u"Device will generate HART messages on the Link without individual requests from the Host."
             u"|fr|Sélection du mode rafale- Sélectionne le mode de la fonction rafale. Si la rafale est activée, "
             u"l'instrument émet des messages HART sur la liaison sans requête individuelle de l'hôte."
             u"|de|Auswahl Burst-Betriebsart- Wählt die Betriebsart der Burst-Funktion. Ist Burst aktiviert, sendet "
             u"das Feldgerät HART-Telegramme auf der Leitung ohne einzelne Anfragen des Hosts."
             u"|kt|ba-sutomo-do senntaku- ba-suto kinouno mo-dowo senntaku simasu. ba-sutoga yuukouno toki, "
             u"fwi-rudodebaisuwa hosutokarano kobetuno rikuesuto nasini .b.HART.e. meltuse-ziwo sousinn simasu.",
     .classes = kHart,
     .type = kEnumerated,
     .size = 1,
     .upperValue = 1,
     .copied = {u"burst_mode_control_code", kBurstModeValues},
     .handling = Handling::Write},

    // 43 to 47: device-specific status bytes.
    XmtrSpecificStatus(u"xmtr_specific_status_0",
                       u"Status group 1|fr|Groupe états 1|de|Zustandsgruppe 1|kt|sute-tasu guru-pu1",
                       kXmtrStatusHelp[0], universal::kXmtrSpecificStatus0Bits),
    XmtrSpecificStatus(u"xmtr_specific_status_1",
                       u"Status group 2|fr|Groupe états 2|de|Zustandsgruppe 2|kt|sute-tasu guru-pu2",
                       kXmtrStatusHelp[1], universal::kXmtrSpecificStatus1Bits),
    XmtrSpecificStatus(u"xmtr_specific_status_2",
                       u"Status group 3|fr|Groupe états 3|de|Zustandsgruppe 3|kt|sute-tasu guru-pu3",
                       kXmtrStatusHelp[2], universal::kXmtrSpecificStatus2Bits),
    XmtrSpecificStatus(u"xmtr_specific_status_3",
                       u"Status group 4|fr|Groupe états 4|de|Zustandsgruppe 4|kt|sute-tasu guru-pu4",
                       kXmtrStatusHelp[3], universal::kXmtrSpecificStatus3Bits),
    XmtrSpecificStatus(u"xmtr_specific_status_4",
                       u"Status group 5|fr|Groupe états 5|de|Zustandsgruppe 5|kt|sute-tasu guru-pu5",
                       kXmtrStatusHelp[4], universal::kXmtrSpecificStatus4Bits),

    // 48 to 54: range information and loop current.
    {.name = u"percent_range",
     .label = u"Percent Range|049Prozent Bereich",
     .classes = kDynamic,
     .type = kFloat,
     .displayFormat = u"6.1f",
     .constantUnit = u"%",
     .handling = Handling::Read},
    {.name = u"output_transfer_function",
     .label = u"Xfer fnctn|fr|Fonct tr|de|Uebertr.funkt.|kt|dennsou taipu",
     .classes = kDevice,
     .type = kEnumerated,
     .size = 1,
     .upperValue = 0,
     .copied = {u"transfer_function_code", kTransferFunctionValues},
     .handling = Handling::Read},
    {.name = u"sensor_upper_limit",
     .label = u"Sens. Upp. Lim.|049Obere S. Grenze",
     .classes = kDevice,
     .type = kFloat,
     .displayFormat = u"6.1f",
     .handling = Handling::Read},
    {.name = u"sensor_lower_limit",
     .label = u"Sens. Low. Lim.|049Untere S. Grenze",
     .classes = kDevice,
     .type = kFloat,
     .displayFormat = u"6.1f",
     .handling = Handling::Read},
    {.name = u"sensor_minimum_span",
     .label = u"Min. Span|049Min. Span",
     .classes = kDevice,
     .type = kFloat,
     .displayFormat = u"6.1f",
     .handling = Handling::Read},
    {.name = u"sensor_serial_number",
     .label = u"Sensor SN|049Sensor SN",
     .classes = kDevice,
     .type = kUnsigned,
     .size = 3,
     .displayFormat = u"7d",
     .handling = Handling::Read},
    {.name = u"output_current",
     .label = u"Current|049Stromanzeige",
     .classes = kDynamic,
     .type = kFloat,
     .displayFormat = u"6.1f",
     .constantUnit = u"mA",
     .handling = Handling::Read},
};

// The array length is deduced from the initializer, so this is the only place where the number of
// rows is fixed: 54 - 3 + 1 gives 52, or by section 16 + 3 + 11 + 7 + 3 + 5 + 7. A row added or
// dropped by accident stops the build here instead of shifting the numbers that follow it.
// Extending the range on purpose means changing the count, the message and the index in the next
// check.
static_assert(std::size(kRows) == 52, "registry numbers 3 to 54");
// Pins both ends of the range: index 0 is number 3 and index 51 is number 54. Together with the
// count this catches a row lost at one end and gained at the other, where the total would still be
// 52. It does not see two inner rows that were swapped, since their order is not checked anywhere
// in this header, so the section comments with their number ranges are the guide when rows are
// edited.
static_assert(kRows[0].name == u"unique_device_type_code" && kRows[51].name == u"output_current");

}  // namespace kvx::model::variables::universal_rows
