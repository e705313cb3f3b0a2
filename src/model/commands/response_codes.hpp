// The response codes this instrument declares, shared by the commands. Each
// description is a standard-style text: English default part, then the
// French, German and Japanese parts, joined in that order at declaration.
//
// Code 8 exists in two forms: the data-entry warning "Update fail" of the
// read commands 1, 2 and 3, and the miscellaneous warning "Set to nearest
// possible value" of command 34.
#pragma once

#include "model/commands/command_row.hpp"

namespace kvx::model::commands {

// Declares the response-code rows from which the command tables build their code lists. A list
// holds copies of the rows it names, so a change to a row here reaches each of those lists at the
// next build. The English part has no tag and each translated part starts with its own, so code 0
// joins to "No specific error|fr|Pas d'erreur spécifique|de|Kein spez.Fehler|kt|tokuteino era-ha
// arimasenn". Lists refer to rows by constant name, because the number alone does not identify a
// row.
inline constexpr ResponseCodeRow kNoSpecificError{
    .code = 0,
    .type = kSuccess,
    .english = u"No specific error",
    .french = u"|fr|Pas d'erreur spécifique",
    .german = u"|de|Kein spez.Fehler",
    .japanese = u"|kt|tokuteino era-ha arimasenn",
};
// Commands 6, 44, 108 and 109 list this code where command 59 lists 3 and 4 instead; command 35
// lists it beside the range codes 9 to 14.
inline constexpr ResponseCodeRow kInvalidSelection{
    .code = 2,
    .type = kDataEntryError,
    .english = u"Invalid selection",
    .french = u"|fr|Mauvaise sélection",
    .german = u"|de|Ungültige Wahl",
    .japanese = u"|kt|mukouna senntakudesu",
};
inline constexpr ResponseCodeRow kValueTooHigh{
    .code = 3,
    .type = kDataEntryError,
    .english = u"Value was too high",
    .french = u"|fr|Val trop haute",
    .german = u"|de|Wert war zu hoch",
    .japanese = u"|kt|suutiga takasugimasu",
};
inline constexpr ResponseCodeRow kValueTooLow{
    .code = 4,
    .type = kDataEntryError,
    .english = u"Value was too low",
    .french = u"|fr|Val trop basse",
    .german = u"|de|Wert w.z.niedrig",
    .japanese = u"|kt|suutiga hikusugimasu",
};
// The type is not a data-entry one: the complaint is about the length of the request, not about a
// value in it. In the universal table this code appears exactly with the commands that have a
// request list.
inline constexpr ResponseCodeRow kTooFewDataBytes{
    .code = 5,
    .type = kMiscError,
    .english = u"Too few data bytes received",
    .french = u"|fr|Trop peu d'octets reçus",
    .german = u"|de|Zu wenig Datenbytes empfang",
    .japanese = u"|kt|tadasiku tuusinnsaremasenndesita",
};
inline constexpr ResponseCodeRow kDeviceSpecificError{
    .code = 6,
    .type = kMiscError,
    .english = u"Field device specific error",
    .french = u"|fr|Erreur spécifique instrument",
    .german = u"|de|Feldgeräte-spez.Fehler",
    .japanese = u"|kt|fwi-rudodebaisu era-",
};
inline constexpr ResponseCodeRow kWriteProtectMode{
    .code = 7,
    .type = kModeError,
    .english = u"In write protect mode",
    .french = u"|fr|En mode protection d'écriture",
    .german = u"|de|Schreibschutz aktiv",
    .japanese = u"|kt|kakikomikinnsi mo-do",
};
// A list may hold this row or kSetToNearestValue, not both: a reply brings only the number 8,
// which could not tell the two texts apart.
inline constexpr ResponseCodeRow kUpdateFail{
    .code = 8,
    .type = kDataEntryWarning,
    .english = u"Update fail",
    .french = u"|fr|La mise à jour a échoué",
    .german = u"|de|Fehlerbehebung",
    .japanese = u"|kt|altupude-toni siltupaisimasita",
};
inline constexpr ResponseCodeRow kSetToNearestValue{
    .code = 8,
    .type = kMiscWarning,
    .english = u"Set to nearest possible value",
    .french = u"|fr|Prend la plus proche val possible",
    .german = u"|de|Auf nächstmögl.Wert gesetzt",
    .japanese = u"|kt|tikai ataini seltutosimasu",
};
// Codes 9 to 12 tell apart which end of the range is wrong and in which direction; code 13 speaks
// of both ends. In the Japanese parts, .b. and .e. enclose the English word that stays in the
// transliterated text.
inline constexpr ResponseCodeRow kLowerRangeTooHigh{
    .code = 9,
    .type = kDataEntryError,
    .english = u"Lower range value too high",
    .french = u"|fr|Val basse éch trop haute",
    .german = u"|de|Meßanfang zu hoch",
    .japanese = u"|kt|.b.Lower .e.rennzino ataiga takasugimasu",
};
inline constexpr ResponseCodeRow kLowerRangeTooLow{
    .code = 10,
    .type = kDataEntryError,
    .english = u"Lower range value too low",
    .french = u"|fr|Val basse éch trop basse",
    .german = u"|de|Meßanfang zu niedrig",
    .japanese = u"|kt|.b.Lower .e.rennzino ataiga hikusugimasu",
};
inline constexpr ResponseCodeRow kUpperRangeTooHigh{
    .code = 11,
    .type = kDataEntryError,
    .english = u"Upper range value too high",
    .french = u"|fr|Valeur haute éch trop haute",
    .german = u"|de|Meßende zu hoch",
    .japanese = u"|kt|.b.Upper .e.rennzino ataiga takasugimasu",
};
inline constexpr ResponseCodeRow kUpperRangeTooLow{
    .code = 12,
    .type = kDataEntryError,
    .english = u"Upper range value too low",
    .french = u"|fr|Valeur haute éch trop basse",
    .german = u"|de|Meßende zu niedrig",
    .japanese = u"|kt|.b.Upper .e.rennzino ataiga hikusugimasu",
};
inline constexpr ResponseCodeRow kRangeValuesOutOfLimits{
    .code = 13,
    .type = kDataEntryError,
    .english = u"Lower range value and upper range value out of limits",
    .french = u"|fr|Valeurs haute et basse éch hors limites",
    .german = u"|de|Meßanfang und -ende außerhalb Meßgrenzen",
    .japanese = u"|kt|.b.Lower .e.rennzino ataito .b.Upper .e.rennzino ataiga rimiltutowo koeteimasu",
};
// A warning, unlike 9 to 13. The method bodies compare a code with 0 and do not look at its type,
// so they would treat a 14 like an error.
inline constexpr ResponseCodeRow kSpanTooSmall{
    .code = 14,
    .type = kMiscWarning,
    .english = u"Span too small",
    .french = u"|fr|Etendue de mesure réglée trop petite",
    .german = u"|de|Meßsp.zu klein",
    .japanese = u"|kt|supannwo hirogetekudasai",
};
// Codes 1 and 15 have no row, so a code cannot serve as a position among these rows.
inline constexpr ResponseCodeRow kAccessRestricted{
    .code = 16,
    .type = kModeError,
    .english = u"Access restricted",
    .french = u"|fr|Accès limité",
    .german = u"|de|Zugriff eingeschr",
    .japanese = u"|kt|siyouseigennsareteimasu",
};

}  // namespace kvx::model::commands
