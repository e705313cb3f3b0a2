// The reference host: an in-memory implementation of every host class the
// component calls, with the defaults a host gives (valid, READ and WRITE,
// empty value), kernel lookups over the registered components, the message
// list, a call recorder, and method contexts driven by an operator and a
// simulated instrument.
//
// State that the component sets is kept in public members named after the
// setters (label, help, typeCode, ...); std::optional where "never set" must
// be told apart from a value. Reading these members is the host's own
// bookkeeping and is never recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/host.hpp"

namespace kvx::refhost {

using host::Ref;
using host::Text;
using host::Variant;

class RefHost;
class HostCodec;

// ---------------------------------------------------------------------------
// Call recorder: one line per call the component makes on a host object, in
// the trace format (Class#n.Operation(args) -> result; new Class#n).

class Recorder {
public:
    void Start() { on_ = true; }
    void Stop() { on_ = false; }
    bool On() const { return on_; }
    void Clear() { lines_.clear(); }
    void Line(std::string line) {
        if (sink_) sink_(line);
        lines_.push_back(std::move(line));
    }
    const std::vector<std::string>& Lines() const { return lines_; }
    // Receives every line as it is recorded (a live trace); may be empty.
    void SetSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
    // Number of calls recorded so far while on (fault injection counts these).
    std::size_t Count() const { return lines_.size(); }

private:
    bool on_ = false;
    std::vector<std::string> lines_;
    std::function<void(const std::string&)> sink_;
};

// Formatting of trace arguments and results.
std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view text);
std::string JsonQuote(std::u16string_view text);
std::string FormatDouble(double value);
std::string FormatVariant(const Variant& value);

// ---------------------------------------------------------------------------
// Base of every reference-host object.

class RefObject : public virtual host::HostObject {
public:
    RefObject(RefHost& host, std::string_view className);
    Ref<host::HostObject> QueryInterface(std::string_view iid) override;

    RefHost& Host() const { return host_; }
    const std::string& ClassName() const { return className_; }
    int Number() const { return number_; }
    std::string Id() const { return className_ + "#" + std::to_string(number_); }
    // Additional interface identities this object answers to.
    std::vector<std::string_view> extraInterfaces;
    std::weak_ptr<host::HostObject> self;

protected:
    // Counts a call of the component for fault injection (getters call it
    // first; Log does it for setters).
    void Enter();
    // Records "Id.op(args)" when the recorder is on.
    template <class... A>
    void Log(const char* op, const A&... args);
    // Records "Id.op(args) -> result" and returns the result.
    template <class R, class... A>
    R LogR(const char* op, R result, const A&... args);

private:
    RefHost& host_;
    std::string className_;
    int number_;
};

class RefItemRef;
class RefComponent;

// Item objects (variables, commands, ...) share their binding to an item
// reference and their component view.
class RefItem : public RefObject {
public:
    using RefObject::RefObject;
    Ref<RefItemRef> itemRef;
    std::int32_t itemRefFirst = 0, itemRefSecond = 0;
    Ref<RefComponent> component;  // created on first request
    Ref<RefComponent> ComponentView();
};

class RefItemRef : public RefObject, public host::DDLItemRef {
public:
    explicit RefItemRef(RefHost& h) : RefObject(h, "DDLItemRef") {}
    Text name;
    std::int32_t kind = 0;
    Text ItemName() override;
    std::int32_t ItemKind() override;
    void SetItem(const Text& name, std::int32_t kind) override;
};

class RefComponent : public RefObject, public host::DDLComponent {
public:
    explicit RefComponent(RefHost& h) : RefObject(h, "DDLComponent") {}
    std::weak_ptr<RefItem> item;
    Ref<RefItem> Item() const { return item.lock(); }
    Ref<host::DDLItemRef> ItemRef() override;
    Ref<host::DDLVariable> AsVariable() override;
    Ref<host::DDLMethod> AsMethod() override;
    Ref<host::DDLArray> AsArray() override;
    Ref<host::DDLCollection> AsCollection() override;
};

