// The page's own words in the languages a technician can choose. Device
// texts (labels, units, entries, response texts) come from the instrument's
// description through the server, in the same language.
"use strict";
const WORDS = {
  "language":         ["Language", "Sprache", "Langue", "Gengo"],
  "view-identity":    ["Instrument", "Gerät", "Appareil", "Kiki"],
  "view-menu":        ["Menu", "Menü", "Menu", "Menyuu"],
  "view-trend":       ["Trend", "Verlauf", "Tendance", "Torenndo"],
  "device-status":    ["Device status", "Gerätestatus", "État de l'appareil", "Kiki sutetasu"],
  "recent-commands":  ["Recent commands", "Letzte Kommandos", "Dernières commandes", "Saikinn no komanndo"],
  "no-commands":      ["No write or trend has sent a command yet.", "Noch kein Kommando von einem Schreiben oder Verlauf.", "Aucune commande encore envoyée par une écriture ou une tendance.", "Mada kakikomi ya torenndo no komanndo wa arimasenn."],
  "command":          ["Command", "Kommando", "Commande", "Komanndo"],
  "code":             ["Code", "Code", "Code", "Koodo"],
  "answer":           ["Answer", "Antwort", "Réponse", "Kotae"],
  "label":            ["Item", "Element", "Élément", "Koumoku"],
  "value":            ["Value", "Wert", "Valeur", "Atai"],
  "unit":             ["Unit", "Einheit", "Unité", "Tanni"],
  "not-valid":        ["not valid", "nicht gültig", "non valide", "mukou"],
  "edit":             ["Edit", "Ändern", "Modifier", "Hennshuu"],
  "write":            ["Write", "Schreiben", "Écrire", "Kakikomi"],
  "cancel":           ["Cancel", "Abbrechen", "Annuler", "Torikeshi"],
  "confirm-write":    ["Write {} to the instrument?", "{} in das Gerät schreiben?", "Écrire {} dans l'appareil ?", "{} wo kiki ni kakikomimasu ka?"],
  "confirm":          ["Confirm", "Bestätigen", "Confirmer", "Kakunin"],
  "written":          ["{} written, confirmed by the instrument: {}", "{} geschrieben, vom Gerät bestätigt: {}", "{} écrit, confirmé par l'appareil : {}", "{} kakikomi, kiki ga kakunin: {}"],
  "not-written":      ["{} not written", "{} nicht geschrieben", "{} non écrit", "{} wa kakikomarete imasenn"],
  "read-again":       ["read again: {}", "erneut gelesen: {}", "relu : {}", "yominaoshi: {}"],
  "take-control":     ["Take control", "Bedienung übernehmen", "Prendre la main", "Sousa wo hikitsugu"],
  "release":          ["Release", "Freigeben", "Rendre la main", "Kaihou"],
  "your-name":        ["your name", "Ihr Name", "votre nom", "namae"],
  "you-operate":      ["You operate the instrument ({}).", "Sie bedienen das Gerät ({}).", "Vous pilotez l'appareil ({}).", "Anata ga sousa shite imasu ({})."],
  "held-by":          ["Read only: {} operates the instrument.", "Nur lesen: {} bedient das Gerät.", "Lecture seule : {} pilote l'appareil.", "Yomitori nomi: {} ga sousa shite imasu."],
  "nobody-holds":     ["Read only until you take control.", "Nur lesen, bis Sie die Bedienung übernehmen.", "Lecture seule tant que vous n'avez pas pris la main.", "Sousa wo hikitsugu made yomitori nomi."],
  "trend-choose":     ["Dynamic variables", "Dynamische Variablen", "Variables dynamiques", "Dainamikku hennsuu"],
  "trend-start":      ["Start", "Start", "Démarrer", "Kaishi"],
  "trend-pause":      ["Pause", "Pause", "Pause", "Ichiji teishi"],
  "trend-resume":     ["Resume", "Weiter", "Reprendre", "Saikai"],
  "trend-zoom-reset": ["Whole range", "Ganzer Bereich", "Plage entière", "Zenntai"],
  "trend-csv":        ["Export CSV", "CSV exportieren", "Exporter en CSV", "CSV shutsuryoku"],
  "trend-points":     ["{} samples", "{} Messpunkte", "{} échantillons", "{} sanpuru"],
  "trend-none":       ["Choose at least one variable.", "Mindestens eine Variable wählen.", "Choisir au moins une variable.", "Hennsuu wo hitotsu erannde kudasai."],
  "lost":             ["The connection to kvx ui was lost.", "Die Verbindung zu kvx ui ist unterbrochen.", "La connexion à kvx ui est perdue.", "kvx ui tono setsuzoku ga kiremashita."],
  "time":             ["time", "Zeit", "heure", "jikoku"],
  "method":           ["method", "Methode", "méthode", "mesoddo"],
  "status-byte":      ["As the instrument's last reply gave it: 0x{}", "Wie die letzte Antwort des Geräts ihn meldete: 0x{}", "Tel que la dernière réponse de l'appareil l'a donné : 0x{}", "Kiki no saigo no kotae: 0x{}"],
  "status-0":         ["Primary variable out of limits", "Primärvariable außerhalb der Grenzen", "Variable primaire hors limites", "Daiichi hennsuu ga hanni gai"],
  "status-1":         ["Non-primary variable out of limits", "Nicht-Primärvariable außerhalb der Grenzen", "Variable non primaire hors limites", "Daiichi igai no hennsuu ga hanni gai"],
  "status-2":         ["Loop current saturated", "Schleifenstrom gesättigt", "Courant de boucle saturé", "Ruupu dennryuu ga howa"],
  "status-3":         ["Loop current fixed", "Schleifenstrom fest", "Courant de boucle fixé", "Ruupu dennryuu ga kotei"],
  "status-4":         ["More status available", "Weiterer Status verfügbar", "Autres états disponibles", "Sonota no sutetasu ari"],
  "status-5":         ["Cold start", "Kaltstart", "Démarrage à froid", "Koorudo sutaato"],
  "status-6":         ["Configuration changed", "Konfiguration geändert", "Configuration modifiée", "Settei ga hennkou saremashita"],
  "status-7":         ["Device malfunction", "Gerätestörung", "Défaillance de l'appareil", "Kiki no ijou"],
  "view-sets":        ["Parameter sets", "Parametersätze", "Jeux de paramètres", "Parameeta setto"],
  "set-upload":       ["Upload from the instrument", "Aus dem Gerät laden", "Lire depuis l'appareil", "Kiki kara yomikomi"],
  "set-uploaded":     ["Saved as {}", "Gespeichert als {}", "Enregistré sous {}", "{} to shite hozonn"],
  "set-file":         ["Set file", "Datei", "Fichier", "Fairu"],
  "set-offline":      ["Offline menu of the file", "Offline-Menü der Datei", "Menu hors ligne du fichier", "Fairu no ofurainn menyuu"],
  "set-compare":      ["Compare with the instrument", "Mit dem Gerät vergleichen", "Comparer avec l'appareil", "Kiki to hikaku"],
  "set-download":     ["Download to the instrument", "In das Gerät schreiben", "Écrire dans l'appareil", "Kiki ni kakikomi"],
  "set-print":        ["Print", "Drucken", "Imprimer", "Innsatsu"],
  "set-no-file":      ["Choose a set file first.", "Zuerst eine Datei wählen.", "Choisir d'abord un fichier.", "Mazu fairu wo erannde kudasai."],
  "set-equal":        ["The file and the instrument hold the same values.", "Datei und Gerät haben dieselben Werte.", "Le fichier et l'appareil ont les mêmes valeurs.", "Fairu to kiki no atai wa onaji desu."],
  "set-differing":    ["Values that differ: {}", "Abweichende Werte: {}", "Valeurs différentes : {}", "Chigau atai: {}"],
  "set-not-compared": ["Not valid on one side, not compared:", "Auf einer Seite nicht gültig, nicht verglichen:", "Non valides d'un côté, non comparées :", "Katahou de mukou, hikaku shimasenn:"],
  "set-in-file":      ["File", "Datei", "Fichier", "Fairu"],
  "set-in-instrument": ["Instrument", "Gerät", "Appareil", "Kiki"],
  "set-absent":       ["(not in it)", "(nicht enthalten)", "(absent)", "(nashi)"],
  "set-confirm":      ["Write {} to the instrument? Its configuration is read first as a backup.", "{} in das Gerät schreiben? Seine Konfiguration wird zuerst als Sicherung gelesen.", "Écrire {} dans l'appareil ? Sa configuration est d'abord lue comme sauvegarde.", "{} wo kiki ni kakikomimasu ka? Saisho ni settei wo bakkuappu to shite yomimasu."],
  "set-written":      ["{} of {} write commands answered without error.", "{} von {} Schreibkommandos ohne Fehler beantwortet.", "{} commandes d'écriture sur {} sans erreur.", "{} / {} no kakikomi komanndo ga seijou."],
  "set-written-values": ["Written: {}", "Geschrieben: {}", "Écrit : {}", "Kakikomi: {}"],
  "set-not-written":  ["Not written: {}", "Nicht geschrieben: {}", "Non écrit : {}", "Mikakikomi: {}"],
  "set-unchanged":    ["{} values already held by the instrument, not written", "{} Werte hat das Gerät schon, nicht geschrieben", "{} valeurs déjà dans l'appareil, non écrites", "{} ko wa kiki ni sudeni ari, kakikomi nashi"],
  "set-skipped":      ["Not valid in the set, not written: {}", "Im Satz nicht gültig, nicht geschrieben: {}", "Non valides dans le jeu, non écrites : {}", "Setto de mukou, kakikomi nashi: {}"],
  "set-backup":       ["Backup of the instrument before the download", "Sicherung des Geräts vor dem Schreiben", "Sauvegarde de l'appareil avant l'écriture", "Kakikomi mae no bakkuappu"],
  "set-stopped":      ["Stopped: {}", "Angehalten: {}", "Arrêté : {}", "Teishi: {}"],
  "none":             ["none", "keine", "aucun", "nashi"],
  "run":              ["Run", "Ausführen", "Exécuter", "Jikkou"],
  "abort":            ["Abort", "Abbrechen", "Interrompre", "Chuushi"],
  "close":            ["Close", "Schließen", "Fermer", "Tojiru"],
  "ok":               ["OK", "OK", "OK", "OK"],
  "help":             ["Help", "Hilfe", "Aide", "Herupu"],
  "now":              ["now", "jetzt", "actuellement", "genzai"],
  "accepts":          ["accepts", "erlaubt", "accepte", "kyoyou"],
  "live":             ["refreshing every {} s", "Aktualisierung alle {} s", "actualisé toutes les {} s", "{} byou goto ni koushinn"],
  "method-commands":  ["Commands of the method", "Kommandos der Methode", "Commandes de la méthode", "Mesoddo no komanndo"],
  "outcome-completed":   ["The method ran to its end.", "Die Methode ist durchgelaufen.", "La méthode s'est terminée.", "Mesoddo wa saigo made jikkou saremashita."],
  "outcome-aborted":     ["The method was aborted.", "Die Methode wurde abgebrochen.", "La méthode a été interrompue.", "Mesoddo wa chuushi saremashita."],
  "outcome-failed":      ["The method failed.", "Die Methode ist fehlgeschlagen.", "La méthode a échoué.", "Mesoddo wa shippai shimashita."],
  "outcome-bad-answer":  ["An answer was refused.", "Eine Antwort wurde abgelehnt.", "Une réponse a été refusée.", "Kotae ga kyohi saremashita."],
  "outcome-interrupted": ["The method was interrupted.", "Die Methode wurde unterbrochen.", "La méthode a été interrompue.", "Mesoddo wa chuudann saremashita."],
  "changes":          ["Changes at the instrument: {}", "Änderungen am Gerät: {}", "Modifications de l'appareil : {}", "Kiki no hennkou: {}"],
  "no-changes":       ["The instrument was not changed.", "Das Gerät wurde nicht geändert.", "L'appareil n'a pas été modifié.", "Kiki wa hennkou saremasenn deshita."],
  "confirmed":        ["confirmed", "bestätigt", "confirmé", "kakunin zumi"],
  "refused":          ["refused", "abgelehnt", "refusé", "kyohi"],
  "abort-path":       ["abort path", "Abbruchpfad", "chemin d'interruption", "chuushi shori"],
  // What a message of the host points to next, in the page's words (the
  // server sends it as a mention: a letter naming the action, arguments).
  "mention-a":        ["the list of {} items", "die Liste der Elemente ({})", "la liste des éléments ({})", "{} koumoku no risuto"],
  "mention-b":        ["the item {}", "das Element {}", "l'élément {}", "koumoku {}"],
  "mention-c":        ["the list of operations", "die Liste der Operationen", "la liste des opérations", "sousa no risuto"],
  "mention-d":        ["--force at the terminal", "--force am Terminal", "--force au terminal", "taaminaru no --force"],
  "mention-e":        ["leaving out --generic", "ohne --generic", "sans --generic", "--generic nashi"],
  "mention-f":        ["the language de or fr", "die Sprache de oder fr", "la langue de ou fr", "gengo de ka fr"],
  "mention-g":        ["writing all values", "alle Werte schreiben", "écrire toutes les valeurs", "subete no atai wo kakikomu"],
  "mention-h":        ["a download without backup", "ein Herunterladen ohne Sicherung", "une écriture sans sauvegarde", "bakkuappu nashi no daunroodo"],
  "mention-i":        ["--generic", "--generic", "--generic", "--generic"],
};
const LANGS = ["en", "de", "fr", "kt"];

// The phrase for a key in a language, "{}" filled in order.
function say(key, lang, ...args) {
  const row = WORDS[key];
  if (!row) return key;
  let text = row[Math.max(0, LANGS.indexOf(lang))] || row[0];
  for (const a of args) text = text.replace("{}", String(a));
  return text;
}

// Every mention in the strings of a reply, in the page's words.
const MENTION = /\u0001([a-i])((?:\u0002[^\u0001\u0002\u0003]*)*)\u0003/g;
function mentioned(value, lang) {
  if (typeof value === "string") {
    return value.replace(MENTION, (_, action, args) => say("mention-" + action, lang, args.split("\u0002").slice(1).join(" ")));
  }
  if (Array.isArray(value)) return value.map((v) => mentioned(v, lang));
  if (value && typeof value === "object") {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = mentioned(v, lang);
    return out;
  }
  return value;
}
