/*
 * Lays out a parameter set as a printable page: an identity block first, then tables of label,
 * value and unit. The set is applied to the host before anything is shown, because the labels and
 * values are then asked of that host. Each value goes into one of two lists: those the print menu
 * names make up the first table, and the others are grouped under the menu they belong to or a
 * general heading.
 */
#include "shell/atomic_file.hpp"
#include "instrument/bounded_json.hpp"
#include "session/mentions.hpp"
#include "session/paramset.hpp"
#include "session/paramset_shared.hpp"
#include "session/errors.hpp"
#include "session/cancel.hpp"
#include "session/on_demand.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "instrument/simulator.hpp"
#include "session/names.hpp"
#include "session/present.hpp"
#include "session/responses.hpp"
#include "session/start.hpp"
#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::session {

// The names every parameter-set file uses (session/paramset_shared.hpp).
using namespace set_detail;

// Applies a copy, so the caller's set keeps its state. The date is printed as given; no clock is
// read here.
PrintedSet PrintSet(StartedHost& s, const ParameterSet& original, const std::string& language, const std::string& date) {
    ParameterSet set = original;
    Apply(s, set);
    PrintedSet page;
    page.language = language;
    page.title = set.description.deviceTypeName + " parameter set";
    page.heading = set.description.manufacturerName + " " + set.description.deviceTypeName;
    auto row = [&](const std::string& k, const std::string& v) { page.identity.emplace_back(k, v); };
    row(Say("p-manufacturer", language), std::to_string(set.description.manufacturer) + " " + set.description.manufacturerName);
    row(Say("p-device-type", language), std::to_string(set.description.deviceType) + " " + set.description.deviceTypeName);
    row(Say("p-description-version", language), set.description.component);
    // A set without instrument data gets none of these rows: its identity block goes straight from
    // the description version to the print date.
    if (set.instrument) {
        row(Say("p-device-id", language), std::to_string(set.instrument->deviceId));
        row(Say("p-tag", language), set.instrument->tag);
        row(Say("p-revisions", language),
            std::to_string(set.instrument->universalRevision) + ", " + std::to_string(set.instrument->transmitterRevision) + ", " +
                std::to_string(set.instrument->softwareRevision) + ", " + std::to_string(set.instrument->hardwareRevision));
        row(Say("p-uploaded", language), set.instrument->uploaded);
    }
    row(Say("p-printed", language), date);
    page.parameterHeading = Say("p-parameter", language);
    page.valueHeading = Say("p-value", language);
    page.unitHeading = Say("p-unit", language);
    page.notValidMark = Say("not-valid-mark", language);
    auto table = [&](const std::string& title, const std::vector<const SetValue*>& values) {
        // No values, no table: a title is not printed above nothing.
        if (values.empty()) return;
        PrintedSet::Table t;
        t.title = title;
        for (const SetValue* v : values) {
            PrintedSet::Row r;
            r.value = ShowValue(s, v->key, v->value, language);
            ShownWithUnit(s, *v, language, &r.unit);
            r.label = LabelOf(s, v->key.name, language);
            if (v->key.line) r.label += " [" + std::to_string(*v->key.line) + "]";
            r.valid = v->valid;
            t.rows.push_back(std::move(r));
        }
        page.tables.push_back(std::move(t));
    };
    // What menu_Print_Offline names first.
    std::set<Text> seen;
    std::vector<Text> printed;
    TreeVariables(s, u"menu_Print_Offline", seen, printed);
    std::set<Text> printedSet(printed.begin(), printed.end());
    // Both lists hold pointers into set, so it must not change until the last table is built.
    std::vector<const SetValue*> first, rest;
    for (const auto& name : printed) {
        if (const SetValue* v = set.Find({name, std::nullopt})) first.push_back(v);
    }
    for (const auto& v : set.values) {
        // Only values without a line were looked up above, so a line of a variable the print menu
        // names belongs here; otherwise the page would lack it.
        if (!(printedSet.count(v.key.name) && !v.key.line)) rest.push_back(&v);
    }
    std::string printTitle;
    if (!printed.empty()) {
        auto m = s.ComputeMenu(u"UPLOAD_MENU_DTM");
        printTitle = LabelText(m->label, u"UPLOAD_MENU_DTM", language);
    }
    table(printTitle.empty() ? Say("p-identification", language) : printTitle, first);
    const auto menus = MenusOf(s, "offline_root_menu", language);
    // The map sorts by title, so order remembers when a title first came up: values of groups B,
    // A, B print as table B with two rows, then A with one.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const SetValue*>> groups;
    for (const SetValue* v : rest) {
        auto m = menus.find(v->key.name);
        std::string group = m != menus.end() ? m->second : Say(v->key.line ? "p-tables" : "p-configuration", language);
        if (!groups.count(group)) order.push_back(group);
        groups[group].push_back(v);
    }
    for (const auto& g : order) table(g, groups[g]);
    return page;
}

}  // namespace kvx::session