class RefComponentList : public RefObject, public host::DDLComponentList {
public:
    explicit RefComponentList(RefHost& h) : RefObject(h, "DDLComponentList") {}
    std::vector<Ref<RefComponent>> components;
    Ref<host::DDLComponent> Item(const Ref<host::DDLItemRef>& ref) override;
    void Add(const Ref<host::DDLComponent>& component) override;
    // The registered component of (name, kind), or nothing.
    Ref<RefComponent> Find(std::u16string_view name, std::int32_t kind) const;

private:
    std::map<std::pair<std::int32_t, Text>, Ref<RefComponent>> index_;
};

class RefMessageList : public RefObject, public host::DDLMessageList {
public:
    explicit RefMessageList(RefHost& h) : RefObject(h, "DDLMessageList") {}
    std::vector<Text> messages;
    void Add(const Text& message) override;
};

class RefItemRefList : public RefObject, public host::DDLItemRefList {
public:
    explicit RefItemRefList(RefHost& h) : RefObject(h, "DDLItemRefList") {}
    std::vector<Ref<RefItemRef>> refs;
    void Add(const Ref<host::DDLItemRef>& ref) override;
    std::int32_t Count() override;
    Ref<host::DDLItemRef> Item(std::int32_t position) override;
};

class RefMethodContext;

class RefComponentModel : public RefObject, public host::DDLComponentModel {
public:
    explicit RefComponentModel(RefHost& h);
    Ref<RefComponentList> components;
    Ref<RefMessageList> messages;
    Ref<host::DDLMethodContext> MethodContext(const Ref<host::DDLComponent>& obj, const Text& name) override;
    Ref<host::DDLComponentList> Components() override;
    Ref<host::DDLMessageList> Messages() override;
};

