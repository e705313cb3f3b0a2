/*
 * Produces what the tool says about itself: help footers, the help output, completion scripts for
 * three shells and the manual page. They are drawn from the CLI11 command tree in `app`, joined by
 * subcommand name with the tables kept here. AddExamplesAndStatuses changes the tree and has to
 * run before PrintHelp for the footers to show; Completion and ManPage only read the tree, so the
 * subcommands and options must be in it by then. The scripts call kvx again while the user types,
 * so item names are looked up at that time.
 */
#include "help.hpp"

#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "app.hpp"
#include "session/names.hpp"

namespace kvx::tool {

namespace {

// The keys have to match the names in the command tree: an entry that matches none is not shown,
// and a subcommand without an entry gets no examples. The help footers and the manual page both
// read this table. The doubled backslash in the run example leaves \n as two characters for printf
// to read.
const std::map<std::string, std::vector<std::string>>& Examples() {
    static const std::map<std::string, std::vector<std::string>> examples{
        {"info", {"kvx info", "kvx --json info"}},
        {"items", {"kvx items method", "kvx items --json"}},
        {"show", {"kvx show full_calibration_1", "kvx show variable full_calibration_1 --set select_distance_unit=ft",
                  "kvx --lang de show select_distance_unit"}},
        {"trace", {"kvx trace --list", "kvx trace computevarattrs full_calibration_1 --set type_of_lin_1=1",
                   "kvx trace InitCommands --json", "kvx trace ComputeVarValidity --every"}},
        {"dump", {"kvx dump --json > description.json", "kvx dump --raw"}},
        {"menu", {"kvx menu", "kvx --lang de menu Configure", "kvx menu --json Main_function_1", "kvx menu --offline desk.json"}},
        {"run", {"kvx run sim_level --set operating_mode=7 --answer 1.5", "kvx run edit_table_1 --answer 3 --answer 2.5 --answer 10 --answer abort",
                 "printf '1.5\\n' | kvx run sim_level --set operating_mode=7", "kvx --json run last_diag_meth --answer abort"}},
        {"register", {"kvx register", "KVX_REGISTRY=/tmp/reg kvx register"}},
        {"unregister", {"kvx unregister"}},
        {"help", {"kvx help run"}},
        {"completion", {"source <(kvx completion bash)", "kvx completion fish > ~/.config/fish/completions/kvx.fish"}},
        {"man", {"kvx man > kvx.1 && man ./kvx.1"}},
        {"upload", {"kvx upload -o klt540.json", "kvx --device hartip://127.0.0.1:15094 upload -o tank7.json",
                    "kvx upload -o saved/ --device hartip://10.0.0.5 --device hartip://10.0.0.6 --devices plant.txt -j 8"}},
        {"download", {"kvx download klt540.json --dry-run", "kvx --device hartip://127.0.0.1:15094 download klt540.json",
                      "kvx download klt540.json --no-backup --json"}},
        {"diff", {"kvx diff klt540.json device:sim", "kvx --lang de --json diff before.json after.json",
                  "kvx diff planned.json --devices plant.txt -o checked/"}},
        {"new", {"kvx new -o desk.json"}},
        {"set", {"kvx set desk.json select_distance_unit=ft empty_calibration_1=6.5 tag=LT-7", "kvx set desk.json 'xy_table_1_X[3]=1.25'"}},
        {"offline-menu", {"kvx offline-menu desk.json", "kvx --lang de offline-menu desk.json"}},
        {"print", {"kvx print desk.json -o report.html", "kvx --lang fr print desk.json > rapport.html"}},
        {"read", {"kvx --device hartip://127.0.0.1:15094 read tag", "kvx read full_calibration_1 select_distance_unit --json"}},
        {"write", {"kvx --device hartip://127.0.0.1:15094 write tag=LT-200", "kvx --device serial:/dev/ttyUSB0 write select_distance_unit=ft"}},
        {"watch", {"kvx --device hartip://127.0.0.1:15094 watch", "kvx watch measured_parameter_1 --interval 2 --count 10 > samples.csv"}},
        {"identify", {"kvx --device hartip://192.0.2.10 identify", "kvx --json --device serial:/dev/ttyUSB0?poll=1 identify"}},
        {"serve", {"kvx serve", "kvx serve --hartip 0 --state klt540.json -v", "kvx serve --pty --read-only",
                   "kvx serve --hartip 0.0.0.0:5094 --max-sessions 16 --respond 18=7@2"}},
        {"ui", {"kvx --device hartip://127.0.0.1:15094 ui", "kvx --lang de ui --listen 127.0.0.1:8540 --no-browser",
                "kvx --device hartip://10.0.0.5 ui --listen 192.0.2.7:8540 --tls-cert ui.pem --tls-key ui.key"}},
    };
    return examples;
}

// The exit statuses, from the one table (app.hpp).
const std::string& Statuses() {
    static const std::string text = [] {
        std::string out = "Exit status:\n";
        for (const auto& m : exit_status::kMeanings) {
            std::string code = std::to_string(m.code);
            // Pads the code to a column of five characters, so 2 is followed by four spaces. The
            // subtraction is unsigned, so a code may not be longer than that.
            out += "  " + code + std::string(5 - code.size(), ' ') + m.text + "\n";
        }
        return out;
    }();
    return text;
}

// Goes into the help footer and the manual page. In the page a line that starts with a dot or an
// apostrophe would be read as a roff request, so no line here may start with one.
const char* kValues =
    "Values (--set, --answer): a number, an entry's number or its text in any language\n"
    "(select_distance_unit=ft), a text as it is (tag=LT-200), a date YYYY-MM-DD; --set also\n"
    "takes typed forms i2:5, i4:5, r8:1.5, bool:true, str:text and empty. Every value is\n"
    "checked against the description before it is used.\n"
    "Languages (--lang): en, de, fr, and kt (the Japanese texts of the description in Latin\n"
    "transcription; .b. and .e. around a part kept in Latin letters are not shown).\n";

// The filter that accepts everything matters: without one CLI11 returns the subcommands found on
// the parsed command line, not those defined.
std::vector<CLI::App*> Subcommands(CLI::App& app) { return app.get_subcommands([](CLI::App*) { return true; }); }

std::vector<std::string> LongOptions(CLI::App* app) {
    std::vector<std::string> out;
    for (const CLI::Option* opt : app->get_options()) {
        for (const auto& l : opt->get_lnames()) out.push_back("--" + l);
    }
    return out;
}

// Makes text fit for roff: a backslash becomes \e and a hyphen \-, so --set turns into \-\-set. It
// reads the input once, so the backslashes it adds are not escaped again; text must not pass
// through it twice.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    return out;
}

// What a subcommand's words complete to, by position: the same for every
// shell, from the tool itself (kvx items KIND, kvx trace --list), so the
// names are the description's own and never a copy.
enum class Words { None, Methods, Menus, Items, Trace, Variables, Assignments, Files, SetFile, Shells, Subcommands };

Words WordsOf(const std::string& sub) {
    // Read for the zsh and fish scripts. The bash branch of Completion tests subcommand names
    // itself, so a change here needs the same change there. A subcommand not listed gives None and
    // completes options only.
    static const std::map<std::string, Words> words{
        {"run", Words::Methods},       {"menu", Words::Menus},         {"show", Words::Items},
        {"trace", Words::Trace},       {"read", Words::Variables},     {"watch", Words::Variables},
        {"write", Words::Assignments}, {"download", Words::Files},     {"diff", Words::Files},
        {"print", Words::Files},       {"offline-menu", Words::Files}, {"upload", Words::Files},
        {"new", Words::Files},         {"set", Words::SetFile},        {"completion", Words::Shells},
        {"help", Words::Subcommands}};
    auto it = words.find(sub);
    return it == words.end() ? Words::None : it->second;
}

// Every option name (long and short) that takes a value, so that the word
// after it is not taken for the subcommand or a positional name.
std::vector<std::string> ValueOptions(CLI::App& app) {
    // The set drops repeats, since several subcommands may share an option. Names are pooled: one
    // that takes a value in a single subcommand is treated as taking one everywhere.
    std::set<std::string> names;
    auto add = [&](CLI::App* a) {
        for (const CLI::Option* opt : a->get_options()) {
            // A minimum of 0 means a flag or an option whose value may be left out; the next word
            // can then be a name and must not be skipped.
            if (opt->get_items_expected_min() == 0 || opt->get_positional()) continue;
            for (const auto& l : opt->get_lnames()) names.insert("--" + l);
            for (const auto& sn : opt->get_snames()) names.insert("-" + sn);
        }
    };
    add(&app);
    for (auto* s : Subcommands(app)) add(s);
    return {names.begin(), names.end()};
}

std::string Quoted(std::string text) {
    // A single quote would end the quoted text and a line break would split the generated line, so
    // both become spaces: item's turns into item s.
    for (auto& c : text) {
        if (c == '\'' || c == '\n') c = ' ';
    }
    return "'" + text + "'";
}

// zsh: one function; the subcommand is the first word that is neither an
// option nor an option's value, the position counts the words after it.
std::string ZshCompletion(CLI::App& app) {
    std::ostringstream out;
    auto subs = Subcommands(app);
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
        return s;
    };
    std::vector<std::string> valueOptions = ValueOptions(app), global = LongOptions(&app);
    out << "#compdef kvx\n# zsh completion for kvx (kvx completion zsh)\n_kvx() {\n"
        << "  local cur=${words[CURRENT]} prev=${words[CURRENT-1]} sub= w i n=0 kind\n"
        << "  local -a subs names valued\n"
        << "  valued=(" << join(valueOptions) << ")\n"
        << "  subs=(\n";
    for (auto* s : subs) {
        std::string d = s->get_description();
        // _describe splits each entry at a colon, so those in the description become spaces and
        // only the one after the name is left.
        for (auto& c : d) {
            if (c == ':') c = ' ';
        }
        out << "    " << Quoted(s->get_name() + ":" + d) << "\n";
    }
    // Starts at 2, because zsh counts from 1 and words[1] is kvx, and stops before the word being
    // typed. (Ie) gives the index of an exact match or 0, so a valued option steps over its value.
    // After `kvx --lang de trace OP`, de is passed over, sub is trace and n is 1. The cases for
    // --lang and --set stand before the general test for valued options, which would offer file
    // names for them.
    out << "  )\n"
        << "  for (( i = 2; i < CURRENT; i++ )); do\n"
        << "    w=${words[i]}\n"
        << "    if (( ${valued[(Ie)$w]} )); then (( i++ )); continue; fi\n"
        << "    [[ $w == -* ]] && continue\n"
        << "    if [[ -z $sub ]]; then sub=$w; else (( n++ )); fi\n"
        << "  done\n"
        << "  case $prev in\n"
        << "    --lang) compadd -- en de fr kt; return;;\n"
        << "    --set|--set-raw) names=(${(f)\"$(kvx items variable 2>/dev/null | cut -f2)\"}); compadd -S '=' -a names; return;;\n"
        << "  esac\n"
        << "  if (( ${valued[(Ie)$prev]} )); then _files; return; fi\n"
        << "  if [[ -z $sub ]]; then\n"
        << "    if [[ $cur == -* ]]; then compadd -- " << join(global) << "; else _describe 'subcommand' subs; fi\n"
        << "    return\n"
        << "  fi\n"
        << "  case $sub in\n";
    for (auto* s : subs) {
        std::vector<std::string> opts = global;
        for (const auto& o : LongOptions(s)) opts.push_back(o);
        // Opens a case branch that each arm of the switch below has to close with ;; and None
        // writes nothing else. A word that starts with a dash returns first, so the arms deal with
        // names only.
        out << "    " << s->get_name() << ")\n"
            << "      if [[ $cur == -* ]]; then compadd -- " << join(opts) << "; return; fi\n";
        switch (WordsOf(s->get_name())) {
            case Words::Methods:
                // The (f) flag splits the output at line breaks and cut takes the second
                // tab-separated column. Errors are discarded, so they do not land in the line
                // being typed.
                out << "      names=(${(f)\"$(kvx items method 2>/dev/null | cut -f2)\"}); compadd -a names;;\n";
                break;
            case Words::Menus:
                out << "      names=(${(f)\"$(kvx items menu 2>/dev/null | cut -f2)\"}); compadd -a names;;\n";
                break;
            case Words::Items:
                out << "      names=(${(f)\"$(kvx items 2>/dev/null | cut -f2)\"}); compadd -a names;;\n";
                break;
            // Column 1 of the list is matched against the operation typed, and column 2 is passed
            // on as the kind of item. An operation that is not in the list gives no kind, and
            // nothing is offered.
            case Words::Trace:
                // trace OPERATION NAME: the operation first, then an item of its kind.
                out << "      if (( n == 0 )); then names=(${(f)\"$(kvx trace --list 2>/dev/null | cut -f1)\"}); compadd -a names\n"
                    << "      elif (( n == 1 )); then\n"
                    << "        kind=$(kvx trace --list 2>/dev/null | awk -v op=\"${words[CURRENT-1]}\" '$1 == op {print $2}')\n"
                    << "        [[ -n $kind ]] && names=(${(f)\"$(kvx items $kind 2>/dev/null | cut -f2)\"}) && compadd -a names\n"
                    << "      fi;;\n";
                break;
            case Words::Variables:
                out << "      names=(${(f)\"$(kvx items variable 2>/dev/null | cut -f2)\"}); compadd -a names;;\n";
                break;
            case Words::Assignments:
                out << "      names=(${(f)\"$(kvx items variable 2>/dev/null | cut -f2)\"}); compadd -S '=' -a names;;\n";
                break;
            case Words::Files: out << "      _files;;\n"; break;
            case Words::SetFile:
                // kvx set FILE NAME=VALUE...
                out << "      if (( n == 0 )); then _files\n"
                    << "      else names=(${(f)\"$(kvx items variable 2>/dev/null | cut -f2)\"}); compadd -S '=' -a names; fi;;\n";
                break;
            case Words::Shells: out << "      compadd -- bash zsh fish;;\n"; break;
            case Words::Subcommands: out << "      _describe 'subcommand' subs;;\n"; break;
            case Words::None: out << "      ;;\n"; break;
        }
    }
    out << "  esac\n}\n"
        << "# Loaded from fpath the file is the function; sourced, it registers it.\n"
        << "if [[ $funcstack[1] == _kvx ]]; then _kvx \"$@\"; else compdef _kvx kvx; fi\n";
    return out.str();
}

