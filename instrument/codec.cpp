/*
 * Converts between the host's variable values and the bytes of command requests and replies.
 * EncodeValue and DecodeValue handle one value; FieldWriter and FieldReader string values together
 * and let masked items share a byte; LayoutOf turns a declared item list into the layout they
 * follow. HostCodec joins these to a host: Transact picks the layout, encodes the request, has the
 * caller exchange it, then decodes the reply into the host. Writer, reader and DeclaredWidth must
 * keep the same rule for when a masked item starts a new byte, or later fields shift.
 */
#include "instrument/codec.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <typeinfo>

#include "instrument/description.hpp"
#include "instrument/wire_values.hpp"

namespace kvx::instrument {

namespace {

using namespace type_code;
using namespace wire;

// A whole number as the host holds it: 16-bit when it fits, else 32-bit,
// else a double.
Variant Integral(long long n) {
    // 300 becomes 16-bit and 40000 32-bit; 4294967295, the largest 4-byte unsigned value, becomes
    // a double, which still holds it exactly.
    if (n >= std::numeric_limits<std::int16_t>::min() && n <= std::numeric_limits<std::int16_t>::max()) {
        return Variant::i2(static_cast<std::int16_t>(n));
    }
    if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
        return Variant::i4(static_cast<std::int32_t>(n));
    }
    return Variant::r8(static_cast<double>(n));
}

long long RoundClamped(double number, long long low, long long high) {
    // Clamping comes before rounding because llround has no defined result for a number beyond
    // long long. Halves round away from zero, so 2.5 gives 3.
    number = std::clamp(number, static_cast<double>(low), static_cast<double>(high));
    return std::clamp(std::llround(number), low, high);
}

void PushBigEndian(std::uint64_t bits, std::size_t width, std::vector<std::uint8_t>& out) {
    // Most significant byte first, and only the low `width` bytes are taken. A negative number
    // cast to 64 bits thus keeps its two's complement form: -2 at width 2 gives FF FE.
    for (std::size_t byte = width; byte-- > 0;) out.push_back(static_cast<std::uint8_t>(bits >> (8 * byte)));
}

std::uint64_t ReadBigEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t bits = 0;
    for (auto b : bytes) bits = bits << 8 | b;
    return bits;
}


