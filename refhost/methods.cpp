// Methods, the scripted operator and the method context.
#include "refhost/host.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "refhost/detail.hpp"

namespace kvx::refhost {

using namespace detail;

// ---------------------------------------------------------------------------
// Methods

void RefMethodClassFlags::SetFlag(std::int32_t index, bool on) {
    Log("SetFlag", index, on);
    flags[index] = on;
}

// The flags object is made together with the method, so ClassFlags has one to hand out from the
// start.
RefMethod::RefMethod(RefHost& h) : RefItem(h, HostClass::DDLMethod), classFlags(h.Make<RefMethodClassFlags>()) {}

Ref<host::DDLMethodClassFlags> RefMethod::ClassFlags() {
    // Methods with a result log through LogR, which takes the value and gives it back to the
    // caller. Setters have no result and call Log before they change anything.
    Enter();
    return LogR<Ref<host::DDLMethodClassFlags>>("ClassFlags", classFlags);
}
void RefMethod::SetLabel(const Text& text) {
    Log("SetLabel", text);
    label = text;
}
void RefMethod::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}
bool RefMethod::Valid() {
    Enter();
    return LogR<bool>("Valid", valid);
}
void RefMethod::SetValid(bool v) {
    Log("SetValid", v);
    valid = v;
}
void RefMethod::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    itemRef = Cast<RefItemRef>(ref);
}
Ref<host::DDLComponent> RefMethod::Component() {
    Enter();
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

void RefCollectionObject::Add(const Variant& item, const Text& key) {
    Log("Add", item, key);
    // Keys are compared exactly, and a duplicate is refused before the vector changes. The entries
    // therefore keep the order in which they were added.
    for (const auto& entry : entries) {
        if (entry.first == key) Fail(host::kErrInvalidArg, u"key already in the collection");
    }
    entries.emplace_back(key, item);
}
std::int32_t RefCollectionObject::Count() {
    Enter();
    return LogR<std::int32_t>("Count", static_cast<std::int32_t>(entries.size()));
}

void RefMethodValue::Resize(std::int32_t count) {
    Log("Resize", count);
    // The range test comes before the cast, since -1 as a size_t would be a huge count. Growing
    // adds default Variants at the end and keeps the present elements; shrinking drops the tail.
    if (count < 0 || count > 65535) Fail(host::kErrInvalidArg, u"size out of range");
    items.resize(static_cast<std::size_t>(count));
}
Variant RefMethodValue::Item(std::int32_t index) {
    Enter();
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) {
        // The failed call is logged with an empty Variant first, so it still shows in the log.
        // Fail must not return here, because the line after the block indexes the array.
        LogR<Variant>("Item", Variant(), index);
        Fail(kErrBadIndex, u"element outside the value array");
    }
    return LogR<Variant>("Item", items[static_cast<std::size_t>(index)], index);
}

// ---------------------------------------------------------------------------
// Scripted operator

std::optional<std::string> ScriptedOperator::Next() {
    // next_ stops at the size of the queue, which keeps Remaining from wrapping below zero. An
    // answer is used up as soon as it is taken, even if the caller then rejects it.
    if (next_ >= answers_.size()) return std::nullopt;
    return answers_[next_++];
}

bool ScriptedOperator::Message(RefHost&, const Text&, const Variant&) {
    // A message takes one entry from the queue like a prompt does, so a script needs an answer for
    // it. Any text but "abort" lets the method go on.
    auto answer = Next();
    return answer && *answer != "abort";
}