// fish: conditions and candidates from two functions over the words typed
// so far, then one complete line per subcommand, option and position.
std::string FishCompletion(CLI::App& app) {
    std::ostringstream out;
    auto subs = Subcommands(app);
    std::string valued;
    for (const auto& v : ValueOptions(app)) valued += " " + v;
    // `commandline -opc` gives the words before the cursor, and the first, kvx, is removed. After
    // `kvx --lang de set FILE` the words left are set and FILE, so __kvx_position gives 1; before
    // any subcommand it gives -1. __kvx_sub without arguments asks something else, whether no
    // subcommand is typed yet, and the lines written below use both forms.
    out << "# fish completion for kvx (kvx completion fish)\n"
        << "# The subcommand, then the words after it that are neither options nor their values.\n"
        << "function __kvx_words\n"
        << "    set -l words (commandline -opc)\n"
        << "    set -e words[1]\n"
        << "    set -l skip 0\n"
        << "    for w in $words\n"
        << "        if test $skip = 1\n"
        << "            set skip 0\n"
        << "        else if contains -- $w" << valued << "\n"
        << "            set skip 1\n"
        << "        else if not string match -q -- '-*' $w\n"
        << "            echo $w\n"
        << "        end\n"
        << "    end\n"
        << "end\n"
        << "# Whether the subcommand is one of those given (none given: whether there is none yet).\n"
        << "function __kvx_sub\n"
        << "    set -l words (__kvx_words)\n"
        << "    if test (count $argv) -eq 0\n        test (count $words) -eq 0\n        return\n    end\n"
        << "    test (count $words) -gt 0; and contains -- $words[1] $argv\n"
        << "end\n"
        << "# How many words follow the subcommand.\n"
        << "function __kvx_position\n"
        << "    math (count (__kvx_words)) - 1\n"
        << "end\n"
        << "# The names a subcommand's next word can be, by position.\n"
        << "function __kvx_names\n"
        << "    set -l words (__kvx_words)\n"
        << "    set -l n (math (count $words) - 1)\n"
        << "    switch $words[1]\n";
    std::map<Words, std::vector<std::string>> bySource;
    for (auto* s : subs) bySource[WordsOf(s->get_name())].push_back(s->get_name());
    // Gives a group of subcommands as words, each after a space. A group used in a __kvx_sub
    // condition further down must not be empty: without names the condition would hold before a
    // subcommand is typed.
    auto names = [&](Words w) {
        std::string s;
        for (const auto& n : bySource[w]) s += " " + n;
        return s;
    };
    // For assignments sed puts = after each name. For the group that takes a file first, nothing
    // is offered at position 0; a line further down allows files there. The last line turns file
    // names off for kvx as a whole, and later lines turn them on again with -F.
    out << "        case" << names(Words::Methods) << "\n            kvx items method 2>/dev/null | cut -f2\n"
        << "        case" << names(Words::Menus) << "\n            kvx items menu 2>/dev/null | cut -f2\n"
        << "        case" << names(Words::Items) << "\n            kvx items 2>/dev/null | cut -f2\n"
        << "        case" << names(Words::Variables) << "\n            kvx items variable 2>/dev/null | cut -f2\n"
        << "        case" << names(Words::Assignments) << "\n            kvx items variable 2>/dev/null | cut -f2 | sed 's/$/=/'\n"
        << "        case" << names(Words::SetFile) << "\n"
        << "            test $n -ge 1; and kvx items variable 2>/dev/null | cut -f2 | sed 's/$/=/'\n"
        << "        case" << names(Words::Trace) << "\n"
        << "            if test $n -eq 0\n"
        << "                kvx trace --list 2>/dev/null | cut -f1\n"
        << "            else if test $n -eq 1\n"
        << "                set -l kind (kvx trace --list 2>/dev/null | awk -v op=\"$words[2]\" '$1 == op {print $2}')\n"
        << "                test -n \"$kind\"; and kvx items $kind 2>/dev/null | cut -f2\n"
        << "            end\n"
        << "    end\n"
        << "end\n"
        << "complete -c kvx -f\n";
    for (auto* s : subs) out << "complete -c kvx -n '__kvx_sub' -a " << s->get_name() << " -d " << Quoted(s->get_description()) << "\n";
    for (const CLI::Option* opt : app.get_options()) {
        for (const auto& l : opt->get_lnames()) {
            // No condition is given, so global options are offered before and after the
            // subcommand. -r says that a value must follow.
            out << "complete -c kvx -l " << l << (opt->get_items_expected_min() > 0 ? " -r" : "");
            if (l == "lang") out << " -xa 'en de fr kt'";
            else if (opt->get_items_expected_min() > 0) out << " -F";
            // Only the part before the first colon is shown. Without a colon find gives npos, and
            // substr takes the whole text.
            out << " -d " << Quoted(opt->get_description().substr(0, opt->get_description().find(':'))) << "\n";
        }
    }
    for (auto* s : subs) {
        for (const CLI::Option* opt : s->get_options()) {
            if (opt->get_positional()) continue;
            for (const auto& l : opt->get_lnames()) {
                const bool value = opt->get_items_expected_min() > 0;
                out << "complete -c kvx -n '__kvx_sub " << s->get_name() << "' -l " << l;
                // The candidates sit inside single quotes and are evaluated later, so the sed text
                // uses double quotes and its dollar sign is escaped, or fish would take it for a
                // variable.
                if (value && (l == "set" || l == "set-raw")) out << " -x -a '(kvx items variable 2>/dev/null | cut -f2 | sed \"s/\\$/=/\")'";
                else if (value) out << " -r -F";
                out << " -d " << Quoted(opt->get_description()) << "\n";
            }
            for (const auto& sn : opt->get_snames()) {
                out << "complete -c kvx -n '__kvx_sub " << s->get_name() << "' -s " << sn << (opt->get_items_expected_min() > 0 ? " -r -F" : "")
                    << " -d " << Quoted(opt->get_description()) << "\n";
            }
        }
    }
    // File names come back on here: at every position for the first group, but for kvx set only at
    // position 0, after which __kvx_names offers assignments.
    out << "complete -c kvx -n '__kvx_sub" << names(Words::Files) << "' -F\n"
        << "complete -c kvx -n '__kvx_sub" << names(Words::SetFile) << "; and test (__kvx_position) -eq 0' -F\n"
        << "complete -c kvx -n '__kvx_sub" << names(Words::Shells) << "' -a 'bash zsh fish'\n";
    for (auto* s : subs) {
        if (WordsOf(s->get_name()) == Words::Subcommands) {
            for (auto* t : subs) out << "complete -c kvx -n '__kvx_sub " << s->get_name() << "' -a " << t->get_name() << "\n";
        }
    }
    // The negated condition holds once a subcommand is typed, so __kvx_names has a first word to
    // switch on.
    out << "complete -c kvx -n 'not __kvx_sub' -a '(__kvx_names)'\n";
    return out.str();
}

}  // namespace