// "YYYY-MM-DD" as day, month and year - 1900; nothing for another text.
std::optional<std::array<std::uint8_t, 3>> ParseDate(const Variant& value) {
    if (value.type() != Variant::Type::Str) return std::nullopt;
    const auto& text = value.asText();
    int parts[3] = {0, 0, 0};
    std::size_t part = 0, digits = 0;
    for (char16_t c : text) {
        if (c >= u'0' && c <= u'9') {
            // At most four digits per part keeps the sums small; leading zeros count as digits
            // too.
            if (++digits > 4) return std::nullopt;
            parts[part] = parts[part] * 10 + (c - u'0');
        } else if (c == u'-' && digits > 0 && part < 2) {
            ++part;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    // Needs two hyphens and a digit after the second one. Only the shape is checked here, not
    // whether the month or day exists.
    if (part != 2 || digits == 0) return std::nullopt;
    auto byte = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    // "2024-03-15" gives 15, 3, 124. Years before 1900 are held at 0 and years after 2155 at 255.
    return std::array<std::uint8_t, 3>{byte(parts[2]), byte(parts[1]), byte(parts[0] - 1900)};
}

// The position of the lowest set bit: mask 0x30 gives 4. For a zero mask the result would be 32,
// too far to shift by, so callers handle that mask first.
int ShiftOf(std::int32_t mask) { return std::countr_zero(static_cast<std::uint32_t>(mask & 0xFF)); }

}  // namespace

// ---------------------------------------------------------------------------
// Values on the wire

VarFormat FormatOf(const RefVarType& type) {
    // A missing type code becomes -1 and a missing size 0, so FieldWidth can refuse what it cannot
    // lay out.
    return {.typeCode = type.typeCode.value_or(-1), .size = type.size.value_or(0)};
}

std::optional<std::size_t> FieldWidth(const VarFormat& format) {
    switch (format.typeCode) {
        case kFloat:
            return 4;
        case kInteger:
        case kUnsigned:
        case kEnumerated:
        case kIndex:
            // The limit of 4 bytes also keeps the shifts in EncodeValue well inside 64 bits.
            if (format.size >= 1 && format.size <= 4) return static_cast<std::size_t>(format.size);
            return std::nullopt;
        case kBitEnumerated:
            return 1;
        case kPackedAscii:
            // Six bits per character, rounded up to whole bytes: 8 characters take 6 bytes, 5
            // characters take 4.
            if (format.size >= 1) return static_cast<std::size_t>(3 * format.size + 3) / 4;
            return std::nullopt;
        case kDate:
            return 3;
        default:
            return std::nullopt;
    }
}

void EncodeValue(const VarFormat& format, const Variant& value, std::vector<std::uint8_t>& out) {
    auto width = FieldWidth(format);
    // Fail must not return, since the width is dereferenced right after.
    if (!width) {
        Fail(u"no data-field form for type code " + Utf16(std::to_string(format.typeCode)) + u" of size " +
             Utf16(std::to_string(format.size)));
    }
    const std::size_t bits = 8 * *width;
    switch (format.typeCode) {
        case kFloat: {
            // A double beyond the float range has no defined conversion, so it is clamped first;
            // an infinity goes out as the largest float.
            auto single = static_cast<float>(std::clamp(Number(value), -double{FLT_MAX}, double{FLT_MAX}));
            PushBigEndian(std::bit_cast<std::uint32_t>(single), 4, out);
            return;
        }
        case kInteger: {
            // For 2 bytes `high` is 32767 and the low end -32768; numbers outside are held at the
            // nearer end, not wrapped.
            const long long high = (1LL << (bits - 1)) - 1;
            long long n = RoundClamped(Number(value), -high - 1, high);
            PushBigEndian(static_cast<std::uint64_t>(n), *width, out);
            return;
        }
        case kUnsigned:
        case kEnumerated:
        case kIndex:
        case kBitEnumerated: {
            // For one byte the range is 0 to 255, so 300 is sent as 255 and -5 as 0.
            long long n = RoundClamped(Number(value), 0, (1LL << bits) - 1);
            PushBigEndian(static_cast<std::uint64_t>(n), *width, out);
            return;
        }
        case kPackedAscii: {
            // A value that is no text is packed as an empty one, which fills the field with
            // blanks.
            Text text = value.type() == Variant::Type::Str ? value.asText() : Text();
            auto packed = PackAscii(text, static_cast<std::size_t>(format.size));
            out.insert(out.end(), packed.begin(), packed.end());
            return;
        }
        case kDate: {
            // A text that does not parse as a date still fills its three bytes, with zeros, so the
            // fields after it keep their places.
            auto date = ParseDate(value).value_or(std::array<std::uint8_t, 3>{0, 0, 0});
            out.insert(out.end(), date.begin(), date.end());
            return;
        }
        default:
            return;  // FieldWidth admits no other code
    }
}

// `bytes` must be exactly the field's width, as both callers here ensure: the date case reads
// three bytes without checking, and the sign of an integer is taken from the first byte given.
Variant DecodeValue(const VarFormat& format, std::span<const std::uint8_t> bytes) {
    const std::uint64_t bits = ReadBigEndian(bytes);
    switch (format.typeCode) {
        case kFloat:
            return Variant::r8(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits))));
        case kInteger: {
            const std::size_t width = 8 * bytes.size();
            auto n = static_cast<long long>(bits);
            // FF FE reads as 65534; its top bit is set, so 65536 is taken off and -2 remains.
            if (width < 64 && (bits >> (width - 1)) != 0) n -= 1LL << width;  // sign-extend
            return Integral(n);
        }
        case kPackedAscii:
            return Variant::text(UnpackAscii(bytes));
        case kDate: {
            char text[32];
            // The wire order is day, month, year: 15, 3, 124 gives "2024-03-15". Three zero bytes
            // give "1900-00-00".
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1900 + bytes[2], bytes[1], bytes[0]);
            return Variant::text(Utf16(text));
        }
        default:
            return Integral(static_cast<long long>(bits));
    }
}

// A round trip through the wire form gives the value as it would come back from a reply: 300 in a
// one-byte unsigned field becomes 255, and a packed text comes back in upper case without trailing
// blanks.
Variant Normalize(const VarFormat& format, const Variant& value) {
    std::vector<std::uint8_t> bytes;
    EncodeValue(format, value, bytes);
    return DecodeValue(format, bytes);
}