std::optional<Variant> ScriptedOperator::Prompt(RefHost&, const Text&, const Variant&, const Text&) {
    auto answer = Next();
    if (!answer || *answer == "abort") return std::nullopt;
    const std::string& a = *answer;
    double number = 0;
    auto [ptr, ec] = std::from_chars(a.data(), a.data() + a.size(), number);
    // The whole answer must parse as a number: "12" does, while "12 mA" and "+5" stay text, since
    // from_chars takes no leading plus sign and the end pointer must reach the end.
    if (ec == std::errc() && ptr == a.data() + a.size()) {
        // The spelling and the size pick the type: "12" becomes an i2, "40000" an i4 and
        // "3000000000" an r8. "12.0" is an r8 too, because a point or an exponent rules out the
        // integer types.
        bool whole = a.find_first_of(".eE") == std::string::npos;
        if (whole && number >= -32768 && number <= 32767) return Variant::i2(static_cast<std::int16_t>(number));
        if (whole && number >= -2147483648.0 && number <= 2147483647.0) {
            return Variant::i4(static_cast<std::int32_t>(number));
        }
        return Variant::r8(number);
    }
    return Variant::text(Utf16(a));
}

std::optional<std::int32_t> ScriptedOperator::Select(RefHost&, const Text&, const Variant&,
                                                     const std::vector<Text>& options) {
    auto answer = Next();
    if (!answer || *answer == "abort") return std::nullopt;
    // The index must fill the whole answer and lie inside the list. With two options "1" picks the
    // second, while "2", "-1" and "1x" pick none.
    std::int32_t index = 0;
    auto [ptr, ec] = std::from_chars(answer->data(), answer->data() + answer->size(), index);
    if (ec != std::errc() || ptr != answer->data() + answer->size() || index < 0 ||
        static_cast<std::size_t>(index) >= options.size()) {
        return std::nullopt;  // an answer that names no option aborts
    }
    return index;
}

// This takes no answer from the queue, so a script has no entry for a response status.
bool ScriptedOperator::ResponseStatus(RefHost&, std::int32_t, std::int32_t) { return true; }

// ---------------------------------------------------------------------------
// Method context

RefMethodContext::RefMethodContext(RefHost& h, Text name) : RefObject(h, HostClass::DDLMethodContext), methodName(std::move(name)) {}

