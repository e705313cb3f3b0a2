// Status bytes of the instrument: the communication status and field device
// status of every reply, and the five device-specific status bytes whose bits
// carry the texts the instrument shows on its own screen.
#include <cstddef>
#include <string_view>

#include "model/variables/universal_tables.hpp"

namespace kvx::model::variables::universal {
namespace {

// ---------------------------------------------------------------------------
// Screen texts: four lines of 21 characters each, padded with blanks and
// written one after the other, in English and again after the German tag.

constexpr std::size_t kLineWidth = 21;
// Four lines of 21 make 84 characters. Line n starts at offset 21 * (n - 1), so the message number
// on the fourth line starts at offset 63.
constexpr std::size_t kScreenLength = 4 * kLineWidth;
// Its four characters sit between the two languages and are counted separately from the padded
// lines.
constexpr std::u16string_view kGermanTag = u"|049";

// A fixed-size text buffer that can be filled during constant evaluation. The bit tables below
// refer to its characters instead of copying them, so each text they use must be a constant with
// static storage.
struct ScreenText {
    // Room for two full screens plus the tag, 2 * 84 + 4 = 172 characters. The 4 is the length of
    // kGermanTag and has to follow it if the tag changes.
    std::array<char16_t, 2 * kScreenLength + 4> chars{};
    // Serves as the write position while Screen fills the buffer and as the text's size
    // afterwards.
    std::size_t length = 0;
    // Returns the filled part only, so the zero characters left behind a shorter text are not
    // included. The view must not outlive the object.
    constexpr TextView view() const { return {chars.data(), length}; }
};

using Lines = std::array<TextView, 4>;

// The instrument shows one message (temperature probe interrupted on
// channel 1) with its last English line unpadded; that text is built with
// padLastEnglishLine = false.
constexpr ScreenText Screen(const Lines& english, const Lines& german, bool padLastEnglishLine = true) {
    // Filled from front to back by put, then returned by value, which lets the callers initialize
    // constants with it.
    ScreenText text;
    // Appends one piece and fills it with blanks up to the given width; width 0 means the piece
    // goes in exactly as written. \"CHANNEL 1\" has 9 characters and is followed by 12 blanks.
    auto put = [&text](TextView part, std::size_t width) {
        // The texts here are constexpr, so reaching this throw during their evaluation stops the
        // build instead of raising an error at run time. Without the check a long line would push
        // the following ones out of their columns. Width 0 skips it.
        if (width != 0 && part.size() > width) throw "screen line longer than the display";
        for (char16_t c : part) text.chars[text.length++] = c;
        // Starts at the piece's own length, so it adds nothing for a full line or for width 0. An
        // empty line becomes 21 blanks, which keeps the lines below it in place.
        for (std::size_t i = part.size(); i < width; ++i) text.chars[text.length++] = u' ';
    };
    for (std::size_t i = 0; i < english.size(); ++i) {
        // Width 0 can be chosen for the last English line alone; the first three are padded in
        // every text.
        put(english[i], (i + 1 == english.size() && !padLastEnglishLine) ? 0 : kLineWidth);
    }
    // Written straight after the English part, at offset 84 normally and earlier when the last
    // English line is unpadded.
    put(kGermanTag, 0);
    // The German lines are always padded, so this half is 84 characters long in every text.
    for (TextView line : german) put(line, kLineWidth);
    return text;
}

// These named sets give bits of the same kind the same classes in the five tables below. An unused
// bit is not left without a class: it still carries the one that makes a temporary master ignore
// it.
constexpr StatusSet kUnused = Statuses({kStatusIgnoreInTemporaryMaster});
constexpr StatusSet kHardware = Statuses({kStatusHardware});
constexpr StatusSet kData = Statuses({kStatusData});
// Applied to the two simulation messages, which report a chosen way of operating, unlike the other
// messages of the same byte.
constexpr StatusSet kMode = Statuses({kStatusMode});
// Combines three classes, so each signal or temperature message is marked as process, as state and
// as correctable at once.
constexpr StatusSet kProcessState = Statuses({kStatusProcess, kStatusState, kStatusCorrectable});

// ---------------------------------------------------------------------------
// xmtr_specific_status_0: electronics.

constexpr ScreenText kHardwareError111 =
    Screen({u"HARDWARE ERROR", u"", u"", u"ERROR   NO. 111"}, {u"HARDWARE FEHLER", u"", u"", u"FEHLER  NR. 111"});
// The extra blanks after ERROR and FEHLER are deliberate: both words are filled to the 8
// characters taken by \"WARNING \" and \"HINWEIS \", so the number starts in the same column for
// errors and warnings.
constexpr ScreenText kHardwareError112 =
    Screen({u"HARDWARE ERROR", u"", u"", u"ERROR   NO. 112"}, {u"HARDWARE FEHLER", u"", u"", u"FEHLER  NR. 112"});
constexpr ScreenText kHardwareError113 =
    Screen({u"HARDWARE ERROR", u"", u"", u"ERROR   NO. 113"}, {u"HARDWARE FEHLER", u"", u"", u"FEHLER  NR. 113"});
constexpr ScreenText kHardwareError114 =
    Screen({u"HARDWARE ERROR", u"", u"", u"ERROR   NO. 114"}, {u"HARDWARE FEHLER", u"", u"", u"FEHLER  NR. 114"});
constexpr ScreenText kHardwareError115 =
    Screen({u"HARDWARE ERROR", u"", u"", u"ERROR   NO. 115"}, {u"HARDWARE FEHLER", u"", u"", u"FEHLER  NR. 115"});
// Shares its wording with number 116 and differs in the number alone. The two have separate bits,
// 32 and 64, so both texts are needed to tell the conditions apart.
constexpr ScreenText kChecksumError106 =
    Screen({u"CHECKSUM ERROR", u"REFER TO OPERATING", u"MANUAL", u"ERROR   NO. 106"},
           {u"PRUFSUMMENFEHLER", u"SIEHE BETRIEBS-", u"ANLEITUNG", u"FEHLER  NR. 106"});
constexpr ScreenText kChecksumError116 =
    Screen({u"CHECKSUM ERROR", u"REFER TO OPERATING", u"MANUAL", u"ERROR   NO. 116"},
           {u"PRUFSUMMENFEHLER", u"SIEHE BETRIEBS-", u"ANLEITUNG", u"FEHLER  NR. 116"});

// ---------------------------------------------------------------------------
// xmtr_specific_status_1: adjustment, simulation, sensor selection,
// linearization.

constexpr ScreenText kWrongValue121 =
    Screen({u"WRONG VALUE", u"ANOLOG OUTP. ADJUST", u"CHANNEL 1", u"ERROR   NO. 121"},
           {u"FALSCHE WERTE", u"ABGL. STROMAUSGANG", u"KANAL 1", u"FEHLER  NR. 121"});
// The counterpart of number 121 for channel 2. In this byte the messages come in channel pairs,
// and the channel 2 message takes the next higher bit.
constexpr ScreenText kWrongValues122 =
    Screen({u"WRONG VALUES", u"ANALOG OUTP. ADJUST", u"CHANNEL 2", u"ERROR   NO. 122"},
           {u"FALSCHE WERTE", u"ABGL. STROMAUSGANG", u"KANAL 2", u"FEHLER  NR. 122"});
// Numbered as a warning and classed as mode, so a running simulation is not reported as a hardware
// or data condition.
constexpr ScreenText kSimulation613 =
    Screen({u"OPERATING MODE", u"SIMULATION", u"CHANNEL 1", u"WARNING NO. 613"},
           {u"BETRIEBSART", u"SIMULATION", u"KANAL 1", u"HINWEIS NR. 613"});
constexpr ScreenText kSimulation614 =
    Screen({u"OPERATING MODE", u"SIMULATION", u"CHANNEL 2", u"WARNING NO. 614"},
           {u"BETRIEBSART", u"SIMULATION", u"KANAL 2", u"HINWEIS NR. 614"});
// Worded as a warning on the screen, but its bit has the same data class as the adjustment errors
// 121 and 122; the classes do not follow the word on the fourth line.
constexpr ScreenText kSensorType501 =
    Screen({u"SELECTION", u"TYPE OF SENSOR", u"CHANNEL 1", u"WARNING NO. 501"},
           {u"AUSWAHL", u"SENSORTYP", u"KANAL 1", u"HINWEIS NR. 501"});
constexpr ScreenText kSensorType502 =
    Screen({u"SELECTION", u"TYPE OF SENSOR", u"CHANNEL 2", u"WARNING NO. 502"},
           {u"AUSWAHL", u"SENSORTYP", u"KANAL 2", u"HINWEIS NR. 502"});
// The channel is part of the first line here, which at 20 characters leaves one blank before the
// next line.
constexpr ScreenText kLinearization601 =
    Screen({u"LINEARIZATION CHAN.1", u"FAILURE", u"", u"WARNING NO. 601"},
           {u"LINEARISIERUNG KAN.1", u"FEHLERHAFT", u"", u"HINWEIS NR. 601"});
constexpr ScreenText kLinearization602 =
    Screen({u"LINEARIZATION CHAN.2", u"FAILURE", u"", u"WARNING NO. 602"},
           {u"LINEARISIERUNG KAN.2", u"FEHLERHAFT", u"", u"HINWEIS NR. 602"});

// ---------------------------------------------------------------------------
// xmtr_specific_status_2: sensor and temperature probe connections.

constexpr ScreenText kSensorFault231 =
    Screen({u"FAULT", u"SENSOR (-CONNECTION)", u"CHANNEL 1", u"ERROR   NO. 231"},
           {u"FEHLER", u"SENSOR (-ANSCHLUSS)", u"KANAL 1", u"FEHLER  NR. 231"});
constexpr ScreenText kSensorFault232 =
    Screen({u"FAULT", u"SENSOR (-CONNECTION)", u"CHANNEL 2", u"ERROR   NO. 232"},
           {u"FEHLER", u"SENSOR (-ANSCHLUSS)", u"KANAL 2", u"FEHLER  NR. 232"});
// The external probe belongs to no channel, so the third line stays empty and is filled with
// blanks.
constexpr ScreenText kExtProbeShortcut250 =
    Screen({u"SHORTCUT, CHECK", u"EXT. TEMP. PROBE", u"", u"ERROR   NO. 250"},
           {u"KURZGESCHLOSSEN;", u"EXT. TEMPERATURSONDE", u"", u"FEHLER  NR. 250"});
constexpr ScreenText kExtProbeInterrupt260 =
    Screen({u"INTERRUPT, CHECK", u"EXT. TEMP. PROBE", u"", u"ERROR   NO. 260"},
           {u"UNTERBROCHEN;", u"EXT. TEMPERATURSONDE", u"", u"FEHLER  NR. 260"});
// Its last English line keeps its 15 characters, so the German tag starts at offset 63 + 15 = 78
// instead of 84. The text is therefore kept out of the list of padded texts and checked
// separately.
constexpr ScreenText kProbeInterrupt261 =
    Screen({u"INTERRUPT, CHECK", u"TEMPERATURE PROBE", u"CHANNEL 1", u"ERROR   NO. 261"},
           {u"UNTERBROCHEN;", u"TEMPERATURSONDE", u"KANAL 1", u"FEHLER  NR. 261"},
           /*padLastEnglishLine=*/false);
// Apart from the channel and number it has the words of 261, but it is padded in the usual way;
// the two are not the same length.
constexpr ScreenText kProbeInterrupt262 =
    Screen({u"INTERRUPT, CHECK", u"TEMPERATURE PROBE", u"CHANNEL 2", u"ERROR   NO. 262"},
           {u"UNTERBROCHEN;", u"TEMPERATURSONDE", u"KANAL 2", u"FEHLER  NR. 262"});

// ---------------------------------------------------------------------------
// xmtr_specific_status_3: signal and process.

constexpr ScreenText kSignal641 =
    Screen({u"SIGNAL", u"NOT USABLE", u"CHANNEL 1", u"ERROR   NO. 641"},
           {u"SIGNAL", u"NICHT AUSWERTBAR", u"KANAL 1", u"FEHLER  NR. 641"});
constexpr ScreenText kSignal642 =
    Screen({u"SIGNAL", u"NOT USABLE", u"CHANNEL 2", u"ERROR   NO. 642"},
           {u"SIGNAL", u"NICHT AUSWERTBAR", u"KANAL 2", u"FEHLER  NR. 642"});
// Concerns the pair of channels rather than one of them, so a single bit covers it.
constexpr ScreenText kDifference643 =
    Screen({u"MEASURED VALUES DIFF", u"CHAN. 1 - CHAN. 2", u"TOO LARGE", u"ERROR   NO. 643"},
           {u"MESSWERTDIFFERENZ", u"KANAL 1 - KANAL 2", u"ZU GROSS", u"FEHLER  NR. 643"});
// The channel stands on the second line and the third is blank, unlike the signal messages above,
// where it is on the third.
constexpr ScreenText kTemperature661 =
    Screen({u"TEMPERATURE TO HIGH", u"CHANNEL 1", u"", u"ERROR   NO. 661"},
           {u"TEMPERATUR ZU HOCH", u"KANAL 1", u"", u"FEHLER  NR. 661"});
constexpr ScreenText kTemperature662 =
    Screen({u"TEMPERATURE TO HIGH", u"CHANNEL 2", u"", u"ERROR   NO. 662"},
           {u"TEMPERATUR ZU HOCH", u"KANAL 2", u"", u"FEHLER  NR. 662"});

// ---------------------------------------------------------------------------
// xmtr_specific_status_4: counters and linearization.

constexpr ScreenText kCountFactors620 =
    Screen({u"COUNT FACTORS", u"SHIFTED", u"", u"WARNING NO. 620"},
           {u"ZAEHLERFAKTOREN", u"WURDEN ANGEPASST", u"", u"HINWEIS NR. 620"});
// Like 620, this message names no channel, and its bit is classed as data.
constexpr ScreenText kCounterUnit621 =
    Screen({u"ADAPT COUNTER", u"UNIT", u"", u"WARNING NO. 621"},
           {u"ZAEHLEREINHEIT", u"ANPASSEN", u"", u"HINWEIS NR. 621"});
// Reads the same as number 601 except for the number, and is reported in a different status byte.
// Merging the two would lose the number that separates them.
constexpr ScreenText kLinearization603 =
    Screen({u"LINEARIZATION CHAN.1", u"FAILURE", u"", u"WARNING NO. 603"},
           {u"LINEARISIERUNG KAN.1", u"FEHLERHAFT", u"", u"HINWEIS NR. 603"});

// Every screen text is 84 characters, the German tag and 84 characters; the
// one unpadded English text lacks the 6 blanks of its last line.
constexpr const ScreenText* kPaddedScreenTexts[] = {
    &kHardwareError111, &kHardwareError112, &kHardwareError113, &kHardwareError114, &kHardwareError115,
    &kChecksumError106, &kChecksumError116, &kWrongValue121,   &kWrongValues122,   &kSimulation613,
    &kSimulation614,    &kSensorType501,    &kSensorType502,    &kLinearization601, &kLinearization602,
    &kSensorFault231,   &kSensorFault232,   &kExtProbeShortcut250, &kExtProbeInterrupt260, &kProbeInterrupt262,
    &kSignal641,        &kSignal642,        &kDifference643,    &kTemperature661,   &kTemperature662,
    &kCountFactors620,  &kCounterUnit621,   &kLinearization603,
};
// Checks that each listed text is 84 + 4 + 84 = 172 characters long. Lines that are too long
// already fail in Screen, so this catches a text built without padding by mistake. A new text is
// covered only once its address is added to the list.
static_assert([] {
    for (const ScreenText* text : kPaddedScreenTexts) {
        if (text->length != kScreenLength + kGermanTag.size() + kScreenLength) return false;
    }
    return true;
}());
// The fourth English line has 15 of 21 characters, so 6 blanks are missing: 78 + 4 + 84 = 166.
// Padding this text like the others would fail here.
static_assert(kProbeInterrupt261.length == kScreenLength - 6 + kGermanTag.size() + kScreenLength);

// ---------------------------------------------------------------------------
// Output classes of the field device status bits.

constexpr OutputClassRow kDynamicVariableBad[] = {{.kind = 0, .manual = false, .bad = true}};
// Used by device status bit 4, where the output no longer follows the input: the value is marked
// bad but not manual.
constexpr OutputClassRow kAnalogOutputBad[] = {{.kind = 2, .manual = false, .bad = true}};
// The reverse of the row above, used by device status bit 8: an output held in fixed mode is
// marked manual, while its value is not called bad.
constexpr OutputClassRow kAnalogOutputFixed[] = {{.kind = 2, .manual = true, .bad = false}};

}  // namespace

// ---------------------------------------------------------------------------
// Communication status: every error is a correctable hardware condition.

constexpr std::array<BitEntry, 5> kCommStatusBits = {{
    {2, u"Buffer overflow|fr|Débordement tampon|de|Pufferüberlauf|kt|baltufwa- o-ba-huro-",
     Statuses({kStatusHardware, kStatusCorrectable})},
    {8, u"Longitudinal parity error|fr|Erreur parité longitudinale|de|Längsparitätsfehler",
     Statuses({kStatusHardware, kStatusCorrectable})},
    {16, u"Framing error|fr|Erreur trame|de|Formfehler|kt|hure-mu era-", Statuses({kStatusHardware, kStatusCorrectable})},
    {32, u"Overrun error|fr|Erreur cadence|de|Ueberlauffehler|kt|o-ba-rann era-",
     Statuses({kStatusHardware, kStatusCorrectable})},
    {64, u"Vertical parity error|fr|Erreur parité verticale|de|Vertikalparitätsfehl",
     Statuses({kStatusHardware, kStatusCorrectable})},
}};

// ---------------------------------------------------------------------------
// Field device status. The four process and output bits carry output classes
// instead of status classes.

constexpr std::array<BitEntry, 8> kDeviceStatusBits = {{
    {1,
     u"Process applied to the primary variable is outside the operating limits of the field device"
     u"|fr|Variable primaire hors limites"
     u"|de|Der Prozesswert der Primärvariablen liegt außerhalb der Betriebsgrenzen des Feldgerätes"
     u"|kt|puraimari hennsuuno purosesutiga fwi-rudodebaisuno dousagenndokaino soto desu",
     0, kDynamicVariableBad},
    {2,
     u"Process applied to the non-primary variable is outside the operating limits of the field device"
     u"|fr|Variable non primaire hors limites"
     u"|de|Der Prozesswert einer Nicht-Primärvariablen liegt außerhalb der Betriebsgrenzen des Feldgerätes"
     u"|kt|puraimari igaino hennsuuno purosesutiga fwi-rudodebaisuno dousagenndokaino soto desu",
     0, kDynamicVariableBad},
    {4,
     u"Analog output 1 and its digital representation are outside the operating range limits, and not responding "
     u"to input"
     u"|fr|Sortie analog 1 saturée"
     u"|de|Analogausgang 1 und der digitale Wert sind außerhalb der Betriebsgrenzen, keine Reaktion auf Eingangswert"
     u"|kt|anarogusyuturyoku1to dezitaruhyouziga dousahanningai desu, nyuuryokuni outousimasenn",
     0, kAnalogOutputBad},
    {8,
     u"Analog output 1 and its digital representation are in fixed mode, and not responsive to input changes"
     u"|fr|Var prim & sortie analog 1 const"
     u"|de|Analogausgang 1 und der digitale Wert sind auf Festwert, keine Uebereinstimmung mit Eingangswert"
     u"|kt|anarogusyuturyoku1to dezitaruhyouziga koteimo-doni naltuteimasu, nyuuryokuga hennkasitemo "
     u"outousimasenn",
     0, kAnalogOutputFixed},
    {16,
     u"Field device has more status available"
     u"|fr|Il y a d'autres infos d'état"
     u"|de|Weitere Statusinformationen im Feldgerät verfügbar"
     u"|kt|fwi-rudodebaisuni hokano sute-tasu zyouhouga arimasu",
     Statuses({kStatusMore})},
    {32,
     u"A reset or self test of the field device has occurred, or power has been removed and reapplied"
     u"|fr|Démarrage initial"
     u"|de|Rücksetzung oder Selbsttest des Feldgerätes, oder die Versorgungsspannung war unterbrochen"
     u"|kt|fwi-rudodebaisuno riseltuto, zikosinndann, mataha denngennno saitounyuuga okonawaremasita",
     Statuses({kStatusMisc})},
    {64,
     u"A modification has been made to the configuration of the field device"
     u"|fr|La configuration a changé"
     u"|de|Die Konfiguration des Feldgerätes wurde geändert",
     Statuses({kStatusMisc, kStatusIgnoreInTemporaryMaster})},
    {128,
     u"Field device has malfunctioned due to a hardware error or failure"
     u"|fr|Défaillance de l'instrument"
     u"|de|Fehlfunktion des Feldgerätes durch einen Hardwarefehler oder Ausfall"
     u"|kt|ha-dowhea era- mataha kosyouni yori fwi-rudodebaisuga tadasiku dousasimasenn",
     Statuses({kStatusMore})},
}};

// ---------------------------------------------------------------------------
// Device-specific status bytes. Unused bits have an empty text and are
// ignored by a temporary master.

constexpr std::array<BitEntry, 8> kXmtrSpecificStatus0Bits = {{
    {1, kHardwareError111.view(), kHardware},
    {2, kHardwareError112.view(), kHardware},
    {4, kHardwareError113.view(), kHardware},
    {8, kHardwareError114.view(), kHardware},
    {16, kHardwareError115.view(), kHardware},
    {32, kChecksumError106.view(), kHardware},
    {64, kChecksumError116.view(), kHardware},
    {128, u"", kUnused},
}};

// All eight bits are in use. Neighbouring bits form channel 1 and channel 2 pairs, so a byte of 36
// has bits 4 and 32 set: simulation on channel 1 and sensor type selection on channel 2.
constexpr std::array<BitEntry, 8> kXmtrSpecificStatus1Bits = {{
    {1, kWrongValue121.view(), kData},
    {2, kWrongValues122.view(), kData},
    {4, kSimulation613.view(), kMode},
    {8, kSimulation614.view(), kMode},
    {16, kSensorType501.view(), kData},
    {32, kSensorType502.view(), kData},
    {64, kLinearization601.view(), kData},
    {128, kLinearization602.view(), kData},
}};

// Connection faults are classed as hardware throughout. Bit 16 refers to the 166-character text,
// so code that splits these texts should look for the German tag rather than assume it at offset
// 84.
constexpr std::array<BitEntry, 8> kXmtrSpecificStatus2Bits = {{
    {1, kSensorFault231.view(), kHardware},
    {2, kSensorFault232.view(), kHardware},
    {4, kExtProbeShortcut250.view(), kHardware},
    {8, kExtProbeInterrupt260.view(), kHardware},
    {16, kProbeInterrupt261.view(), kHardware},
    {32, kProbeInterrupt262.view(), kHardware},
    {64, u"", kUnused},
    {128, u"", kUnused},
}};

// The five bits in use share one set of classes. The unused upper three are still listed, because
// the check at the end expects an entry at every position.
constexpr std::array<BitEntry, 8> kXmtrSpecificStatus3Bits = {{
    {1, kSignal641.view(), kProcessState},
    {2, kSignal642.view(), kProcessState},
    {4, kDifference643.view(), kProcessState},
    {8, kTemperature661.view(), kProcessState},
    {16, kTemperature662.view(), kProcessState},
    {32, u"", kUnused},
    {64, u"", kUnused},
    {128, u"", kUnused},
}};

// Three bits are in use, all classed as data. Giving a meaning to one of the others takes both a
// text and a class in place of the empty text and kUnused.
constexpr std::array<BitEntry, 8> kXmtrSpecificStatus4Bits = {{
    {1, kCountFactors620.view(), kData},
    {2, kCounterUnit621.view(), kData},
    {4, kLinearization603.view(), kData},
    {8, u"", kUnused},
    {16, u"", kUnused},
    {32, u"", kUnused},
    {64, u"", kUnused},
    {128, u"", kUnused},
}};

// Each status byte lists its bits from the lowest up.
template <std::size_t N>
constexpr bool BitsFromTheLowest(const std::array<BitEntry, N>& bits) {
    // Entry i must hold 2 to the power i, so for eight entries the bits run 1, 2, 4 up to 128. A
    // gap, a duplicate or a swapped pair fails at the first entry out of place.
    for (std::size_t i = 0; i < N; ++i) {
        if (bits[i].bit != (1 << i)) return false;
    }
    return true;
}
// The communication status table is left out because it has gaps: it starts at 2 and lists no
// entry for 1, 4 or 128, so it would fail at its first entry. For the six tables checked here, an
// entry's index equals its bit number.
static_assert(BitsFromTheLowest(kDeviceStatusBits) && BitsFromTheLowest(kXmtrSpecificStatus0Bits) &&
              BitsFromTheLowest(kXmtrSpecificStatus1Bits) && BitsFromTheLowest(kXmtrSpecificStatus2Bits) &&
              BitsFromTheLowest(kXmtrSpecificStatus3Bits) && BitsFromTheLowest(kXmtrSpecificStatus4Bits));

}  // namespace kvx::model::variables::universal
