/*
 * Turns values held by the host into text, along two separate paths. ValueText goes by the
 * description: its entries, display format and unit relations. AsProtocolItem goes by the
 * protocol: it finds the variable's position in a universal command's reply and takes the label,
 * code table and unit rule that the protocol gives that position. ValueText and UnitOf call each
 * other, since a related unit is itself a variable whose current value has to be rendered. Both
 * paths read the variable's value as the host has it when they are called.
 */
#include "session/present.hpp"

#include <map>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "session/values.hpp"
#include "session/words.hpp"
#include "hart/universal.hpp"
#include "host/language_text.hpp"
#include "host/vocabulary.hpp"

namespace kvx::session {

using refhost::Utf8;

namespace {

// A value that does not convert to a number skips the format altogether. A format may lack its
// leading percent sign: "6.2f" becomes "%6.2f", so 3.14159 prints as "  3.14" and is returned as
// "3.14".
std::string FormatWith(const host::Variant& value, const std::optional<host::Text>& format) {
    double number = 0;
    if (!value.toNumber(number)) return refhost::FormatVariant(value);
    std::string f = format ? Utf8(*format) : "%G";
    if (f.empty() || f[0] != '%') f = "%" + f;
    // Only one plain conversion is accepted from a display format; anything
    // else is shown the standard way.
    const char conversion = f.back();
    // A second percent sign or a star would make snprintf fetch an argument that is not passed
    // here, so such formats fall through to %G. The ten characters include the leading percent
    // sign.
    bool plain = f.find('%', 1) == std::string::npos && f.find('*') == std::string::npos && f.size() <= 10;
    char buf[64];
    if (plain && (conversion == 'd' || conversion == 'u' || conversion == 'x' || conversion == 'X' || conversion == 'o')) {
        // The argument is a long long, so the length modifier has to go in just before the
        // conversion letter: "%4d" is sent as "%4lld". The cast drops the fraction, so 12.7 shows
        // as 12.
        std::snprintf(buf, sizeof buf, (f.substr(0, f.size() - 1) + "ll" + conversion).c_str(), static_cast<long long>(number));
    } else if (plain && (conversion == 'f' || conversion == 'e' || conversion == 'E' || conversion == 'g' || conversion == 'G')) {
        std::snprintf(buf, sizeof buf, f.c_str(), number);
    } else {
        // %G keeps six significant digits: 1234567 comes out as 1.23457E+06.
        std::snprintf(buf, sizeof buf, "%G", number);
    }
    std::string out = buf;
    // Padding from a field width is of no use in running text, so leading spaces go. Output made
    // of spaces alone is returned unchanged.
    auto first = out.find_first_not_of(' ');
    return first == std::string::npos ? out : out.substr(first);
}

namespace universal = hart::universal;

// The description's copy of a common table: the universal variable whose
// entries are the table's codes.
const char16_t* TableVariable(universal::CommonTable table) {
    // A table without a variable gives null, which CommonTableText passes on as "no text".
    switch (table) {
        case universal::CommonTable::Units: return u"units_code";
        case universal::CommonTable::TransferFunction: return u"transfer_function_code";
        case universal::CommonTable::AlarmSelection: return u"alarm_selection_code";
        case universal::CommonTable::WriteProtect: return u"write_protect_code";
        case universal::CommonTable::Manufacturer: return u"company_identification_code";
        case universal::CommonTable::None: break;
    }
    return nullptr;
}

// The text of a code of a common table; nothing when the table does not list it.
std::optional<std::string> CommonTableText(instrument::StartedHost& s, universal::CommonTable table, std::int32_t code,
                                           const std::string& language) {
    const char16_t* name = TableVariable(table);
    if (!name) return std::nullopt;
    auto v = s.Host().Var(name);
    // The host's variable may be absent or not have its entries yet; computing it gets them. One
    // that already has entries is used as it is.
    if (!v || !v->varType || v->varType->enumValues.empty()) v = s.ComputeVariable(name);
    if (!v || !v->varType) return std::nullopt;
    auto it = v->varType->enumValues.find(code);
    // A missing entry is reported as nothing rather than as text, so that AsProtocolItem can show
    // the bare code and say it is unlisted.
    if (it == v->varType->enumValues.end()) return std::nullopt;
    return DisplayText(it->second->description, language);
}

// A number as the instrument sent it: a FLOAT in the fewest digits that give
// back the same single-precision value, an integer whole.
std::string Unrounded(const refhost::RefVariable& v, double number) {
    char buf[48];
    const bool isFloat = v.varType && v.varType->typeCode && *v.varType->typeCode == host::type_code::kFloat;
    // NaN differs from its own floor and infinity exceeds the limit, so both leave here and never
    // reach the integer cast below. Above about 9e15 a double no longer holds every whole number
    // exactly.
    if (isFloat || number != std::floor(number) || std::fabs(number) > 9e15) {
        // The cast to float picks the single-precision overload. A float 0.1 held as a double is
        // 0.10000000149011612 and would print that way; as a float it prints 0.1.
        auto r = isFloat && std::isfinite(number) ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(number))
                                                  : std::to_chars(buf, buf + sizeof buf, number);
        // to_chars writes no terminating zero, so the length has to come from the returned
        // pointer.
        return std::string(buf, r.ptr);
    }
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(number));
    return buf;
}

}  // namespace

