// A message of the host that points the person to something to do next
// ("… lists them", "… runs it anyway") names that thing as an action, not
// as a front end's words: the terminal renders it as its command line, a
// page as its own control. A mention travels inside the message's text,
// between two marks that no value can bring (a shown value has its
// control characters escaped), so that every message stays one string.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvx::session {

enum class Action : char {
    ListItems = 'a',       // the registered items of a kind (argument: the kind)
    ShowItem = 'b',        // one item (arguments: the item's name; or the kind and the name)
    ListOperations = 'c',  // the data-model operations a trace can run
    ForceMethod = 'd',     // run a method that is not valid now
    UseDescription = 'e',  // work with this instrument's own description, not the universal commands only
    DecimalComma = 'f',    // a language that writes the decimal comma
    WriteAll = 'g',        // write the values the instrument holds already too
    WithoutBackup = 'h',   // write without reading a backup first
    UniversalOnly = 'i',   // work with the universal commands only
};

// The action as it travels in a message.
std::string Mention(Action action, std::initializer_list<std::string> arguments = {});

using MentionRenderer = std::function<std::string(Action, const std::vector<std::string>&)>;

// The text with each mention replaced by what `render` makes of it; a
// broken mark is kept as it came.
std::string RenderMentions(const std::string& text, const MentionRenderer& render);

// The same for a text that JSON output carries: there the marks are escaped
// (\u0001, \u0002, \u0003); the words put in their place need no escaping
// (the arguments keep theirs), so a front end may render what it serialised.
std::string RenderEscapedMentions(const std::string& json, const MentionRenderer& render);

// The marks of a mention, for a front end that renders a stream as it goes.
inline constexpr char kMentionOpen = '\x01';
inline constexpr char kMentionSeparator = '\x02';
inline constexpr char kMentionClose = '\x03';

}  // namespace kvx::session