std::vector<std::uint8_t> PackAscii(std::u16string_view text, std::size_t characters) {
    // Whole groups let the loop below read four codes at a time without a bounds check; 5
    // characters get 8 codes.
    std::vector<std::uint8_t> codes((characters + 3) / 4 * 4, 0x20);  // blank-padded to whole groups
    for (std::size_t i = 0; i < characters && i < text.size(); ++i) {
        char16_t c = text[i];
        // Folding to upper case must come before the range test, which would otherwise turn each
        // lower-case letter into a question mark.
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c < 0x20 || c > 0x5F) c = u'?';
        codes[i] = static_cast<std::uint8_t>(c & 0x3F);
    }
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < codes.size(); i += 4) {
        // Four six-bit codes fill three bytes. "ABCD" has the codes 1, 2, 3, 4 and packs to 04 20
        // C4.
        out.push_back(static_cast<std::uint8_t>(codes[i] << 2 | codes[i + 1] >> 4));
        out.push_back(static_cast<std::uint8_t>((codes[i + 1] & 0x0F) << 4 | codes[i + 2] >> 2));
        out.push_back(static_cast<std::uint8_t>((codes[i + 2] & 0x03) << 6 | codes[i + 3]));
    }
    // Drops the bytes that hold only group padding, so the length equals what FieldWidth gives:
    // for 5 characters, 6 bytes are cut to 4.
    out.resize((3 * characters + 3) / 4);
    return out;
}

std::u16string UnpackAscii(std::span<const std::uint8_t> bytes) {
    // Whole characters only: 6 bytes give 8, and 4 bytes give 5 with two bits left over.
    const std::size_t characters = bytes.size() * 4 / 3;
    std::u16string text;
    for (std::size_t i = 0; i < characters; ++i) {
        // Character i takes six bits starting at bit 6 * i of the field.
        const std::size_t first = 6 * i / 8, offset = 6 * i % 8;
        // A code may straddle two bytes, so it is cut from a 16-bit window. In 04 20 character 1
        // starts at bit 6: 0x0420 shifted right by 4 and masked gives 2. The last byte has no
        // successor, and the window's low half then stays zero.
        unsigned window = static_cast<unsigned>(bytes[first]) << 8;
        if (first + 1 < bytes.size()) window |= bytes[first + 1];
        const unsigned code = window >> (10 - offset) & 0x3F;
        // Packing dropped bit 6, which is the inverse of bit 5 in the range 0x20 to 0x5F: code 2
        // becomes 0x42, "B", while 0x30 stays "0".
        text.push_back(static_cast<char16_t>(code | ((code & 0x20) != 0 ? 0 : 0x40)));
    }
    while (!text.empty() && text.back() == u' ') text.pop_back();
    return text;
}

// ---------------------------------------------------------------------------
// Declared data items

FieldLayout LayoutOf(const Ref<RefDataItemList>& list) {
    FieldLayout layout;
    if (!list) return layout;
    for (const auto& item : list->items) {
        FieldItem field;
        field.mask = item->mask.value_or(0);
        field.info = item->infoFlag.value_or(false);
        field.index = item->indexFlag.value_or(false);
        // An item that declares no kind is not taken as a constant; it counts as a variable only
        // if its reference names one.
        if (item->kind.value_or(1) == 0) {
            field.kind = FieldItem::Kind::Constant;
            field.constant = static_cast<std::int32_t>(Number(item->constant.value_or(Variant())));
        } else if (item->reference && item->reference->kind == host::kKindVariable) {
            field.kind = FieldItem::Kind::Variable;
            field.variable = item->reference->name;
        }
        // An item that is neither constant nor variable reference is still appended, with its
        // default kind, so layout positions match the declared list.
        layout.push_back(std::move(field));
    }
    return layout;
}

void FieldWriter::Constant(std::int32_t value) {
    // A constant closes any byte being shared, so a masked item after it starts a new one.
    usedBits_ = 0;
    bytes_.push_back(static_cast<std::uint8_t>(value));
}

void FieldWriter::Value(const VarFormat& format, const Variant& value, std::int32_t mask) {
    mask &= 0xFF;
    // A zero mask means the value takes its field's whole width and shares no byte.
    if (mask == 0) {
        usedBits_ = 0;
        EncodeValue(format, value, bytes_);
        return;
    }
    // Masked items share a byte until their bits overlap. Masks 0x0F and 0xF0 go into one byte,
    // and a further 0x0F opens the next.
    if (usedBits_ == 0 || (usedBits_ & mask) != 0) {
        bytes_.push_back(0);
        usedBits_ = 0;
    }
    auto n = static_cast<std::uint32_t>(RoundClamped(Number(value), 0, 255));
    // The value is moved up to the mask's lowest bit and cut to the mask: 3 under 0x30 sets 0x30,
    // while 5 sets only 0x10.
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | ((n << ShiftOf(mask)) & static_cast<std::uint32_t>(mask)));
    usedBits_ |= mask;
}

