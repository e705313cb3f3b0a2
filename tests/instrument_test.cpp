// The simulated instrument behind SendCommand: the data-field codec on known
// values, packed ASCII, command 0 on the wire, every command's request and
// reply carried through the instrument and back, writes read back, live
// values, the instrument's answers to bad requests, and a method run against
// it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "instrument/simulator.hpp"
#include "instrument/started_host.hpp"
#include "shell/server.hpp"

namespace {

using kvx::host::Ref;
using kvx::host::Text;
using kvx::host::Variant;
using kvx::instrument::CommandLayout;
using kvx::instrument::FieldItem;
using kvx::instrument::FieldReader;
using kvx::instrument::FieldWriter;
using kvx::refhost::FormatVariant;
using kvx::refhost::RefHost;
using kvx::instrument::StartedHost;
using kvx::instrument::SimulatedInstrument;
using kvx::refhost::Utf16;
using kvx::refhost::Utf8;
using kvx::instrument::VarFormat;
using kvx::instrument::VarInfo;
namespace tc = kvx::host::type_code;

using Bytes = std::vector<std::uint8_t>;

std::string Show(const Variant& v) { return FormatVariant(v); }

// ---------------------------------------------------------------------------
// Packed ASCII

TEST(PackedAscii, KnownStringsPackToTheirBytes) {
    struct Case {
        std::u16string text;
        std::size_t characters;
        Bytes bytes;
    };
    // Each character keeps its low six bits, four characters to three bytes. ABCD has the codes 1,
    // 2, 3, 4, so the bits 000001 000010 000011 000100 regroup to 04 20 C4. Text shorter than the
    // field is filled with blanks, code 0x20, which unpacking removes again: KLT540 in eight
    // characters ends in two of them.
    const std::vector<Case> cases = {
        {u"ABCD", 4, {0x04, 0x20, 0xC4}},
        {u"", 8, {0x82, 0x08, 0x20, 0x82, 0x08, 0x20}},  // all blanks
        {u"KLT540", 8, {0x2C, 0xC5, 0x35, 0xD3, 0x08, 0x20}},
        {u"@_?!", 4, {0x01, 0xFF, 0xE1}},  // codes 0x00, 0x1F, 0x3F, 0x21
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        EXPECT_EQ(kvx::instrument::PackAscii(c.text, c.characters), c.bytes);
        EXPECT_EQ(kvx::instrument::UnpackAscii(c.bytes), c.text);
    }
}

TEST(PackedAscii, TextIsUpperCasedCutAndCleaned) {
    using kvx::instrument::PackAscii;
    using kvx::instrument::UnpackAscii;
    // Packing is lossy in one direction only: lower case, characters beyond the field and
    // characters outside the 6-bit set do not come back as entered. The size depends on the field
    // and not on the text, so 8 characters take 6 bytes and 32 take 24 even when the text is
    // empty.
    EXPECT_EQ(UnpackAscii(PackAscii(u"klt 540", 8)), u"KLT 540");
    EXPECT_EQ(UnpackAscii(PackAscii(u"ABCDEFGHIJ", 8)), u"ABCDEFGH");
    EXPECT_EQ(UnpackAscii(PackAscii(u"A{B\u00e9C", 8)), u"A?B?C") << "characters without a 6-bit code";
    EXPECT_EQ(UnpackAscii(PackAscii(u"A  B  ", 8)), u"A  B") << "inner blanks stay, trailing ones go";
    EXPECT_EQ(PackAscii(u"ABCDEFGH", 8).size(), 6u);
    EXPECT_EQ(PackAscii(u"", 32).size(), 24u);
}

// Decoding sets bit 6 exactly when bit 5 of the code is clear.
TEST(PackedAscii, DecodingRestoresBitSix) {
    for (unsigned code = 0; code < 64; ++code) {
        // Four copies of one code in three bytes.
        Bytes bytes = {static_cast<std::uint8_t>(code << 2 | code >> 4),
                       static_cast<std::uint8_t>((code & 0x0F) << 4 | code >> 2),
                       static_cast<std::uint8_t>((code & 0x03) << 6 | code)};
        // Code 0x01 has bit 5 clear and becomes 0x41, the letter A; code 0x31 has it set and stays
        // the digit 1. Code 0x20 is the blank, and four of them are trailing blanks, so that one
        // code yields empty text.
        auto expected = static_cast<char16_t>((code & 0x20) != 0 ? code : code | 0x40);
        std::u16string text = kvx::instrument::UnpackAscii(bytes);
        if (expected == u' ') {
            EXPECT_EQ(text, u"");
        } else {
            EXPECT_EQ(text, std::u16string(4, expected)) << code;
        }
    }
}

// ---------------------------------------------------------------------------
// Values on the wire

struct CodecCase {
    const char* what;
    VarFormat format;
    Variant value;
    Bytes bytes;
    // What reading the bytes back must give. It differs from the value handed in where the field
    // cannot hold that value, or where the type changes on the way, as with a number given as
    // text.
    Variant decoded;
};

// The decoded type is the smallest that holds the number: a one-byte 200 is an i2, a two-byte
// 65535 an i4, and a four-byte 4294967295 an r8 because it exceeds a signed 32-bit integer. Dates
// travel as day, month and year minus 1900, so 2021-06-14 is 14, 6, 121. A half is rounded up from
// 2.5 to 3 before the result is limited to the field's range.
const std::vector<CodecCase>& CodecCases() {
    static const std::vector<CodecCase> cases = {
        {"float", {tc::kFloat, 0}, Variant::r8(1.5), {0x3F, 0xC0, 0x00, 0x00}, Variant::r8(1.5)},
        {"negative float", {tc::kFloat, 0}, Variant::r8(-2.25), {0xC0, 0x10, 0x00, 0x00}, Variant::r8(-2.25)},
        {"float rounded to single", {tc::kFloat, 0}, Variant::r8(0.1), {0x3D, 0xCC, 0xCC, 0xCD},
         Variant::r8(static_cast<double>(0.1f))},
        {"float from an integer", {tc::kFloat, 0}, Variant::i2(80), {0x42, 0xA0, 0x00, 0x00}, Variant::r8(80)},
        {"signed 1", {tc::kInteger, 1}, Variant::i2(-1), {0xFF}, Variant::i2(-1)},
        {"signed 1 low end", {tc::kInteger, 1}, Variant::i2(-128), {0x80}, Variant::i2(-128)},
        {"signed 2", {tc::kInteger, 2}, Variant::i2(-300), {0xFE, 0xD4}, Variant::i2(-300)},
        {"signed 2 high end", {tc::kInteger, 2}, Variant::i2(32767), {0x7F, 0xFF}, Variant::i2(32767)},
        {"signed 3", {tc::kInteger, 3}, Variant::i4(-100000), {0xFE, 0x79, 0x60}, Variant::i4(-100000)},
        {"signed 4", {tc::kInteger, 4}, Variant::i4(INT32_MIN), {0x80, 0x00, 0x00, 0x00}, Variant::i4(INT32_MIN)},
        {"unsigned 1", {tc::kUnsigned, 1}, Variant::i2(200), {0xC8}, Variant::i2(200)},
        {"unsigned 2 beyond 16-bit", {tc::kUnsigned, 2}, Variant::i4(65535), {0xFF, 0xFF}, Variant::i4(65535)},
        {"unsigned 3", {tc::kUnsigned, 3}, Variant::i4(0x0A1B2C), {0x0A, 0x1B, 0x2C}, Variant::i4(0x0A1B2C)},
        {"unsigned 4 beyond 32-bit", {tc::kUnsigned, 4}, Variant::r8(4294967295.0), {0xFF, 0xFF, 0xFF, 0xFF},
         Variant::r8(4294967295.0)},
        {"enumerated 1", {tc::kEnumerated, 1}, Variant::i2(45), {0x2D}, Variant::i2(45)},
        {"enumerated 2", {tc::kEnumerated, 2}, Variant::i2(3600), {0x0E, 0x10}, Variant::i2(3600)},
        {"bit-enumerated", {tc::kBitEnumerated, 1}, Variant::i2(0x81), {0x81}, Variant::i2(0x81)},
        {"index 1", {tc::kIndex, 1}, Variant::i2(72), {0x48}, Variant::i2(72)},
        {"index 2", {tc::kIndex, 2}, Variant::i2(1142), {0x04, 0x76}, Variant::i2(1142)},
        {"packed ascii", {tc::kPackedAscii, 8}, Variant::text(u"KLT540"), {0x2C, 0xC5, 0x35, 0xD3, 0x08, 0x20},
         Variant::text(u"KLT540")},
        {"date", {tc::kDate, 3}, Variant::text(u"2021-06-14"), {14, 6, 121}, Variant::text(u"2021-06-14")},
        // What the host hands over is made to fit the field.
        {"rounded", {tc::kUnsigned, 1}, Variant::r8(2.5), {0x03}, Variant::i2(3)},
        {"clamped above", {tc::kUnsigned, 1}, Variant::i2(300), {0xFF}, Variant::i2(255)},
        {"clamped below", {tc::kUnsigned, 2}, Variant::i2(-5), {0x00, 0x00}, Variant::i2(0)},
        {"signed clamped", {tc::kInteger, 2}, Variant::i4(40000), {0x7F, 0xFF}, Variant::i2(32767)},
        {"empty is 0", {tc::kEnumerated, 1}, Variant(), {0x00}, Variant::i2(0)},
        {"number text", {tc::kUnsigned, 1}, Variant::text(u"12"), {0x0C}, Variant::i2(12)},
        {"no text", {tc::kPackedAscii, 4}, Variant::i2(5), {0x82, 0x08, 0x20}, Variant::text(u"")},
        {"no date", {tc::kDate, 3}, Variant::text(u"14.06.2021"), {0, 0, 0}, Variant::text(u"1900-00-00")},
    };
    return cases;
}

TEST(DataField, ValuesEncodeBigEndianAndDecodeToHostValues) {
    for (const auto& c : CodecCases()) {
        SCOPED_TRACE(c.what);
        Bytes bytes;
        kvx::instrument::EncodeValue(c.format, c.value, bytes);
        EXPECT_EQ(bytes, c.bytes);
        // The announced width has to agree with the bytes really written, because a reader relies
        // on it to find the next field. It is asserted, so a format without a width ends the loop
        // here and is not decoded.
        ASSERT_EQ(kvx::instrument::FieldWidth(c.format), c.bytes.size());
        EXPECT_EQ(kvx::instrument::DecodeValue(c.format, c.bytes), c.decoded)
            << Show(kvx::instrument::DecodeValue(c.format, c.bytes));
        // Normalizing what came off the wire must change nothing. Otherwise a value stored, sent
        // and read again would drift or compare unequal to itself.
        EXPECT_EQ(kvx::instrument::Normalize(c.format, c.decoded), c.decoded) << "a decoded value is stable";
    }
}

TEST(DataField, TypesWithoutWireFormAreRefused) {
    // The same formats are refused in two ways: the width comes back empty, which a caller can
    // test, while encoding throws. The sizes 0 and 5 lie just outside the one to four bytes that
    // integers may take, and packed text needs at least one character.
    for (VarFormat format : {VarFormat{1, 8}, VarFormat{7, 4}, VarFormat{-1, 0}, VarFormat{tc::kUnsigned, 0},
                             VarFormat{tc::kUnsigned, 5}, VarFormat{tc::kPackedAscii, 0}}) {
        SCOPED_TRACE(std::to_string(format.typeCode) + "/" + std::to_string(format.size));
        EXPECT_FALSE(kvx::instrument::FieldWidth(format));
        Bytes bytes;
        EXPECT_THROW(kvx::instrument::EncodeValue(format, Variant::i2(1), bytes), kvx::host::HostError);
    }
}

// Consecutive masked items share a byte; a mask that overlaps the bits
// already taken, a constant or a whole item starts afresh.
TEST(DataField, MaskedItemsShareOneByte) {
    const VarFormat u1{tc::kUnsigned, 1}, e1{tc::kEnumerated, 1};
    FieldWriter writer;
    writer.Constant(254);
    // The value is shifted to the lowest set bit of its mask: 0x13 under 0xF8 becomes 0x98, and
    // the 2 under 0x07 fills the remaining bits to give 0x9A. A mask of 0 means the item takes
    // whole bytes, so the 4 after it stands alone and the masked 1 that follows opens another
    // byte.
    writer.Value(u1, Variant::i2(0x13), 0xF8);
    writer.Value(e1, Variant::i2(2), 0x07);
    writer.Value(u1, Variant::i2(4), 0);
    writer.Value(u1, Variant::i2(1), 0x07);
    writer.Value(u1, Variant::i2(0xFF), 0x07);  // overlaps: a new byte, cut to the mask
    EXPECT_EQ(writer.Bytes(), (Bytes{254, 0x13 << 3 | 2, 4, 0x01, 0x07}));

    // The reader has to decide by the same overlap rule as the writer where a shared byte ends,
    // since nothing in the bytes marks it. The second read under 0x07 therefore moves on to the
    // last byte and returns 7, what the mask left of 0xFF.
    FieldReader reader(writer.Bytes());
    EXPECT_EQ(reader.Constant(), 254);
    EXPECT_EQ(reader.Value(u1, 0xF8), Variant::i2(0x13));
    EXPECT_EQ(reader.Value(e1, 0x07), Variant::i2(2));
    EXPECT_EQ(reader.Value(u1, 0), Variant::i2(4));
    EXPECT_EQ(reader.Value(u1, 0x07), Variant::i2(1));
    EXPECT_EQ(reader.Value(u1, 0x07), Variant::i2(7));
    EXPECT_EQ(reader.Position(), writer.Bytes().size());
    EXPECT_FALSE(reader.Value(u1, 0x07)) << "nothing is left";
    EXPECT_FALSE(reader.Constant());
}

TEST(DataField, ReaderStopsAtAShortField) {
    const Bytes bytes = {0x3F, 0xC0, 0x00};
    FieldReader reader(bytes);
    // A float needs four bytes and three are left. The failed read must not advance, so the
    // two-byte read after it still starts at the first byte and gives 0x3FC0.
    EXPECT_FALSE(reader.Value({tc::kFloat, 0}, 0));
    EXPECT_EQ(reader.Value({tc::kUnsigned, 2}, 0), Variant::i2(0x3FC0));
}

// ---------------------------------------------------------------------------
// The instrument in a started host

class InstrumentTest : public ::testing::Test {
protected:
    // The order matters: InitAll registers the items and Prepare then computes them. The cast
    // comes last and gives null if the host holds another kind of instrument, which one test below
    // checks explicitly; the accessor dereferences the pointer without asking.
    InstrumentTest() : session_(kvx::shell::MakeDataModel()) {
        session_.InitAll();
        session_.Prepare();
        instrument_ = dynamic_cast<SimulatedInstrument*>(Host().GetInstrument());
    }