bool RefMethodContext::IsAborted() {
    Enter();
    // The flag is raised by Abort and by dialogues the operator refuses; no method of this class
    // lowers it again.
    return LogR<bool>("IsAborted", aborted);
}
Ref<host::DDLItemRefList> RefMethodContext::AbortMethods() {
    Enter();
    return LogR<Ref<host::DDLItemRefList>>("AbortMethods", abortMethods);
}
void RefMethodContext::SetCodeHandling(std::int32_t code, std::int32_t action) {
    Log("SetCodeHandling", code, action);
    // The four handling setters only record their call as text in one shared list, so code 5 with
    // action 1 becomes "code 5 1". SendCommand does not consult the list.
    handling.push_back("code " + std::to_string(code) + " " + std::to_string(action));
}
void RefMethodContext::SetGeneralHandling(std::int32_t action) {
    Log("SetGeneralHandling", action);
    handling.push_back("general " + std::to_string(action));
}
void RefMethodContext::SetMaskHandling(std::int32_t mask, std::int32_t action) {
    Log("SetMaskHandling", mask, action);
    handling.push_back("mask " + std::to_string(mask) + " " + std::to_string(action));
}
void RefMethodContext::SetSecondaryHandling(std::int32_t action) {
    Log("SetSecondaryHandling", action);
    handling.push_back("secondary " + std::to_string(action));
}
bool RefMethodContext::AddAbortMethod(const Text& method) {
    Enter();
    // The constructor leaves abortMethods null, so it must be assigned before a method is added or
    // removed. Names are not checked for duplicates, and the result is true each time.
    auto ref = Host().Make<RefItemRef>();
    ref->name = method;
    ref->kind = host::kKindMethod;
    abortMethods->refs.push_back(ref);
    return LogR<bool>("AddAbortMethod", true, method);
}
void RefMethodContext::DisplayMessage(std::int32_t kind, const Text& text, const Variant& ids) {
    Log("DisplayMessage", kind, text, ids);
    // A refusal only raises the flag and the call returns normally. The method body learns of it
    // through IsAborted.
    if (!Host().GetOperator().Display(Host(), kind, text, ids)) aborted = true;
}
void RefMethodContext::DisplayResponseStatus(std::int32_t command, std::int32_t code) {
    Log("DisplayResponseStatus", command, code);
    if (!Host().GetOperator().ResponseStatus(Host(), command, code)) aborted = true;
}
std::int32_t RefMethodContext::EditVariableValue(const Text& prompt, const Variant& ids, const Text& variable) {
    Enter();
    // The result is 1 when the operator aborts and 0 otherwise. If the host does not know the
    // variable, the answer is dropped and the result is still 0.
    auto answer = Host().GetOperator().Prompt(Host(), prompt, ids, variable);
    std::int32_t result = 0;
    if (!answer) {
        aborted = true;
        result = 1;
    } else if (auto v = Host().Var(variable)) {
        v->value = *answer;
        // The host is told only after the new value is in place, so whatever reacts to the call
        // finds the answer and not the old value.
        Host().Assigned(variable);
    }
    return LogR<std::int32_t>("EditVariableValue", result, prompt, ids, variable);
}
bool RefMethodContext::AssignInteger(const Text& variable, std::int16_t value) {
    Enter();
    bool ok = Host().SetValue(variable, Variant::i2(value));
    // A value that SetValue turned down is not reported as assigned.
    if (ok) Host().Assigned(variable);
    return LogR<bool>("AssignInteger", ok, variable, value);
}
std::int16_t RefMethodContext::IntegerValue(const Text& variable) {
    Enter();
    std::int16_t result = 0;
    // This must come before Var, so that a value it brings in is the one converted below. A name
    // unknown to the host gives 0.
    Host().Asked(variable);  // a value the body reads is read if the host does not hold it
    if (auto v = Host().Var(variable)) host::toInt16(v->value, result);
    return LogR<std::int16_t>("IntegerValue", result, variable);
}
void RefMethodContext::Abort() {
    Log("Abort");
    aborted = true;
}
bool RefMethodContext::RemoveAbortMethod(const Text& method) {
    Enter();
    bool removed = false;
    auto& refs = abortMethods->refs;
    for (auto it = refs.begin(); it != refs.end(); ++it) {
        // Only the first match goes: removing A from A, B, A leaves B, A. The loop has to stop
        // after the erase, which invalidates the iterator.
        if ((*it)->name == method) {
            refs.erase(it);
            removed = true;
            break;
        }
    }
    return LogR<bool>("RemoveAbortMethod", removed, method);
}
namespace {

// The options of a list, each as a multi-language text: every language part
// of the options text is split at ";" and option i gathers the i-th piece of
// every part under that part's tag ("YES;NO|049JA;NEIN" gives "YES|049JA"
// and "NO|049NEIN").
std::vector<Text> SplitOptions(const Text& options) {
    // A tag is four characters long: a listed language code between bars, or a bar and three
    // digits such as "|049". The length test comes first, so tag[3] exists; the bar in "A|B" stays
    // plain text.
    auto isTag = [&](std::size_t i) {
        if (i + 4 > options.size() || options[i] != u'|') return false;
        Text tag = options.substr(i, 4);
        if (tag == u"|fr|" || tag == u"|de|" || tag == u"|kt|" || tag == u"|en|" || tag == u"|it|") return true;
        auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
        return digit(tag[1]) && digit(tag[2]) && digit(tag[3]);
    };
    std::vector<std::pair<Text, std::vector<Text>>> parts;  // tag, pieces
    Text tag;
    std::size_t start = 0;
    // Ends the current part at the given position and splits it. The loop runs up to and including
    // end so that the last piece, which has no ";" after it, is stored too. An empty part gives
    // one empty piece, and "YES;" gives "YES" and an empty one.
    auto close = [&](std::size_t end) {
        std::vector<Text> pieces;
        std::size_t from = start;
        for (std::size_t i = start; i <= end; ++i) {
            if (i == end || options[i] == u';') {
                pieces.push_back(options.substr(from, i - from));
                from = i + 1;
            }
        }
        parts.emplace_back(tag, std::move(pieces));
    };
    // In "YES;NO|049JA;NEIN" the tag is found at 6, so the default part is closed there and the
    // next one starts at 10. Adding 3, plus the loop's own step, moves past the tag.
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (isTag(i)) {
            close(i);
            tag = options.substr(i, 4);
            start = i + 4;
            i += 3;
        }
    }
    // No tag follows the last part, so it is closed here. A text without tags is this one part
    // alone.
    close(options.size());
    // An empty default part (a text that starts with a tag) holds no option.
    if (parts.size() > 1 && parts.front().second.size() == 1 && parts.front().second[0].empty()) {
        parts.erase(parts.begin());
    }
    // The part with the most pieces sets the number of options, and a shorter part adds its tag
    // with no text: "A;B|049X" gives "A|049X" and "B|049". An empty text yields one empty option.
    std::size_t count = 0;
    for (const auto& part : parts) count = std::max(count, part.second.size());
    std::vector<Text> split(count);
    for (std::size_t n = 0; n < count; ++n) {
        for (const auto& [t, pieces] : parts) split[n] += t + (n < pieces.size() ? pieces[n] : Text());
    }
    return split;
}

}  // namespace