std::optional<std::int32_t> FieldReader::Constant() {
    usedBits_ = 0;
    if (position_ >= bytes_.size()) return std::nullopt;
    return bytes_[position_++];
}

std::optional<Variant> FieldReader::Value(const VarFormat& format, std::int32_t mask) {
    mask &= 0xFF;
    if (mask == 0) {
        usedBits_ = 0;
        auto width = FieldWidth(format);
        if (!width) Fail(u"no data-field form for type code " + Utf16(std::to_string(format.typeCode)));
        // position_ moves only after a check that the bytes are there, so it never passes the end
        // and this unsigned difference cannot wrap.
        if (bytes_.size() - position_ < *width) return std::nullopt;
        auto value = DecodeValue(format, bytes_.subspan(position_, *width));
        position_ += *width;
        return value;
    }
    if (usedBits_ == 0 || (usedBits_ & mask) != 0) {
        if (position_ >= bytes_.size()) return std::nullopt;
        // The position steps past a shared byte as soon as it is opened; later masked items read
        // the same byte through position_ - 1.
        ++position_;
        usedBits_ = 0;
    }
    usedBits_ |= mask;
    // Byte 0x34 under mask 0x30 gives 3. The item's format plays no part, so a masked item always
    // reads as a whole number from 0 to 255.
    return Integral((bytes_[position_ - 1] & mask) >> ShiftOf(mask));
}

// ---------------------------------------------------------------------------
// HostCodec

const VarInfo& HostCodec::InfoOf(const Text& variable) {
    const VarInfo* info = description_.Variable(variable);
    if (!info) Fail(u"no variable \"" + variable + u"\" is declared");
    return *info;
}

const CommandLayout* HostCodec::Layout(RefHost& host, std::int32_t command) {
    // Passes a lookup into the host, so the description can consult the host's present values when
    // it settles on a layout. The result may be null, which Transact allows for.
    return description_.Layout(command, [&host](const Text& name) { return host.ValueForExchange(name); });
}

std::vector<std::uint8_t> HostCodec::Encode(RefHost& host, const CommandLayout& layout) {
    FieldWriter writer;
    for (const auto& item : layout.request) {
        if (item.kind == FieldItem::Kind::Constant) {
            writer.Constant(item.constant);
        } else if (item.kind == FieldItem::Kind::Variable) {
            // Values are taken from the host at this moment, so anything that must be fetched
            // first has to be in the host before Encode runs.
            writer.Value(InfoOf(item.variable).format, host.ValueForExchange(item.variable), item.mask);
        }
    }
    return writer.Bytes();
}

namespace {
// The bytes a reply layout takes, counted as FieldReader reads them: a
// constant one byte, a variable its format's width, masked items one byte
// until their bits overlap.
std::size_t DeclaredWidth(const FieldLayout& items, const std::function<VarFormat(const Text&)>& format) {
    std::size_t n = 0;
    std::int32_t usedBits = 0;
    for (const auto& item : items) {
        const std::int32_t mask = item.mask & 0xFF;
        if (item.kind == FieldItem::Kind::Variable && mask != 0) {
            // The same test as in FieldWriter::Value and FieldReader::Value. Masks 0x0F and 0xF0
            // followed by a two-byte variable count as 3 bytes.
            if (usedBits == 0 || (usedBits & mask) != 0) {
                ++n;
                usedBits = 0;
            }
            usedBits |= mask;
            continue;
        }
        usedBits = 0;
        if (item.kind == FieldItem::Kind::Constant) ++n;
        else if (item.kind == FieldItem::Kind::Variable) n += FieldWidth(format(item.variable)).value_or(0);
    }
    return n;
}
}  // namespace

