// The server shell as a host meets it: name dispatch of DDDataModel, every
// answer of KernelInformation, the resources, and a host error raised inside
// a question reaching the caller unchanged.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/data_model.hpp"
#include "refhost/loader.hpp"
#include "instrument/started_host.hpp"
#include "shell/resources.hpp"
#include "shell/server.hpp"

namespace {

using namespace kvx;
using host::Ref;
using host::Text;
using instrument::StartedHost;

// A host is only ready for questions after InitAll and then Prepare, so both run here in that
// order. Two calls give two separate hosts, which some tests need to compare one against the
// other.
std::unique_ptr<StartedHost> Prepared() {
    auto s = std::make_unique<StartedHost>(shell::MakeDataModel());
    s->InitAll();
    s->Prepare();
    return s;
}

// ---------------------------------------------------------------------------
// Dispatch

struct UnknownName {
    // Carries its own length, so a row can hold a NUL in the middle or a code unit that is no
    // valid UTF-16.
    Text name;
    const char* why;
};
// Shown in test names and failure messages instead of the row's bytes.
void PrintTo(const UnknownName& c, std::ostream* os) { *os << c.why; }

// Has no state of its own: it turns each row below into a separate test, so one bad name does not
// hide the result of the next.
class UnknownNames : public ::testing::TestWithParam<UnknownName> {};

// A name that matches nothing changes nothing and calls nothing on any host
// object, whatever the operation.
TEST_P(UnknownNames, LeaveObjUntouchedForEveryOperation) {
    auto s = Prepared();
    auto& h = s->Host();
    auto& dm = s->DataModel();
    const Text name = GetParam().name;
    // Cleared and started after Prepared, so that the calls of the start-up do not count as calls
    // made for the unknown name.
    h.recorder().Clear();
    h.recorder().Start();

    auto var = h.Make<refhost::RefVariable>();
    // Set to a known false, because the validity questions at the end must give back this very
    // flag.
    var->valid = false;
    // A second reference to the same object. Comparing both the result and v with var shows a
    // swapped object, whether it came back as the result or through the argument.
    Ref<host::DDLVariable> v = var;
    EXPECT_EQ(dm.ComputeVarAttrs(h.kernel(), h.model(), name, v), var);
    EXPECT_EQ(dm.ComputeVarType(h.kernel(), h.model(), name, v), var);
    EXPECT_EQ(v, var);
    Ref<host::DDLCommand> c = h.Make<refhost::RefCommand>();
    // Keeps the original reference. If the call replaced c, comparing the result with c itself
    // would compare the replacement with itself and see nothing.
    auto c0 = c;
    EXPECT_EQ(dm.ComputeCmdAttrs(h.kernel(), h.model(), name, c), c0);
    Ref<host::DDLMenu> m = h.Make<refhost::RefMenu>();
    auto m0 = m;
    EXPECT_EQ(dm.ComputeMenuAttrs(h.kernel(), h.model(), name, m), m0);
    Ref<host::DDLArray> a = h.Make<refhost::RefArray>();
    auto a0 = a;
    EXPECT_EQ(dm.ComputeArrayAttrs(h.kernel(), h.model(), name, a), a0);
    Ref<host::DDLCollection> col = h.Make<refhost::RefCollection>();
    auto col0 = col;
    EXPECT_EQ(dm.ComputeCollectionAttrs(h.kernel(), h.model(), name, col), col0);
    Ref<host::DDLRefreshRelation> r = h.Make<refhost::RefRefreshRelation>();
    auto r0 = r;
    EXPECT_EQ(dm.ComputeRefreshSpecifier(h.kernel(), h.model(), name, r), r0);
    Ref<host::DDLUnitRelation> u = h.Make<refhost::RefUnitRelation>();
    auto u0 = u;
    EXPECT_EQ(dm.ComputeUnitSpecifier(h.kernel(), h.model(), name, u), u0);
    auto method = h.Make<refhost::RefMethod>();
    method->valid = false;
    Ref<host::DDLMethod> me = method;
    EXPECT_EQ(dm.ComputeMethodAttrs(h.kernel(), h.model(), name, me), method);
    Ref<host::DDLComponent> comp = method->ComponentView();
    // Starts at true so that a body which clears the flag before looking at the name is noticed; a
    // start at false could not show that.
    bool inAbort = true;
    dm.ExecuteMethodBody(h.kernel(), h.model(), name, comp, inAbort);
    EXPECT_TRUE(inAbort);
    EXPECT_EQ(comp, method->ComponentView());

    // Validity questions answer the flag the object already carries.
    const std::size_t before = h.recorder().Lines().size();
    // The line count taken just before splits the recording in two: the operations so far must
    // have added 0 lines, and these two questions one line each, variable first.
    EXPECT_FALSE(dm.ComputeVarValidity(h.kernel(), h.model(), name, v));
    EXPECT_FALSE(dm.ComputeMethodValidity(h.kernel(), h.model(), name, me));
    h.recorder().Stop();

    std::vector<std::string> expected{var->Id() + ".Valid() -> bool:false", method->Id() + ".Valid() -> bool:false"};
    std::vector<std::string> lines = h.recorder().Lines();
    // The message is built only on failure, when before is above 0 and lines therefore has a first
    // entry, the first unwanted call. ASSERT stops here, as the comparison below would just repeat
    // the failure.
    ASSERT_EQ(before, 0u) << "an unknown name must not call the host: " << lines.front();
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(var->label);
    EXPECT_FALSE(method->label);
    EXPECT_TRUE(h.messages().empty());
}

// Each row misses a real name by one property or is no name at all. For the embedded NUL,
// tdt_distance_1 has 14 characters and the length given is 15, so a comparison that stopped at the
// NUL would match wrongly. The tests are called case0 to case7, because test names may hold only
// letters, digits and underscores, which the reasons do not keep to.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, UnknownNames,
    ::testing::Values(UnknownName{u"", "empty"}, UnknownName{u"TDT_DISTANCE_1", "other case"},
                      UnknownName{u"tdt_distance_1 ", "trailing blank"}, UnknownName{u" tdt_distance_1", "leading blank"},
                      UnknownName{u"XY_TABLE_1_X", "other case of a capitalised name"},
                      UnknownName{Text(u"tdt_distance_1\0", 15), "embedded NUL"},
                      UnknownName{u"no_such_item", "unknown"}, UnknownName{u"\xD800", "unpaired surrogate"}),
    [](const ::testing::TestParamInfo<UnknownName>& info) { return "case" + std::to_string(info.index); });

