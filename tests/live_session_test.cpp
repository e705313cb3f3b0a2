// The host's session with an instrument: identity first, reads planned from
// the commands' declarations (each command once per index value), writes
// checked before they go out, with the request's other items read fresh,
// confirmed by the instrument and followed by what the refresh relations
// name; link failures and refusals reported, never a write called done
// without the instrument's reply.
#include <gtest/gtest.h>

#include <algorithm>

#include "hart/link.hpp"
#include "instrument/simulator.hpp"
#include "instrument/started_host.hpp"
#include "session/live.hpp"
#include "session/operations.hpp"
#include "session/present.hpp"
#include "shell/server.hpp"
#include "counting_instrument.hpp"

namespace kvx {
namespace {

using refhost::Utf16;
using refhost::Utf8;

// A started host on the in-process simulator, every command it sends counted.
struct Host {
    instrument::StartedHost s{shell::MakeDataModel()};
    std::vector<std::int32_t> sent;
    // InitAll runs before Prepare, and both have finished when the constructor returns, so a test
    // can install its own instrument on `s` straight away.
    Host() {
        s.InitAll();
        s.Prepare();
    }
    void Count() {
        s.Host().SetCommandObserver([this](const refhost::CommandExchange& e) { sent.push_back(e.command); });
    }
};

using Counting = testing_support::CountingInstrument;

// Builds the simulator on the host's own data model, puts the counting decorator in front of it
// and installs that as the host's instrument. The caller gets the same object back, so its `sent`
// list can be read after a session function has run. Call it before the first command whose number
// matters, because the count starts with the new object.
std::shared_ptr<Counting> Wrap(instrument::StartedHost& s) {
    auto inner = std::make_shared<instrument::SimulatedInstrument>(s.DataModelRef());
    auto counting = std::make_shared<Counting>(inner);
    s.Host().SetInstrument(counting);
    return counting;
}

// One row of the read plan table: the variables asked for and the exact command sequence that must
// reach the instrument. `name` becomes the test's suffix, so it may hold letters, digits and
// underscores but no spaces.
struct ReadCase {
    const char* name;
    std::vector<std::u16string> variables;
    std::vector<std::int32_t> commands;  // in order, each once
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadPlan : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadPlan, EachCommandOncePerIndexValue) {
    Host h;
    auto counting = Wrap(h.s);
    session::Planner planner(h.s);
    std::vector<host::Text> names(GetParam().variables.begin(), GetParam().variables.end());
    auto report = session::ReadVariables(h.s, planner, names, "en");
    EXPECT_TRUE(report.unreadable.empty());
    // Comparing whole vectors checks order and repeats at once: a second 13 for the same index
    // value would fail just as a wrong command would.
    EXPECT_EQ(counting->sent, GetParam().commands);
    // `least` must agree with what was really sent. For tag, descriptor and date together it is 1,
    // not 3, since one command brings all of them.
    EXPECT_EQ(report.least, GetParam().commands.size());
}

// The last two rows show that the choice depends on the whole request. measured_parameter_1 alone
// is read with command 1, but together with measured_parameter_2 the plan is a single command 3
// rather than command 1 followed by another read.
INSTANTIATE_TEST_SUITE_P(
    Live, ReadPlan,
    ::testing::Values(ReadCase{"Tag", {u"tag"}, {13}},
                      ReadCase{"TagDescriptorDateShareOne", {u"tag", u"descriptor", u"date"}, {13}},
                      ReadCase{"PrimaryAloneFirstDeclared", {u"measured_parameter_1"}, {1}},
                      ReadCase{"PrimaryAndSecondaryInOne", {u"measured_parameter_1", u"measured_parameter_2"}, {3}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Three names are asked for, but the third repeats the first, so two index values remain and two
// sends are expected. `sent` holds command numbers without their index, which is why both entries
// must be equal.
TEST(ReadPlanIndexed, DistinctIndexValuesEachOnce) {
    Host h;
    auto counting = Wrap(h.s);
    session::Planner planner(h.s);
    auto report = session::ReadVariables(h.s, planner, {u"sensor_data_05_1", u"sensor_data_07_1", u"sensor_data_05_1"}, "en");
    ASSERT_TRUE(report.unreadable.empty());
    EXPECT_EQ(counting->sent.size(), 2u) << "one read per distinct index value";
    EXPECT_EQ(counting->sent[0], counting->sent[1]) << "the same command at two index values";
}

TEST(ReadPlanDone, WhatWasBroughtIsNotReadAgain) {
    Host h;
    Wrap(h.s);
    session::Planner planner(h.s);
    // A step is a command together with its index values; this one is command 0 with none. Passing
    // it as already done makes the planner drop device_id from the request, so the plan shrinks to
    // the one read that tag needs. The null pointer means the caller does not ask for the list of
    // unreadable names.
    const std::vector<session::Planner::Step> done{session::Planner::Step{0, {}}};
    auto steps = planner.ReadsFor({u"device_id", u"tag"}, nullptr, done);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].command, 13) << "device_id came with command 0";
}

// The same planner class, narrowed by its scope argument, has to answer consistently in three
// places: Carries, ReadsFor and WriteFor. A name outside the scope gives false, an entry in the
// unreadable list, or an empty result.
TEST(UniversalScope, OnlyWhatUniversalCommandsCarry) {
    Host h;
    Wrap(h.s);
    session::Planner universal(h.s, session::Scope::Universal);
    EXPECT_TRUE(universal.Carries(u"tag"));
    EXPECT_TRUE(universal.Carries(u"measured_parameter_1"));
    EXPECT_FALSE(universal.Carries(u"application_1"));
    EXPECT_FALSE(universal.Carries(u"sensor_data_05_1"));
    // A name that cannot be read does not spoil the request: sensor_data_05_1 is put in this list
    // while tag is still planned with command 13.
    std::vector<host::Text> unreadable;
    auto steps = universal.ReadsFor({u"tag", u"sensor_data_05_1"}, &unreadable);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].command, 13);
    EXPECT_EQ(unreadable, std::vector<host::Text>{u"sensor_data_05_1"});
    EXPECT_FALSE(universal.WriteFor(u"relay_function_1"));
    // The assertion stops the test before the next line dereferences the result, which is empty
    // for a variable that has no write command in this scope.
    ASSERT_TRUE(universal.WriteFor(u"tag"));
    EXPECT_EQ(universal.WriteFor(u"tag")->command, 18);
}

TEST(Write, ChecksFirstReadsOthersFreshConfirmsAndRefreshes) {
    Host h;
    auto counting = Wrap(h.s);
    session::Planner planner(h.s);
    // A wrong value: nothing is sent.
    EXPECT_THROW(session::WriteVariables(h.s, planner, {{u"tag", "AVERYLONGTAGNAME"}}, "en"), std::invalid_argument);
    // The text "99" is well formed here but not accepted for this variable, so the check covers
    // the permitted values and not just the length, as in the tag case above.
    EXPECT_THROW(session::WriteVariables(h.s, planner, {{u"select_distance_unit", "99"}}, "en"), std::invalid_argument);
    EXPECT_THROW(session::WriteVariables(h.s, planner, {{u"manufacturer_id", "93"}}, "en"), std::invalid_argument) << "read-only";
    // One counter covers all three attempts. Its being empty shows that the checks come before the
    // fresh read of the other items as well as before the write itself.
    EXPECT_TRUE(counting->sent.empty());

    auto report = session::WriteVariables(h.s, planner, {{u"tag", "LT-200"}}, "en");
    ASSERT_FALSE(report.failure);
    // descriptor and date travel with the tag: read fresh first, then the write, then the tag read back.
    ASSERT_GE(counting->sent.size(), 3u);
    EXPECT_EQ(counting->sent[0], 13);
    EXPECT_EQ(counting->sent[1], 18);
    EXPECT_EQ(counting->sent[2], 13);
    ASSERT_EQ(report.written.size(), 1u);
    // The reported value carries its own quotation marks, hence the escaped quotes in the expected
    // text.
    EXPECT_EQ(report.written[0].value, "\"LT-200\"");
}

// Changing sensor_type_1 must cause output_damping_1, which the request never names, to be read
// again and listed in `refreshed`.
TEST(Write, RefreshRelationsReadAgain) {
    Host h;
    Wrap(h.s);
    session::Planner planner(h.s);
    auto report = session::WriteVariables(h.s, planner, {{u"sensor_type_1", "ZEQ 80"}}, "en");
    // The streamed operand is evaluated only when the assertion fails, that is, when `failure` is
    // set, so the dereference is not reached on an empty one.
    ASSERT_FALSE(report.failure) << report.failure->response.text;
    EXPECT_NE(std::find(report.refreshed.begin(), report.refreshed.end(), u"output_damping_1"), report.refreshed.end());
}

TEST(Write, RefusedWriteIsNotReportedDone) {
    Host h;
    auto counting = Wrap(h.s);
    // The simulated instrument answers the tag write with "in write-protect mode".
    auto sim = std::make_shared<instrument::SimulatedInstrument>(h.s.DataModelRef());
    // Forwards each command except 18 to the simulator. Reads therefore still return real values,
    // and the tag write alone is refused.
    class Refusing : public refhost::Instrument {
    public:
        explicit Refusing(std::shared_ptr<instrument::SimulatedInstrument> s) : s_(std::move(s)) {}
        std::pair<std::int32_t, std::int32_t> Send(refhost::RefHost& host, std::int32_t command) override {
            if (command != 18) return s_->Send(host, command);
            // The codec still encodes and decodes, but the lambda takes the place of the exchange
            // and ignores the request bytes. The simulator never sees the new tag, and the host
            // decodes a reply of just response code 7 and device status 0.
            auto d = s_->Codec()->Transact(host, command, [](std::span<const std::uint8_t>) { return std::vector<std::uint8_t>{7, 0}; });
            return {d.code, d.deviceStatus};
        }
        // The host must get the codec that belongs to the wrapped simulator, the same one Send
        // uses for the refused command.
        instrument::HostCodec* Codec() override { return s_->Codec(); }

    private:
        std::shared_ptr<instrument::SimulatedInstrument> s_;
    };
    h.s.Host().SetInstrument(std::make_shared<Refusing>(sim));
    session::Planner planner(h.s);
    auto report = session::WriteVariables(h.s, planner, {{u"tag", "LT-300"}}, "en");
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->code, 7);
    EXPECT_TRUE(report.written.empty());
    // A refused variable moves from `written` to `notWritten`; the one requested item has to
    // appear in exactly one of the two lists.
    ASSERT_EQ(report.notWritten.size(), 1u);
    // The host variable had to take the requested text for the write to be encoded, so this checks
    // that "LT-300" does not stay behind after the refusal. The simulator's own value is the
    // reference.
    const auto& held = h.s.Host().Var(u"tag")->value;
    ASSERT_EQ(held.type(), host::Variant::Type::Str);
    EXPECT_EQ(Utf8(held.asText()), Utf8(sim->Value(u"tag").asText())) << "the host keeps what the instrument holds";
    EXPECT_NE(Utf8(held.asText()), "LT-300");
}