    RefHost& Host() { return session_.Host(); }
    SimulatedInstrument& Instrument() { return *instrument_; }
    Variant HostValue(const Text& name) { return Host().Var(name)->value; }
    const VarInfo& Info(const Text& name) {
        const VarInfo* info = Instrument().Catalogue().Variable(name);
        // Throwing turns a misspelt or unregistered name into a failure that says which one it
        // was, where returning a reference needs an object to exist.
        if (info == nullptr) throw std::runtime_error("no variable " + Utf8(name));
        return *info;
    }

    // A value the field carries unchanged, different for each call.
    Variant TestValue(const Text& name) {
        // Values are chosen so that encoding and decoding leave them equal, type included.
        // One-byte numbers stay within 1 to 250, three-byte ones start above 70000 so that they
        // come back as i4, floats end in .5 and are exact in single precision, and text is upper
        // case without trailing blanks. Days run from 10 to 27, always two digits. Enumerations
        // cycle through the declared entries, so an undeclared code is not sent.
        const VarInfo& info = Info(name);
        const int k = ++counter_;
        switch (info.format.typeCode) {
            case tc::kFloat:
                return Variant::r8(k + 0.5);
            case tc::kInteger:
                return Variant::i2(static_cast<std::int16_t>(-100 - k));
            case tc::kUnsigned:
                if (info.format.size == 1) return Variant::i2(static_cast<std::int16_t>(k % 250 + 1));
                if (info.format.size == 2) return Variant::i2(static_cast<std::int16_t>(1000 + k));
                return Variant::i4(70000 + k);
            case tc::kEnumerated:
                return Variant::i2(static_cast<std::int16_t>(info.enumValues[k % info.enumValues.size()]));
            case tc::kBitEnumerated:
                return Variant::i2(static_cast<std::int16_t>(k & 0xFF));
            case tc::kPackedAscii:
                return Variant::text(Utf16("V" + std::to_string(k)));
            case tc::kDate:
                return Variant::text(u"2023-07-" + Utf16(std::to_string(10 + k % 18)));
            default:
                throw std::runtime_error("no test value for " + Utf8(name));
        }
    }