// The counterpart to UnknownNames, which a dispatcher that matched nothing at all would pass as
// well.
TEST(Dispatch, ExactNameFillsTheObject) {
    auto s = Prepared();
    auto v = s->ComputeVariable(u"tdt_distance_1");
    EXPECT_TRUE(v->label.has_value());
    EXPECT_TRUE(v->varType->typeCode.has_value());
}

TEST(Dispatch, NameOfAnotherKindMatchesNothing) {
    auto s = Prepared();
    auto& h = s->Host();
    // One object is offered every command and menu name in turn. Nothing resets it between calls,
    // so a label or type code left by any single name is still there at the end.
    auto var = h.Make<refhost::RefVariable>();
    Ref<host::DDLVariable> v = var;
    for (const auto& name : s->Names(host::kKindCommand)) {
        s->DataModel().ComputeVarAttrs(h.kernel(), h.model(), name, v);
    }
    for (const auto& name : s->Names(host::kKindMenu)) {
        s->DataModel().ComputeVarAttrs(h.kernel(), h.model(), name, v);
    }
    EXPECT_FALSE(var->label);
    EXPECT_FALSE(var->varType->typeCode);
}

// ComputeVarType is ComputeVarAttrs: the same calls on the host, for every
// variable, from two hosts in the same state.
TEST(Dispatch, VarTypeIsExactlyVarAttrs) {
    // Two hosts, because on a single one the first question could change what the second sees. The
    // recorded lines hold object numbers that count up as a host makes objects, so both hosts must
    // go through the same names in the same order to stay comparable.
    auto a = Prepared();
    auto b = Prepared();
    for (const auto& name : a->Names(host::kKindVariable)) {
        auto trace = [&](StartedHost& s, bool type) {
            auto& h = s.Host();
            // Both hosts are alive, so the one about to be asked is made current before its trace
            // begins.
            h.MakeCurrent();
            // Fetched before the recorder starts, which keeps the calls needed to get the object
            // out of the trace.
            Ref<host::DDLVariable> obj = h.Var(name);
            h.recorder().Clear();
            h.recorder().Start();
            if (type) {
                s.DataModel().ComputeVarType(h.kernel(), h.model(), name, obj);
            } else {
                s.DataModel().ComputeVarAttrs(h.kernel(), h.model(), name, obj);
            }
            h.recorder().Stop();
            return h.recorder().Lines();
        };
        // C++ does not fix which of the two traces runs first. That does no harm here, as trace
        // selects its host and clears that host's recorder itself.
        EXPECT_EQ(trace(*a, false), trace(*b, true)) << refhost::Utf8(name);
    }
}