class RefKernel : public RefObject, public host::DDLKernel {
public:
    explicit RefKernel(RefHost& h) : RefObject(h, "DDLKernel") {}
    Ref<host::DDLVariable> Variable(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLArray> Array(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLCollection> Collection(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLComponent> ArrayElement(const Ref<host::DDLArray>& array, const Variant& index) override;
    Ref<host::DDLComponent> CollectionMember(const Ref<host::DDLCollection>& collection,
                                             const Variant& member) override;
    Ref<host::DDLMethod> Method(const Ref<host::DDLItemRef>& ref) override;
};

// ---------------------------------------------------------------------------
// Variables

class RefClassFlags : public RefObject, public host::DDLClassFlags {
public:
    explicit RefClassFlags(RefHost& h) : RefObject(h, "DDLClassFlags") {}
    std::map<std::int32_t, bool> flags;  // index -> value, as last set
    bool IsSet(std::int32_t index) const;
    void SetFlag(std::int32_t index, bool on) override;
};

class RefEnumValue : public RefObject, public host::DDLEnumValue {
public:
    explicit RefEnumValue(RefHost& h) : RefObject(h, "DDLEnumValue") {}
    std::optional<std::int32_t> value;
    Text description;
    std::optional<Text> help;
    void SetValue(std::int32_t value) override;
    Text Description() override;
    void SetDescription(const Text& text) override;
    void SetHelp(const Text& text) override;
};

class RefOutputClass : public RefObject, public host::DDLOutputClass {
public:
    explicit RefOutputClass(RefHost& h) : RefObject(h, "DDLOutputClass") {}
    std::map<std::int32_t, bool> flags;
    std::optional<std::int32_t> kind;
    void SetFlag(std::int32_t index, bool on) override;
    void SetKind(std::int32_t kind) override;
};

class RefOutputClassList : public RefObject, public host::DDLOutputClassList {
public:
    explicit RefOutputClassList(RefHost& h) : RefObject(h, "DDLOutputClassList") {}
    std::vector<Ref<RefOutputClass>> items;
    void Add(const Ref<host::DDLOutputClass>& output) override;
};

class RefStatusClass : public RefObject, public host::DDLStatusClass {
public:
    explicit RefStatusClass(RefHost& h) : RefObject(h, "DDLStatusClass") {}
    Ref<RefOutputClassList> outputClasses;
    std::map<std::int32_t, bool> flags;
    Ref<host::DDLOutputClassList> OutputClasses() override;
    void SetOutputClasses(const Ref<host::DDLOutputClassList>& list) override;
    void SetFlag(std::int32_t index, bool on) override;
};

class RefBitEnumValue : public RefObject, public host::DDLBitEnumValue {
public:
    explicit RefBitEnumValue(RefHost& h) : RefObject(h, "DDLBitEnumValue") {}
    std::optional<std::int32_t> value;
    Text description;
    std::optional<Text> help;
    bool functionalClassSet = false, statusClassSet = false, actionSet = false;
    Ref<RefClassFlags> functionalClass;
    Ref<RefStatusClass> statusClass;
    Ref<RefItemRef> action;
    void SetValue(std::int32_t bit) override;
    void SetDescription(const Text& text) override;
    void SetHelp(const Text& text) override;
    void SetFunctionalClass(const Ref<host::DDLClassFlags>& flags) override;
    Ref<host::DDLStatusClass> StatusClass() override;
    void SetStatusClass(const Ref<host::DDLStatusClass>& status) override;
    void SetAction(const Ref<host::DDLItemRef>& action) override;
};

class RefVarDefaultList : public RefObject, public host::DDLVarDefaultList {
public:
    explicit RefVarDefaultList(RefHost& h) : RefObject(h, "DDLVarDefaultList") {}
    std::vector<Variant> values;
    void Add(const Variant& value) override;
};

class RefArray;

class RefVarType : public RefObject, public host::DDLVarType {
public:
    explicit RefVarType(RefHost& h) : RefObject(h, "DDLVarType") {}
    std::optional<std::int32_t> typeCode;
    std::optional<std::int16_t> size, rangeUpperIndex;
    std::map<std::int32_t, Variant> minValues, maxValues;
    std::optional<Variant> scalingFactor;
    std::optional<Text> displayFormat, editFormat;
    std::optional<std::int32_t> enumUpperValue, bitEnumUpperValue;
    std::map<std::int32_t, Ref<RefEnumValue>> enumValues;        // keyed by value
    std::map<std::int32_t, Ref<RefBitEnumValue>> bitEnumValues;  // keyed by bit
    Ref<RefArray> indexedArray;
    Ref<RefVarDefaultList> indexValues;

    void SetTypeCode(std::int32_t code) override;
    void SetSize(std::int16_t size) override;
    void SetRangeUpperIndex(std::int16_t index) override;
    void SetMinValue(std::int32_t index, const Variant& value) override;
    void SetMaxValue(std::int32_t index, const Variant& value) override;
    void SetScalingFactor(const Variant& factor) override;
    void SetDisplayFormat(const Text& format) override;
    void SetEditFormat(const Text& format) override;
    void SetEnumUpperValue(std::int32_t value) override;
    void SetBitEnumUpperValue(std::int32_t bit) override;
    Ref<host::DDLEnumValue> EnumValue(std::int32_t value) override;
    void SetEnumValue(std::int32_t value, const Ref<host::DDLEnumValue>& entry) override;
    void SetBitEnumValue(std::int32_t bit, const Ref<host::DDLBitEnumValue>& entry) override;
    Ref<host::DDLArray> IndexedArray() override;
    void SetIndexedArray(const Ref<host::DDLArray>& array) override;
    Ref<host::DDLVarDefaultList> IndexValues() override;
    void SetIndexValues(const Ref<host::DDLVarDefaultList>& values) override;
};

class RefVariable : public RefItem, public host::DDLVariable {
public:
    explicit RefVariable(RefHost& h);
    Ref<RefClassFlags> classFlags;
    std::optional<Text> constantUnit, help, label;
    Ref<RefItemRefList> actions;
    std::int32_t actionKind = 0, actionSecond = 0;
    Ref<RefVarType> varType;
    bool valid = true;
    bool handlingWrite = true, handlingRead = true;  // host default: READ and WRITE
    Variant value;

    Ref<host::DDLClassFlags> ClassFlags() override;
    void SetConstantUnit(const Text& unit) override;
    void SetHelp(const Text& help) override;
    void SetLabel(const Text& label) override;
    void SetActions(const Ref<host::DDLItemRefList>& refs, std::int32_t kind, std::int32_t second) override;
    Ref<host::DDLVarType> VarType() override;
    void SetVarType(const Ref<host::DDLVarType>& type) override;
    bool Valid() override;
    void SetValid(bool valid) override;
    void SetHandling(std::int32_t index, bool on) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLComponent> Component() override;
    Variant Value() override;
};

// ---------------------------------------------------------------------------
// Commands

class RefDataItem : public RefObject, public host::DDLDataItem {
public:
    explicit RefDataItem(RefHost& h) : RefObject(h, "DDLDataItem") {}
    std::optional<std::int32_t> mask, kind;
    std::optional<bool> indexFlag, infoFlag;
    std::optional<Variant> constant;
    bool referenceSet = false;
    Ref<RefItemRef> reference;
    void SetMask(std::int32_t mask) override;
    void SetIndexFlag(bool on) override;
    void SetInfoFlag(bool on) override;
    void SetKind(std::int32_t kind) override;
    void SetConstant(const Variant& value) override;
    void SetReference(const Ref<host::DDLItemRef>& ref) override;
};

class RefDataItemList : public RefObject, public host::DDLDataItemList {
public:
    explicit RefDataItemList(RefHost& h) : RefObject(h, "DDLDataItemList") {}
    std::vector<Ref<RefDataItem>> items;
    void Add(const Ref<host::DDLDataItem>& item, std::int32_t before, std::int32_t after) override;
};

class RefTransaction : public RefObject, public host::DDLTransaction {
public:
    explicit RefTransaction(RefHost& h) : RefObject(h, "DDLTransaction") {}
    std::optional<std::int32_t> number;
    Ref<RefDataItemList> request, reply;
    void SetNumber(std::int32_t number) override;
    Ref<host::DDLDataItemList> Request() override;
    void SetRequest(const Ref<host::DDLDataItemList>& list) override;
    Ref<host::DDLDataItemList> Reply() override;
    void SetReply(const Ref<host::DDLDataItemList>& list) override;
};

class RefTransactionList : public RefObject, public host::DDLTransactionList {
public:
    explicit RefTransactionList(RefHost& h) : RefObject(h, "DDLTransactionList") {}
    std::vector<Ref<RefTransaction>> items;
    void Add(const Ref<host::DDLTransaction>& transaction) override;
};

class RefResponseCode : public RefObject, public host::DDLResponseCode {
public:
    explicit RefResponseCode(RefHost& h) : RefObject(h, "DDLResponseCode") {}
    std::optional<std::int32_t> code, type;
    std::optional<Text> description, help;
    void SetCode(std::int32_t code) override;
    void SetDescription(const Text& text) override;
    void SetHelp(const Text& text) override;
    void SetType(std::int32_t type) override;
};

class RefResponseCodeList : public RefObject, public host::DDLResponseCodeList {
public:
    explicit RefResponseCodeList(RefHost& h) : RefObject(h, "DDLResponseCodeList") {}
    std::vector<Ref<RefResponseCode>> items;
    void Add(const Ref<host::DDLResponseCode>& code) override;
};

class RefCommand : public RefItem, public host::DDLCommand {
public:
    explicit RefCommand(RefHost& h);
    std::optional<std::int32_t> number, operation;
    Ref<RefTransactionList> transactions;
    Ref<RefResponseCodeList> responseCodes;
    void SetNumber(std::int32_t number) override;
    Ref<host::DDLTransactionList> Transactions() override;
    Ref<host::DDLResponseCodeList> ResponseCodes() override;
    void SetResponseCodes(const Ref<host::DDLResponseCodeList>& list) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref, std::int32_t first, std::int32_t second) override;
    void SetOperation(std::int32_t operation) override;
    Ref<host::DDLComponent> Component() override;
};

// ---------------------------------------------------------------------------
// Menus

class RefMenuItem : public RefObject, public host::DDLMenuItem {
public:
    explicit RefMenuItem(RefHost& h) : RefObject(h, "DDLMenuItem") {}
    bool itemRefSet = false;
    Ref<RefItemRef> itemRef;
    std::map<std::int32_t, bool> qualifiers;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
    void SetQualifier(std::int32_t index, bool on) override;
};

class RefMenuItemList : public RefObject, public host::DDLMenuItemList {
public:
    explicit RefMenuItemList(RefHost& h) : RefObject(h, "DDLMenuItemList") {}
    std::vector<Ref<RefMenuItem>> items;
    void Add(const Ref<host::DDLMenuItem>& item, std::int32_t before, std::int32_t after) override;
};

class RefMenu : public RefItem, public host::DDLMenu {
public:
    explicit RefMenu(RefHost& h);
    Ref<RefMenuItemList> items;
    std::optional<Text> label;
    Ref<host::DDLMenuItemList> Items() override;
    void SetItems(const Ref<host::DDLMenuItemList>& list) override;
    void SetLabel(const Text& label) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLComponent> Component() override;
};

// ---------------------------------------------------------------------------
// Arrays and collections

class RefArrayElement : public RefObject, public host::DDLArrayElement {
public:
    explicit RefArrayElement(RefHost& h) : RefObject(h, "DDLArrayElement") {}
    std::int16_t index = 0;
    std::optional<Text> description, help;
    Ref<RefItemRef> itemRef;
    std::int16_t Index() override;
    void SetIndex(std::int16_t index) override;
    void SetDescription(const Text& text) override;
    void SetHelp(const Text& text) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
};

class RefArrayElementList : public RefObject, public host::DDLArrayElementList {
public:
    explicit RefArrayElementList(RefHost& h) : RefObject(h, "DDLArrayElementList") {}
    std::vector<Ref<RefArrayElement>> items;
    void Add(const Ref<host::DDLArrayElement>& element, std::int32_t before, std::int32_t after) override;
    std::int32_t Count() override;
    Ref<host::DDLArrayElement> Item(std::int32_t position) override;
};

class RefArray : public RefItem, public host::DDLArray {
public:
    explicit RefArray(RefHost& h);
    Ref<RefArrayElementList> elements;
    Ref<host::DDLArrayElementList> Elements() override;
    void SetElements(const Ref<host::DDLArrayElementList>& list) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLComponent> Component() override;
};

class RefCollectionMember : public RefObject, public host::DDLCollectionMember {
public:
    explicit RefCollectionMember(RefHost& h) : RefObject(h, "DDLCollectionMember") {}
    std::optional<Text> name, description, help;
    Ref<RefItemRef> itemRef;
    void SetName(const Text& name) override;
    void SetDescription(const Text& text) override;
    void SetHelp(const Text& text) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
};

class RefCollectionMemberList : public RefObject, public host::DDLCollectionMemberList {
public:
    explicit RefCollectionMemberList(RefHost& h) : RefObject(h, "DDLCollectionMemberList") {}
    std::vector<Ref<RefCollectionMember>> items;
    void Add(const Ref<host::DDLCollectionMember>& member) override;
};

class RefCollection : public RefItem, public host::DDLCollection {
public:
    explicit RefCollection(RefHost& h);
    Ref<RefCollectionMemberList> members;
    std::optional<Text> label;
    Ref<host::DDLCollectionMemberList> Members() override;
    void SetMembers(const Ref<host::DDLCollectionMemberList>& list) override;
    void SetLabel(const Text& label) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLComponent> Component() override;
};

// ---------------------------------------------------------------------------
// Relations

class RefRefList : public RefObject, public host::DDLRefList {
public:
    explicit RefRefList(RefHost& h) : RefObject(h, "DDLRefList") {}
    std::vector<Ref<RefItemRef>> refs;
    void Add(const Ref<host::DDLItemRef>& ref) override;
};

class RefRefreshRelation : public RefItem, public host::DDLRefreshRelation {
public:
    explicit RefRefreshRelation(RefHost& h);
    Ref<RefRefList> dependents, triggers;
    Ref<host::DDLRefList> Dependents() override;
    void SetDependents(const Ref<host::DDLRefList>& list) override;
    Ref<host::DDLRefList> Triggers() override;
    void SetTriggers(const Ref<host::DDLRefList>& list) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref, std::int32_t first, std::int32_t second) override;
    Ref<host::DDLComponent> Component() override;
};

class RefUnitRelation : public RefItem, public host::DDLUnitRelation {
public:
    explicit RefUnitRelation(RefHost& h);
    Ref<RefRefList> dependents;
    Ref<RefItemRef> unit;
    Ref<host::DDLRefList> Dependents() override;
    void SetDependents(const Ref<host::DDLRefList>& list) override;
    void SetUnit(const Ref<host::DDLItemRef>& unit) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref, std::int32_t first, std::int32_t second) override;
    Ref<host::DDLComponent> Component() override;
};

