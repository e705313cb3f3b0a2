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
  "no-commands":      ["No command answered otherwise than with success yet.", "Noch kein Kommando mit anderer Antwort als Erfolg.", "Aucune commande n'a encore répondu autrement que par un succès.", "Mada seikou igai no kotae wa arimasenn."],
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
