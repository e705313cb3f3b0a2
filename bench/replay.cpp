/*
 * Turns recorded trace lines of calls on host objects into a Program of steps and runs those
 * against live objects. Parsing happens once, in the constructor: names are looked up in two
 * tables, objects become slot numbers within their class, and texts and values become indexes into
 * pools. A run then binds the outside objects and calls one small function per step, with no trace
 * text left to parse. NewStore gives the Store and Resolve the outside objects that Run needs;
 * Walk goes over the same steps without making the calls.
 */
#include "replay.hpp"

#include <charconv>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "refhost/refhost.hpp"

namespace kvx::bench {

// Idle adds what it reads to this, so the compiler cannot drop those reads as unused. The number
// itself means nothing, and being unsigned it may wrap around.
std::uintptr_t benchmark_sink = 0;

namespace {

// ---------------------------------------------------------------------------
// Classes: what the replay needs to know of each host class.

struct ClassInfo {
    // The Store is addressed by static type, while a trace names a class only as a string. These
    // pointers bridge the two: each holds a function made for one class.
    void (*resize)(Store&, int);
    void (*bind)(Store&, int, const Ref<host::HostObject>&);
    // Gives the object in a slot as the common base, for an object passed as a value, where the
    // class is known only from the trace.
    Ref<host::HostObject> (*object)(Store&, int);
    Action create;  // "new Class#n"
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// ClassInfo; the slot or step comes in with each call.
template <class T>
ClassInfo InfoOf() {
    return ClassInfo{
        [](Store& s, int n) { s.Resize<T>(n); },
        [](Store& s, int slot, const Ref<host::HostObject>& o) {
            // The object arrives as a base pointer and a wrong class makes the cast give null. The
            // check after it tells that from a null that was passed in, which is bound without
            // complaint.
            s.At<T>(slot) = std::dynamic_pointer_cast<T>(o);
            if (o && !s.At<T>(slot)) throw std::runtime_error("a bound object is of another class");
        },
        [](Store& s, int slot) -> Ref<host::HostObject> { return s.At<T>(slot); },
        // Exactly what the component's creation does: the factory, by class
        // identity, then the interface.
        [](Store& s, const Step& step) { s.At<T>(step.result) = host::Create<T>(); },
    };
}

const std::unordered_map<std::string_view, ClassInfo>& Classes() {
    // Both macros have the same body, so a class gets the same row whether it is listed as created
    // or as given. The keys are views of the literals made by #Name, which last as long as the
    // process. They must match the class names in the trace letter for letter.
    static const std::unordered_map<std::string_view, ClassInfo> classes{
#define KVX_HOST_CREATED_CLASS(Name, Short, Id) {#Name, InfoOf<host::Name>()},
#define KVX_HOST_GIVEN_CLASS(Name, Short, Id) {#Name, InfoOf<host::Name>()},
#include "host/classes.def"
    };
    return classes;
}

// ---------------------------------------------------------------------------
// Operations: one small function per operation of a host class, making that
// one call with the step's arguments.

struct Operation {
    // Takes step.self as the receiver and step.args as the arguments; where the call returns an
    // object, it is stored in slot step.result.
    Action action;
    const char* resultClass;  // class of an object result; nullptr for none
};

// These shorthands expand inside the lambdas of the table, whose parameters must therefore be
// named st and s. The operation decides how an argument is read, not the trace: in
// DDLVarType#3.SetMinValue(i4:1, r8:2.5) the first is read with I32(0) as a number and the second
// with VAR(1) as a value.
#define SELF(C) st.At<host::C>(s.self)
// A slot number has meaning only within a class: DDLItemRef#1 and DDLArray#1 can both be slot 2. C
// must therefore be the class the trace shows for this argument.
#define OBJ(C, i) st.At<host::C>(s.args[i].value)
#define I32(i) s.args[i].value
#define I16(i) static_cast<std::int16_t>(s.args[i].value)
#define FLAG(i) (s.args[i].value != 0)
#define TEXT(i) (*st.texts)[static_cast<std::size_t>(s.args[i].value)]
#define VAR(i) st.ValueOf(s.args[i])
// A call whose result, if any, is not an object.
#define CALL(C, OP, ...) \
    {#C "." #OP, {[](Store& st, const Step& s) { (void)SELF(C)->OP(__VA_ARGS__); }, nullptr}}
// A call that returns an object of class R.
#define GET(C, OP, R, ...) \
    {#C "." #OP, {[](Store& st, const Step& s) { st.At<host::R>(s.result) = SELF(C)->OP(__VA_ARGS__); }, #R}}

// A key is class, dot and operation, as in "DDLArray.SetElements", put together by the macros from
// their own arguments. ParseLine builds the same text from a line by leaving out the object
// number. An operation without a row here stops the construction of the Program, so a trace with a
// new operation needs a new row.
const std::unordered_map<std::string_view, Operation>& Operations() {
    static const std::unordered_map<std::string_view, Operation> operations{
        CALL(DDLItemRef, ItemName),
        CALL(DDLItemRef, ItemKind),
        CALL(DDLItemRef, SetItem, TEXT(0), I32(1)),
        GET(DDLComponent, ItemRef, DDLItemRef),
        GET(DDLComponent, AsVariable, DDLVariable),
        GET(DDLComponent, AsMethod, DDLMethod),
        GET(DDLComponent, AsArray, DDLArray),
        GET(DDLComponent, AsCollection, DDLCollection),
        GET(DDLComponentList, Item, DDLComponent, OBJ(DDLItemRef, 0)),
        CALL(DDLComponentList, Add, OBJ(DDLComponent, 0)),
        CALL(DDLMessageList, Add, TEXT(0)),
        CALL(DDLItemRefList, Add, OBJ(DDLItemRef, 0)),
        CALL(DDLItemRefList, Count),
        GET(DDLItemRefList, Item, DDLItemRef, I32(0)),
        GET(DDLComponentModel, MethodContext, DDLMethodContext, OBJ(DDLComponent, 0), TEXT(1)),
        GET(DDLComponentModel, Components, DDLComponentList),
        GET(DDLComponentModel, Messages, DDLMessageList),
        GET(DDLKernel, Variable, DDLVariable, OBJ(DDLItemRef, 0)),
        GET(DDLKernel, Array, DDLArray, OBJ(DDLItemRef, 0)),
        GET(DDLKernel, Collection, DDLCollection, OBJ(DDLItemRef, 0)),
        GET(DDLKernel, ArrayElement, DDLComponent, OBJ(DDLArray, 0), VAR(1)),
        GET(DDLKernel, CollectionMember, DDLComponent, OBJ(DDLCollection, 0), VAR(1)),
        GET(DDLKernel, Method, DDLMethod, OBJ(DDLItemRef, 0)),
        GET(DDLVariable, ClassFlags, DDLClassFlags),
        CALL(DDLVariable, SetConstantUnit, TEXT(0)),
        CALL(DDLVariable, SetHelp, TEXT(0)),
        CALL(DDLVariable, SetLabel, TEXT(0)),
        CALL(DDLVariable, SetActions, OBJ(DDLItemRefList, 0), I32(1), I32(2)),
        GET(DDLVariable, VarType, DDLVarType),
        CALL(DDLVariable, SetVarType, OBJ(DDLVarType, 0)),
        CALL(DDLVariable, Valid),
        CALL(DDLVariable, SetValid, FLAG(0)),
        CALL(DDLVariable, SetHandling, I32(0), FLAG(1)),
        CALL(DDLVariable, SetItemRef, OBJ(DDLItemRef, 0)),
        GET(DDLVariable, Component, DDLComponent),
        CALL(DDLVariable, Value),
        CALL(DDLVarType, SetTypeCode, I32(0)),
        CALL(DDLVarType, SetSize, I16(0)),
        CALL(DDLVarType, SetRangeUpperIndex, I16(0)),
        CALL(DDLVarType, SetMinValue, I32(0), VAR(1)),
        CALL(DDLVarType, SetMaxValue, I32(0), VAR(1)),
        CALL(DDLVarType, SetScalingFactor, VAR(0)),
        CALL(DDLVarType, SetDisplayFormat, TEXT(0)),
        CALL(DDLVarType, SetEditFormat, TEXT(0)),
        CALL(DDLVarType, SetEnumUpperValue, I32(0)),
        CALL(DDLVarType, SetBitEnumUpperValue, I32(0)),
        GET(DDLVarType, EnumValue, DDLEnumValue, I32(0)),
        CALL(DDLVarType, SetEnumValue, I32(0), OBJ(DDLEnumValue, 1)),
        CALL(DDLVarType, SetBitEnumValue, I32(0), OBJ(DDLBitEnumValue, 1)),
        GET(DDLVarType, IndexedArray, DDLArray),
        CALL(DDLVarType, SetIndexedArray, OBJ(DDLArray, 0)),
        GET(DDLVarType, IndexValues, DDLVarDefaultList),
        CALL(DDLVarType, SetIndexValues, OBJ(DDLVarDefaultList, 0)),
        CALL(DDLClassFlags, SetFlag, I32(0), FLAG(1)),
        CALL(DDLEnumValue, SetValue, I32(0)),
        CALL(DDLEnumValue, Description),
        CALL(DDLEnumValue, SetDescription, TEXT(0)),
        CALL(DDLEnumValue, SetHelp, TEXT(0)),
        CALL(DDLBitEnumValue, SetValue, I32(0)),
        CALL(DDLBitEnumValue, SetDescription, TEXT(0)),
        CALL(DDLBitEnumValue, SetHelp, TEXT(0)),
        CALL(DDLBitEnumValue, SetFunctionalClass, OBJ(DDLClassFlags, 0)),
        GET(DDLBitEnumValue, StatusClass, DDLStatusClass),
        CALL(DDLBitEnumValue, SetStatusClass, OBJ(DDLStatusClass, 0)),
        CALL(DDLBitEnumValue, SetAction, OBJ(DDLItemRef, 0)),
        GET(DDLStatusClass, OutputClasses, DDLOutputClassList),
        CALL(DDLStatusClass, SetOutputClasses, OBJ(DDLOutputClassList, 0)),
        CALL(DDLStatusClass, SetFlag, I32(0), FLAG(1)),
        CALL(DDLOutputClassList, Add, OBJ(DDLOutputClass, 0)),
        CALL(DDLOutputClass, SetFlag, I32(0), FLAG(1)),
        CALL(DDLOutputClass, SetKind, I32(0)),
        CALL(DDLVarDefaultList, Add, VAR(0)),
        CALL(DDLCommand, SetNumber, I32(0)),
        GET(DDLCommand, Transactions, DDLTransactionList),
        GET(DDLCommand, ResponseCodes, DDLResponseCodeList),
        CALL(DDLCommand, SetResponseCodes, OBJ(DDLResponseCodeList, 0)),
        CALL(DDLCommand, SetItemRef, OBJ(DDLItemRef, 0), I32(1), I32(2)),
        CALL(DDLCommand, SetOperation, I32(0)),
        GET(DDLCommand, Component, DDLComponent),
        CALL(DDLTransaction, SetNumber, I32(0)),
        GET(DDLTransaction, Request, DDLDataItemList),
        CALL(DDLTransaction, SetRequest, OBJ(DDLDataItemList, 0)),
        GET(DDLTransaction, Reply, DDLDataItemList),
        CALL(DDLTransaction, SetReply, OBJ(DDLDataItemList, 0)),
        CALL(DDLTransactionList, Add, OBJ(DDLTransaction, 0)),
        CALL(DDLDataItem, SetMask, I32(0)),
        CALL(DDLDataItem, SetIndexFlag, FLAG(0)),
        CALL(DDLDataItem, SetInfoFlag, FLAG(0)),
        CALL(DDLDataItem, SetKind, I32(0)),
        CALL(DDLDataItem, SetConstant, VAR(0)),
        CALL(DDLDataItem, SetReference, OBJ(DDLItemRef, 0)),
        CALL(DDLDataItemList, Add, OBJ(DDLDataItem, 0), I32(1), I32(2)),
        CALL(DDLResponseCode, SetCode, I32(0)),
        CALL(DDLResponseCode, SetDescription, TEXT(0)),
        CALL(DDLResponseCode, SetHelp, TEXT(0)),
        CALL(DDLResponseCode, SetType, I32(0)),
        CALL(DDLResponseCodeList, Add, OBJ(DDLResponseCode, 0)),
        GET(DDLMenu, Items, DDLMenuItemList),
        CALL(DDLMenu, SetItems, OBJ(DDLMenuItemList, 0)),
        CALL(DDLMenu, SetLabel, TEXT(0)),
        CALL(DDLMenu, SetItemRef, OBJ(DDLItemRef, 0)),
        GET(DDLMenu, Component, DDLComponent),
        CALL(DDLMenuItem, SetItemRef, OBJ(DDLItemRef, 0)),
        CALL(DDLMenuItem, SetQualifier, I32(0), FLAG(1)),
        CALL(DDLMenuItemList, Add, OBJ(DDLMenuItem, 0), I32(1), I32(2)),
        GET(DDLArray, Elements, DDLArrayElementList),
        CALL(DDLArray, SetElements, OBJ(DDLArrayElementList, 0)),
        CALL(DDLArray, SetItemRef, OBJ(DDLItemRef, 0)),
        GET(DDLArray, Component, DDLComponent),
        CALL(DDLArrayElement, Index),
        CALL(DDLArrayElement, SetIndex, I16(0)),
        CALL(DDLArrayElement, SetDescription, TEXT(0)),
        CALL(DDLArrayElement, SetHelp, TEXT(0)),
        CALL(DDLArrayElement, SetItemRef, OBJ(DDLItemRef, 0)),
        CALL(DDLArrayElementList, Add, OBJ(DDLArrayElement, 0), I32(1), I32(2)),
        CALL(DDLArrayElementList, Count),
        GET(DDLArrayElementList, Item, DDLArrayElement, I32(0)),
        GET(DDLCollection, Members, DDLCollectionMemberList),
        CALL(DDLCollection, SetMembers, OBJ(DDLCollectionMemberList, 0)),
        CALL(DDLCollection, SetLabel, TEXT(0)),
        CALL(DDLCollection, SetItemRef, OBJ(DDLItemRef, 0)),
        GET(DDLCollection, Component, DDLComponent),
        CALL(DDLCollectionMember, SetName, TEXT(0)),
        CALL(DDLCollectionMember, SetDescription, TEXT(0)),
        CALL(DDLCollectionMember, SetHelp, TEXT(0)),
        CALL(DDLCollectionMember, SetItemRef, OBJ(DDLItemRef, 0)),
        CALL(DDLCollectionMemberList, Add, OBJ(DDLCollectionMember, 0)),
        CALL(DDLRefList, Add, OBJ(DDLItemRef, 0)),
        GET(DDLRefreshRelation, Dependents, DDLRefList),
        CALL(DDLRefreshRelation, SetDependents, OBJ(DDLRefList, 0)),
        GET(DDLRefreshRelation, Triggers, DDLRefList),
        CALL(DDLRefreshRelation, SetTriggers, OBJ(DDLRefList, 0)),
        CALL(DDLRefreshRelation, SetItemRef, OBJ(DDLItemRef, 0), I32(1), I32(2)),
        GET(DDLRefreshRelation, Component, DDLComponent),
        GET(DDLUnitRelation, Dependents, DDLRefList),
        CALL(DDLUnitRelation, SetDependents, OBJ(DDLRefList, 0)),
        CALL(DDLUnitRelation, SetUnit, OBJ(DDLItemRef, 0)),
        CALL(DDLUnitRelation, SetItemRef, OBJ(DDLItemRef, 0), I32(1), I32(2)),
        GET(DDLUnitRelation, Component, DDLComponent),
        GET(DDLMethod, ClassFlags, DDLMethodClassFlags),
        CALL(DDLMethod, SetLabel, TEXT(0)),
        CALL(DDLMethod, SetHelp, TEXT(0)),
        CALL(DDLMethod, Valid),
        CALL(DDLMethod, SetValid, FLAG(0)),
        CALL(DDLMethod, SetItemRef, OBJ(DDLItemRef, 0)),
        GET(DDLMethod, Component, DDLComponent),
        CALL(DDLMethodClassFlags, SetFlag, I32(0), FLAG(1)),
        CALL(Collection, Add, VAR(0), TEXT(1)),
        CALL(Collection, Count),
        CALL(DDLMethodValue, Resize, I32(0)),
        CALL(DDLMethodValue, Item, I32(0)),
        CALL(DDLMethodContext, IsAborted),
        GET(DDLMethodContext, AbortMethods, DDLItemRefList),
        CALL(DDLMethodContext, SetCodeHandling, I32(0), I32(1)),
        CALL(DDLMethodContext, SetGeneralHandling, I32(0)),
        CALL(DDLMethodContext, SetMaskHandling, I32(0), I32(1)),
        CALL(DDLMethodContext, SetSecondaryHandling, I32(0)),
        CALL(DDLMethodContext, AddAbortMethod, TEXT(0)),
        CALL(DDLMethodContext, DisplayMessage, I32(0), TEXT(1), VAR(2)),
        CALL(DDLMethodContext, DisplayResponseStatus, I32(0), I32(1)),
        CALL(DDLMethodContext, EditVariableValue, TEXT(0), VAR(1), TEXT(2)),
        CALL(DDLMethodContext, AssignInteger, TEXT(0), I16(1)),
        CALL(DDLMethodContext, IntegerValue, TEXT(0)),
        CALL(DDLMethodContext, Abort),
        CALL(DDLMethodContext, RemoveAbortMethod, TEXT(0)),
        CALL(DDLMethodContext, SelectFromList, TEXT(0), VAR(1), TEXT(2)),
        CALL(DDLMethodContext, SendCommand, I32(0), OBJ(DDLMethodValue, 1)),
        CALL(DDLMethodContext, VariableId, TEXT(0)),
        CALL(DDLMethodContext, SetLocals, OBJ(Collection, 0)),
        // Another interface of the same object: the result takes the
        // receiver's class.
        {"DDLMethodContext.QueryInterface",
         {[](Store& st, const Step& s) {
              // This argument is a UTF-8 string, so it comes from the utf8 pool, which shares its
              // indexes with texts. The call returns another static type, hence the cast; an
              // object that is no DDLMethodContext leaves null in the slot.
              st.At<host::DDLMethodContext>(s.result) =
                  std::dynamic_pointer_cast<host::DDLMethodContext>(
                      SELF(DDLMethodContext)->QueryInterface((*st.utf8)[static_cast<std::size_t>(s.args[0].value)]));
          },
          "DDLMethodContext"}},
    };
    return operations;
}

#undef SELF
#undef OBJ
#undef I32
#undef I16
#undef FLAG
#undef TEXT
#undef VAR
#undef CALL
#undef GET

// ---------------------------------------------------------------------------
// Parsing trace lines

[[noreturn]] void Bad(const std::string& line, const std::string& why) {
    // Callers carry on as if their check had passed, so this must not return: ParseLine, for one,
    // dereferences its table iterator right after it.
    throw std::runtime_error("cannot replay \"" + line + "\": " + why);
}

// The text of a JSON string literal starting at `at` (the opening quote);
// `at` ends after the closing quote.
Text ParseQuoted(const std::string& line, std::size_t& at) {
    Text out;
    std::string run;  // UTF-8 bytes not yet converted
    // Bytes are converted a run at a time because one character may take several UTF-8 bytes,
    // which mean nothing when converted singly.
    auto flush = [&] {
        out += refhost::Utf16(run);
        run.clear();
    };
    ++at;
    while (at < line.size() && line[at] != '"') {
        char c = line[at++];
        if (c != '\\') {
            run.push_back(c);
            continue;
        }
        // Escapes are appended to the result directly, so the plain bytes before them have to be
        // converted first or the text would come out in the wrong order.
        flush();
        char e = line[at++];
        switch (e) {
            case 'n': out.push_back(u'\n'); break;
            case 'r': out.push_back(u'\r'); break;
            case 't': out.push_back(u'\t'); break;
            case 'u': {
                unsigned code = 0;
                std::from_chars(line.data() + at, line.data() + at + 4, code, 16);
                out.push_back(static_cast<char16_t>(code));
                at += 4;
                break;
            }
            // An escaped quote or backslash stands for itself. As it is consumed here, the loop
            // condition does not take an escaped quote for the end of the text.
            default: out.push_back(static_cast<char16_t>(e)); break;
        }
    }
    flush();
    if (at >= line.size()) Bad(line, "unterminated text");
    ++at;
    return out;
}

// The whole of `s` must be a number that fits T: "12x" leaves characters over, an empty string has
// no digits, and 70000 read as a 16-bit integer is out of range. All three are refused.
template <class T>
T Number(const std::string& line, std::string_view s) {
    T v{};
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) Bad(line, "bad number " + std::string(s));
    return v;
}

struct ObjectId {
    std::string cls;
    int number = 0;
};

// Splits "DDLItemRef#12" into the class and 12. Whether the class exists is left to the caller.
// The class is already written when the digits turn out bad, so `id` is to be used only after
// true.
bool ParseId(std::string_view s, ObjectId& id) {
    auto hash = s.find('#');
    if (hash == std::string_view::npos || hash == 0) return false;
    id.cls = std::string(s.substr(0, hash));
    auto digits = s.substr(hash + 1);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id.number);
    return ec == std::errc() && ptr == digits.data() + digits.size();
}

// Holds what has to be remembered from line to line while a Program is built. Lines must come in
// trace order, because whether an object may be used depends on the lines before. The pools only
// grow, so an index put into a step stays right until the Program takes them over.
class Compiler {
public:
    // An object is known once it is bound, created or returned by a call.
    void Define(const std::string& cls, int slot) { defined_.insert({cls, slot}); }
    // Catches a use of an object the replay would not have yet while the Program is built, not in
    // the middle of a run. kNothing passes, since a call may be given no object.
    void Require(const std::string& line, const std::string& cls, int slot) const {
        if (slot != kNothing && defined_.count({cls, slot}) == 0) Bad(line, "an object of " + cls + " used before the trace has it");
    }
    // Slot of an object of the trace (2 and up; 0 and 1 are reserved).
    int SlotOf(const ObjectId& id) {
        // Slots are handed out densely in order of first appearance, whatever the trace numbers
        // are: with DDLItemRef#7 seen first and #3 next, they get slots 2 and 3, and a later #7
        // gets 2 again. The size is taken before the new entry goes in.
        auto& perClass = slots_[id.cls];
        auto [it, added] = perClass.try_emplace(id.number, static_cast<int>(perClass.size()) + 2);
        return it->second;
    }
    const std::map<std::string, std::map<int, int>>& Slots() const { return slots_; }