void AddExamplesAndStatuses(CLI::App& app) {
    for (auto* sub : Subcommands(app)) {
        auto it = Examples().find(sub->get_name());
        if (it == Examples().end()) continue;
        // Setting a footer replaces the one before, so the text is put together whole first. Only
        // run repeats the exit statuses in its own help; for the others they stand in the general
        // footer set at the end.
        std::string footer = "\nExamples:\n";
        for (const auto& e : it->second) footer += "  " + e + "\n";
        if (sub->get_name() == "run") footer += "\n" + Statuses();
        sub->footer(footer);
    }
    app.footer(std::string("\n") + kValues + "\n" + Statuses() + "\nkvx help SUBCOMMAND shows a subcommand's options and examples.");
}

// A topic must equal a subcommand's name exactly. Otherwise a UsageError is thrown, with the hint
// from DidYouMean where it is not empty, so kOk is the only status returned.
int PrintHelp(CLI::App& app, const std::optional<std::string>& topic) {
    if (!topic) {
        std::cout << app.help();
        return exit_status::kOk;
    }
    for (auto* sub : Subcommands(app)) {
        if (sub->get_name() == *topic) {
            std::cout << sub->help();
            return exit_status::kOk;
        }
    }
    std::vector<std::string> names;
    for (auto* sub : Subcommands(app)) names.push_back(sub->get_name());
    std::string hint = session::DidYouMean(*topic, names, "en");
    throw UsageError("no subcommand '" + *topic + "'" + (hint.empty() ? "" : "; " + hint));
}

