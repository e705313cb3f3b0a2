// Manufacturer identification codes 1 to 74 and 100 with the company name as
// published, then the closing entries. The Japanese part is the name kept in
// Latin script or its transliteration. No entry has a help text.
#include "model/variables/universal_tables.hpp"

namespace kvx::model::variables::universal {

constexpr std::array<EnumEntry, 79> kCompanyIdentificationEntries = {{
    {1, u"Acromag|kt|.b.Acromag.e.", u""},
    {2, u"Allen Bradley|kt|arenn buraltudori-", u""},
    {3, u"Ametek|kt|ameteltuku", u""},
    {4, u"Analog Devices|kt|.b.Analog Devices.e.", u""},
    {5, u"Elsag Bailey|kt|.b.Elsag Bailey.e.", u""},
    {6, u"Beckman|kt|beltukumann", u""},
    {7, u"Bell Microsensor|kt|.b.Bell Microsensor.e.", u""},
    {8, u"Bourns|kt|.b.Bourns.e.", u""},
    {9, u"Bristol Babcock|kt|.b.Bristol Babcock.e.", u""},
    {10, u"Brooks Instrument|kt|burultukusu", u""},
    {11, u"Chessell|kt|.b.Chessell.e.", u""},
    {12, u"Combustion Engineering|kt|.b.Combustion Engineering.e.", u""},
    {13, u"Daniel Industries|kt|.b.Daniel Industries.e.", u""},
    {14, u"Delta|kt|.b.Delta.e.", u""},
    {15, u"Dieterich Standard|kt|.b.Dieterich Standard.e.", u""},
    {16, u"Dohrmann|kt|.b.Dohrmann.e.", u""},
    {17, u"Endress & Hauser|kt|.b.Endress & Hauser.e.", u""},
    {18, u"Elsag Bailey|kt|.b.Elsag Bailey.e.", u""},
    {19, u"Fisher Controls|kt|fwiltusya-", u""},
    {20, u"Foxboro|kt|.b.Foxboro.e.", u""},
    {21, u"Fuji|kt|huzi", u""},
    {22, u"ABB Automation|kt|.b.ABB Automation.e.", u""},
    {23, u"Honeywell|kt|hanewheru", u""},
    {24, u"ITT Barton|kt|.b.ITT Barton.e.", u""},
    {25, u"Kay Ray/Sensall|kt|.b.Kay Ray/Sensall.e.", u""},
    {26, u"ABB Automation|kt|.b.ABB Automation.e.", u""},
    {27, u"Leeds & Northrup|kt|.b.Leeds & Northrup.e.", u""},
    {28, u"Leslie|kt|.b.Leslie.e.", u""},
    {29, u"M-System Co.|kt|emu sisutemu", u""},
    {30, u"Measurex|kt|.b.Measurex.e.", u""},
    {31, u"Micro Motion|kt|maikuro mo-syonn", u""},
    {32, u"Moore Industries|kt|.b.Moore Industries.e.", u""},
    {33, u"Moore Products|kt|.b.Moore Products.e.", u""},
    {34, u"Ohkura Electric|kt|ookura dennki", u""},
    {35, u"Paine|kt|.b.Paine.e.", u""},
    {36, u"Rochester Instrument Systems|kt|.b.Rochester Instrument Systems.e.", u""},
    {37, u"Ronan|kt|.b.Ronan.e.", u""},
    {38, u"Rosemount|kt|ro-zumaunnto", u""},
    {39, u"Peek Measurement|kt|.b.Peek Measurement.e.", u""},
    {40, u"Schlumberger|kt|.b.Schlumberger.e.", u""},
    {41, u"Sensall|kt|.b.Sensall.e.", u""},
    {42, u"Siemens|kt|si-mennsu", u""},
    {43, u"Weed|kt|.b.Weed.e.", u""},
    {44, u"Toshiba|kt|tousiba", u""},
    {45, u"Transmation|kt|.b.Transmation.e.", u""},
    {46, u"Rosemount Analytic|kt|.b.Rosemount Analytic.e.", u""},
    {47, u"Metso Automation|kt|.b.Metso Automation.e.", u""},
    {48, u"Flowserve|kt|.b.Flowserve.e.", u""},
    {49, u"Varec|kt|.b.Varec.e.", u""},
    {50, u"Viatran|kt|.b.Viatran.e.", u""},
    {51, u"Delta/Weed|kt|.b.Delta/Weed.e.", u""},
    {52, u"Westinghouse|kt|whesutinngu hausu", u""},
    {53, u"Xomox|kt|.b.Xomox.e.", u""},
    {54, u"Yamatake|kt|yamatake", u""},
    {55, u"Yokogawa|kt|yokogawa", u""},
    {56, u"Nuovo Pignone|kt|.b.Nuovo Pignone.e.", u""},
    {57, u"Promac|kt|.b.Promac.e.", u""},
    {58, u"Exac Corporation|kt|.b.Exac Corporation.e.", u""},
    {59, u"Meggitt Mobrey|kt|.b.Meggitt Mobrey.e.", u""},
    {60, u"Arcom Control System|kt|.b.Arcom Control System.e.", u""},
    {61, u"Princo|kt|.b.Princo.e.", u""},
    {62, u"Smar|kt|.b.Smar.e.", u""},
    {63, u"Foxboro Eckardt|kt|.b.Foxboro Eckardt.e.", u""},
    {64, u"Measurement Technology|kt|.b.Measurement Technology.e.", u""},
    {65, u"Applied System Technologies|kt|.b.Applied System Technologies.e.", u""},
    {66, u"Samson|kt|.b.Samson.e.", u""},
    {67, u"Sparling Instruments|kt|.b.Sparling Instruments.e.", u""},
    {68, u"Fireye|kt|.b.Fireye.e.", u""},
    {69, u"Krohne|kt|kuro-ne", u""},
    {70, u"Betz|kt|.b.Betz.e.", u""},
    {71, u"Druck|kt|.b.Druck.e.", u""},
    {72, u"SOR|kt|.b.SOR.e.", u""},
    {73, u"Elcon Instruments|kt|.b.Elcon Instruments.e.", u""},
    {74, u"EMCO|kt|.b.EMCO.e.", u""},
    {100, u"Oval|kt|o-baru", u""},
    kNotUsed,
    kNone,
    kUnknown,
    kSpecial,
}};
static_assert(StrictlyAscending(kCompanyIdentificationEntries) && kCompanyIdentificationEntries[74].value == 100);

// The codes of the table in table order: the values whose texts the private
// label distributor reads from it.
constexpr std::array<std::int32_t, 79> kCompanyIdentificationCodes = [] {
    std::array<std::int32_t, 79> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = kCompanyIdentificationEntries[i].value;
    return codes;
}();

}  // namespace kvx::model::variables::universal