    // The values an index or line variable can take, from its declaration.
    std::vector<std::int32_t> Selections(const Text& name) {
        // An index variable lists its positions in indexValues, while a table line selector is an
        // enumeration and lists its lines in enumValues. Callers can walk either without knowing
        // which kind they have.
        const VarInfo& info = Info(name);
        return info.format.typeCode == tc::kIndex ? info.indexValues : info.enumValues;
    }

    const kvx::instrument::Description::Command& Command(std::int32_t number) {
        const auto* command = Instrument().Catalogue().Find(number);
        if (command == nullptr) throw std::runtime_error("no command " + std::to_string(number));
        return *command;
    }

    StartedHost session_;
    // Borrowed from the host inside session_, so it is valid only while that host keeps the same
    // instrument.
    SimulatedInstrument* instrument_ = nullptr;
    int counter_ = 0;
};

TEST_F(InstrumentTest, EverySessionSendsToASimulatedInstrument) {
    ASSERT_NE(instrument_, nullptr);
    std::set<std::int32_t> numbers;
    for (const auto& command : Instrument().Catalogue().Commands()) numbers.insert(command.number);
    // The exact set is compared, not its size, so a command that disappears and another that turns
    // up cannot cancel out. Adding a command to the description means extending this list and the
    // count of 38 in the names test.
    EXPECT_EQ(numbers, (std::set<std::int32_t>{0,   1,   2,   3,   6,   11,  12,  13,  14,  15,  16,  17,  18,
                                               19,  34,  35,  38,  44,  48,  59,  108, 109, 130, 131, 132, 133,
                                               134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145}));
    EXPECT_EQ(Command(142).name, u"read_display_format");
    EXPECT_EQ(Command(143).operation, kvx::instrument::kOperationWrite);
    EXPECT_EQ(Command(11).operation, kvx::instrument::kOperationCommand);
    EXPECT_TRUE(Instrument().Catalogue().IsLineSelector(u"xy_table_index_1"));
    EXPECT_FALSE(Instrument().Catalogue().IsLineSelector(u"relay_select")) << "an index item, not a line";
}

// A layout is kept with the values of the index variables the component
// read for it, and given again wherever those agree. Asked in one order over
// many selections, every command's layout is the one a description that never
// computed anything before gives for the same selection.
TEST_F(InstrumentTest, AKeptLayoutIsTheOneComputedAfresh) {
    auto& kept = Instrument().Catalogue();
    const std::vector<Text> index = kept.IndexVariables();
    ASSERT_FALSE(index.empty());
    // Each index variable at each of its values with the others at their
    // first, then every variable at its last value, then back to the first.
    std::vector<std::map<Text, Variant>> selections;
    // Position k is cut to the last value of each variable, so at(0) is the first value throughout
    // and at(1000) the last for a list of up to 1001 values. A variable without values gets 0,
    // which keeps an entry for it in the map.
    auto at = [&](std::size_t k) {
        std::map<Text, Variant> s;
        for (const auto& name : index) {
            const auto values = Selections(name);
            s[name] = Variant::i2(static_cast<std::int16_t>(values.empty() ? 0 : values[std::min(k, values.size() - 1)]));
        }
        return s;
    };
    selections.push_back(at(0));
    for (const auto& name : index) {
        for (std::int32_t v : Selections(name)) {
            auto s = at(0);
            s[name] = Variant::i2(static_cast<std::int16_t>(v));
            selections.push_back(s);
        }
    }
    selections.push_back(at(1000));
    // The first selection is asked again at the end, after the others have passed through the kept
    // description. A layout filed under too few index values would now be answered with one from a
    // later selection.
    selections.push_back(at(0));
    auto same = [](const kvx::instrument::FieldLayout& a, const kvx::instrument::FieldLayout& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Each item is compared in full, the resolved variable and its mask included. Two
            // layouts of the same length that pick different array elements therefore count as
            // different.
            if (a[i].kind != b[i].kind || a[i].variable != b[i].variable || a[i].constant != b[i].constant ||
                a[i].mask != b[i].mask || a[i].index != b[i].index || a[i].info != b[i].info)
                return false;
        }
        return true;
    };
    // The description's host runs the Init operations only; a host that has
    // computed every array, collection and variable must give the same
    // layouts.
    StartedHost prepared(kvx::shell::MakeDataModel());
    prepared.InitAll();
    prepared.Prepare();
    auto preparedLayout = [&](const Text& name, const std::map<Text, Variant>& selection) {
        // The index values must be set before the command is computed, because computing resolves
        // the indexed items against the values the host holds then. The last transaction is the
        // one laid out. A command without any gives an empty layout, which fails the comparison
        // unless the description's is empty too.
        for (const auto& [variable, value] : selection) prepared.Host().SetValue(variable, value);
        auto command = prepared.ComputeCommand(name);
        CommandLayout layout;
        if (command && command->transactions && !command->transactions->items.empty()) {
            layout.request = kvx::instrument::LayoutOf(command->transactions->items.back()->request);
            layout.reply = kvx::instrument::LayoutOf(command->transactions->items.back()->reply);
        }
        return layout;
    };
    std::size_t indexed = 0;
    for (std::size_t k = 0; k < selections.size(); ++k) {
        const auto& selection = selections[k];
        // Using at() means a command that depends on a variable missing from IndexVariables throws
        // here. A plain lookup with a default would hide that the kept layouts are filed under an
        // incomplete set of values.
        auto valueOf = [&](const Text& name) { return selection.at(name); };
        // A fresh description and the prepared host for a sample of the
        // selections (a fresh description costs a whole start); the kept one
        // is asked for every selection.
        std::optional<kvx::instrument::Description> fresh;
        // Every third selection is compared, and always the last one, which repeats the first. The
        // others still go through the kept description, so what it has stored grows exactly as it
        // would in use.
        if (k % 3 == 0 || k + 1 == selections.size()) fresh.emplace(kvx::shell::MakeDataModel());
        std::set<std::string> layouts;
        for (const auto& command : kept.Commands()) {
            auto layout = kept.Layout(command.number, valueOf);
            ASSERT_TRUE(layout);
            if (!fresh) continue;
            SCOPED_TRACE(Utf8(command.name) + " at selection " + std::to_string(k));
            auto expected = fresh->Layout(command.number, valueOf);
            ASSERT_TRUE(expected);
            EXPECT_TRUE(same(layout->request, expected->request));
            EXPECT_TRUE(same(layout->reply, expected->reply));
            const CommandLayout inPrepared = preparedLayout(command.name, selection);
            EXPECT_TRUE(same(layout->request, inPrepared.request)) << "against a host that computed every item";
            EXPECT_TRUE(same(layout->reply, inPrepared.reply)) << "against a host that computed every item";
            // Counts the reply items that were reached through an index. Without one, the whole
            // comparison would pass without the selection having mattered, so the total is checked
            // after the loop.
            for (const auto& item : layout->reply) indexed += item.index;
        }
    }
    EXPECT_GT(indexed, 0u) << "some command selects by an index";
}