// Any shell name but bash and zsh gives the fish script, so the name has to be checked before this
// call. The lists made first serve the bash script; the other two build their own from the same
// tree.
std::string Completion(CLI::App& app, const std::string& shell) {
    std::ostringstream out;
    auto subs = Subcommands(app);
    std::string subNames;
    for (auto* s : subs) subNames += (subNames.empty() ? "" : " ") + s->get_name();
    std::string global;
    for (const auto& o : LongOptions(&app)) global += (global.empty() ? "" : " ") + o;
    // Item names come from the tool itself: kvx items KIND.
    const std::map<std::string, std::string> kindOf{{"run", "method"}, {"menu", "menu"}, {"show", ""}, {"trace", ""}};
    // The word after an option that takes a value is that value.
    std::string valuedCase;
    // Joins the names with | into one shell pattern, such as --lang|--set. An empty pattern would
    // be a syntax error in the script, so the tree must have at least one option that takes a
    // value.
    for (const auto& v : ValueOptions(app)) valuedCase += (valuedCase.empty() ? "" : "|") + v;
    if (shell == "bash") {
        // The loop looks for the subcommand among the words before the cursor. The valued options
        // stand before -*, which would match them too and leave their value to be taken for the
        // subcommand. After `kvx --lang de menu`, --lang sets skip, de is passed over and menu
        // ends the loop. The test for --lang returns before the subcommand is looked at, so
        // languages are offered wherever that option stands.
        out << "# bash completion for kvx (kvx completion bash)\n_kvx() {\n"
            << "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\" sub=\"\" w\n"
            << "  local skip=\n"
            << "  for w in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
            << "    if [ -n \"$skip\" ]; then skip=; continue; fi\n"
            << "    case \"$w\" in " << valuedCase << ") skip=1;; -*) ;; *) sub=\"$w\"; break;; esac\n"
            << "  done\n"
            << "  if [ \"$prev\" = --lang ]; then COMPREPLY=($(compgen -W \"en de fr kt\" -- \"$cur\")); return; fi\n"
            << "  case \"$sub\" in\n"
            << "    \"\") COMPREPLY=($(compgen -W \"" << subNames << " " << global << "\" -- \"$cur\"));;\n";
        for (auto* s : subs) {
            std::string opts = global;
            for (const auto& o : LongOptions(s)) opts += " " + o;
            // Opens an if for words that start with a dash; the chain below adds what completes
            // other words, and fi;; closes both. A subcommand missing from the chain, such as
            // info, completes options only.
            out << "    " << s->get_name() << ")\n      if [[ \"$cur\" == -* ]]; then COMPREPLY=($(compgen -W \"" << opts << "\" -- \"$cur\"));\n";
            // For trace, the word before the cursor tells the step: after trace itself come
            // operations, after an operation the items of its kind. For write, nospace keeps bash
            // from adding a blank after =, so the value can follow at once.
            if (s->get_name() == "run") out << "      else COMPREPLY=($(compgen -W \"$(kvx items method 2>/dev/null | cut -f2)\" -- \"$cur\"));\n";
            else if (s->get_name() == "menu") out << "      else COMPREPLY=($(compgen -W \"$(kvx items menu 2>/dev/null | cut -f2)\" -- \"$cur\"));\n";
            else if (s->get_name() == "show") out << "      else COMPREPLY=($(compgen -W \"$(kvx items 2>/dev/null | cut -f2)\" -- \"$cur\"));\n";
            // trace OPERATION NAME: the operation first, then an item of its kind.
            else if (s->get_name() == "trace")
                out << "      elif [ \"$prev\" = trace ]; then COMPREPLY=($(compgen -W \"$(kvx trace --list 2>/dev/null | cut -f1)\" -- \"$cur\"));\n"
                    << "      else COMPREPLY=($(compgen -W \"$(kvx items \"$(kvx trace --list 2>/dev/null | awk -v op=\"$prev\" '$1 == op {print $2}')\" 2>/dev/null | cut -f2)\" -- \"$cur\"));\n";
            // Variables: read and watch take names, write takes NAME=VALUE.
            else if (s->get_name() == "read" || s->get_name() == "watch")
                out << "      else COMPREPLY=($(compgen -W \"$(kvx items variable 2>/dev/null | cut -f2)\" -- \"$cur\"));\n";
            else if (s->get_name() == "write")
                out << "      else compopt -o nospace 2>/dev/null; COMPREPLY=($(compgen -W \"$(kvx items variable 2>/dev/null | cut -f2 | sed 's/$/=/')\" -- \"$cur\"));\n";
            // Parameter-set files (and the page print writes).
            else if (s->get_name() == "download" || s->get_name() == "diff" || s->get_name() == "set" || s->get_name() == "print" ||
                     s->get_name() == "offline-menu" || s->get_name() == "upload" || s->get_name() == "new")
                out << "      else COMPREPLY=($(compgen -f -- \"$cur\"));\n";
            else if (s->get_name() == "completion") out << "      else COMPREPLY=($(compgen -W \"bash zsh fish\" -- \"$cur\"));\n";
            else if (s->get_name() == "help") out << "      else COMPREPLY=($(compgen -W \"" << subNames << "\" -- \"$cur\"));\n";
            out << "      fi;;\n";
        }
        out << "  esac\n}\ncomplete -F _kvx kvx\n";
    } else if (shell == "zsh") {
        out << ZshCompletion(app);
    } else {
        out << FishCompletion(app);
    }
    return out.str();
}

