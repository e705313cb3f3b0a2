/*
 * Turns a key and a language into a finished line of text, with the caller's values put into it.
 * One constant table, built on first use, holds an English, a German and a French text under a
 * single key; Say looks up the key, picks the language and then fills the "{}" places. Nothing
 * changes once the table is built, so calls may come in whatever order and leave nothing behind
 * for the next one. Failures are not reported: an unknown key, an unsupported language or a
 * missing argument still yields text.
 */
#include "session/words.hpp"

#include <array>
#include <map>

namespace kvx::session {

namespace {

// The texts of one table row, filled by position as en, de, fr, so swapping two members would swap
// the languages without a compiler error. The pointers refer to string literals, which last as
// long as the program and are not freed. A row with fewer than three texts would compile and hold
// a null pointer, but Say builds a std::string from the chosen member and needs a real string
// there, so a new row has to give three.
struct Phrase {
    const char* en;
    const char* de;
    // French sets a space before a colon or semicolon, and the rows carry it in the text, as in
    // "plan : {} commandes d'écriture". Code that joins phrases can't assume the English
    // punctuation.
    const char* fr;
};

// Gives access to the phrase table. The map compares keys by their characters, so a key put
// together at run time finds its row just as a literal does. A key written twice is no compile
// error: the map keeps a single row for it and the other text is lost, so look for the key before
// adding it. Rows may be grouped by subject, since the map does its own sorting.
const std::map<std::string_view, Phrase>& Phrases() {
    // Built during the first call and kept for later ones; if several threads make that first call
    // together, one builds the table and the others wait. A text that starts with a separator is
    // worded to continue a line, and the separator belongs to the language:
    // "id-description-is-for" begins with "; " in English and with " ; " in French. Translations
    // must take their values in the same order as the English text, because "{}" carries no
    // number.
    static const std::map<std::string_view, Phrase> phrases{
        // the instrument's identity (command 0)
        {"id-instrument", {"the instrument at {} is manufacturer {} ({}), {} {}", "das Gerät an {} ist Hersteller {} ({}), {} {}",
                           "l'instrument à {} est le fabricant {} ({}), {} {}"}},
        {"id-device-type", {"device type", "Gerätetyp", "type d'appareil"}},
        {"id-expanded-device-type", {"expanded device type", "erweiterter Gerätetyp", "type d'appareil étendu"}},
        {"id-device-id", {", device id {}", ", Geräte-ID {}", ", identifiant d'appareil {}"}},
        {"id-declared", {"manufacturer {} ({}), device type {} \"{}\"", "Hersteller {} ({}), Gerätetyp {} \"{}\"",
                         "fabricant {} ({}), type d'appareil {} \"{}\""}},
        {"id-description-is-for", {"; this description is for {}", "; diese Beschreibung ist für {}", " ; cette description est pour {}"}},
        {"id-revisions", {"universal revision {}, transmitter revision {}, software revision {}, preambles {}",
                          "Universal-Revision {}, Geräte-Revision {}, Software-Revision {}, Präambeln {}",
                          "révision universelle {}, révision de l'émetteur {}, révision du logiciel {}, préambules {}"}},
        {"id-codes", {"manufacturer code {}, expanded device type 0x{}", "Herstellercode {}, erweiterter Gerätetyp 0x{}",
                      "code fabricant {}, type d'appareil étendu 0x{}"}},
        {"id-distributor", {", distributor code {}", ", Vertriebscode {}", ", code distributeur {}"}},
        {"id-bytes-expanded", {" (bytes 17-18, 1-2 and 19-20 of the reply)", " (Bytes 17-18, 1-2 und 19-20 der Antwort)",
                               " (octets 17-18, 1-2 et 19-20 de la réponse)"}},
        {"id-bytes", {" (bytes 1 and 2 of the reply)", " (Bytes 1 und 2 der Antwort)", " (octets 1 et 2 de la réponse)"}},
        {"id-fits", {"this description fits the instrument", "diese Beschreibung passt zum Gerät", "cette description convient à l'instrument"}},
        {"id-not-fits", {"this description does not fit the instrument", "diese Beschreibung passt nicht zum Gerät",
                         "cette description ne convient pas à l'instrument"}},
        {"id-not-fits-generic", {"this description does not fit the instrument; {} talks to it with the universal commands",
                                 "diese Beschreibung passt nicht zum Gerät; {} spricht es mit den universellen Kommandos an",
                                 "cette description ne convient pas à l'instrument ; {} lui parle avec les commandes universelles"}},
        // a read's value that no command carries
        {"no-reader-held", {"no command reads it; the host's value", "kein Kommando liest sie; der Wert des Hosts",
                            "aucune commande ne la lit ; la valeur de l'hôte"}},
        // what a scripted method run shows, line by line
        {"script-message", {"message", "Meldung", "message"}},
        {"script-prompt", {"prompt", "Eingabe", "saisie"}},
        {"script-list", {"list", "Liste", "liste"}},
        // value checks
        {"not-number", {"{} is not a number", "{} ist keine Zahl", "{} n'est pas un nombre"}},
        {"decimal-comma", {"{} is not a number here: write the decimal point ({}), or use {}",
                           "{} ist hier keine Zahl: mit Dezimalpunkt schreiben ({}) oder {} verwenden", "{} n'est pas un nombre ici : écrire le point décimal ({}) ou utiliser {}"}},
        {"not-whole", {"{} is not a whole number", "{} ist keine ganze Zahl", "{} n'est pas un nombre entier"}},
        {"out-of-range", {"{} is not a number from {} to {}", "{} ist keine Zahl von {} bis {}", "{} n'est pas un nombre de {} à {}"}},
        {"below-min", {"{} is below the minimum {}", "{} liegt unter dem Minimum {}", "{} est inférieur au minimum {}"}},
        {"above-max", {"{} is above the maximum {}", "{} liegt über dem Maximum {}", "{} est supérieur au maximum {}"}},
        {"not-entry", {"{} is not one of {}", "{} ist keiner der Werte {}", "{} n'est pas une des valeurs {}"}},
        {"not-bits", {"{} is not a sum of the bits {}", "{} ist keine Summe der Bits {}", "{} n'est pas une somme des bits {}"}},
        {"too-long", {"\"{}\" has {} characters; at most {} fit", "\"{}\" hat {} Zeichen; höchstens {} passen", "\"{}\" a {} caractères ; au plus {} tiennent"}},
        {"bad-char", {"\"{}\" holds '{}', which the instrument cannot store (letters A-Z, digits, blank and @[\\]^_!\"#$%&'()*+,-./:;<=>?)",
                      "\"{}\" enthält '{}', das das Gerät nicht speichern kann (Buchstaben A-Z, Ziffern, Leerzeichen und @[\\]^_!\"#$%&'()*+,-./:;<=>?)",
                      "\"{}\" contient '{}', que l'instrument ne peut pas enregistrer (lettres A-Z, chiffres, espace et @[\\]^_!\"#$%&'()*+,-./:;<=>?)"}},
        {"bad-date", {"{} is not a date YYYY-MM-DD from 1900-01-01 to 2155-12-31", "{} ist kein Datum JJJJ-MM-TT von 1900-01-01 bis 2155-12-31",
                      "{} n'est pas une date AAAA-MM-JJ du 1900-01-01 au 2155-12-31"}},
        {"not-text", {"{} is a number variable; a text does not fit", "{} ist eine Zahlenvariable; ein Text passt nicht",
                      "{} est une variable numérique ; un texte ne convient pas"}},
        {"read-only", {"it is read-only", "sie ist nur lesbar", "elle est en lecture seule"}},
        {"not-valid", {"it is not valid under the current configuration", "sie ist in der aktuellen Konfiguration nicht gültig",
                       "elle n'est pas valide dans la configuration actuelle"}},
        {"no-type", {"its type is not known", "ihr Typ ist nicht bekannt", "son type est inconnu"}},
        {"bad-typed", {"bad value '{}' (use i2:5, i4:5, r8:1.5, bool:true, str:text, empty, or a value as the variable takes it)",
                       "ungültiger Wert '{}' (i2:5, i4:5, r8:1.5, bool:true, str:Text, empty oder ein Wert wie die Variable ihn nimmt)",
                       "valeur invalide '{}' (i2:5, i4:5, r8:1.5, bool:true, str:texte, empty, ou une valeur comme la variable la prend)"}},
        {"accept-range", {"a number from {} to {}", "eine Zahl von {} bis {}", "un nombre de {} à {}"}},
        {"accept-number", {"a number", "eine Zahl", "un nombre"}},
        {"accept-entries", {"one of {}", "einer der Werte {}", "une des valeurs {}"}},
        {"accept-text", {"a text of at most {} characters", "ein Text mit höchstens {} Zeichen", "un texte d'au plus {} caractères"}},
        {"accept-date", {"a date YYYY-MM-DD", "ein Datum JJJJ-MM-TT", "une date AAAA-MM-JJ"}},
        {"accept-bits", {"a sum of the bits {}", "eine Summe der Bits {}", "une somme des bits {}"}},
        {"and-more", {"… ({} more; {} lists them)", "… ({} weitere; {} listet sie)", "… ({} de plus ; {} les liste)"}},
        // method dialogues
        {"now", {"now", "jetzt", "actuel"}},
        {"accepts", {"accepts", "erlaubt", "accepte"}},
        {"prompt-hint", {"Enter a value, ? for help, empty line or Ctrl-D to abort", "Wert eingeben, ? für Hilfe, leere Zeile oder Strg-D bricht ab",
                         "Entrez une valeur, ? pour l'aide, ligne vide ou Ctrl-D pour annuler"}},
        {"list-hint", {"Choose a number or an option's text, empty line or Ctrl-D to abort",
                       "Nummer oder Text einer Option wählen, leere Zeile oder Strg-D bricht ab",
                       "Choisissez un numéro ou le texte d'une option, ligne vide ou Ctrl-D pour annuler"}},
        {"message-hint", {"Enter: continue, a: abort", "Enter: weiter, a: abbrechen", "Entrée : continuer, a : annuler"}},
        {"live-hint", {"refreshing every {} s; press any key to stop", "Aktualisierung alle {} s; beliebige Taste beendet",
                       "rafraîchi toutes les {} s ; une touche pour arrêter"}},
        {"try-again", {"{}; try again", "{}; bitte erneut", "{} ; réessayez"}},
        {"no-help", {"(no help for this value)", "(keine Hilfe zu diesem Wert)", "(pas d'aide pour cette valeur)"}},
        {"aborted", {"aborted", "abgebrochen", "annulé"}},
        {"interrupted", {"interrupted: the method's abort path ran, nothing more is sent", "unterbrochen: der Abbruchpfad der Methode lief, nichts weiter wird gesendet",
                         "interrompu : le chemin d'annulation de la méthode a été exécuté, plus rien n'est envoyé"}},
        {"response", {"command {} answered {} ({}): {}", "Kommando {} antwortete {} ({}): {}", "la commande {} a répondu {} ({}) : {}"}},
        {"class-success", {"success", "Erfolg", "succès"}},
        {"class-warning", {"warning", "Warnung", "avertissement"}},
        {"class-error", {"error", "Fehler", "erreur"}},
        {"unknown-code", {"no text declared for this code", "kein Text für diesen Code deklariert", "aucun texte déclaré pour ce code"}},
        {"sent", {"sent command {} ({})", "Kommando {} gesendet ({})", "commande {} envoyée ({})"}},
        {"table", {"table {}", "Tabelle {}", "tableau {}"}},
        {"line", {"line", "Zeile", "ligne"}},
        {"result-completed", {"method {} completed", "Methode {} abgeschlossen", "méthode {} terminée"}},
        {"result-aborted", {"method {} aborted by the operator", "Methode {} vom Bediener abgebrochen", "méthode {} annulée par l'opérateur"}},
        {"result-failed", {"method {} ended after a failed command", "Methode {} nach einem fehlgeschlagenen Kommando beendet",
                           "méthode {} terminée après une commande en échec"}},
        {"result-bad-answer", {"method {} stopped: {}", "Methode {} angehalten: {}", "méthode {} arrêtée : {}"}},
        {"result-not-valid", {"method {} is not valid for the current configuration ({}); {} runs it anyway",
                              "Methode {} ist in der aktuellen Konfiguration nicht gültig ({}); {} startet sie trotzdem",
                              "la méthode {} n'est pas valide dans la configuration actuelle ({}) ; {} la lance quand même"}},
        {"result-interrupted", {"method {} interrupted", "Methode {} unterbrochen", "méthode {} interrompue"}},
        {"abort-path-changed", {"its abort path changed the instrument: {}", "sein Abbruchpfad hat das Gerät geändert: {}",
                                "son chemin d'annulation a modifié l'instrument : {}"}},
        {"no-subcommand", {"'{}' is no subcommand; {} ({} lists them)", "'{}' ist kein Unterbefehl; {} ({} listet sie)",
                           "'{}' n'est pas une sous-commande ; {} ({} les liste)"}},
        // the tool's reports
        {"t-written-value", {"written: {} ({}) = {}", "geschrieben: {} ({}) = {}", "écrit : {} ({}) = {}"}},
        {"t-not-written", {"not written: {}", "nicht geschrieben: {}", "non écrit : {}"}},
        {"t-read-again", {"read again: {} = {}", "erneut gelesen: {} = {}", "relu : {} = {}"}},
        {"t-write-interrupted", {"write interrupted ({}): {} written, {} not written", "Schreiben unterbrochen ({}): {} geschrieben, {} nicht geschrieben", "écriture interrompue ({}) : {} écrites, {} non écrites"}},
        {"t-write-protected-7", {"the instrument is write-protected (response code 7)", "das Gerät ist schreibgeschützt (Antwortcode 7)", "l'instrument est protégé en écriture (code de réponse 7)"}},
        {"t-uploaded", {"uploaded {} values ({} not valid under the instrument's configuration) to {}", "{} Werte hochgeladen ({} in der Konfiguration des Geräts nicht gültig) nach {}", "{} valeurs lues ({} non valides dans la configuration de l'instrument) dans {}"}},
        {"t-commands-sent", {"commands sent: {} (least possible {}), {} of them for the identity", "gesendete Kommandos: {} (mindestens nötig {}), davon {} für die Identität", "commandes envoyées : {} (minimum possible {}), dont {} pour l'identité"}},
        {"t-answered-left-out", {" answered {}; its values are left out", " antwortete {}; seine Werte sind ausgelassen",
                                 " a répondu {} ; ses valeurs sont omises"}},
        {"t-left-out", {"left out: {}", "ausgelassen: {}", "omis : {}"}},
        {"t-plan", {"plan: {} write commands", "Plan: {} Schreibkommandos", "plan : {} commandes d'écriture"}},
        {"t-skipped-not-valid", {"skipped, not valid under the set's configuration: {}", "übersprungen, in der Konfiguration des Satzes nicht gültig: {}", "ignorées, non valides dans la configuration du jeu : {}"}},
        {"t-no-write-command", {"not written, no write command carries them: {}", "nicht geschrieben, kein Schreibkommando trägt sie: {}", "non écrites, aucune commande d'écriture ne les porte : {}"}},
        {"t-backup", {"backup of the instrument's configuration: {}", "Sicherung der Gerätekonfiguration: {}", "sauvegarde de la configuration de l'instrument : {}"}},
        {"t-warning", {"warning: {}", "Warnung: {}", "avertissement : {}"}},
        {"t-unchanged", {"unchanged, the instrument holds them already: {} values ({} writes them too)", "unverändert, das Gerät hat sie schon: {} Werte ({} schreibt sie auch)", "inchangées, l'instrument les a déjà : {} valeurs ({} les écrit aussi)"}},
        {"t-written-of", {"written: {} of {} commands, {} values", "geschrieben: {} von {} Kommandos, {} Werte", "écrit : {} commandes sur {}, {} valeurs"}},
        {"t-written-values", {"written values: {}", "geschriebene Werte: {}", "valeurs écrites : {}"}},
        {"t-none", {"none", "keine", "aucune"}},
        {"t-write-protected", {"the instrument is write-protected: {}", "das Gerät ist schreibgeschützt: {}", "l'instrument est protégé en écriture : {}"}},
        {"t-download-interrupted", {"download {} ({})", "Herunterladen {} ({})", "écriture du jeu {} ({})"}},
        {"t-download-stopped", {"download stopped: {}", "Herunterladen angehalten: {}", "écriture du jeu arrêtée : {}"}},
        {"t-restore", {"to restore the configuration before the download: {}", "um die Konfiguration vor dem Herunterladen wiederherzustellen: {}", "pour rétablir la configuration d'avant : {}"}},
        {"t-differs", {"differs after reading back: {} is {}", "weicht nach dem Zurücklesen ab: {} ist {}", "diffère à la relecture : {} vaut {}"}},
        {"t-equal", {"the sets are equal", "die Sätze sind gleich", "les jeux sont égaux"}},
        {"t-not-compared", {"not compared, not valid under a set's configuration: {} values", "nicht verglichen, in der Konfiguration eines Satzes nicht gültig: {} Werte", "non comparées, non valides dans la configuration d'un jeu : {} valeurs"}},
        {"t-new-set", {"new parameter set with {} values: {}", "neuer Parametersatz mit {} Werten: {}", "nouveau jeu de paramètres de {} valeurs : {}"}},
        {"t-report", {"report: {}", "Bericht: {}", "rapport : {}"}},
        {"t-not-valid-in-set", {"(not valid under the set's configuration)", "(in der Konfiguration des Satzes nicht gültig)", "(non valide dans la configuration du jeu)"}},
        {"t-interrupted-reading", {"interrupted ({}) while reading the instrument; nothing was written or saved", "unterbrochen ({}) beim Lesen des Geräts; nichts wurde geschrieben oder gespeichert", "interrompu ({}) pendant la lecture de l'instrument ; rien n'a été écrit ni enregistré"}},
        // the printed page
        {"p-manufacturer", {"Manufacturer", "Hersteller", "Fabricant"}},
        {"p-device-type", {"Device type", "Gerätetyp", "Type d'appareil"}},
        {"p-description-version", {"Description version", "Version der Beschreibung", "Version de la description"}},
        {"p-device-id", {"Device id", "Geräte-ID", "Identifiant de l'appareil"}},
        {"p-tag", {"Tag", "Messstellenbezeichnung", "Repère"}},
        {"p-revisions", {"Revisions (universal, transmitter, software, hardware)", "Revisionen (universell, Transmitter, Software, Hardware)", "Révisions (universelle, transmetteur, logiciel, matériel)"}},
        {"p-uploaded", {"Uploaded", "Hochgeladen", "Lu le"}},
        {"p-printed", {"Printed", "Gedruckt", "Imprimé le"}},
        {"p-parameter", {"Parameter", "Parameter", "Paramètre"}},
        {"p-value", {"Value", "Wert", "Valeur"}},
        {"p-unit", {"Unit", "Einheit", "Unité"}},
        {"p-tables", {"Tables", "Tabellen", "Tableaux"}},
        {"p-configuration", {"Configuration", "Konfiguration", "Configuration"}},
        {"p-identification", {"Identification", "Identifikation", "Identification"}},
        {"changed-nothing", {"the instrument was not changed", "das Gerät wurde nicht geändert", "l'instrument n'a pas été modifié"}},
        {"changed-summary", {"commands that change the instrument: {} sent, {} confirmed, {} refused",
                             "Kommandos, die das Gerät ändern: {} gesendet, {} bestätigt, {} abgelehnt",
                             "commandes qui modifient l'instrument : {} envoyées, {} confirmées, {} refusées"}},
        {"change-line", {"command {} {} answered {} ({}): {}", "Kommando {} {} antwortete {} ({}): {}", "commande {} {} a répondu {} ({}) : {}"}},
        {"by-abort-path", {"sent by the abort path", "vom Abbruchpfad gesendet", "envoyée par le chemin d'annulation"}},
        {"forced-nothing-sent", {"forced by the operator: nothing was sent to the instrument", "vom Bediener erzwungen: nichts wurde an das Gerät gesendet",
                                 "forcée par l'opérateur : rien n'a été envoyé à l'instrument"}},
        {"forced-zero-sent", {"code 0 forced by the operator: the command was sent, the instrument's own code replaced",
                              "Code 0 vom Bediener erzwungen: das Kommando wurde gesendet, der eigene Code des Geräts ersetzt",
                              "code 0 forcé par l'opérateur : la commande a été envoyée, le code propre de l'instrument remplacé"}},
        {"not-valid-mark", {"not valid", "nicht gültig", "non valide"}},
        {"no-value", {"(no value)", "(kein Wert)", "(pas de valeur)"}},
        {"t-code-unlisted", {"not in the common table", "nicht in der Tabelle des Protokolls", "absent de la table du protocole"}},
        {"t-unit-code-unlisted", {"[unit code {}, not in the unit table]", "[Einheitencode {}, nicht in der Einheitentabelle]",
                                  "[code d'unité {}, absent de la table des unités]"}},
        {"no-such", {"no {} named '{}' is registered", "kein Element ({}) namens '{}' ist registriert", "aucun élément ({}) nommé '{}' n'est enregistré"}},
        {"lists-them", {"{} lists them", "{} listet sie", "{} les liste"}},
        {"unknown-operation", {"unknown operation '{}'", "unbekannte Operation '{}'", "opération inconnue '{}'"}},
        {"raw-without-device", {"the Init operations alone work on the description; they take no instrument", "die Init-Operationen allein arbeiten auf der Beschreibung; sie nehmen kein Gerät", "les opérations Init seules travaillent sur la description ; elles ne prennent pas d'instrument"}},
        {"simulator-only", {"this build talks to the simulated instrument only", "dieser Build spricht nur mit dem simulierten Gerät", "cette version ne parle qu'à l'instrument simulé"}},
        {"cannot-reach", {"cannot reach {}: {}", "{} nicht erreichbar: {}", "impossible de joindre {} : {}"}},
        {"no-identity", {"no identity from {}: {}", "keine Identität von {}: {}", "pas d'identité de {} : {}"}},
        {"did-you-mean", {"did you mean {}?", "meinten Sie {}?", "vouliez-vous dire {} ?"}},
    };
    // The reference stays good until static objects are destroyed at program end. A static object
    // finished before the table's first use is destroyed after the table, so its destructor must
    // not ask for a phrase.
    return phrases;
}

}  // namespace

// Walks the table, so the keys come in the map's order, by character code, and not in the order of
// the rows above. "abort-path-changed" comes before "aborted" because '-' sorts below 'e', and the
// "t-" keys come before "table" for the same reason. The views point at the key literals, so a key
// taken from the list outlives the list.
std::vector<std::string_view> PhraseKeys() {
    std::vector<std::string_view> keys;
    // A new row shows up here without further work, and since map keys are unique none is listed
    // twice. The texts are left out; a caller gets them through Say.
    for (const auto& [key, phrase] : Phrases()) keys.push_back(key);
    return keys;
}

// Reduces a requested language to one that has a member in Phrase. The comparison is exact and
// knows no regions or capitals: "de" gives "de", while "DE", "de-AT" and an empty request give
// "en". Say relies on getting one of three answers, so a fourth language needs a member in Phrase,
// a text in each row, a case here and a case in Say.
std::string_view WordsLanguage(std::string_view language) {
    // The result is the caller's own view, not a literal, so it is valid just as long as the
    // caller's characters are. Copy it into a string if it has to outlive them.
    if (language == "de" || language == "fr") return language;
    return "en";
}

// Picks the pattern for the key, then copies it to the result and puts the next argument in place
// of each "{}". Say("out-of-range", "de", {"90", "-6", "80"}) starts from "{} ist keine Zahl von
// {} bis {}" and gives "90 ist keine Zahl von -6 bis 80". Arguments go in as they are, so the
// caller formats numbers beforehand and translates words that are to match the sentence. The
// result owns its characters and doesn't depend on the key or the arguments afterwards.
std::string Say(std::string_view key, std::string_view language, std::initializer_list<std::string> args) {
    const auto& phrases = Phrases();
    auto it = phrases.find(key);
    std::string pattern;
    if (it == phrases.end()) {
        // A misspelt key thus shows up in the output as itself, "t-nonne" for "t-none", instead of
        // stopping the program. The filling below still runs, so the arguments are dropped unless
        // the key itself contains "{}".
        pattern = std::string(key);
    } else {
        auto lang = WordsLanguage(language);
        // English needs no test of its own, being what is left after de and fr. A language added
        // to WordsLanguage but not here would come out in English.
        pattern = lang == "de" ? it->second.de : lang == "fr" ? it->second.fr : it->second.en;
    }
    // Built apart from the pattern so that inserted text is not scanned again. If "{}" was typed
    // where a number was wanted, "out-of-range" with "{}", "-6" and "80" gives "{} is not a number
    // from -6 to 80". Replacing inside the pattern and scanning from the start again would put
    // "-6" into the typed text.
    std::string out;
    // Moves on when a placeholder is filled and at no other time, which ties the first "{}" to the
    // first argument, the second to the second, and so on.
    auto arg = args.begin();
    // Going byte by byte is enough for accented letters too: in UTF-8 the bytes of such a letter
    // are above 127 and can't be mistaken for a brace.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A placeholder is "{}" with nothing between the braces, and it counts as one while
        // arguments remain. With the single argument "-6", "accept-range" gives "a number from -6
        // to {}", so a forgotten argument stays visible in the text. A "{" at the very end of the
        // pattern is copied as it is. The test against args.end() is also what permits the
        // dereference in the next step.
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && arg != args.end()) {
            out += *arg++;
            // Steps over the "}", while the loop's own step passes the "{". Without it the brace
            // would stay behind the value, as in "90} is not a number".
            ++i;
        } else {
            // Also takes a placeholder for which no argument is left; its "}" follows in the next
            // round.
            out += pattern[i];
        }
    }
    // Arguments beyond the last placeholder are dropped without notice: "aborted" with one
    // argument is still "aborted".
    return out;
}

}  // namespace kvx::session