    // One argument as the trace shows it. Every argument is also kept as a
    // value: the operation decides which form it takes.
    Arg ParseArg(const std::string& line, std::size_t& at, std::string& objectClass) {
        // A number or bool fills both `value` and `pooled`, so an operation can read it either
        // way. A double, a byte, an array or "empty" fills only `pooled` and suits VAR alone. An
        // object carries its slot and its class index instead.
        Arg a;
        auto rest = std::string_view(line).substr(at);
        if (line[at] == '"') {
            Text text = ParseQuoted(line, at);
            a.kind = Arg::kText;
            // A text seen before gets its first index again. Both pools grow together, which keeps
            // one index good for the UTF-16 and the UTF-8 form. The text is moved away only after
            // this, once the map and the pools have their copies.
            auto [it, added] = textIndex_.try_emplace(text, static_cast<std::int32_t>(texts.size()));
            if (added) {
                utf8.push_back(refhost::Utf8(text));
                texts.push_back(text);
            }
            a.value = it->second;
            a.pooled = AddValue(Variant::text(std::move(text)));
            return a;
        }
        // Arrays are handled before the general token, which would end at the first comma inside
        // them.
        if (rest.rfind("array(", 0) == 0) {
            auto close = line.find(')', at);
            std::vector<std::int32_t> items;
            // For "array(i4:1, i4:2)" this is "i4:1, i4:2": six characters are skipped at the
            // front and the closing parenthesis is left out. Each pass takes one element off, and
            // an empty array never enters the loop.
            std::string_view inner = std::string_view(line).substr(at + 6, close - at - 6);
            while (!inner.empty()) {
                auto comma = inner.find(", ");
                auto item = inner.substr(0, comma);
                if (item.rfind("i4:", 0) != 0) Bad(line, "bad array element");
                items.push_back(Number<std::int32_t>(line, item.substr(3)));
                inner = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 2);
            }
            a.kind = Arg::kValue;
            a.pooled = AddValue(Variant::i4Array(items));
            at = close + 1;
            return a;
        }
        // The token ends before the comma or parenthesis, which stays for ParseLine to consume.
        std::size_t end = at;
        while (end < line.size() && line[end] != ',' && line[end] != ')') ++end;
        std::string_view token = std::string_view(line).substr(at, end - at);
        at = end;
        ObjectId id;
        if (token == "nothing") {
            a.kind = Arg::kSlot;
            a.value = kNothing;
        } else if (token == "empty") {
            a.kind = Arg::kValue;
            a.pooled = AddValue(Variant());
        } else if (token == "bool:true" || token == "bool:false") {
            a.kind = Arg::kNumber;
            a.value = token == "bool:true" ? 1 : 0;
            a.pooled = AddValue(Variant::boolean(a.value != 0));
        } else if (token.rfind("i4:", 0) == 0) {
            a.kind = Arg::kNumber;
            a.value = Number<std::int32_t>(line, token.substr(3));
            a.pooled = AddValue(Variant::i4(a.value));
        } else if (token.rfind("i2:", 0) == 0) {
            a.kind = Arg::kNumber;
            a.value = Number<std::int16_t>(line, token.substr(3));
            a.pooled = AddValue(Variant::i2(static_cast<std::int16_t>(a.value)));
        } else if (token.rfind("ui1:", 0) == 0) {
            a.kind = Arg::kValue;
            a.pooled = AddValue(Variant::ui1(static_cast<std::uint8_t>(Number<unsigned>(line, token.substr(4)))));
        } else if (token.rfind("r8:", 0) == 0) {
            a.kind = Arg::kValue;
            a.pooled = AddValue(Variant::r8(Number<double>(line, token.substr(3))));
        } else if (ParseId(token, id)) {
            a.kind = Arg::kSlot;
            a.value = SlotOf(id);
            // OBJ knows its class from the table, but an object passed as a value has only the
            // trace to tell it; this index picks the matching reader.
            a.cls = ClassIndex(line, id.cls);
            // Set for objects only. It stays empty for "nothing", texts and numbers, which need no
            // earlier definition.
            objectClass = id.cls;
        } else {
            Bad(line, "unknown argument " + std::string(token));
        }
        return a;
    }