class RefEditDisplay : public RefObject, public host::DDLEditDisplay {
public:
    explicit RefEditDisplay(RefHost& h) : RefObject(h, "DDLEditDisplay") {}
};

class RefWriteAsOneRelation : public RefObject, public host::DDLWriteAsOneRelation {
public:
    explicit RefWriteAsOneRelation(RefHost& h) : RefObject(h, "DDLWriteAsOneRelation") {}
};

// ---------------------------------------------------------------------------
// Methods

class RefMethodClassFlags : public RefObject, public host::DDLMethodClassFlags {
public:
    explicit RefMethodClassFlags(RefHost& h) : RefObject(h, "DDLMethodClassFlags") {}
    std::map<std::int32_t, bool> flags;
    void SetFlag(std::int32_t index, bool on) override;
};

class RefMethod : public RefItem, public host::DDLMethod {
public:
    explicit RefMethod(RefHost& h);
    Ref<RefMethodClassFlags> classFlags;
    std::optional<Text> label, help;
    bool valid = true;
    Ref<host::DDLMethodClassFlags> ClassFlags() override;
    void SetLabel(const Text& label) override;
    void SetHelp(const Text& help) override;
    bool Valid() override;
    void SetValid(bool valid) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLComponent> Component() override;
};

class RefCollectionObject : public RefObject, public host::Collection {
public:
    explicit RefCollectionObject(RefHost& h) : RefObject(h, "Collection") {}
    std::vector<std::pair<Text, Variant>> entries;
    void Add(const Variant& item, const Text& key) override;
    std::int32_t Count() override;
};