TEST(Dispatch, CompilerAttributesAreANewEmptyCollectionEachCall) {
    auto s = Prepared();
    // Both results are held at once, so the second cannot land at the freed address of the first
    // and look like the same object.
    auto first = s->DataModel().GetCompilerAttrs();
    auto second = s->DataModel().GetCompilerAttrs();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(std::dynamic_pointer_cast<refhost::RefCollectionObject>(first)->entries.size(), 0u);
}

TEST(Dispatch, EditDisplaysAndWriteAsOneRelationsComeBackUntouched) {
    StartedHost s(shell::MakeDataModel());
    auto& h = s.Host();
    h.recorder().Start();
    // Asked before InitAll, while the model is still empty, so anything added or called must come
    // from this operation.
    s.DataModel().InitEditDisplays(h.model(), h.commandList(), h.relationList());
    EXPECT_TRUE(h.recorder().Lines().empty());
    EXPECT_TRUE(h.model()->components->components.empty());
    s.InitAll();
    // The recorder was started before InitAll, whose lines would otherwise fail the last check of
    // this test.
    h.recorder().Clear();
    Ref<host::DDLEditDisplay> e = h.Make<refhost::RefEditDisplay>();
    auto e0 = e;
    Ref<host::DDLWriteAsOneRelation> w = h.Make<refhost::RefWriteAsOneRelation>();
    auto w0 = w;
    // The list includes tdt_distance_1, a name that ComputeVarAttrs does match, so a name known as
    // another kind has to be ignored here too.
    for (const Text& name : {Text(u"root_menu"), Text(u"tdt_distance_1"), Text(u"anything")}) {
        EXPECT_EQ(s.DataModel().ComputeEditDisplayAttrs(h.kernel(), h.model(), name, e), e0);
        EXPECT_EQ(s.DataModel().ComputeWriteAsOneSpecifier(h.kernel(), h.model(), name, w), w0);
    }
    EXPECT_TRUE(h.recorder().Lines().empty());
}

TEST(Dispatch, InitOperationsTouchOnlyTheirOwnList) {
    StartedHost s(shell::MakeDataModel());
    auto& h = s.Host();
    auto& dm = s.DataModel();
    // The three operations run one by one with a check after each, so an entry in the wrong list
    // points at the operation that put it there. The counts are the component's full numbers, 38
    // commands and 20 relations, and change when one is added or removed. Commands are counted
    // again after InitRelations to show that none is added twice.
    dm.InitVariables(h.model(), h.commandList(), h.relationList());
    EXPECT_TRUE(h.commandList()->refs.empty());
    EXPECT_TRUE(h.relationList()->refs.empty());
    dm.InitCommands(h.model(), h.commandList(), h.relationList());
    EXPECT_EQ(h.commandList()->refs.size(), 38u);
    EXPECT_TRUE(h.relationList()->refs.empty());
    dm.InitRelations(h.model(), h.commandList(), h.relationList());
    EXPECT_EQ(h.commandList()->refs.size(), 38u);
    EXPECT_EQ(h.relationList()->refs.size(), 20u);
}