std::optional<ProtocolValue> AsProtocolItem(instrument::StartedHost& s, const Planner& planner, const host::Text& name,
                                            const std::string& language) {
    // The first universal command that carries the variable and whose reply
    // the protocol names.
    std::optional<Planner::Step> step;
    for (const auto& r : planner.ReadersOf(name)) {
        if (IsUniversalCommand(r.command) && !universal::ReplyItems(r.command).empty()) {
            step = r;
            break;
        }
    }
    // The write command is tried only when no read qualifies. Its reply is what gets searched
    // below, so the variable must come back in that reply and not just go out in the request.
    if (!step) {
        auto w = planner.WriteFor(name);
        if (w && IsUniversalCommand(w->command) && !universal::ReplyItems(w->command).empty()) step = w;
    }
    if (!step) return std::nullopt;
    std::vector<host::Text> reply;
    for (const auto& n : planner.ReplyOf(*step)) {
        // The protocol's items are matched by position and do not count these two. With a reply of
        // response_code, device_status, A, B, the variable B has position 1 and takes items[1];
        // leaving the two in would shift every label and unit.
        if (n != u"response_code" && n != u"device_status") reply.push_back(n);
    }
    const auto items = universal::ReplyItems(step->command);
    const auto at = std::find(reply.begin(), reply.end(), name);
    // The plan's reply can be longer than the protocol's list of items. A variable past its end
    // has no protocol meaning to show.
    if (at == reply.end() || static_cast<std::size_t>(at - reply.begin()) >= items.size()) return std::nullopt;
    const universal::ReplyItem& item = items[static_cast<std::size_t>(at - reply.begin())];
    auto v = s.Host().Var(name);
    if (!v) return std::nullopt;

    ProtocolValue out;
    out.label = std::string(item.label);
    double number = 0;
    // Text is kept out even if it would convert: a string "12" is shown in quotes and gets no unit
    // in the display line.
    const bool isNumber = !v->value.isEmpty() && v->value.type() != host::Variant::Type::Str && v->value.toNumber(number);
    if (v->value.isEmpty()) {
        out.value = Say("no-value", language);
    } else if (v->value.type() == host::Variant::Type::Str) {
        out.value = "\"" + Utf8(v->value.asText()) + "\"";
    } else if (!isNumber) {
        out.value = refhost::FormatVariant(v->value);
    } else if (item.reads == universal::Reads::Code) {
        const auto code = static_cast<std::int32_t>(number);
        auto text = CommonTableText(s, item.table, code, language);
        if (text) {
            out.value = *text;
        } else {
            out.value = std::to_string(code) + " (" + Say("t-code-unlisted", language) + ")";
            // Only a code of the unit table is reported in unlistedUnit; an unlisted code of
            // another table shows just in the value.
            if (item.table == universal::CommonTable::Units) out.unlistedUnit = code;
        }
    } else {
        out.value = Unrounded(*v, number);
    }
    if (item.reads == universal::Reads::FixedUnit) {
        out.unit = std::string(item.unit);
    } else if (item.reads == universal::Reads::ValueInUnit && item.unitItem >= 0 &&
               static_cast<std::size_t>(item.unitItem) < reply.size()) {
        // unitItem counts in the same shortened reply list as the variable's own position. If the
        // unit variable is absent or empty, the unit stays empty and the value is shown alone.
        auto unit = s.Host().Var(reply[static_cast<std::size_t>(item.unitItem)]);
        double code = 0;
        if (unit && !unit->value.isEmpty() && unit->value.toNumber(code)) {
            const auto c = static_cast<std::int32_t>(code);
            if (auto text = CommonTableText(s, universal::CommonTable::Units, c, language)) {
                out.unit = *text;
            } else {
                out.unit = Say("t-unit-code-unlisted", language, {std::to_string(c)});
                out.unlistedUnit = c;
            }
        }
    }
    out.display = out.value;
    // The unit field can be filled even when the value is empty or text; only the display line
    // leaves it out then.
    if (isNumber && !out.unit.empty()) out.display += " " + out.unit;
    return out;
}