class RefMethodValue : public RefObject, public host::DDLMethodValue {
public:
    explicit RefMethodValue(RefHost& h) : RefObject(h, "DDLMethodValue") {}
    std::vector<Variant> items;
    void Resize(std::int32_t count) override;
    Variant Item(std::int32_t index) override;
};

// What a person (or a script) answers in a method's dialogues.
class Operator {
public:
    virtual ~Operator() = default;
    // A message was shown; false when the operator aborts at it.
    virtual bool Message(RefHost& host, const Text& text, const Variant& ids) = 0;
    // A value for a variable; nothing when the operator aborts.
    virtual std::optional<Variant> Prompt(RefHost& host, const Text& prompt, const Variant& ids,
                                          const Text& variable) = 0;
    // An option, counted from 0; nothing when the operator aborts.
    virtual std::optional<std::int32_t> Select(RefHost& host, const Text& prompt, const Variant& ids,
                                               const std::vector<Text>& options) = 0;
    // A command's response text was shown; false when the operator aborts.
    virtual bool ResponseStatus(RefHost& host, std::int32_t command, std::int32_t code) = 0;
    // A message of a kind (2 a notice, 3 a value shown live, refreshed by the
    // method's own loop); by default the same as Message.
    virtual bool Display(RefHost& host, std::int32_t /*kind*/, const Text& text, const Variant& ids) {
        return Message(host, text, ids);
    }
};