// A known name with no object to fill is the host's mistake; the component
// reports it as an error instead of failing on the missing object.
TEST(Dispatch, MissingObjectForAKnownNameIsAHostError) {
    auto s = Prepared();
    auto& h = s->Host();
    Ref<host::DDLVariable> none;
    EXPECT_THROW(s->DataModel().ComputeVarAttrs(h.kernel(), h.model(), u"tdt_distance_1", none), host::HostError);
    // Here the name is unknown, but the answer would be the flag the object carries, as
    // UnknownNames shows. Without an object there is nothing to read, so this has to be an error
    // too.
    EXPECT_THROW(s->DataModel().ComputeVarValidity(h.kernel(), h.model(), u"no_such", none), host::HostError);
}

// A relay mask beyond any 32-bit integer fits no relay (and must not be
// converted out of range).
TEST(Dispatch, HugeRelayMaskFitsNoRelay) {
    auto s = Prepared();
    s->Host().SetValue(u"relay_select", host::Variant::i2(1));
    // 4294967297 is 2^32 + 1: cut to 32 bits it becomes 1, the mask that makes the relay valid
    // below, so a wrapping conversion would answer true. For 1e300 and -1e300 a plain conversion
    // to an integer is undefined in C++.
    for (double mask : {1e300, -1e300, 4294967297.0}) {
        s->Host().SetValue(u"relay_exist_mask", host::Variant::r8(mask));
        EXPECT_FALSE(s->VariableValidity(u"relay_function_1")) << mask;
    }
    // The control: with the same relay_select and a mask of 1 the relay is valid, so the refusals
    // above come from the size of the mask alone.
    s->Host().SetValue(u"relay_exist_mask", host::Variant::r8(1.0));
    EXPECT_TRUE(s->VariableValidity(u"relay_function_1"));
}

// ---------------------------------------------------------------------------
// Host errors reach the caller unchanged.

TEST(HostErrors, AnErrorInsideAQuestionReachesTheCallerUnchanged) {
    auto s = Prepared();
    auto& h = s->Host();
    // full_calibration_1 reads other variables; fail at each of its first calls.
    for (std::size_t k = 1; k <= 6; ++k) {
        // Each pass has its own code, 0x80041235 for k = 1 up to 0x8004123A for k = 6, so an error
        // kept from an earlier pass would not match. The cast is needed because the value lies
        // above the range of a signed 32-bit integer and error codes are signed.
        const std::int32_t code = static_cast<std::int32_t>(0x80041234u + k);
        h.ArmFault(k, code);
        Ref<host::DDLVariable> obj = h.Var(u"full_calibration_1");
        try {
            s->DataModel().ComputeVarAttrs(h.kernel(), h.model(), u"full_calibration_1", obj);
            // Reached when the question ended without an error, be it with fewer than k calls or
            // by swallowing the fault. FAIL leaves the whole test.
            FAIL() << "no error at call " << k;
        } catch (const host::HostError& e) {
            EXPECT_EQ(e.code(), code);
            // Source and description are compared as well as the code, so catching the error and
            // raising it again under the component's own name would fail.
            EXPECT_EQ(e.source(), u"RefHost");
            EXPECT_EQ(e.description(), u"injected failure");
        }
        // Takes the fault away before the next pass and before the final question, which must run
        // without one.
        h.DisarmFault();
    }
    // The next question is answered as on a fresh host.
    auto fresh = Prepared();
    // Six questions were broken off halfway on s. An equal label shows that none of them left a
    // half-finished result behind that changes the answer.
    EXPECT_EQ(s->ComputeVariable(u"full_calibration_1")->label, fresh->ComputeVariable(u"full_calibration_1")->label);
}

// ---------------------------------------------------------------------------
// KernelInformation