// The description computes a variable when it is first asked about it; what
// it answers is what a host that computed every item holds.
// What a description answers about a variable is what a host that computed
// every item holds for it.
void ExpectThePreparedHosts(const VarInfo* info, StartedHost& prepared, const Text& name) {
    // An ASSERT in a helper returns from the helper alone, so the caller's loop goes on to the
    // next variable. The host passed in must already be prepared: until a variable is computed,
    // its type carries no type code to compare with.
    ASSERT_NE(info, nullptr);
    auto variable = prepared.Host().Var(name);
    ASSERT_TRUE(variable && variable->varType);
    const auto& type = *variable->varType;
    EXPECT_EQ(info->format, kvx::instrument::FormatOf(type));
    EXPECT_EQ(info->dynamic, variable->classFlags->IsSet(kvx::host::class_flag::kClassDynamic));
    std::vector<std::int32_t> entries;
    for (const auto& [value, entry] : type.enumValues) entries.push_back(value);
    EXPECT_EQ(info->enumValues, entries);
    // The host keeps index values as variants and the description as integers, so they are
    // converted in declaration order before comparing. The order counts, since other tests take
    // the first or the last entry as a selection.
    std::vector<std::int32_t> indexValues;
    if (type.indexValues) {
        for (const auto& value : type.indexValues->values) {
            double n = 0;
            value.toNumber(n);
            indexValues.push_back(static_cast<std::int32_t>(n));
        }
    }
    EXPECT_EQ(info->indexValues, indexValues);
    // Limits are kept by number, and entry 0 is the one the description reports. A missing entry
    // or one that is no number means no limit, which must stay distinct from a limit of 0.
    auto bound = [](const std::map<std::int32_t, Variant>& values) -> std::optional<double> {
        double number = 0;
        if (auto found = values.find(0); found != values.end() && found->second.toNumber(number)) return number;
        return std::nullopt;
    };
    EXPECT_EQ(info->min, bound(type.minValues));
    EXPECT_EQ(info->max, bound(type.maxValues));
}

TEST_F(InstrumentTest, VariableInformationOnFirstAskIsThePreparedHosts) {
    kvx::instrument::Description description(kvx::shell::MakeDataModel());
    StartedHost prepared(kvx::shell::MakeDataModel());
    prepared.InitAll();
    prepared.Prepare();
    const auto names = prepared.Names(kvx::host::kKindVariable);
    ASSERT_FALSE(names.empty());
    // Every layout worked out first, under the index variables' last
    // values: what the description's host holds then must not change what
    // it answers about a variable.
    auto last = [&](const Text& name) {
        // The information comes from the fixture's own catalogue and not from the description
        // under test. Asking that one here would make it compute variables early and spoil the
        // first-ask condition checked below.
        const VarInfo& info = Info(name);
        const auto& values = info.format.typeCode == tc::kIndex ? info.indexValues : info.enumValues;
        return Variant::i2(static_cast<std::int16_t>(values.empty() ? 0 : values.back()));
    };
    for (const auto& command : description.Commands()) ASSERT_TRUE(description.Layout(command.number, last));
    // Asked in reverse registration order, so that no variable is asked
    // after the ones registered before it.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        SCOPED_TRACE(Utf8(*it));
        ExpectThePreparedHosts(description.Variable(*it), prepared, *it);
    }
    EXPECT_EQ(description.Variable(u"no_such_variable"), nullptr);

    // A description that takes the information from the prepared host, as a
    // session does after its start, answers the same without computing.
    kvx::instrument::Description learned(kvx::shell::MakeDataModel());
    learned.LearnVariables(prepared);
    for (const auto& name : names) {
        SCOPED_TRACE(Utf8(name));
        const VarInfo* own = description.Variable(name);
        const VarInfo* taken = learned.Variable(name);
        ASSERT_TRUE(own && taken);
        // The two descriptions hold separate objects, so the contents are compared and not the
        // pointers. A field added to VarInfo that learning does not fill would show up here for
        // the first variable that uses it.
        EXPECT_TRUE(*own == *taken);
    }
}

// Each variable asked of a description before any other: computed alone in
// its host, or, when the component fails so (a variable whose entries take
// their texts from another's, physical_signaling_code among them), after
// every variable registered before it. Either way the answer is the one of a
// host that computed every item.
TEST(DescriptionVariable, AskedFirstOfAllIsThePreparedHosts) {
    StartedHost prepared(kvx::shell::MakeDataModel());
    prepared.InitAll();
    prepared.Prepare();
    const auto names = prepared.Names(kvx::host::kKindVariable);
    ASSERT_NE(std::find(names.begin(), names.end(), u"physical_signaling_code"), names.end());
    {
        // The case the rule is for: alone, the component fails.
        StartedHost alone(kvx::shell::MakeDataModel());
        alone.InitAll();
        // InitAll without Prepare is essential: the variable is registered but nothing it draws on
        // has been computed. If this stops throwing, the walk below still passes but no longer
        // exercises the fallback.
        EXPECT_THROW(alone.ComputeVariable(u"physical_signaling_code"), kvx::host::HostError);
    }
    for (const auto& name : names) {
        SCOPED_TRACE(Utf8(name));
        // A new description for each name makes every variable the first one asked. Sharing one
        // would let an earlier answer leave behind what a later variable needs, so the cost of a
        // start per variable is accepted.
        kvx::instrument::Description description(kvx::shell::MakeDataModel());
        ExpectThePreparedHosts(description.Variable(name), prepared, name);
    }
}

// The names of a kind follow the registration: none before the Init
// operations, all of them after.
TEST(StartedHostNames, FollowTheRegistration) {
    StartedHost host(kvx::shell::MakeDataModel());
    EXPECT_TRUE(host.Names(kvx::host::kKindVariable).empty());
    host.InitAll();
    const auto variables = host.Names(kvx::host::kKindVariable);
    EXPECT_EQ(variables.size(), 273u);
    EXPECT_EQ(host.Names(kvx::host::kKindCommand).size(), 38u);
    // The names are asked again after those of another kind, so an answer remembered for commands
    // must not be returned for variables, nor the list change its order between calls.
    EXPECT_EQ(host.Names(kvx::host::kKindVariable), variables);
}

