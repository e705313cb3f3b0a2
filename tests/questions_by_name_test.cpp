// The data-model operations by name, without the command line: every
// operation kvx trace offers runs here, names the item kind it needs, and
// leaves the same calls as asking the data model directly.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/started_host.hpp"
#include "session/questions.hpp"
#include "shell/server.hpp"

namespace {

using namespace kvx;
using instrument::StartedHost;

std::vector<std::string> Recorded(StartedHost& s, const std::function<void()>& ask) {
    std::vector<std::string> lines;
    auto& rec = s.Host().recorder();
    rec.SetSink([&](const std::string& line) { lines.push_back(line); });
    rec.Start();
    ask();
    rec.Stop();
    return lines;
}

TEST(QuestionsByName, EveryOperationOnceWithItsKind) {
    std::set<std::string> seen;
    std::size_t inits = 0;
    for (const auto& op : session::Operations()) {
        EXPECT_TRUE(seen.insert(op.name).second) << op.name;
        const bool isInit = std::string(op.name).rfind("Init", 0) == 0;
        inits += isInit;
        // Only the Init operations and GetCompilerAttrs take no name.
        EXPECT_EQ(!op.kind.has_value(), isInit || std::string(op.name) == "GetCompilerAttrs") << op.name;
    }
    EXPECT_EQ(inits, 8u);
    EXPECT_EQ(session::Operations().front().name, std::string("InitVariables"));
    EXPECT_EQ(session::Operations().back().name, std::string("ExecuteMethodBody"));
}

TEST(QuestionsByName, SameCallsAsAskingTheDataModel) {
    StartedHost byName(shell::MakeDataModel());
    byName.InitAll();
    byName.Prepare();
    StartedHost direct(shell::MakeDataModel());
    direct.InitAll();
    direct.Prepare();

    std::string result;
    const auto a = Recorded(byName, [&] { result = session::RunNamed(byName, "ComputeVarAttrs", u"tag"); });
    const auto b = Recorded(direct, [&] {
        auto& h = direct.Host();
        host::Ref<host::DDLVariable> obj = direct.ObjectFor<refhost::RefVariable>(u"tag", host::kKindVariable);
        direct.DataModel().ComputeVarAttrs(h.kernel(), h.model(), u"tag", obj);
    });
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_FALSE(result.empty());
}

TEST(QuestionsByName, InitRegistersAndUnknownOperationIsRefused) {
    StartedHost s(shell::MakeDataModel());
    const auto lines = Recorded(s, [&] { session::RunInit(s, "InitMenus"); });
    EXPECT_FALSE(lines.empty());
    EXPECT_TRUE(s.Host().Registered(u"root_menu", host::kKindMenu));
    EXPECT_FALSE(s.Host().Registered(u"tag", host::kKindVariable));  // only the menus were registered
    EXPECT_THROW(session::RunNamed(s, "ComputeEverything", u"tag"), std::invalid_argument);
}

}  // namespace