// The index the host answers an aborted list selection with: it selects no
// option, so a body that acts on "the first option" never reads an abort as
// that option.
inline constexpr std::int32_t kNoOption = -1;

// Answers from a queue: a value for a prompt, an index for a list, "ok" for
// a message, "abort" to abort there; when the answers run out, it aborts.
class ScriptedOperator : public Operator {
public:
    explicit ScriptedOperator(std::vector<std::string> answers = {}) : answers_(std::move(answers)) {}
    bool Message(RefHost& host, const Text& text, const Variant& ids) override;
    std::optional<Variant> Prompt(RefHost& host, const Text& prompt, const Variant& ids,
                                  const Text& variable) override;
    std::optional<std::int32_t> Select(RefHost& host, const Text& prompt, const Variant& ids,
                                       const std::vector<Text>& options) override;
    bool ResponseStatus(RefHost& host, std::int32_t command, std::int32_t code) override;
    std::size_t Remaining() const { return answers_.size() - next_; }

private:
    std::optional<std::string> Next();
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
};

// Sends a command: fills the status buffer and the variables the reply names.
class Instrument {
public:
    virtual ~Instrument() = default;
    // Returns the response code (low byte of status element 0) and device status.
    virtual std::pair<std::int32_t, std::int32_t> Send(RefHost& host, std::int32_t command) = 0;
    // The data fields of the last exchange (request, reply), where the
    // instrument keeps them.
    struct Wire {
        std::vector<std::uint8_t> request, reply;
    };
    virtual std::optional<Wire> LastWire() const { return std::nullopt; }
    // The host side of its exchanges (request from the host's values, reply
    // into them), where the instrument has one.
    virtual HostCodec* Codec() { return nullptr; }
};

