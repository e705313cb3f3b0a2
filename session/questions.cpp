/*
 * Lets a caller run a data model operation by its name and get the answer as text. Operations
 * lists what can be asked, built mostly from host/operations.def, and FindOperation resolves a
 * typed name to an entry of that list. AskRecorded then runs the operation with the host's
 * recorder on, sending names that begin with Init to RunInit and the others to RunNamed. Both of
 * those compare names exactly, so they need the spelling from the list, not the one typed.
 */
#include "session/mentions.hpp"
#include "session/questions.hpp"

#include <cctype>
#include <stdexcept>

#include "session/errors.hpp"
#include "session/names.hpp"
#include "session/words.hpp"

namespace kvx::session {

using host::Ref;
using host::Text;
using refhost::FormatArg;

// The list is built on the first call and then kept for the life of the program, so references to
// its entries stay valid.
const std::vector<OperationInfo>& Operations() {
    static const std::vector<OperationInfo> ops = [] {
        std::vector<OperationInfo> list;
// The definitions file is included again for each use, with a macro that turns its lines into the
// code wanted there: here list entries, in RunInit calls. Init operations work on the whole model
// and so carry no item kind.
#define KVX_INIT_OPERATION(Name) list.push_back({#Name, {}});
#include "host/operations.def"
        // This one is added by hand with no kind, as it takes no item.
        list.push_back({"GetCompilerAttrs", {}});
        // Running a method body comes last: it runs the method, where the
        // others answer a question.
#define KVX_ITEM_OPERATION(Short, Name, Kind) \
    if (std::string_view(#Name) != "ExecuteMethodBody") list.push_back({#Name, host::Kind});
#include "host/operations.def"
        list.push_back({"ExecuteMethodBody", host::kKindMethod});
        return list;
    }();
    return ops;
}

void RunInit(instrument::StartedHost& s, const std::string& op) {
    auto& h = s.Host();
    auto& dm = s.DataModel();
// Expands to one comparison and call per Init operation. A name that matches none does nothing and
// raises no error, unlike in RunNamed.
#define KVX_INIT_OPERATION(Name) \
    if (op == #Name) dm.Name(h.model(), h.commandList(), h.relationList());
#include "host/operations.def"
}

std::string RunNamed(instrument::StartedHost& s, const std::string& op, const Text& name) {
    auto& h = s.Host();
    auto& dm = s.DataModel();
    const auto& k = h.kernel();
    const auto& m = h.model();
    using namespace refhost;
    // The three operations share one way to get their object. As in the branches below, the text
    // returned is the operation's return value put through FormatArg; the object itself is not
    // formatted here.
    if (op == "ComputeVarAttrs" || op == "ComputeVarType" || op == "ComputeVarValidity") {
        Ref<host::DDLVariable> obj = s.ObjectFor<RefVariable>(name, host::kKindVariable);
        if (op == "ComputeVarAttrs") return FormatArg(dm.ComputeVarAttrs(k, m, name, obj));
        if (op == "ComputeVarType") return FormatArg(dm.ComputeVarType(k, m, name, obj));
        return FormatArg(dm.ComputeVarValidity(k, m, name, obj));
    }
    if (op == "ComputeCmdAttrs") {
        Ref<host::DDLCommand> obj = s.ObjectFor<RefCommand>(name, host::kKindCommand);
        return FormatArg(dm.ComputeCmdAttrs(k, m, name, obj));
    }
    if (op == "ComputeMenuAttrs") {
        Ref<host::DDLMenu> obj = s.ObjectFor<RefMenu>(name, host::kKindMenu);
        return FormatArg(dm.ComputeMenuAttrs(k, m, name, obj));
    }
    if (op == "ComputeArrayAttrs") {
        Ref<host::DDLArray> obj = s.ObjectFor<RefArray>(name, host::kKindArray);
        return FormatArg(dm.ComputeArrayAttrs(k, m, name, obj));
    }
    if (op == "ComputeCollectionAttrs") {
        Ref<host::DDLCollection> obj = s.ObjectFor<RefCollection>(name, host::kKindCollection);
        return FormatArg(dm.ComputeCollectionAttrs(k, m, name, obj));
    }
    if (op == "ComputeRefreshSpecifier") {
        Ref<host::DDLRefreshRelation> obj = s.ObjectFor<RefRefreshRelation>(name, host::kKindRefreshRelation);
        return FormatArg(dm.ComputeRefreshSpecifier(k, m, name, obj));
    }
    if (op == "ComputeUnitSpecifier") {
        Ref<host::DDLUnitRelation> obj = s.ObjectFor<RefUnitRelation>(name, host::kKindUnitRelation);
        return FormatArg(dm.ComputeUnitSpecifier(k, m, name, obj));
    }
    if (op == "ComputeMethodAttrs" || op == "ComputeMethodValidity") {
        Ref<host::DDLMethod> obj = s.ObjectFor<RefMethod>(name, host::kKindMethod);
        if (op == "ComputeMethodAttrs") return FormatArg(dm.ComputeMethodAttrs(k, m, name, obj));
        return FormatArg(dm.ComputeMethodValidity(k, m, name, obj));
    }
    if (op == "ComputeEditDisplayAttrs") {
        // The object is newly made here, and in the next branch too, instead of being looked up
        // with ObjectFor. The name reaches the operation only as an argument.
        Ref<host::DDLEditDisplay> obj = h.Make<RefEditDisplay>();
        return FormatArg(dm.ComputeEditDisplayAttrs(k, m, name, obj));
    }
    if (op == "ComputeWriteAsOneSpecifier") {
        Ref<host::DDLWriteAsOneRelation> obj = h.Make<RefWriteAsOneRelation>();
        return FormatArg(dm.ComputeWriteAsOneSpecifier(k, m, name, obj));
    }
    if (op == "ExecuteMethodBody") {
        auto method = s.ObjectFor<RefMethod>(name, host::kKindMethod);
        // The body is handed the method's component view, not the method object itself.
        Ref<host::DDLComponent> obj = method->ComponentView();
        // The body returns nothing; what it leaves is InAbort, whether it
        // ended on its abort path: that is its result, as another
        // operation's is the object it answers in. A name that selects
        // nothing leaves it as it came.
        bool inAbort = false;
        dm.ExecuteMethodBody(k, m, name, obj, inAbort);
        return FormatArg(inAbort);
    }
    // Neither the item name nor the model is passed on, so any name gives the same question.
    if (op == "GetCompilerAttrs") return FormatArg(dm.GetCompilerAttrs());
    // An operation added to the list needs a branch above as well, or asking for it ends here.
    throw std::invalid_argument("unknown operation '" + op + "'");
}

const OperationInfo& FindOperation(const std::string& opArg, const std::string& language) {
    // Operation names in any case.
    const OperationInfo* info = nullptr;
    for (const auto& op : Operations()) {
        // Both sides are lowered, so "computevartype" finds ComputeVarType. The entry found
        // supplies the exact spelling that the dispatch needs.
        if (Lower(op.name) == Lower(opArg)) info = &op;
    }
    if (!info) {
        std::vector<std::string> names;
        for (const auto& op : Operations()) names.push_back(op.name);
        std::string hint = DidYouMean(opArg, names, language);
        // The message ends with a near match if there is one, otherwise with a pointer to the
        // action that lists the operations.
        throw BadRequest(Say("unknown-operation", language, {opArg}) + (hint.empty() ? " (" + Mention(Action::ListOperations) + ")" : "; " + hint));
    }
    return *info;
}

Asked AskRecorded(instrument::StartedHost& s, const std::string& op, const Text& item) {
    Asked asked;
    auto& rec = s.Host().recorder();
    rec.Start();
    try {
        // A test for the prefix alone: rfind starting at 0 can match only at the start. The item
        // is ignored for these operations, and the result keeps its initial state.
        if (op.rfind("Init", 0) == 0) {
            RunInit(s, op);
        } else {
            asked.result = RunNamed(s, op, item);
        }
    } catch (const host::HostError& e) {
        // A host error counts as an answer to the question: its text is kept in place of a result
        // and the caller gets a normal return.
        asked.hostError = e.what();
    }
    // Placed after the catch so that recording also ends when the operation stopped with a host
    // error; what was recorded up to then stays with the recorder, not in the returned value.
    rec.Stop();
    return asked;
}

}  // namespace kvx::session