HostCodec::Decoded HostCodec::Decode(RefHost& host, const CommandLayout& layout, std::span<const std::uint8_t> reply) {
    Decoded d;
    d.code = reply.size() > 0 ? reply[0] : 0;
    d.deviceStatus = reply.size() > 1 ? reply[1] : 0;
    // The reader starts at byte 0, so the layout's reply items must themselves cover the two
    // status bytes read above.
    FieldReader reader(reply);
    std::vector<std::pair<Text, Variant>> values;
    for (const auto& item : layout.reply) {
        if (item.kind == FieldItem::Kind::Constant) {
            if (!reader.Constant()) {
                d.complete = false;
                break;
            }
        } else if (item.kind == FieldItem::Kind::Variable) {
            auto value = reader.Value(InfoOf(item.variable).format, item.mask);
            if (!value) {
                d.complete = false;
                break;
            }
            // Values are gathered first and stored only once the whole reply has been read, so a
            // short reply can still be discarded.
            values.emplace_back(item.variable, *value);
        }
    }
    // A reply cut short stores nothing: part of a reply is no consistent
    // state. An error reply carries only its status bytes, which are stored.
    if (!d.complete) {
        // An error reply of just its two status bytes is incomplete but not cut. Success with too
        // few bytes, or an error with some data but not all of it, counts as cut.
        d.cut = d.code == 0 || reply.size() > 2;
        d.declaredBytes = DeclaredWidth(layout.reply, [this](const Text& v) { return InfoOf(v).format; });
        values.erase(std::remove_if(values.begin(), values.end(),
                                    [](const auto& v) { return v.first != u"response_code" && v.first != u"device_status"; }),
                     values.end());
    }
    // The selection the request was made with comes back as it went out: the
    // host's own values of those variables stay. So do values the host holds
    // as given.
    const Selection* selection = host.CurrentSelection();
    for (const auto& [name, value] : values) {
        bool selected = false;
        if (selection) {
            for (const auto& entry : *selection) selected = selected || entry.first == name;
        }
        // Skips both kinds of kept value, so a reply never overwrites the selection that chose
        // this request or a pinned value.
        if (selected || host.Pinned(name)) continue;
        host.SetValue(name, value);
    }
    return d;
}

HostCodec::Decoded HostCodec::Transact(RefHost& host, std::int32_t command,
                                       const std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)>& exchange,
                                       std::vector<std::uint8_t>* requestOut, std::vector<std::uint8_t>* replyOut) {
    auto layout = Layout(host, command);
    // Runs before Encode, because Asked may change what the host holds for an item. Plain reads
    // skip it, as does a host without a value source.
    if (layout && layout->operation != kOperationRead && host.GetValueSource()) {
        // A command that changes the instrument carries its request items
        // as the instrument holds them, except what the host gave itself:
        // a value not held yet is read first, never sent blank.
        const Selection* selection = host.CurrentSelection();
        for (const auto& item : layout->request) {
            // Index items are left out: they say which element the request is about and are not
            // values the instrument holds.
            if (item.kind != FieldItem::Kind::Variable || item.index) continue;
            bool selected = false;
            if (selection) {
                for (const auto& entry : *selection) selected = selected || entry.first == item.variable;
            }
            if (!selected) host.Asked(item.variable);
        }
    }
    // Without a layout the command goes out with an empty data field, and only the two status
    // bytes of its reply are read.
    std::vector<std::uint8_t> request = layout ? Encode(host, *layout) : std::vector<std::uint8_t>();
    std::vector<std::uint8_t> reply = exchange(request);
    Decoded d;
    if (layout) {
        d = Decode(host, *layout, reply);
        // The value source is told after Decode has stored the reply, so it finds the new values
        // in the host. It is told of incomplete replies as well, with `complete` false.
        if (host.GetValueSource()) {
            ValueSource::Exchange note;
            note.command = command;
            note.operation = layout->operation;
            for (const auto& item : layout->request) {
                if (item.kind == FieldItem::Kind::Variable) note.request.push_back(item.variable);
            }
            for (const auto& item : layout->reply) {
                if (item.kind == FieldItem::Kind::Variable) note.reply.push_back(item.variable);
            }
            note.code = d.code;
            note.deviceStatus = d.deviceStatus;
            note.complete = d.complete;
            host.Exchanged(note);
        }
    } else {
        d.code = reply.size() > 0 ? reply[0] : 0;
        d.deviceStatus = reply.size() > 1 ? reply[1] : 0;
    }
    // Moved out last, since Decode reads the reply through a span.
    if (requestOut) *requestOut = std::move(request);
    if (replyOut) *replyOut = std::move(reply);
    return d;
}

}  // namespace kvx::instrument