// The instrument on a HART link in this process.
// `tamper` changes a reply's data field (response code and status first).
using Tamper = std::function<void(std::uint8_t command, std::vector<std::uint8_t>&)>;
// Turns the simulator into the far end of a link. The handler holds the shared pointer by value,
// so the simulator lives as long as the link that owns the handler.
hart::DeviceHandler Device(std::shared_ptr<instrument::SimulatedInstrument> sim, Tamper tamper = {}) {
    return [sim, tamper](const hart::Frame& request) -> std::optional<hart::Frame> {
        // Starting from a copy of the request echoes its address and command; just the type and
        // the data field are replaced. The handler does not look at the address, so polling and
        // unique addresses are both answered.
        hart::Frame reply = request;
        reply.type = hart::FrameType::Ack;
        reply.data = sim->Exchange(request.command, request.data);
        // A default-constructed Tamper is empty and tests false. Calling it without this check
        // would throw std::bad_function_call.
        if (tamper) tamper(request.command, reply.data);
        return reply;
    };
}

TEST(Link, IdentityFirstThenUniqueAddress) {
    Host h;
    auto sim = std::make_shared<instrument::SimulatedInstrument>(h.s.DataModelRef());
    auto link = std::make_unique<hart::InProcessLink>(Device(sim));
    // Command 0 goes to polling address 0 because the unique address is not known yet; it is
    // derived from this reply. The exchange must happen before the link is moved into the
    // LinkInstrument below.
    auto reply = link->Transact(hart::Address::Polling(0), 0);
    ASSERT_TRUE(reply);
    auto id = session::CheckIdentity(h.s, reply->data, "test");
    EXPECT_TRUE(id.fits) << id.text;
    auto instrument = std::make_shared<session::LinkInstrument>(h.s.DataModelRef(), std::move(link), id.id.UniqueAddress());
    h.s.Host().SetInstrument(instrument);
    session::Planner planner(h.s);
    auto report = session::WriteVariables(h.s, planner, {{u"tag", "OVERLINK"}}, "en");
    ASSERT_FALSE(report.failure);
    // Reading the simulator instead of the host shows that the write crossed the link and was not
    // merely stored on the near side.
    EXPECT_EQ(Utf8(sim->Value(u"tag").asText()), "OVERLINK");
}