TEST(KernelInformation, ConstantAnswers) {
    auto info = shell::MakeKernelInformation();
    EXPECT_EQ(info->ManufacturerName(), u"Quorvan+Liszet");
    EXPECT_EQ(info->DeviceName(), u"Sonavek / KLT 540 / V2.2 ... 2.3");
    EXPECT_EQ(info->DeviceDescription(), u"Level (Ultrasonic)");
    EXPECT_EQ(info->ExternalHelpFile(), u"");
    EXPECT_EQ(info->ServerName(), u"KVXQLZ_H5D050301.dll");
    // The leading blank is part of the answer. The version record holds the same number without
    // it.
    EXPECT_EQ(info->GetLocalVersion(), u" 1.4.188.39");
    // Four named variables of different content, one of them empty, so that a change to any of
    // them, including filling the empty one, can be seen after the call.
    host::Variant a = host::Variant::i4(3), b = host::Variant::text(u"x"), c, d = host::Variant::r8(1.5);
    info->GetExtMenuDescription(a, b, c, d);
    EXPECT_EQ(a, host::Variant::i4(3));
    EXPECT_EQ(b, host::Variant::text(u"x"));
    EXPECT_TRUE(c.isEmpty());
    EXPECT_EQ(d, host::Variant::r8(1.5));
}

TEST(KernelInformation, StandardMenuEntries) {
    auto info = shell::MakeKernelInformation();
    // Unknown ids give an empty text and no error. The table covers the ids around the known ones
    // and both ends of the 32-bit range, where an unchecked table index would go wrong.
    const std::vector<std::pair<std::int32_t, Text>> cases{
        {-1, u""}, {0, u""}, {1, u"UPLOAD_MENU_DTM"}, {2, u"menu_Print_Offline"}, {3, u"menu_Print_Online"},
        {4, u"__KVX__process_variables"}, {5, u"__KVX__process_variables"}, {6, u"__KVX__status_display"},
        {7, u""}, {8, u""}, {9, u""}, {10, u""}, {11, u"menu_Simulation"}, {12, u"__KVX__connection_menu"},
        {13, u""}, {INT32_MIN, u""}, {INT32_MAX, u""}};
    for (const auto& [id, name] : cases) {
        EXPECT_EQ(info->StdMenuEntry(id), name) << id;
        EXPECT_EQ(info->ExtMenuEntry(id), u"") << id;
    }
    // The menus named for 1, 2, 3, 11 and 12 are registered by the component.
    auto s = Prepared();
    for (std::int32_t id : {1, 2, 3, 11, 12}) {
        EXPECT_TRUE(s->Host().Registered(info->StdMenuEntry(id), host::kKindMenu)) << id;
    }
    // These names are handed out although the component registers no menu for them. Id 5 gives the
    // same name as 4 and needs no check of its own.
    for (std::int32_t id : {4, 6}) {
        EXPECT_FALSE(s->Host().Registered(info->StdMenuEntry(id), host::kKindMenu)) << id;
    }
}

TEST(KernelInformation, IconsAreNewPicturesOfStandardIconImages) {
    auto info = shell::MakeKernelInformation();
    struct Case {
        // A pointer to the method that makes the picture, so that one loop body checks both icons.
        Ref<host::IPicture> (host::IKernelInformation::*get)();
        std::int32_t size;
        std::size_t bytes;
    };
    // The byte counts follow from header, image and mask. For 32 pixels: 40 + 32 * 32 * 3 + 32
    // rows of 4 mask bytes = 3240. For 48 pixels: 40 + 48 * 48 * 3 + 48 rows of 8 = 7336, where
    // the 6 mask bytes of a row are padded to a multiple of 4.
    for (const Case& c : {Case{&host::IKernelInformation::ManufacturerIcon, 32, 3240},
                          Case{&host::IKernelInformation::DeviceIcon, 48, 7336}}) {
        auto first = ((*info).*c.get)();
        auto second = ((*info).*c.get)();
        EXPECT_NE(first, second);
        EXPECT_EQ(first->Width(), c.size);
        EXPECT_EQ(first->Height(), c.size);
        const auto& image = first->ImageBytes();
        // Must stop the test on a wrong size, since the reads below index the image without a
        // check of their own.
        ASSERT_EQ(image.size(), c.bytes);
        // Puts four bytes together with the lowest first, as the icon header stores them: 40, 0,
        // 0, 0 gives 40.
        auto u32 = [&](std::size_t at) {
            return image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) | (image[at + 3] << 24);
        };
        EXPECT_EQ(u32(0), 40);           // header size
        EXPECT_EQ(u32(4), c.size);       // width
        EXPECT_EQ(u32(8), 2 * c.size);   // height of image and mask
        EXPECT_EQ(image[14], 24);        // bits per pixel
        EXPECT_EQ(u32(32), 0);           // no palette
    }
}