std::int32_t RefMethodContext::SelectFromList(const Text& prompt, const Variant& ids, const Text& options) {
    Enter();
    std::vector<Text> split = SplitOptions(options);
    // The choice is an index into the split list, counted from 0. An abort raises the flag and
    // returns kNoOption.
    auto choice = Host().GetOperator().Select(Host(), prompt, ids, split);
    if (!choice) aborted = true;
    return LogR<std::int32_t>("SelectFromList", choice.value_or(kNoOption), prompt, ids, options);
}
std::int32_t RefMethodContext::SendCommand(std::int32_t number, const Ref<host::DDLMethodValue>& status) {
    Enter();
    auto buffer = Cast<RefMethodValue>(status);
    CommandExchange exchange;
    exchange.command = number;
    // A forced non-zero code stands for an instrument that refused the
    // command: the instrument is not asked, so a refused write stores nothing.
    auto forced = Host().ForcedResponse(number);
    auto* instrument = Host().GetInstrument();
    // A forced zero still sends the command. Without an instrument nothing is sent, and the code
    // and the device status stay 0 unless a code is forced.
    if (instrument && !(forced && *forced != 0)) {
        std::tie(exchange.code, exchange.deviceStatus) = instrument->Send(Host(), number);
        if (auto wire = instrument->LastWire()) {
            exchange.request = std::move(wire->request);
            exchange.reply = std::move(wire->reply);
        }
    }
    // This follows the send so that the forced code replaces the one the instrument gave. The
    // device status and the wire data of the exchange are kept.
    if (forced) {
        exchange.code = *forced;
        exchange.forced = true;
    }
    const std::int32_t code = exchange.code, deviceStatus = exchange.deviceStatus;
    Host().ObserveCommand(exchange);
    // Without a buffer the codes reach only the observer. A short buffer grows to two elements and
    // a longer one keeps its size. Element 0 takes the response code unless the host forces
    // another value for it, and element 1 takes the device status.
    if (buffer) {
        if (buffer->items.size() < 2) buffer->items.resize(2);
        buffer->items[0] = Host().ForcedStatusElement().value_or(Variant::i4(code));
        buffer->items[1] = Variant::i4(deviceStatus);
    }
    // The return value is 0 whatever the instrument answered; the outcome travels in the status
    // buffer.
    return LogR<std::int32_t>("SendCommand", 0, number, status);
}
std::int16_t RefMethodContext::VariableId(const Text& variable) {
    Enter();
    return LogR<std::int16_t>("VariableId", Host().IdOf(variable), variable);
}
void RefMethodContext::SetLocals(const Ref<host::Collection>& l) {
    Log("SetLocals", l);
    locals = Cast<RefCollectionObject>(l);
}

}  // namespace kvx::refhost