std::string UnitOf(instrument::StartedHost& s, refhost::RefVariable& v, const std::string& language) {
    // A constant unit wins, and the unit relations are then not looked at.
    if (v.constantUnit) return DisplayText(v.constantUnit, language);
    for (const auto& name : s.Names(host::kKindUnitRelation)) {
        auto relation = s.Host().Find<refhost::RefUnitRelation>(name, host::kKindUnitRelation);
        // A relation the host does not hold, or holds without dependents, is computed before its
        // members are compared.
        if (!relation || !relation->dependents || relation->dependents->refs.empty()) relation = s.ComputeUnitRelation(name);
        if (!relation->dependents || !relation->unit) continue;
        for (const auto& d : relation->dependents->refs) {
            if (d->name == v.itemRef->name) {
                auto unit = s.Host().Var(relation->unit->name);
                // The first relation that names the variable decides. If its unit variable cannot
                // be found the answer is no unit, and later relations are not tried.
                if (!unit) return "";
                return ValueText(s, *unit, language);
            }
        }
    }
    return "";
}

std::vector<host::Text> UnitVariablesOf(instrument::StartedHost& s, const std::vector<host::Text>& variables) {
    std::vector<host::Text> out;
    for (const auto& name : s.Names(host::kKindUnitRelation)) {
        auto relation = s.Host().Find<refhost::RefUnitRelation>(name, host::kKindUnitRelation);
        if (!relation || !relation->dependents || relation->dependents->refs.empty()) relation = s.ComputeUnitRelation(name);
        if (!relation->dependents || !relation->unit) continue;
        for (const auto& d : relation->dependents->refs) {
            const bool wanted = std::find(variables.begin(), variables.end(), d->name) != variables.end();
            // Two variables of one relation share a unit variable, so it is added only once. The
            // result follows the order of the relations, not that of the variables asked for.
            if (wanted && std::find(out.begin(), out.end(), relation->unit->name) == out.end()) out.push_back(relation->unit->name);
        }
    }
    return out;
}

std::string ValueText(instrument::StartedHost& s, refhost::RefVariable& v, const std::string& language, bool withUnit) {
    // The variable must have its varType set before it is passed in.
    const auto& t = *v.varType;
    double number = 0;
    if (v.value.isEmpty()) return Say("no-value", language);
    if (t.typeCode && *t.typeCode == 4 && v.value.toNumber(number)) {
        // A code without an entry is not an error: it falls through and is shown as a formatted
        // number.
        auto it = t.enumValues.find(static_cast<std::int32_t>(number));
        if (it != t.enumValues.end()) return DisplayText(it->second->description, language);
    }
    if (v.value.type() == host::Variant::Type::Str) return "\"" + Utf8(v.value.asText()) + "\"";
    std::string text = FormatWith(v.value, t.displayFormat);
    // Only these type codes get a unit, and only when the caller wants one; UnitOf is not called
    // otherwise.
    if (withUnit && t.typeCode && (*t.typeCode == 0 || *t.typeCode == 2 || *t.typeCode == 3)) {
        std::string unit = UnitOf(s, v, language);
        if (!unit.empty()) text += " " + unit;
    }
    return text;
}

std::string LabelText(const std::optional<host::Text>& label, const host::Text& name, const std::string& language) {
    std::string text = label ? DisplayText(label, language) : std::string();
    // An absent label and one that is empty in this language both fall back to the item's name.
    if (text.empty()) text = Utf8(name);
    while (!text.empty() && (text.back() == ':' || text.back() == ' ')) text.pop_back();
    return text;
}

std::vector<std::string> UniqueLabels(std::vector<std::string> labels, const std::vector<host::Text>& names) {
    std::map<std::string, std::size_t> count;
    // Counting is finished before any label changes, so the first of two equal labels gets its
    // name as well. Labels A, B, A with names x, y, z become "A (x)", "B", "A (z)".
    for (const auto& l : labels) ++count[l];
    for (std::size_t i = 0; i < labels.size() && i < names.size(); ++i) {
        if (count[labels[i]] > 1) labels[i] += " (" + Utf8(names[i]) + ")";
    }
    return labels;
}

std::string ExpandText(instrument::StartedHost& s, const host::Text& text, const host::Variant& ids, const std::string& language) {
    std::string out = Utf8(host::TextForLanguage(text, language));
    for (std::size_t pos = out.find("%{"); pos != std::string::npos; pos = out.find("%{", pos)) {
        auto close = out.find('}', pos);
        if (close == std::string::npos) break;
        // The question mark stays when ids is not an identifier array, the index is outside it, or
        // no variable has that identifier.
        std::string value = "?";
        int n = std::atoi(out.substr(pos + 2, close - pos - 2).c_str());
        if (ids.type() == host::Variant::Type::I4Array && n >= 0 && static_cast<std::size_t>(n) < ids.asI4Array().size()) {
            if (auto v = s.Host().VariableById(ids.asI4Array()[static_cast<std::size_t>(n)])) {
                // The unit is left out: the method text gets the value alone.
                value = ValueText(s, *v, language, false);
            }
        }
        out.replace(pos, close - pos + 1, value);
        // The search goes on behind the inserted value, so a value that itself contains "%{" is
        // not expanded again and cannot keep the loop running.
        pos += value.size();
    }
    return out;
}

}  // namespace kvx::session
