// One row per HART command: number, operation, the request and reply data
// items in wire order and the response codes in list order.
//
// The builder (commands.cpp) replays a row into the host's DDLCommand: one
// transaction (number 0) with its request and reply lists, then the
// response-code list. Every reply starts with the two status bytes
// (response_code, device_status); the builder puts them in front, so a row's
// reply lists only the data bytes that follow them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "support/resolve.hpp"

namespace kvx::model::commands {

using TextView = std::u16string_view;

// The operation the host performs with a command.
enum class Operation : std::int32_t { Read = 0, Write = 1, Command = 2 };

// How a data item names what occupies its place in the data field.
enum class ItemForm : std::uint8_t {
    Variable,  // a named variable, with optional mask and qualifiers
    Constant,  // a fixed byte value
    Element,   // array[index variable]: the element itself, whatever its kind
    Member,    // array[index].MEMBER: must reach a variable
};

// One field of a request or reply.
//
// For Element and Member, `name` is the array and `index` selects the
// element, either by a constant or by the current value of an index
// variable; `site` holds the fixed diagnostic lines of this very position,
// appended to the host's message list when the element or member is missing
// or is not a variable.
struct DataItemRow {
    ItemForm form = ItemForm::Variable;
    TextView name{};               // variable, or array of an indexed item
    std::int32_t mask = 0;         // bits of a shared byte; 0 = the whole variable
    bool info = false;             // info qualifier
    bool index = false;            // index qualifier (always with info)
    std::int16_t constant = 0;     // value of a Constant item
    support::IndexStep element{};  // element step of an indexed item
    TextView member{};             // member step of a Member item
    support::SiteLines site{};     // diagnostic lines of an indexed item
};

// A response code with its class and its standard-style description: the
// English default part and the tagged French, German and Japanese parts,
// joined in that order when the code is declared. Help is always empty.
struct ResponseCodeRow {
    std::int32_t code = 0;
    std::int32_t type = 0;
    TextView english{};
    TextView french{};    // starts with "|fr|"
    TextView german{};    // starts with "|de|"
    TextView japanese{};  // starts with "|kt|"
};

// Response-code types, in the order of the HART response-code classes.
enum ResponseType : std::int32_t {
    kSuccess = 0,
    kMiscWarning = 1,
    kDataEntryWarning = 2,
    kDataEntryError = 3,
    kModeError = 4,
    kMiscError = 6,
};

struct CommandRow {
    TextView name{};
    std::int32_t number = 0;
    Operation operation = Operation::Read;
    std::span<const DataItemRow> request{};
    std::span<const DataItemRow> reply{};  // after response_code and device_status
    std::span<const ResponseCodeRow> codes{};
};

// ---------------------------------------------------------------------------
// Row helpers: one per form of data item as the catalogue writes it.

// `name`: the whole variable.
constexpr DataItemRow Var(TextView name) { return {.name = name}; }

// `name` mask m: the bits m of a byte shared with the neighbouring masked item.
constexpr DataItemRow Masked(TextView name, std::int32_t mask) { return {.name = name, .mask = mask}; }

// `name` (info): a unit code that accompanies written values.
constexpr DataItemRow Info(TextView name) { return {.name = name, .info = true}; }

// `name` (info, index): the index variable whose value selects the element
// of this command's indexed items.
constexpr DataItemRow IndexVar(TextView name) { return {.name = name, .info = true, .index = true}; }

// constant v: one fixed byte.
constexpr DataItemRow Constant(std::int16_t value) { return {.form = ItemForm::Constant, .constant = value}; }

// array[element].MEMBER with a constant element index.
constexpr DataItemRow Member(TextView array, std::int16_t element, TextView member, TextView nothingLine,
                             TextView kindLine) {
    return {.form = ItemForm::Member,
            .name = array,
            .element = {.constant = element, .variable = {}},
            .member = member,
            .site = {.nothing = nothingLine, .kind = kindLine}};
}

// array[indexVariable].MEMBER.
constexpr DataItemRow MemberAt(TextView array, TextView indexVariable, TextView member, TextView nothingLine,
                               TextView kindLine) {
    return {.form = ItemForm::Member,
            .name = array,
            .element = {.constant = 0, .variable = indexVariable},
            .member = member,
            .site = {.nothing = nothingLine, .kind = kindLine}};
}

// array[indexVariable]: the element itself, no kind check.
constexpr DataItemRow Element(TextView array, TextView indexVariable, TextView nothingLine) {
    return {.form = ItemForm::Element,
            .name = array,
            .element = {.constant = 0, .variable = indexVariable},
            .site = {.nothing = nothingLine, .kind = {}}};
}

// The same item with the info qualifier (a unit code reached through an array).
constexpr DataItemRow WithInfo(DataItemRow item) {
    item.info = true;
    return item;
}

}  // namespace kvx::model::commands