TEST(Link, WrongInstrumentIsNamed) {
    Host h;
    auto sim = std::make_shared<instrument::SimulatedInstrument>(h.s.DataModelRef());
    // Changes the identity reply alone. Bytes 0 and 1 are the response code and status, so indices
    // 3 and 4 are the second and third bytes of the command's own data.
    hart::InProcessLink link(Device(sim, [](std::uint8_t command, std::vector<std::uint8_t>& d) {
        if (command != 0) return;
        d[3] = 249;  // manufacturer
        d[4] = 253;  // device type
    }));
    auto reply = link.Transact(hart::Address::Polling(0), 0);
    ASSERT_TRUE(reply);
    auto id = session::CheckIdentity(h.s, reply->data, "hartip://test");
    EXPECT_FALSE(id.fits);
    EXPECT_NE(id.text.find("is manufacturer 249"), std::string::npos) << id.text;
    EXPECT_NE(id.text.find("this description is for manufacturer 93 (Quorvan & Liszet), device type 5 \"KLT540\""), std::string::npos)
        << id.text;
}

// A reply shorter than its command declares is a link failure, and nothing
// of it is kept; an error reply of the status bytes alone is a reply.
TEST(Link, ShortReplyIsAFailureNotNoValue) {
    // `tamper` shapes the reply, `fails` says whether Send must throw, and `code` is compared only
    // when Send returns.
    struct Case {
        const char* name;
        Tamper tamper;
        bool fails;
        std::int32_t code;  // when it does not fail
    };
    // The third and fourth rows both leave two bytes. With a success code that is too short, since
    // the declared data is absent; with an error code it is a complete reply. The length rule thus
    // depends on the first byte. Cutting to 5 leaves code, status and three data bytes.
    const Case cases[] = {
        {"last byte missing", [](std::uint8_t, std::vector<std::uint8_t>& d) { d.pop_back(); }, true, 0},
        {"cut inside the data", [](std::uint8_t, std::vector<std::uint8_t>& d) { d.resize(5); }, true, 0},
        {"success without data", [](std::uint8_t, std::vector<std::uint8_t>& d) { d.resize(2); }, true, 0},
        {"error code, status only",
         [](std::uint8_t, std::vector<std::uint8_t>& d) {
             d.resize(2);
             d[0] = hart::response_code::kCommandNotImplemented;
         },
         false, hart::response_code::kCommandNotImplemented},
        {"whole reply", [](std::uint8_t, std::vector<std::uint8_t>&) {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host and simulator for each row keep a value stored by one case from hiding a
        // failure in the next.
        Host h;
        auto sim = std::make_shared<instrument::SimulatedInstrument>(h.s.DataModelRef());
        auto tamper = c.tamper;
        // Only command 13 is altered, and it is the one sent below, so the outcome belongs to the
        // row's tamper function.
        auto link = std::make_unique<hart::InProcessLink>(Device(sim, [tamper](std::uint8_t command, std::vector<std::uint8_t>& d) {
            if (command == 13) tamper(command, d);  // tag, descriptor, date
        }));
        auto instrument = std::make_shared<session::LinkInstrument>(h.s.DataModelRef(), std::move(link), hart::Address::Unique(29, 5, 1));
        h.s.Host().SetInstrument(instrument);
        // A marker that the simulator did not supply. If part of a short reply were stored before
        // the length was checked, the tag would no longer read "HELD" in the handler below.
        h.s.Host().SetValue(u"tag", host::Variant::text(u"HELD"));
        try {
            auto [code, status] = instrument->Send(h.s.Host(), 13);
            // Reached only if Send returned normally, so a row that expects a failure is reported
            // here and not silently passed.
            EXPECT_FALSE(c.fails) << "a short reply was taken";
            EXPECT_EQ(code, c.code);
        } catch (const host::HostError& e) {
            EXPECT_TRUE(c.fails) << Utf8(e.description());
            EXPECT_EQ(e.code(), session::kLinkFailureCode);
            EXPECT_NE(Utf8(e.description()).find("shorter than the"), std::string::npos) << Utf8(e.description());
            EXPECT_EQ(Utf8(h.s.Host().Var(u"tag")->value.asText()), "HELD") << "nothing of a short reply is kept";
        }
    }
}

// Contrast with a refused write: a refusal is an answer and comes back in `report.failure`, while
// silence leaves the write's outcome unknown and is thrown as a HostError with the link failure
// code. The handler returns an empty optional for whatever frame it is given.
TEST(Link, NoAnswerIsAHostErrorNotASuccess) {
    Host h;
    auto link = std::make_unique<hart::InProcessLink>([](const hart::Frame&) { return std::optional<hart::Frame>(); },
                                                     hart::RetryPolicy{1, std::chrono::milliseconds(0)});
    auto instrument = std::make_shared<session::LinkInstrument>(h.s.DataModelRef(), std::move(link), hart::Address::Unique(29, 5, 1));
    h.s.Host().SetInstrument(instrument);
    session::Planner planner(h.s);
    try {
        session::WriteVariables(h.s, planner, {{u"tag", "LOST"}}, "en");
        FAIL() << "a write without an answer was reported";
    } catch (const host::HostError& e) {
        EXPECT_EQ(e.code(), session::kLinkFailureCode);
    }
}


// What read and watch ask of the session before they show anything.
TEST(ShownReads, BringTheUnitVariablesWithTheValues) {
    Host h;
    auto counting = Wrap(h.s);
    session::Planner planner(h.s);
    // One variable is asked for, and `wanted` must still hold just that one: the unit variables
    // are read along with it but are not added to what is shown.
    auto shown = session::ReadShown(h.s, planner, {"full_calibration_1"}, "en", false);
    EXPECT_EQ(shown.wanted, std::vector<host::Text>{u"full_calibration_1"});
    auto units = session::UnitVariablesOf(h.s, shown.wanted);
    ASSERT_FALSE(units.empty());
    // Every command that reads the units alone was sent as well.
    Host plain;
    // A second host with its own counter finds out which commands the units need by themselves.
    // Using the first host would mix these sends into the list being examined.
    auto alone = Wrap(plain.s);
    session::ReadVariables(plain.s, session::Planner(plain.s), units, "en");
    // Without this, an empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE(alone->sent.empty());
    for (auto command : alone->sent) {
        EXPECT_NE(std::find(counting->sent.begin(), counting->sent.end(), command), counting->sent.end()) << "command " << command;
    }
    EXPECT_TRUE(shown.report.failed.empty());
}

// `universal` decides whether the universal planner is passed to SelectVariables, and `says` is a
// fragment the error text must contain, not the whole message.
struct Refusal {
    const char* name;
    std::string variable;
    bool universal;
    const char* says;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
class VariableSelection : public ::testing::TestWithParam<Refusal> {};

TEST_P(VariableSelection, RefusesBeforeAnythingIsSent) {
    Host h;
    auto counting = Wrap(h.s);
    session::Planner universal(h.s, session::Scope::Universal);
    try {
        // The valid name "tag" comes first on purpose of the check at the end: one bad name has to
        // reject the entire selection before the good one is read. A null planner applies no scope
        // limit.
        session::SelectVariables(h.s, {"tag", GetParam().variable}, "en", GetParam().universal ? &universal : nullptr);
        FAIL() << "accepted";
    } catch (const session::BadRequest& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
    EXPECT_TRUE(counting->sent.empty());
}

// The first name lacks an "i" and must bring a suggestion. The second is that suggested spelling,
// refused solely because the universal scope does not carry it, so the two messages must differ.
INSTANTIATE_TEST_SUITE_P(Session, VariableSelection,
                         ::testing::Values(Refusal{"Unknown", "full_calibraton_1", false, "did you mean full_calibration_1"},
                                           Refusal{"DeviceSpecific", "full_calibration_1", true, "is device-specific"}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Watching, ObservesTheDynamicValuesOfTheObservationMenu) {
    Host h;
    session::Planner planner(h.s);
    const auto names = session::ObservedVariables(h.s, planner, false);
    ASSERT_FALSE(names.empty());
    for (const auto& n : names) {
        auto v = h.s.Host().Var(Utf16(n));
        // The lookup result is asserted before it is dereferenced. `classFlags` can also be unset,
        // so the next line tests it before asking for bit 9, and an unset one counts as not
        // dynamic.
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->classFlags && v->classFlags->IsSet(9)) << n << " is not a dynamic value";
    }
    session::Planner universal(h.s, session::Scope::Universal);
    // With the universal planner, each observed name must also be one that planner carries;
    // otherwise watching would ask for a variable it has no command to read.
    for (const auto& n : session::ObservedVariables(h.s, universal, true)) EXPECT_TRUE(universal.Carries(Utf16(n))) << n;
    EXPECT_GE(session::WatchInterval(h.s), 1.0);
}

}  // namespace
}  // namespace kvx