// One command a method sent, as the host saw it: what went out, what came
// back, and the response code the body read (a forced code included).
struct CommandExchange {
    std::int32_t command = 0;
    std::vector<std::uint8_t> request, reply;
    std::int32_t code = 0, deviceStatus = 0;
    bool forced = false;  // answered by a forced response code, not by the instrument
};

class RefMethodContext : public RefObject, public host::DDLMethodContext {
public:
    RefMethodContext(RefHost& h, Text methodName);
    Text methodName;
    bool aborted = false;
    Ref<RefItemRefList> abortMethods;
    std::vector<std::string> handling;  // the reply-handling settings, in call order
    Ref<RefCollectionObject> locals;

    bool IsAborted() override;
    Ref<host::DDLItemRefList> AbortMethods() override;
    void SetCodeHandling(std::int32_t code, std::int32_t action) override;
    void SetGeneralHandling(std::int32_t action) override;
    void SetMaskHandling(std::int32_t mask, std::int32_t action) override;
    void SetSecondaryHandling(std::int32_t action) override;
    bool AddAbortMethod(const Text& method) override;
    void DisplayMessage(std::int32_t kind, const Text& text, const Variant& ids) override;
    void DisplayResponseStatus(std::int32_t command, std::int32_t code) override;
    std::int32_t EditVariableValue(const Text& prompt, const Variant& ids, const Text& variable) override;
    bool AssignInteger(const Text& variable, std::int16_t value) override;
    std::int16_t IntegerValue(const Text& variable) override;
    void Abort() override;
    bool RemoveAbortMethod(const Text& method) override;
    std::int32_t SelectFromList(const Text& prompt, const Variant& ids, const Text& options) override;
    std::int32_t SendCommand(std::int32_t number, const Ref<host::DDLMethodValue>& status) override;
    std::int16_t VariableId(const Text& variable) override;
    void SetLocals(const Ref<host::Collection>& locals) override;
};

// ---------------------------------------------------------------------------
// The host.

class RefHost : public host::HostClassFactory {
public:
    // Creates kernel, component model and the two item-reference lists, and
    // registers this host's class factory on the calling thread.
    RefHost();
    ~RefHost() override;
    RefHost(const RefHost&) = delete;
    RefHost& operator=(const RefHost&) = delete;

    Ref<host::HostObject> CreateInstance(std::string_view classId) override;
    // Makes this host's class factory the calling thread's again (when
    // several hosts live on one thread, the component creates objects
    // through the one made current last).
    void MakeCurrent() { host::RegisterHostFactory(this); }

    Recorder& recorder() { return recorder_; }
    const Ref<RefKernel>& kernel() const { return kernel_; }
    const Ref<RefComponentModel>& model() const { return model_; }
    const Ref<RefItemRefList>& commandList() const { return commandList_; }
    const Ref<RefItemRefList>& relationList() const { return relationList_; }
    const std::vector<Text>& messages() const { return model_->messages->messages; }

    // Host-side creation of an object (not recorded as the component's).
    template <class T>
    Ref<T> Make() {
        auto object = std::make_shared<T>(*this);
        object->self = object;
        arena_.push_back(object);
        return object;
    }

    // Keeps an object created outside Make alive as long as the host.
    void Adopt(Ref<host::HostObject> object) { arena_.push_back(std::move(object)); }

    // The registered item of (name, kind), or nothing.
    Ref<RefItem> Registered(std::u16string_view name, std::int32_t kind) const;
    template <class T>
    Ref<T> Find(std::u16string_view name, std::int32_t kind) const {
        return std::dynamic_pointer_cast<T>(Registered(name, kind));
    }
    Ref<RefVariable> Var(std::u16string_view name) const {
        return Find<RefVariable>(name, host::kKindVariable);
    }

