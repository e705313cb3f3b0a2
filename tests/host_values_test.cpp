// Host values without the command line: the typed text forms that --set-raw
// takes, and the instrument's values read into a started host.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <stdexcept>
#include <string>

#include "instrument/started_host.hpp"
#include "session/host_values.hpp"
#include "shell/server.hpp"

namespace {

using namespace kvx;
using host::Variant;

struct TypedCase {
    const char* text;
    Variant expected;
};
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.text; }

class TypedForms : public ::testing::TestWithParam<TypedCase> {};

// The type is checked apart from the value, so a number parsed into the wrong width is reported as
// such.
TEST_P(TypedForms, GiveTheHostValue) {
    const Variant v = session::ParseHostValue(GetParam().text);
    EXPECT_EQ(v.type(), GetParam().expected.type());
    EXPECT_TRUE(v == GetParam().expected);
}

// Without a prefix the text picks its own type: 32767 is the last number that becomes an i2, 32768
// turns into an i4, 2.5 into an r8, and what is no number stays text.
INSTANTIATE_TEST_SUITE_P(
    HostValues, TypedForms,
    ::testing::Values(TypedCase{"empty", Variant()}, TypedCase{"i2:-6", Variant::i2(-6)},
                      TypedCase{"i4:70000", Variant::i4(70000)}, TypedCase{"r8:1.5", Variant::r8(1.5)},
                      TypedCase{"bool:true", Variant::boolean(true)}, TypedCase{"str:12", Variant::text(u"12")},
                      TypedCase{"32767", Variant::i2(32767)}, TypedCase{"32768", Variant::i4(32768)},
                      TypedCase{"2.5", Variant::r8(2.5)}, TypedCase{"LT-101", Variant::text(u"LT-101")}),
    [](const ::testing::TestParamInfo<TypedCase>& info) {
        // GoogleTest accepts only letters, digits and underscores, so "i2:-6" becomes "i2__6". Two
        // texts that differ only in punctuation would collide.
        std::string name = info.param.text;
        for (auto& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(HostValues, TypedFormThatDoesNotFitIsRefused) {
    // Each fails differently: beyond the i2 range, not a number, nothing after the prefix, and a
    // word that is no boolean.
    for (const char* bad : {"i2:40000", "i4:x", "r8:", "bool:yes"}) {
        EXPECT_THROW(session::ParseHostValue(bad), std::invalid_argument) << bad;
    }
}

TEST(HostValues, ReadingTheInstrumentFillsTheHost) {
    for (const bool universalOnly : {false, true}) {
        SCOPED_TRACE(universalOnly ? "universal only" : "every read command");
        instrument::StartedHost s(shell::MakeDataModel());
        s.InitAll();
        s.Prepare();
        // Preparing computes the items but reads no values. The tag has to be empty here, or its
        // value below would not prove that the read brought it.
        ASSERT_TRUE(s.Host().Var(u"tag")->value.isEmpty());
        session::ReadInstrument(s, universalOnly);
        EXPECT_EQ(s.Host().Var(u"tag")->value.asText(), u"LT-101");  // a universal command carries it
        // The operating mode comes only with the instrument's own commands.
        EXPECT_EQ(s.Host().Var(u"operating_mode")->value.isEmpty(), universalOnly);
    }
}

}  // namespace