// Computing the items again is known to be needless only while every value
// is the one they were computed under.
TEST(StartedHostPreparation, HoldsWhileNoValueChanges) {
    StartedHost host(kvx::shell::MakeDataModel());
    host.InitAll();
    EXPECT_FALSE(host.PreparedUnderCurrentValues()) << "never prepared";
    host.Prepare();
    EXPECT_TRUE(host.PreparedUnderCurrentValues());
    const auto before = host.Host().Var(u"polling_address")->value;
    ASSERT_TRUE(host.Host().SetValue(u"polling_address", Variant::ui1(7)));
    EXPECT_FALSE(host.PreparedUnderCurrentValues()) << "a value changed";
    ASSERT_TRUE(host.Host().SetValue(u"polling_address", before));
    // Restoring the old value makes the preparation valid again, so the host compares values and
    // does not merely note that a write took place. The tag is then set directly on its object,
    // past SetValue, and must be noticed all the same.
    EXPECT_TRUE(host.PreparedUnderCurrentValues()) << "the value is back";
    host.Host().Var(u"tag")->value = Variant::text(u"LT-9");
    EXPECT_FALSE(host.PreparedUnderCurrentValues()) << "a value set on the object";
    host.Prepare();
    EXPECT_TRUE(host.PreparedUnderCurrentValues());
}

// A look at some variables computes the arrays, the collections and those
// variables alone; when the component fails one of them alone, every variable
// as far as the furthest, in registration order, and nothing after it. The
// host is then not prepared for an upload.
TEST(StartedHostPreparation, ForSomeVariablesComputesThemOrAllBeforeThem) {
    struct Case {
        std::vector<Text> look;
        // Serves as the label of the case. The position checked below is worked out from the
        // registration order, so this name has to be kept in step by hand when a case changes.
        Text furthest;
        // Chooses the expected outcome: false means exactly the variables looked at, true means
        // each one registered up to the furthest. The last case shows the difference:
        // physical_signaling_code forces the wider computation, yet tag, registered later, sets
        // where it ends.
        bool everyBefore;  // the component fails one of them alone
    };
    const Case cases[] = {
        {{u"tag"}, u"tag", false},
        {{u"select_distance_unit", u"tag"}, u"select_distance_unit", false},
        {{u"physical_signaling_code"}, u"physical_signaling_code", true},
        {{u"tag", u"physical_signaling_code"}, u"tag", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.furthest));
        StartedHost host(kvx::shell::MakeDataModel());
        host.InitAll();
        const auto names = host.Names(kvx::host::kKindVariable);
        std::vector<Text> look;
        for (const auto& name : c.look) {
            if (host.Host().Var(name)) look.push_back(name);
        }
        ASSERT_EQ(look.size(), c.look.size()) << "a variable of the case is not registered";
        auto furthest = names.begin();
        for (const auto& name : look) furthest = std::max(furthest, std::find(names.begin(), names.end(), name));
        // At least one variable has to follow the furthest. Otherwise the rule that nothing after
        // it is computed would have nothing to check.
        ASSERT_NE(std::next(furthest), names.end());
        host.PrepareFor(look);
        EXPECT_FALSE(host.PreparedUnderCurrentValues());
        for (auto it = names.begin(); it != names.end(); ++it) {
            SCOPED_TRACE(Utf8(*it));
            const bool asked = std::find(look.begin(), look.end(), *it) != look.end();
            // A type code appears only once a variable has been computed, so its presence tells
            // what PrepareFor touched. Comparing in both directions catches a variable computed
            // needlessly as well as one left out.
            EXPECT_EQ(host.Host().Var(*it)->varType->typeCode.has_value(), asked || (c.everyBefore && it <= furthest));
        }
        for (const auto& array : host.Names(kvx::host::kKindArray)) {
            auto a = host.Host().Find<kvx::refhost::RefArray>(array, kvx::host::kKindArray);
            ASSERT_TRUE(a);
            EXPECT_TRUE(a->elements && !a->elements->items.empty()) << Utf8(array);
        }
    }
    // A name that is no variable: everything, as Prepare.
    StartedHost other(kvx::shell::MakeDataModel());
    other.InitAll();
    other.PrepareFor({u"root_menu"});
    EXPECT_TRUE(other.PreparedUnderCurrentValues());
    // The last registered variable is the one a partial computation would be likeliest to miss, so
    // finding it computed supports the claim that everything was done.
    EXPECT_TRUE(other.Host().Var(other.Names(kvx::host::kKindVariable).back())->varType->typeCode.has_value());
}

TEST_F(InstrumentTest, CommandZeroReplyIsThePublishedLayout) {
    const std::vector<std::pair<std::u16string_view, Variant>> identity = {
        {u"manufacturer_id", Variant::i2(0x5D)},  {u"device_type", Variant::i2(5)},
        {u"request_preambles", Variant::i2(5)},   {u"universal_revision", Variant::i2(5)},
        {u"transmitter_revision", Variant::i2(3)}, {u"software_revision", Variant::i2(7)},
        {u"hardware_revision", Variant::i2(0x13)}, {u"physical_signaling_code", Variant::i2(2)},
        {u"device_flags", Variant::i2(0x04)},      {u"device_id", Variant::i4(0x0A1B2C)},
    };
    // The values go straight into the instrument's store, not through the host. The reply can then
    // be checked byte by byte, and the host's later values can only have come from decoding it.
    for (const auto& [name, value] : identity) Instrument().SetValue(Text(name), value);
    const Bytes published = {
        0x00, 0x00,            // response code, device status
        254,                   // 0: expansion code
        0x5D,                  // 1: manufacturer identification
        5,                     // 2: device type
        5,                     // 3: request preambles
        5,                     // 4: universal command revision
        3,                     // 5: device revision
        7,                     // 6: software revision
        0x13 << 3 | 2,         // 7: hardware revision (bits 7-3), physical signalling (bits 2-0)
        0x04,                  // 8: flags
        0x0A, 0x1B, 0x2C,      // 9-11: device identification
    };
    EXPECT_EQ(Instrument().Exchange(0, {}), published);

    // The host reads it into its variables.
    EXPECT_EQ(Instrument().Send(Host(), 0), (std::pair<std::int32_t, std::int32_t>{0, 0}));
    for (const auto& [name, value] : identity) EXPECT_EQ(HostValue(Text(name)), value) << Utf8(name);
    EXPECT_EQ(HostValue(u"response_code"), Variant::i2(0));
    EXPECT_EQ(HostValue(u"device_status"), Variant::i2(0));
}

TEST_F(InstrumentTest, TheInstrumentIdentifiesItselfAsTheKlt540) {
    // The reply has two status bytes before the data, so data byte n stands at position n + 2: the
    // manufacturer at 3, the device type at 4 and the device revision at 7. Twelve data bytes make
    // 14 in all.
    const Bytes reply = Instrument().Exchange(0, {});
    ASSERT_EQ(reply.size(), 14u);
    EXPECT_EQ(reply[3], 93) << "manufacturer";
    EXPECT_EQ(reply[4], 5) << "device type";
    EXPECT_EQ(reply[7], 3) << "the only device revision the description accepts";
    Host().SetValue(u"tag", Variant::text(u"LT-101"));
    // Command 11 carries a tag in its request and is answered with the same identification as
    // command 0. The host's tag must match the instrument's for that, which is why it is set just
    // before the request is encoded.
    EXPECT_EQ(Instrument().Exchange(11, Instrument().EncodeRequest(Host(), 11)), reply);
    EXPECT_EQ(Instrument().Value(u"tag"), Variant::text(u"LT-101")) << "command 11 does not write the tag";
}