    // Sets a variable's current value (the host's own action); false when no
    // variable of that name is registered.
    bool SetValue(std::u16string_view variable, const Variant& value);

    // Fault injection: the k-th recorded call (counted from 1 after Arm)
    // raises a HostError instead of doing anything.
    void ArmFault(std::size_t k, std::int32_t code = host::kErrFail);
    void DisarmFault() { faultAt_ = 0; }
    // Called by every recorded operation before it acts.
    void BeforeCall();

    // Method execution services.
    void SetOperator(std::shared_ptr<Operator> op) { operator_ = std::move(op); }
    Operator& GetOperator();
    const std::shared_ptr<Operator>& OperatorRef() const { return operator_; }
    void SetInstrument(std::shared_ptr<Instrument> instrument) { instrument_ = std::move(instrument); }
    Instrument* GetInstrument() { return instrument_.get(); }
    // Response codes forced per command: code for every occurrence, or for the
    // n-th occurrence only (counted from 1).
    void Respond(std::int32_t command, std::int32_t code, std::int32_t occurrence = 0);
    std::optional<std::int32_t> ForcedResponse(std::int32_t command);
    // A faulty host: element 0 of every status buffer a command fills holds
    // this value instead of the response code.
    void ForceStatusElement(std::optional<Variant> value) { statusElement_ = std::move(value); }
    const std::optional<Variant>& ForcedStatusElement() const { return statusElement_; }
    // Called after every command a method sends.
    void SetCommandObserver(std::function<void(const CommandExchange&)> observer) { observer_ = std::move(observer); }
    void ObserveCommand(const CommandExchange& exchange) {
        if (observer_) observer_(exchange);
    }

    // Variable identifiers handed to method messages.
    std::int16_t IdOf(std::u16string_view variable);
    Ref<RefVariable> VariableById(std::int32_t id) const;

    // Number assigned to the next object of a class.
    int NextNumber(const std::string& className) { return ++counters_[className]; }

private:
    Recorder recorder_;
    std::vector<Ref<host::HostObject>> arena_;
    std::unordered_map<std::string, int> counters_;
    Ref<RefKernel> kernel_;
    Ref<RefComponentModel> model_;
    Ref<RefItemRefList> commandList_, relationList_;
    host::HostClassFactory* previousFactory_ = nullptr;
    std::size_t faultAt_ = 0, callsSinceArm_ = 0;
    std::int32_t faultCode_ = 0;
    std::shared_ptr<Operator> operator_;
    std::shared_ptr<Instrument> instrument_;
    std::function<void(const CommandExchange&)> observer_;
    std::optional<Variant> statusElement_;
    struct Forced {
        std::int32_t code;
        std::int32_t occurrence;
    };
    std::map<std::int32_t, std::vector<Forced>> forced_;
    std::map<std::int32_t, std::int32_t> sent_;
    std::vector<Text> ids_;
};

// ---------------------------------------------------------------------------
// Trace formatting of arguments.

std::string FormatArg(const Variant& v);
std::string FormatArg(const Text& v);
std::string FormatArg(std::int32_t v);
std::string FormatArg(std::int16_t v);
std::string FormatArg(bool v);
std::string FormatArg(const Ref<host::HostObject>& v);
std::string FormatArg(const host::HostObject* v);
template <class T>
std::string FormatArg(const std::shared_ptr<T>& v) {
    return FormatArg(static_cast<const host::HostObject*>(v.get()));
}

inline void RefObject::Enter() { host_.BeforeCall(); }

template <class... A>
void RefObject::Log(const char* op, const A&... args) {
    host_.BeforeCall();
    if (!host_.recorder().On()) return;
    std::string line = Id() + "." + op + "(";
    bool first = true;
    ((line += (first ? "" : ", ") + FormatArg(args), first = false), ...);
    line += ")";
    host_.recorder().Line(std::move(line));
}

template <class R, class... A>
R RefObject::LogR(const char* op, R result, const A&... args) {
    if (!host_.recorder().On()) return result;
    std::string line = Id() + "." + op + "(";
    bool first = true;
    ((line += (first ? "" : ", ") + FormatArg(args), first = false), ...);
    line += ") -> " + FormatArg(result);
    host_.recorder().Line(std::move(line));
    return result;
}

}  // namespace kvx::refhost
