/*
 * Finds the command with a given number and words one of its response codes, with its class.
 * DescribeResponse prefers the text the command declares, then a small table of meanings common to
 * HART commands, then a general phrase. The class is worked out separately by ResponseKind, from
 * the code and the declared type.
 */
#include "session/responses.hpp"

#include <map>

#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::session {

namespace {

host::Ref<refhost::RefCommand> CommandByNumber(instrument::StartedHost& s, std::int32_t number) {
    for (const auto& name : s.Names(host::kKindCommand)) {
        auto c = s.Host().Find<refhost::RefCommand>(name, host::kKindCommand);
        // Only a command without a known number is computed, so a lookup may compute commands as
        // it goes. The caller gets null when no number matches.
        if (!c || !c->number) c = s.ComputeCommand(name);
        if (c->number && *c->number == number) return c;
    }
    return nullptr;
}

}  // namespace

ResponseText DescribeResponse(instrument::StartedHost& s, std::int32_t command, std::int32_t code, const std::string& language) {
    ResponseText out;
    std::optional<std::int32_t> type;
    if (auto c = CommandByNumber(s, command); c && c->responseCodes) {
        // The loop runs to the end: if a code is declared twice, the last one counts.
        for (const auto& rc : c->responseCodes->items) {
            if (rc->code && *rc->code == code) {
                out.text = DisplayText(rc->description, language);
                type = rc->type;
            }
        }
    }
    if (out.text.empty()) {
        // A code the command does not declare: the meaning every HART
        // command gives it, where there is one.
        static const std::map<std::int32_t, const char*> common{
            {1, "Undefined"}, {2, "Invalid selection"}, {3, "Passed parameter too large"},
            {4, "Passed parameter too small"}, {5, "Too few data bytes received"},
            {6, "Device-specific command error"}, {7, "In write protect mode"}, {16, "Access restricted"},
            {32, "Device is busy"}, {64, "Command not implemented"}};
        auto c = common.find(code);
        if (code == 0) {
            out.text = Say("class-success", language);
        } else if (c != common.end()) {
            // The table's texts are English in every language; only the part in brackets is
            // translated. An undeclared 5 gets its table text, an undeclared 9 just the general
            // phrase.
            out.text = std::string(c->second) + " (" + Say("unknown-code", language) + ")";
        } else {
            out.text = Say("unknown-code", language);
        }
    }
    out.kind = ResponseKind(code, type);
    return out;
}

std::string ResponseKind(std::int32_t code, std::optional<std::int32_t> declaredType) {
    return std::string(host::ResponseClassName(host::ClassOfResponse(code, declaredType)));
}

std::string ForcedNote(std::int32_t code, const std::string& language) {
    return Say(code == 0 ? "forced-zero-sent" : "forced-nothing-sent", language);
}

}  // namespace kvx::session