// Every command, at every index value its declaration admits: the request
// the host builds reaches the instrument's store unchanged (write commands),
// and the reply brings the instrument's values into the host unchanged.
TEST_F(InstrumentTest, EveryCommandCarriesEveryValueThereAndBack) {
    std::set<std::pair<std::int32_t, std::int32_t>> formats;  // (type code, size) seen
    bool masked = false;
    std::size_t exchanges = 0;
    for (const auto& command : Instrument().Catalogue().Commands()) {
        // This first layout serves only to find the selector. It is computed under whatever index
        // the host holds at the moment, so its indexed items may name another element than the one
        // exchanged later.
        auto base = Instrument().HostLayout(Host(), command.number);
        ASSERT_TRUE(base);
        // The variable whose values select an element or a line, if any.
        Text selector;
        for (const auto& item : base->request) {
            if (item.kind == FieldItem::Kind::Variable &&
                (item.index || Instrument().Catalogue().IsLineSelector(item.variable))) {
                selector = item.variable;
            }
        }
        // A command without a selector is still exchanged once; the 0 is then only a label in the
        // trace and is never set in the host.
        std::vector<std::int32_t> selections = {0};
        if (!selector.empty()) selections = Selections(selector);
        for (std::int32_t selection : selections) {
            SCOPED_TRACE(Utf8(command.name) + " " + Utf8(selector) + "=" + std::to_string(selection));
            if (!selector.empty()) Host().SetValue(selector, Variant::i2(static_cast<std::int16_t>(selection)));
            // Worked out again for each selection, after the selector is set, because an indexed
            // item resolves to a different variable each time. Test values written to the
            // variables of the earlier layout would miss the element that is really sent.
            auto layout = Instrument().HostLayout(Host(), command.number);
            ASSERT_TRUE(layout);
            // Table lines share one variable name, so the instrument needs the line number to tell
            // their values apart. An index is different: it leads to a variable of its own, and no
            // line is passed.
            std::optional<std::int32_t> line;
            if (!selector.empty() && Instrument().Catalogue().IsLineSelector(selector)) line = selection;
            std::map<Text, Variant> sent;
            for (const auto& item : layout->request) {
                ASSERT_NE(item.kind, FieldItem::Kind::Unresolved);
                // The selector must keep the value set above. Giving it a test value would
                // redirect the request to another element than the layout describes.
                if (item.kind != FieldItem::Kind::Variable || item.variable == selector) continue;
                Variant value = TestValue(item.variable);
                Host().SetValue(item.variable, value);
                sent[item.variable] = value;
            }
            auto [code, status] = Instrument().Send(Host(), command.number);
            ++exchanges;
            ASSERT_EQ(code, 0);
            EXPECT_EQ(status, Instrument().DeviceStatus());
            if (!selector.empty()) {
                EXPECT_EQ(Instrument().Value(selector), Variant::i2(static_cast<std::int16_t>(selection)));
            }
            // Only write commands are expected to store what they carry. Others may send values as
            // well, such as the tag in command 11, and those must not be looked for in the
            // instrument.
            if (command.operation == kvx::instrument::kOperationWrite) {
                for (const auto& [name, value] : sent) {
                    EXPECT_EQ(Instrument().Value(name, line), value) << Utf8(name) << " in the instrument";
                }
            }
            for (std::size_t i = 0; i < layout->reply.size(); ++i) {
                const auto& item = layout->reply[i];
                ASSERT_NE(item.kind, FieldItem::Kind::Unresolved);
                if (item.kind != FieldItem::Kind::Variable) continue;
                const VarInfo& info = Info(item.variable);
                // Float sizes are recorded as 0 because the width of a float does not come from
                // its size, and differing declarations would otherwise appear as separate formats
                // in the set compared at the end.
                formats.insert({info.format.typeCode, info.format.typeCode == tc::kFloat ? 0 : info.format.size});
                masked = masked || item.mask != 0;
                if (i < 2) continue;  // the status bytes
                // The selector itself is held once and not per line, so it is looked up without a
                // line while the values beside it are looked up with one.
                auto itemLine = item.variable == selector ? std::nullopt : line;
                EXPECT_EQ(HostValue(item.variable), Instrument().Value(item.variable, itemLine))
                    << Utf8(item.variable) << " in the host: " << Show(HostValue(item.variable));
            }
        }
    }
    // The walk has carried every kind of field the description declares.
    EXPECT_EQ(formats, (std::set<std::pair<std::int32_t, std::int32_t>>{
                           {tc::kFloat, 0},
                           {tc::kInteger, 2},
                           {tc::kUnsigned, 1},
                           {tc::kUnsigned, 2},
                           {tc::kUnsigned, 3},
                           {tc::kEnumerated, 1},
                           {tc::kBitEnumerated, 1},
                           {tc::kIndex, 1},
                           {tc::kIndex, 2},
                           {tc::kPackedAscii, 8},
                           {tc::kPackedAscii, 16},
                           {tc::kPackedAscii, 32},
                           {tc::kDate, 3},
                       }));
    EXPECT_TRUE(masked);
    // One exchange per command would give 38, so more than that proves that selectors were found
    // and walked. A detection that stopped working would otherwise leave the test passing on far
    // fewer cases.
    EXPECT_GT(exchanges, 38u);
}

// A write command, then the read command that carries the same values: the
// host gets back what it wrote (its values are cleared in between).
TEST_F(InstrumentTest, WritesAreReadBack) {
    struct Case {
        std::int32_t write, read;
        std::u16string_view selector;  // index or line variable, empty where none
        std::int16_t selection;
    };
    // The pairs are not one to one: commands 34 and 35 are both read back through 15. For 137 and
    // 136, index 114 is a live value; it compares equal because the first read after a write
    // returns the written value unchanged. Command 145 appears with two indexes, the second being
    // 0, to include the lowest position.
    const std::vector<Case> cases = {
        {17, 12, u"", 0},           {18, 13, u"", 0},      {19, 16, u"", 0},
        {34, 15, u"", 0},           {35, 15, u"", 0},      {44, 1, u"", 0},
        {131, 130, u"xy_table_index_1", 5},                {133, 132, u"xy_table_index_2", 32},
        {135, 134, u"relay_select", 3},                    {137, 136, u"service_variable_array_index", 114},
        {139, 138, u"sensor_array_index_1", 4},            {141, 140, u"sensor_array_index_2", 18},
        {145, 144, u"variable_array_index", 131},          {145, 144, u"variable_array_index", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.write) + " then " + std::to_string(c.read));
        if (!c.selector.empty()) Host().SetValue(c.selector, Variant::i2(c.selection));
        auto layout = Instrument().HostLayout(Host(), c.write);
        ASSERT_TRUE(layout);
        std::map<Text, Variant> written;
        for (const auto& item : layout->request) {
            if (item.kind != FieldItem::Kind::Variable || item.variable == c.selector) continue;
            written[item.variable] = TestValue(item.variable);
            Host().SetValue(item.variable, written[item.variable]);
        }
        ASSERT_FALSE(written.empty());
        ASSERT_EQ(Instrument().Send(Host(), c.write).first, 0);
        // Clearing the host makes the later comparison depend on the reply alone. The selector is
        // not in the map and so keeps its value, which the read command needs to ask for the same
        // line or element.
        for (const auto& [name, value] : written) Host().SetValue(name, Variant());
        ASSERT_EQ(Instrument().Send(Host(), c.read).first, 0);
        for (const auto& [name, value] : written) {
            EXPECT_EQ(HostValue(name), value) << Utf8(name) << ": " << Show(HostValue(name));
        }
    }
}