TEST(KernelInformation, ServerPathFollowsACopyOfTheModule) {
    namespace fs = std::filesystem;
    // The process id keeps runs at the same time out of each other's folder.
    fs::path folder = fs::temp_directory_path() / ("kvx-copy-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The module is run from a folder that did not exist when it was built, so a path fixed at
    // build time could not pass.
    fs::copy_file(KVX_MODULE_PATH, folder / "KVXQLZ_H5D050301.so", fs::copy_options::overwrite_existing);
    auto module = refhost::ServerModule::Load((folder / "KVXQLZ_H5D050301.so").string());
    auto info = std::dynamic_pointer_cast<host::IKernelInformation>(
        module->Create(std::string(shell::kKernelInformationClass.clsid),
                       std::string(shell::kKernelInformationClass.hostInterfaceId)));
    ASSERT_TRUE(info);
    EXPECT_EQ(refhost::Utf8(info->ServerPath()), folder.string());
    EXPECT_EQ(info->ServerPath().back(), folder.string().back());  // no trailing separator
    // Lets go of the object while its module is still loaded, because its destructor is code of
    // that module. After a failed ASSERT the order holds too: info is declared after module and so
    // is destroyed first.
    info.reset();
    fs::remove_all(folder);
}

// ---------------------------------------------------------------------------
// Resources

TEST(Resources, InterfaceIdentityResourcesHoldLengthAndIdentifier) {
    auto r = shell::InterfaceIdentityResource("A2DA11A0-ED26-45D3-BA4F-91B56971B88F");
    // The first four bytes are the length 16, lowest byte first. The first three groups of the
    // identifier are stored with their bytes reversed, so A2DA11A0 becomes A0 11 DA A2 and ED26
    // becomes 26 ED; the last two groups keep their written order.
    const std::array<std::uint8_t, 20> expected{16,   0,    0,    0,    0xA0, 0x11, 0xDA, 0xA2, 0x26, 0xED,
                                                0xD3, 0x45, 0xBA, 0x4F, 0x91, 0xB5, 0x69, 0x71, 0xB8, 0x8F};
    EXPECT_EQ(r, expected);
}

TEST(Resources, VersionRecordAndTypeLibrary) {
    const auto& v = shell::kVersionRecord;
    EXPECT_EQ(v.fileVersion, (std::array<std::uint16_t, 4>{1, 4, 188, 39}));
    EXPECT_EQ(v.productVersion, (std::array<std::uint16_t, 4>{1, 4, 0, 188}));
    EXPECT_EQ(v.language, 0x0409);
    EXPECT_EQ(v.codePage, 0x04B0);
    // The entries are read by position, so their order in the record is checked along with their
    // content.
    EXPECT_EQ(v.strings[2].value, u"1.04.0188");
    EXPECT_EQ(v.strings[3].value, u"1.4.188.39");
    EXPECT_EQ(v.strings[6].key, u"OLESelfRegister");
    const auto& t = shell::kTypeLibrary;
    EXPECT_EQ(t.types[0].name, "_KernelInformation");
    EXPECT_EQ(t.types[1].name, "KernelInformation");
    EXPECT_EQ(t.types[2].name, "_DDDataModel");
    EXPECT_EQ(t.types[3].name, "DDDataModel");
    EXPECT_EQ(t.references[1].guid, "5E86A626-92F9-11D4-80F3-00E0291221F9");
    EXPECT_EQ(shell::kCompanyString, u"QUORVAN+LISZET");
}

}  // namespace