std::string ManPage(CLI::App& app) {
    std::ostringstream out;
    out << ".TH KVX 1 \"\" \"kvx " << KVX_VERSION << "\" \"User Commands\"\n";
    // Takes what follows the first colon and the space after it, so "kvx: does this" gives "does
    // this". The app's description has to have that form, as the position is used without a test.
    out << ".SH NAME\nkvx \\- " << Escape(app.get_description().substr(app.get_description().find(':') + 2)) << "\n";
    // Written out by hand, so it does not follow the tree: a change to the global options has to
    // be made here too.
    out << ".SH SYNOPSIS\n.B kvx\n[\\-\\-json] [\\-\\-lang LANG] SUBCOMMAND [OPTIONS] [ARGUMENTS]\n";
    out << ".SH GLOBAL OPTIONS\n";
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->get_lnames().empty()) continue;
        // .TP takes the next line as the tag and the text after it as its indented paragraph. Of
        // several long names only the first is shown.
        out << ".TP\n.B \\-\\-" << Escape(opt->get_lnames().front()) << "\n" << Escape(opt->get_description()) << "\n";
    }
    out << ".SH SUBCOMMANDS\n";
    for (auto* s : Subcommands(app)) {
        out << ".SS " << s->get_name() << "\n" << Escape(s->get_description()) << "\n";
        for (const CLI::Option* opt : s->get_options()) {
            // Without a long name the option is either a positional, shown in italics under its
            // own name, or has only a short name and is passed over.
            if (opt->get_lnames().empty()) {
                if (!opt->get_positional()) continue;
                out << ".TP\n.I " << Escape(opt->get_name()) << "\n" << Escape(opt->get_description()) << "\n";
                continue;
            }
            if (opt->get_lnames().front() == "help") continue;
            out << ".TP\n.B \\-\\-" << Escape(opt->get_lnames().front()) << "\n" << Escape(opt->get_description()) << "\n";
        }
        auto it = Examples().find(s->get_name());
        if (it != Examples().end()) {
            // .nf stops roff from joining lines until .fi. The two spaces before each example also
            // keep a leading dot or apostrophe from being read as a request.
            out << ".PP\nExamples:\n.nf\n";
            for (const auto& e : it->second) out << "  " << Escape(e) << "\n";
            out << ".fi\n";
        }
    }
    out << ".SH VALUES\n" << Escape(kValues) << "\n";
    // Drops the first line, "Exit status:", since the section heading says the same. The text ends
    // in a line break, so .fi starts a line of its own.
    out << ".SH EXIT STATUS\n.nf\n" << Escape(Statuses().substr(Statuses().find('\n') + 1)) << ".fi\n";
    out << ".SH ENVIRONMENT\n.TP\n.B KVX_REGISTRY\nthe registry file\n.TP\n.B NO_COLOR\nno colour on a terminal\n";
    return out.str();
}

}  // namespace kvx::tool