TEST_F(InstrumentTest, EachTableLineKeepsItsOwnValues) {
    auto writeLine = [&](std::int16_t line, double level, double volume) {
        Host().SetValue(u"xy_table_index_1", Variant::i2(line));
        Host().SetValue(u"xy_table_1_X", Variant::r8(level));
        Host().SetValue(u"xy_table_1_Y", Variant::r8(volume));
        ASSERT_EQ(Instrument().Send(Host(), 131).first, 0);
    };
    writeLine(1, 0.5, 10);
    writeLine(2, 1.5, 40);
    for (auto [line, level, volume] : {std::tuple{1, 0.5, 10.0}, {2, 1.5, 40.0}, {3, 0.0, 0.0}}) {
        SCOPED_TRACE(line);
        Host().SetValue(u"xy_table_index_1", Variant::i2(static_cast<std::int16_t>(line)));
        ASSERT_EQ(Instrument().Send(Host(), 130).first, 0);
        EXPECT_EQ(HostValue(u"xy_table_1_X"), Variant::r8(level));
        EXPECT_EQ(HostValue(u"xy_table_1_Y"), Variant::r8(volume));
    }
    EXPECT_EQ(Instrument().Value(u"xy_table_1_X", 2), Variant::r8(1.5));
    EXPECT_EQ(Instrument().Value(u"xy_table_2_X", 2), Variant::r8(0)) << "the other table is apart";
}

TEST_F(InstrumentTest, TheIndexSelectsTheElementTheInstrumentAnswersWith) {
    Host().SetValue(u"variable_array_index", Variant::i2(131));  // select_distance_unit
    Instrument().SetValue(u"select_distance_unit", Variant::i2(44));
    ASSERT_EQ(Instrument().Send(Host(), 144).first, 0);
    EXPECT_EQ(HostValue(u"select_distance_unit"), Variant::i2(44));
    // A read request carries the index alone, 131 in a single byte. The element's value travels
    // only in the reply.
    EXPECT_EQ(Instrument().EncodeRequest(Host(), 144), (Bytes{131}));

    Host().SetValue(u"relay_select", Variant::i2(3));
    Host().SetValue(u"relay_function_3", Variant::i2(5));
    ASSERT_EQ(Instrument().Send(Host(), 135).first, 0);
    Host().SetValue(u"relay_select", Variant::i2(4));
    Host().SetValue(u"relay_function_4", Variant::i2(7));
    Host().SetValue(u"limit_switch_on_4", Variant::r8(2.5));
    Host().SetValue(u"limit_switch_off_4", Variant::r8(1.25));
    Host().SetValue(u"cyclic_function_4", Variant::i2(1));
    EXPECT_EQ(Instrument().EncodeRequest(Host(), 135),
              (Bytes{4, 7, 0x40, 0x20, 0, 0, 0x3F, 0xA0, 0, 0, 1}));
    ASSERT_EQ(Instrument().Send(Host(), 135).first, 0);
    EXPECT_EQ(Instrument().Value(u"relay_function_4"), Variant::i2(7));
    EXPECT_EQ(Instrument().Value(u"limit_switch_on_4"), Variant::r8(2.5));
    EXPECT_EQ(Instrument().Value(u"relay_function_3"), Variant::i2(5)) << "relay 3 keeps its function";
}

// ---------------------------------------------------------------------------
// Answers to requests the instrument cannot take

TEST_F(InstrumentTest, AnUnknownCommandIsNotImplemented) {
    // The 9 is a marker. If the failed send decoded its reply into the host, response_code would
    // become 64 and the marker would be gone.
    Host().SetValue(u"response_code", Variant::i2(9));
    EXPECT_EQ(Instrument().Exchange(7, {}), (Bytes{64, 0}));
    EXPECT_EQ(Instrument().Send(Host(), 200), (std::pair<std::int32_t, std::int32_t>{64, 0}));
    EXPECT_EQ(HostValue(u"response_code"), Variant::i2(9)) << "no layout, nothing decoded";
}

TEST_F(InstrumentTest, AShortRequestIsRefusedAndStoresNothing) {
    const Variant before = Instrument().Value(u"xy_table_1_X", 1);
    EXPECT_EQ(Instrument().Exchange(131, {}), (Bytes{5, 0}));
    EXPECT_EQ(Instrument().Exchange(131, Bytes{1, 0x3F, 0xC0, 0x00, 0x00, 0x40}), (Bytes{5, 0}));
    EXPECT_EQ(Instrument().Value(u"xy_table_1_X", 1), before);
    EXPECT_EQ(Instrument().Exchange(137, Bytes{0x00}), (Bytes{5, 0})) << "the index takes two bytes";
    // The message field has 32 packed characters, which take 24 bytes, so 23 is the longest
    // request that is still too short.
    EXPECT_EQ(Instrument().Exchange(17, Bytes(23, 0x82)), (Bytes{5, 0})) << "the message takes 24 bytes";
    EXPECT_EQ(Instrument().DeviceStatus(), 0) << "nothing was written";
}

TEST_F(InstrumentTest, ASelectionWithoutElementIsAnInvalidSelection) {
    Host().SetValue(u"service_variable_array_index", Variant::i2(9999));
    Host().SetValue(u"measured_temperature_1", Variant::r8(3));
    // Response code 2 is written to the host's variables even though the reply has no data after
    // its status bytes. That lets a method see the refusal while the host's own selection stays at
    // 9999.
    EXPECT_EQ(Instrument().Send(Host(), 136).first, 2);
    EXPECT_EQ(HostValue(u"response_code"), Variant::i2(2));
    EXPECT_EQ(HostValue(u"service_variable_array_index"), Variant::i2(9999)) << "an error reply carries no data";
    EXPECT_EQ(Instrument().Value(u"service_variable_array_index"), Variant::i2(113))
        << "the instrument kept its selection";
    // The host cannot encode the missing element either: only the index travels.
    EXPECT_EQ(Instrument().EncodeRequest(Host(), 137), (Bytes{0x27, 0x0F}));
    EXPECT_EQ(Instrument().Send(Host(), 137).first, 2);
}

TEST_F(InstrumentTest, WritesRaiseTheConfigurationChangedFlagUntilItIsReset) {
    // A read before any write shows the flag clear. Command 17 raises 0x40 in its own reply, a
    // read leaves it standing, and command 38 clears it, already reporting 0 in the reply to the
    // reset.
    EXPECT_EQ(Instrument().Send(Host(), 12).second, 0);
    Host().SetValue(u"message", Variant::text(u"HELLO"));
    EXPECT_EQ(Instrument().Send(Host(), 17).second, 0x40);
    EXPECT_EQ(HostValue(u"device_status"), Variant::i2(0x40));
    EXPECT_EQ(Instrument().Send(Host(), 12).second, 0x40);
    EXPECT_EQ(Instrument().Send(Host(), 38), (std::pair<std::int32_t, std::int32_t>{0, 0}));
    EXPECT_EQ(HostValue(u"device_status"), Variant::i2(0));
    EXPECT_EQ(HostValue(u"message"), Variant::text(u"HELLO"));
}

// ---------------------------------------------------------------------------
// Live values