    // Values are pooled by their trace form: one copy of each.
    std::int32_t AddValue(Variant v) {
        const std::string key = refhost::FormatVariant(v);
        auto [it, added] = valueIndex_.try_emplace(key, static_cast<std::int32_t>(values.size()));
        if (added) values.push_back(std::move(v));
        return it->second;
    }
    std::uint16_t ClassIndex(const std::string& line, const std::string& cls) {
        auto info = Classes().find(cls);
        if (info == Classes().end()) Bad(line, "unknown class " + cls);
        // The index is the number of readers before this class is added, so it is the position the
        // new reader takes in the push that follows.
        auto [it, added] = classIndex_.try_emplace(cls, static_cast<std::uint16_t>(readers.size()));
        if (added) readers.push_back(info->second.object);
        return it->second;
    }

    // The pools a program keeps.
    std::vector<Text> texts;
    std::vector<std::string> utf8;
    std::vector<Variant> values;
    std::vector<Store::Reader> readers;

    // Accepts two forms, "new Class#n" and "Class#n.Operation(arguments)", the latter followed by
    // " -> Class#m" or " -> nothing" where the operation returns an object. Anything else throws
    // with the line in the message.
    Step ParseLine(const std::string& line) {
        Step step;
        ObjectId id;
        if (line.rfind("new ", 0) == 0) {
            if (!ParseId(std::string_view(line).substr(4), id)) Bad(line, "bad object");
            auto cls = Classes().find(id.cls);
            if (cls == Classes().end()) Bad(line, "unknown class " + id.cls);
            step.action = cls->second.create;
            step.result = SlotOf(id);
            Define(id.cls, step.result);
            return step;
        }
        auto dot = line.find('.');
        auto open = line.find('(', dot);
        if (dot == std::string::npos || open == std::string::npos || !ParseId(line.substr(0, dot), id)) {
            Bad(line, "not a call");
        }
        // "DDLArray#4.SetElements(" becomes "DDLArray.SetElements": the part from the dot up to
        // the parenthesis is put behind the class.
        const std::string key = id.cls + line.substr(dot, open - dot);
        auto op = Operations().find(key);
        if (op == Operations().end()) Bad(line, "no replay for " + key);
        step.action = op->second.action;
        step.self = SlotOf(id);
        // Receiver and arguments are checked before the result is defined, so a line cannot use an
        // object that it is itself the first to return.
        Require(line, id.cls, step.self);
        std::size_t at = open + 1;
        std::size_t count = 0;
        while (at < line.size() && line[at] != ')') {
            if (count == step.args.size()) Bad(line, "too many arguments");
            std::string cls;
            step.args[count] = ParseArg(line, at, cls);
            if (!cls.empty()) Require(line, cls, step.args[count].value);
            ++count;
            if (line.compare(at, 2, ", ") == 0) at += 2;
        }
        if (at >= line.size()) Bad(line, "unterminated arguments");
        ++at;
        // For operations without an object result, whatever the trace shows after the parenthesis
        // is not read.
        if (op->second.resultClass) {
            if (line.compare(at, 4, " -> ") != 0) Bad(line, "no result");
            std::string_view result = std::string_view(line).substr(at + 4);
            ObjectId r;
            if (result == "nothing") {
                // The action assigns its result in any case. The reserved slot takes it, so that
                // it does not land in kNothing, which stands for no object.
                step.result = kDiscard;
            } else if (ParseId(result, r) && r.cls == op->second.resultClass) {
                // An object the trace already had keeps its slot, and the replayed call overwrites
                // it with what it returns this time.
                step.result = SlotOf(r);
                Define(r.cls, step.result);
            } else {
                Bad(line, "result of another class");
            }
        }
        return step;
    }

private:
    std::map<std::string, std::map<int, int>> slots_;  // class -> object number -> slot
    // Holds slots, not trace numbers, since a parsed argument carries only its slot.
    std::set<std::pair<std::string, int>> defined_;
    std::unordered_map<std::string, std::int32_t> valueIndex_;
    std::unordered_map<Text, std::int32_t> textIndex_;
    std::unordered_map<std::string, std::uint16_t> classIndex_;
};

}  // namespace

Program::Program(const std::vector<std::string>& lines, const std::vector<std::string>& bound) {
    Compiler compiler;
    // Bound objects come first because the trace uses them without creating them; defined only
    // afterwards, their first use would be refused. The order of this list is also the order of
    // the objects Run expects.
    for (const auto& id : bound) {
        ObjectId parsed;
        if (!ParseId(id, parsed)) throw std::runtime_error("bad bound object " + id);
        auto cls = Classes().find(parsed.cls);
        if (cls == Classes().end()) throw std::runtime_error("unknown class " + parsed.cls);
        bound_.push_back({id, compiler.SlotOf(parsed), cls->second.bind});
        compiler.Define(parsed.cls, bound_.back().slot);
    }
    steps_.reserve(lines.size());
    for (const auto& line : lines) steps_.push_back(compiler.ParseLine(line));
    // The slot counts are final only once the last line is parsed. Three objects of a class give a
    // size of 5: slots 2 to 4 and the two reserved ones.
    for (const auto& [cls, slots] : compiler.Slots()) {
        sizes_.emplace_back(Classes().at(cls).resize, static_cast<int>(slots.size()) + 2);
    }
    // "nothing" passed as a value reads slot 0 of any class.
    if (compiler.readers.empty()) compiler.readers.push_back(Classes().at("DDLItemRef").object);
    texts_ = std::move(compiler.texts);
    utf8_ = std::move(compiler.utf8);
    values_ = std::move(compiler.values);
    readers_ = std::move(compiler.readers);
}

Store Program::NewStore() const {
    Store store;
    // Every class has its two reserved slots, the classes of the trace a slot
    // per object besides.
    for (const auto& [name, info] : Classes()) info.resize(store, 2);
    // These counts already include the reserved slots, so this has to follow the loop that gives
    // every class two; the other way round, the larger tables would be set back to 2.
    for (const auto& [resize, count] : sizes_) resize(store, count);
    return store;
}

// Asks for each bound object in the order of bound_ and keeps that order, as Run pairs the two
// lists by position. A missing object throws here, before anything is replayed.
Program::Objects Program::Resolve(const std::function<Ref<host::HostObject>(const std::string&)>& objectFor) const {
    Objects objects;
    for (const auto& b : bound_) {
        objects.push_back(objectFor(b.id));
        if (!objects.back()) throw std::runtime_error("no object for " + b.id);
    }
    return objects;
}

namespace {
// Reads what an action reads, calls nothing.
void Idle(Store& store, const Step& step) {
    benchmark_sink += reinterpret_cast<std::uintptr_t>(store.At<host::DDLItemRef>(step.self).get()) +
                      static_cast<std::uintptr_t>(step.args[0].value + step.args[1].value + step.args[2].value);
}
}  // namespace

void Program::Walk(Store& store) const {
    // Being volatile, the pointer is read anew for each step, so the compiler can neither inline
    // Idle nor merge the calls. Each step thus costs an indirect call, as it does in Run.
    Action volatile idle = Idle;
    for (const Step& step : steps_) idle(store, step);
}

void Program::Run(Store& store, const Objects& objects) const {
    // The store only borrows the pools, so this Program must stay alive and in place while the
    // store uses them. They are set on each run, which lets a store be made without them.
    store.texts = &texts_;
    store.utf8 = &utf8_;
    store.values = &values_;
    store.readers = &readers_;
    // Has to come before the steps, which take the bound objects from their slots. `objects` must
    // hold an entry for each bound one, in the order Resolve gives.
    for (std::size_t i = 0; i < bound_.size(); ++i) bound_[i].bind(store, bound_[i].slot, objects[i]);
    for (const Step& step : steps_) step.action(store, step);
    // Part of the run, so a time taken around Run includes it.
    store.Clear();
}

}  // namespace kvx::bench
