// The HART data-field codec that the host side and the simulated instrument
// both use.
//
// The host side builds a request from the command's declared data items and
// the host's current values, hands the bytes to the instrument, and decodes
// the reply into the host's variables. The instrument side keeps its own
// parameter store, decodes the request against the same declarations (an
// index item selects the element of the items that follow it), stores what a
// write command carries, and answers from its store.
//
// Neither side has a list of commands or layouts of its own: both ask the
// component for the command's attributes (ComputeCmdAttrs) and for the
// variables' type descriptors (ComputeVarAttrs). They ask in a private
// reference host, so that these questions leave no calls in the trace of the
// host a method runs in, no diagnostic lines in its message list and no
// objects in its numbering (instrument/description.hpp keeps what they
// answer).
//
// Data-field encoding, big-endian throughout:
//   FLOAT                       4 bytes, IEEE 754 single
//   INTEGER, UNSIGNED_INTEGER   size bytes (two's complement for INTEGER)
//   ENUMERATED, INDEX           size bytes, unsigned
//   BIT_ENUMERATED              1 byte
//   PACKED_ASCII of n chars     3n/4 bytes, four 6-bit codes per three bytes
//   DATE                        3 bytes: day, month, year - 1900
//   constant item               1 byte
//   masked items                consecutive masked items share one byte
// A reply's data field begins with the response-code byte and the
// device-status byte (the first two items of every declared reply).
//
// Host values: FLOAT decodes to a double; the integer types decode to a
// 16-bit integer when the value fits, else to a 32-bit integer; PACKED_ASCII
// to a text without its trailing blanks (the wire cannot tell padding from
// text); DATE to the text "YYYY-MM-DD". Encoding takes any number (empty is
// 0), rounds it to the nearest whole number for the integer types and clamps
// it into what the field can hold; a text is upper-cased for PACKED_ASCII,
// characters it cannot carry become '?', and it is cut or blank-padded to the
// field. A DATE that is no "YYYY-MM-DD" text encodes as three zero bytes.
//
// Unresolved items (a data item whose reference is empty, or names no
// variable) occupy nothing: no width can be known for them. The host encodes
// and decodes around them; the instrument answers a request whose selection
// leaves such an item with response code 2 ("Invalid selection") and no data.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/data_model.hpp"
#include "host/vocabulary.hpp"
#include "instrument/refhost_names.hpp"
#include "refhost/refhost.hpp"

namespace kvx::instrument {

class Description;
struct VarInfo;

// ---------------------------------------------------------------------------
// Values on the wire

namespace type_code = host::type_code;

// How a variable sits in a data field: its type code and the size its type
// descriptor states (bytes, or characters for PACKED_ASCII; FLOAT has none).
struct VarFormat {
    std::int32_t typeCode = -1;
    std::int32_t size = 0;
    friend bool operator==(const VarFormat&, const VarFormat&) = default;
};

// The format a host type descriptor states; typeCode -1 when it states none.
VarFormat FormatOf(const RefVarType& type);

// Bytes the value takes in a data field; nothing for a type that has no wire
// form here.
std::optional<std::size_t> FieldWidth(const VarFormat& format);

// Appends the value's bytes (FieldWidth of them). Raises a HostError for a
// format without wire form.
void EncodeValue(const VarFormat& format, const Variant& value, std::vector<std::uint8_t>& out);
// The host value of exactly FieldWidth bytes.
Variant DecodeValue(const VarFormat& format, std::span<const std::uint8_t> bytes);
// The value as it comes back from the wire (decode of its encoding).
Variant Normalize(const VarFormat& format, const Variant& value);

// Packed ASCII: `characters` 6-bit codes, upper-cased and blank-padded, in
// (3 * characters + 3) / 4 bytes.
std::vector<std::uint8_t> PackAscii(std::u16string_view text, std::size_t characters);
// The text of packed bytes (four characters per three bytes), trailing blanks
// removed.
std::u16string UnpackAscii(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------
// Declared data items

// One item of a request or reply as the command declares it.
struct FieldItem {
    enum class Kind : std::uint8_t { Constant, Variable, Unresolved };
    Kind kind = Kind::Unresolved;
    std::int32_t constant = 0;  // Constant
    Text variable;              // Variable
    std::int32_t mask = 0;      // 0: the whole variable; else its bits of a shared byte
    bool info = false, index = false;
};
using FieldLayout = std::vector<FieldItem>;

// The items of a host data-item list, in wire order (empty for no list).
FieldLayout LayoutOf(const Ref<RefDataItemList>& list);

// A command as the component declares it, with its indexed items resolved
// for one set of index values.
struct CommandLayout {
    Text name;
    std::int32_t number = 0;
    std::int32_t operation = 0;  // 0 read, 1 write, 2 command
    FieldLayout request, reply;
};

inline constexpr std::int32_t kOperationRead = host::operation::kRead;
inline constexpr std::int32_t kOperationWrite = host::operation::kWrite;
inline constexpr std::int32_t kOperationCommand = host::operation::kCommand;

// Writes a data field item by item; consecutive masked items fill one byte.
class FieldWriter {
public:
    void Constant(std::int32_t value);
    void Value(const VarFormat& format, const Variant& value, std::int32_t mask);
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::int32_t usedBits_ = 0;  // bits of the last byte taken by masked items
};

// Reads a data field item by item, the mirror of FieldWriter; nothing once
// the field holds too few bytes for the item.
class FieldReader {
public:
    explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::int32_t> Constant();
    std::optional<Variant> Value(const VarFormat& format, std::int32_t mask);
    std::size_t Position() const { return position_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    std::int32_t usedBits_ = 0;
};

// ---------------------------------------------------------------------------
// The host side of an exchange

// What a host does around a command on any link: the request data field
// from the host's current values, and the reply's values into the host's
// variables.
class HostCodec {
public:
    explicit HostCodec(Description& description) : description_(description) {}

    // The command's layout for the host's current index values; nothing for
    // a number no command declares.
    const CommandLayout* Layout(RefHost& host, std::int32_t command);
    // The request data field built from the host's current values.
    std::vector<std::uint8_t> Encode(RefHost& host, const CommandLayout& layout);

    struct Decoded {
        std::int32_t code = 0, deviceStatus = 0;
        bool complete = true;  // every declared reply item was there
        // Shorter than the command declares where its data was due: a
        // success without its data, or data that ends before the last
        // declared item. (An error reply of the two status bytes alone is
        // complete as such replies go: it carries no data.)
        bool cut = false;
        std::size_t declaredBytes = 0;  // what the declared reply items take, status bytes included
    };
    // The reply data field (response code, device status, data) into the
    // host's variables. A reply that is shorter than declared stores
    // nothing and is marked `cut` when data was due; bytes beyond the
    // declared items (a newer device revision) are ignored.
    Decoded Decode(RefHost& host, const CommandLayout& layout, std::span<const std::uint8_t> reply);

    // The instrument exchange around the two: what Instrument::Send does on
    // any link, given the link's exchange of data fields.
    Decoded Transact(RefHost& host, std::int32_t command,
                     const std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)>& exchange,
                     std::vector<std::uint8_t>* requestOut = nullptr, std::vector<std::uint8_t>* replyOut = nullptr);

    Description& Catalogue() { return description_; }

private:
    const VarInfo& InfoOf(const Text& variable);
    Description& description_;
};

}  // namespace kvx::instrument