TEST_F(InstrumentTest, LiveValuesMoveOnEveryReadAndWrittenValuesComeBackFirst) {
    Host().SetValue(u"service_variable_array_index", Variant::i2(114));  // temperature_peak_hold_1
    std::vector<double> seen;
    // Nine reads cover one full round of eight and the first step of the next, so the ninth has to
    // equal the first. The fifth lies half a round away and must be above the starting value,
    // which rules out a value that merely flickers.
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(Instrument().Send(Host(), 136).first, 0);
        double value = 0;
        ASSERT_TRUE(HostValue(u"temperature_peak_hold_1").toNumber(value));
        seen.push_back(value);
    }
    const VarInfo& info = Info(u"temperature_peak_hold_1");
    for (double v : seen) {
        EXPECT_GE(v, *info.min);
        EXPECT_LE(v, *info.max);
    }
    EXPECT_GT(seen[4], seen[0]);
    EXPECT_NE(seen[1], seen[0]);
    EXPECT_EQ(seen[8], seen[0]) << "a round of eight reads";

    // Resetting the value in the instrument (command 137) makes it the base.
    Host().SetValue(u"temperature_peak_hold_1", Variant::r8(20));
    ASSERT_EQ(Instrument().Send(Host(), 137).first, 0);
    ASSERT_EQ(Instrument().Send(Host(), 136).first, 0);
    EXPECT_EQ(HostValue(u"temperature_peak_hold_1"), Variant::r8(20));
    ASSERT_EQ(Instrument().Send(Host(), 136).first, 0);
    EXPECT_NE(HostValue(u"temperature_peak_hold_1"), Variant::r8(20));
}

TEST_F(InstrumentTest, DiagnosticCodesAndMeasuredValuesAreLiveButSettingsAreNot) {
    // The first value is copied out before the second send, since that send overwrites the same
    // host variable. For indexed commands the caller must set the index beforehand, or another
    // element is read and the variable compared does not change.
    auto twoReads = [&](std::int32_t command, const Text& variable) {
        Instrument().Send(Host(), command);
        Variant first = HostValue(variable);
        Instrument().Send(Host(), command);
        return std::pair{first, HostValue(variable)};
    };
    Host().SetValue(u"variable_array_index", Variant::i2(145));  // last_diagnostic
    auto [d1, d2] = twoReads(144, u"last_diagnostic");
    EXPECT_NE(d1, d2);
    auto [m1, m2] = twoReads(1, u"measured_parameter_1");
    EXPECT_NE(m1, m2);
    Host().SetValue(u"service_variable_array_index", Variant::i2(118));  // echo_damping_peak_hold_1
    auto [e1, e2] = twoReads(136, u"echo_damping_peak_hold_1");
    EXPECT_NE(e1, e2);
    auto [s1, s2] = twoReads(15, u"scaling_full_1");
    EXPECT_EQ(s1, s2);
    auto [t1, t2] = twoReads(13, u"tag");
    EXPECT_EQ(t1, t2);
}

// ---------------------------------------------------------------------------
// Through the method services

// An operator that notes the value shown by each message and stops after a
// number of messages; it answers "NO" to the reset question.
class WatchingOperator : public kvx::refhost::Operator {
public:
    explicit WatchingOperator(int messages) : left_(messages) {}
    // Notes the current value of the first variable the message refers to; a message without ids
    // adds nothing. The return value says whether to go on: with 4 allowed, three calls return
    // true and the fourth returns false, so the last value is noted before the method is stopped.
    bool Message(RefHost& host, const Text&, const Variant& ids) override {
        if (ids.type() == Variant::Type::I4Array && !ids.asI4Array().empty()) {
            if (auto v = host.VariableById(ids.asI4Array()[0])) shown.push_back(v->value);
        }
        return --left_ > 0;
    }
    std::optional<Variant> Prompt(RefHost&, const Text&, const Variant&, const Text&) override { return std::nullopt; }
    std::optional<std::int32_t> Select(RefHost&, const Text&, const Variant&, const std::vector<Text>&) override {
        return 1;
    }
    bool ResponseStatus(RefHost&, std::int32_t, std::int32_t) override { return true; }
    std::vector<Variant> shown;

private:
    int left_;
};

TEST_F(InstrumentTest, APeakHoldDisplayShowsTheValueMoving) {
    auto op = std::make_shared<WatchingOperator>(4);
    Host().SetOperator(op);
    // Taken before the method runs, because starting the host may already have left messages.
    // Comparing with this count later makes only new ones matter.
    const std::size_t messages = Host().messages().size();
    Host().recorder().Clear();
    Host().recorder().Start();
    session_.ExecuteMethod(u"echo_damping_peak_hold_2_meth");
    Host().recorder().Stop();
    ASSERT_EQ(op->shown.size(), 4u);
    // The display must show what the latest reply brought. A value shown before its own read would
    // lag one step behind the instrument and fail here, since this value changes with each read.
    EXPECT_EQ(op->shown.back(), Instrument().Value(u"echo_damping_peak_hold_2")) << "the last reply";
    EXPECT_NE(op->shown[0], op->shown[1]);
    EXPECT_NE(op->shown[1], op->shown[2]);
    EXPECT_EQ(Instrument().Value(u"service_variable_array_index"), Variant::i2(1142));

    // The instrument's own questions about the description leave nothing in
    // this host: no calls between the sends, no diagnostics.
    EXPECT_EQ(Host().messages().size(), messages);
    // Computing a layout asks the component for commands and data items. If the instrument did so
    // in the served host, these calls would appear among the recorded lines, so their absence
    // shows that it uses a host of its own.
    for (const auto& line : Host().recorder().Lines()) {
        EXPECT_EQ(line.find("DDLCommand"), std::string::npos) << line;
        EXPECT_EQ(line.find("DDLDataItem"), std::string::npos) << line;
    }
}

TEST_F(InstrumentTest, ASimulationValueEnteredInAMethodReachesTheInstrument) {
    Host().SetValue(u"operating_mode", Variant::i2(7));
    Host().SetOperator(std::make_shared<kvx::refhost::ScriptedOperator>(std::vector<std::string>{"12.5"}));
    session_.ExecuteMethod(u"sim_level");
    EXPECT_EQ(Instrument().Value(u"simulation_level"), Variant::r8(12.5));
    // The method itself selected the element by setting the index to 151 and writing it. The
    // raised flag below confirms that the value arrived through a write command and was not placed
    // in the store directly.
    EXPECT_EQ(Instrument().Value(u"variable_array_index"), Variant::i2(151));
    EXPECT_EQ(Instrument().DeviceStatus(), 0x40);
}

// The instrument neither records calls nor counts towards injected faults in
// the host it serves.
TEST_F(InstrumentTest, SendingLeavesNoTraceInTheHost) {
    const std::size_t messages = Host().messages().size();
    Host().recorder().Clear();
    Host().recorder().Start();
    // Armed before both sends, so a call made by the instrument in this host would count towards
    // the fault. Both replies must come out as usual, the refusal with 2 and the valid relay with
    // 0, and the fault is withdrawn before the host is looked at again.
    Host().ArmFault(1);
    Host().SetValue(u"relay_select", Variant::i2(9));  // no such relay: the description reports it
    EXPECT_EQ(Instrument().Send(Host(), 134).first, 2);
    Host().SetValue(u"relay_select", Variant::i2(2));
    EXPECT_EQ(Instrument().Send(Host(), 134).first, 0);
    Host().recorder().Stop();
    Host().DisarmFault();
    EXPECT_TRUE(Host().recorder().Lines().empty());
    EXPECT_EQ(Host().messages().size(), messages);
}

}  // namespace
