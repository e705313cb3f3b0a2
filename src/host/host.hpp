// What the component requires of a host: the item model and the method
// services, one abstract class per host class, operations in the order of the
// host's interfaces. Every argument is a Variant-compatible value, a text or
// an object reference, so that each class can be implemented as a thin
// adapter over the host's automation objects.
//
// A failure raised by a host object is a HostError. The component never
// catches it: it ends the current call and reaches the host unchanged.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "host/class_ids.hpp"
#include "host/variant.hpp"

namespace kvx::host {

// Ownership is shared: an object lives as long as some Ref holds it. A Ref<T> converts to
// Ref<HostObject> without a cast, which is the type Variant::object() takes.
template <class T>
using Ref = std::shared_ptr<T>;
using Text = std::u16string;

// Item-kind codes of an item reference.
enum ItemKind : std::int32_t {
    // The numbers are written out because ItemKind() and SetItem() exchange them with the host as
    // plain 32-bit integers; renumbering would change what the host receives.
    kKindVariable = 0,
    kKindCommand = 1,
    kKindMenu = 2,
    kKindEditDisplay = 3,
    kKindMethod = 4,
    kKindRefreshRelation = 5,
    kKindUnitRelation = 6,
    // The value 7 has no name here. As ItemKind() returns a plain integer, a switch over it has to
    // allow for numbers outside this list.
    kKindArray = 8,
    kKindCollection = 9,
};

// An error raised by a host object (an HRESULT with its error information).
class HostError : public std::exception {
public:
    // Builds the text for what() at once. Code kErrFail with source "A" and description "B" gives
    // "host error 0x80004005 (A): B".
    HostError(std::int32_t code, std::u16string source, std::u16string description);
    std::int32_t code() const { return code_; }
    const std::u16string& source() const { return source_; }
    const std::u16string& description() const { return description_; }
    // Hands out the text prepared by the constructor, so nothing is allocated here and the
    // noexcept promise holds. The pointer is valid only as long as this exception object.
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::int32_t code_;
    std::u16string source_;
    // Source and description stay in UTF-16. Read these when the text is passed on, because what_
    // has lost every character outside ASCII.
    std::u16string description_;
    std::string what_;
};

// The literals are larger than the greatest std::int32_t, so the cast gives the negative number
// with the same bits: 0x80004005 becomes -2147467259.
constexpr std::int32_t kErrClassNotRegistered = static_cast<std::int32_t>(0x80040154);
constexpr std::int32_t kErrNoInterface = static_cast<std::int32_t>(0x80004002);
constexpr std::int32_t kErrInvalidArg = static_cast<std::int32_t>(0x80070057);
constexpr std::int32_t kErrFail = static_cast<std::int32_t>(0x80004005);

// Base of every host object: identity and interface acquisition.
class HostObject {
public:
    // Objects are held and passed as HostObject, and Create() finds their class at run time with a
    // dynamic cast, which needs a polymorphic base.
    virtual ~HostObject() = default;
    // Acquires another interface of the same object; a HostError with
    // kErrNoInterface when the object does not answer to it.
    virtual Ref<HostObject> QueryInterface(std::string_view iid) = 0;
};

// Declares every listed class ahead of its definition, because the interfaces refer to each other
// in both directions: DDLComponent returns a DDLVariable and DDLVariable returns a DDLComponent.
// Both macros get another body after the last class, so they must no longer be defined by then.
#define KVX_HOST_CREATED_CLASS(Name, Short, Id) class Name;
#define KVX_HOST_GIVEN_CLASS(Name, Short, Id) class Name;
#include "host/classes.def"

// ---------------------------------------------------------------------------
// Item model

class DDLItemRef : public virtual HostObject {
public:
    // Create() passes this constant to the factory, so a class without it cannot be created. The
    // assertions after the last class compare it with the constant of the same name in ids.
    static constexpr std::string_view kClassId = ids::DDLItemRef;
    virtual Text ItemName() = 0;
    virtual std::int32_t ItemKind() = 0;
    // Name and kind change in one call, so the caller never has to handle a reference with a new
    // name and an old kind.
    virtual void SetItem(const Text& name, std::int32_t kind) = 0;
};

// The virtual base gives an adapter that implements several of these interfaces a single
// HostObject part. Without it, the conversion to HostObject would be ambiguous for such an
// adapter.
class DDLComponent : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLComponent;
    virtual Ref<DDLItemRef> ItemRef() = 0;
    // Typed views exist for variables, methods, arrays and collections. Commands, menus and the
    // refresh and unit relations lead to their component through Component(), but there is no
    // typed way back from it here.
    virtual Ref<DDLVariable> AsVariable() = 0;
    virtual Ref<DDLMethod> AsMethod() = 0;
    virtual Ref<DDLArray> AsArray() = 0;
    virtual Ref<DDLCollection> AsCollection() = 0;
};

class DDLComponentList : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLComponentList;
    // The lookup key is an item reference, not a position as in DDLItemRefList::Item().
    virtual Ref<DDLComponent> Item(const Ref<DDLItemRef>& ref) = 0;
    virtual void Add(const Ref<DDLComponent>& component) = 0;
};

class DDLMessageList : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLMessageList;
    virtual void Add(const Text& message) = 0;
};

class DDLItemRefList : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLItemRefList;
    virtual void Add(const Ref<DDLItemRef>& ref) = 0;
    // Valid positions for Item() run from 0 to Count() - 1: with three references they are 0, 1
    // and 2.
    virtual std::int32_t Count() = 0;
    // The reference at a position, counted from 0 in insertion order.
    virtual Ref<DDLItemRef> Item(std::int32_t position) = 0;
};

class DDLComponentModel : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLComponentModel;
    virtual Ref<DDLMethodContext> MethodContext(const Ref<DDLComponent>& obj, const Text& name) = 0;
    virtual Ref<DDLComponentList> Components() = 0;
    virtual Ref<DDLMessageList> Messages() = 0;
};

// Turns references into typed objects. Reaching an array element takes several steps: Array()
// resolves the reference, ArrayElement() finds the component for an index, and AsVariable() on
// that component gives the variable. Test the results of ArrayElement() and CollectionMember()
// before use, since a missing index or member gives nothing and raises no error.
class DDLKernel : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLKernel;
    virtual Ref<DDLVariable> Variable(const Ref<DDLItemRef>& ref) = 0;
    virtual Ref<DDLArray> Array(const Ref<DDLItemRef>& ref) = 0;
    virtual Ref<DDLCollection> Collection(const Ref<DDLItemRef>& ref) = 0;
    // The element's component, or nothing when the array has no such index.
    virtual Ref<DDLComponent> ArrayElement(const Ref<DDLArray>& array, const Variant& index) = 0;
    // The member's component, or nothing when the collection has no such member.
    virtual Ref<DDLComponent> CollectionMember(const Ref<DDLCollection>& collection, const Variant& member) = 0;
    virtual Ref<DDLMethod> Method(const Ref<DDLItemRef>& ref) = 0;
};

// ---------------------------------------------------------------------------
// Variables

class DDLVariable : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLVariable;
    // Flags are not set on the variable itself but one at a time through SetFlag() on the object
    // returned here.
    virtual Ref<DDLClassFlags> ClassFlags() = 0;
    virtual void SetConstantUnit(const Text& unit) = 0;
    virtual void SetHelp(const Text& help) = 0;
    virtual void SetLabel(const Text& label) = 0;
    // The last two arguments have the same type, so exchanging them compiles without a message.
    virtual void SetActions(const Ref<DDLItemRefList>& refs, std::int32_t kind, std::int32_t second) = 0;
    virtual Ref<DDLVarType> VarType() = 0;
    virtual void SetVarType(const Ref<DDLVarType>& type) = 0;
    virtual bool Valid() = 0;
    virtual void SetValid(bool valid) = 0;
    virtual void SetHandling(std::int32_t index, bool on) = 0;
    virtual void SetItemRef(const Ref<DDLItemRef>& ref) = 0;
    virtual Ref<DDLComponent> Component() = 0;
    // The subtype is chosen by the host. The typed accessors of Variant, such as asI4(), throw
    // std::bad_variant_access when another subtype is held, so convert with toNumber() or
    // toInt16(), or check type() first.
    virtual Variant Value() = 0;
};

class DDLVarType : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLVarType;
    virtual void SetTypeCode(std::int32_t code) = 0;
    virtual void SetSize(std::int16_t size) = 0;
    // This index has 16 bits, while SetMinValue() and SetMaxValue() take a 32-bit one. A computed
    // index must fit the narrower type before it is passed here.
    virtual void SetRangeUpperIndex(std::int16_t index) = 0;
    // The limit is a Variant, so one operation serves whole and fractional limits. The subtype
    // goes along with the value: Variant::i2(5) and Variant::r8(5.0) are different arguments.
    virtual void SetMinValue(std::int32_t index, const Variant& value) = 0;
    virtual void SetMaxValue(std::int32_t index, const Variant& value) = 0;
    virtual void SetScalingFactor(const Variant& factor) = 0;
    virtual void SetDisplayFormat(const Text& format) = 0;
    virtual void SetEditFormat(const Text& format) = 0;
    virtual void SetEnumUpperValue(std::int32_t value) = 0;
    virtual void SetBitEnumUpperValue(std::int32_t bit) = 0;
    // Enumeration entries can be read back and then altered, for example through Description().
    // Bit entries can only be set, as there is no matching reader for them.
    virtual Ref<DDLEnumValue> EnumValue(std::int32_t value) = 0;
    virtual void SetEnumValue(std::int32_t value, const Ref<DDLEnumValue>& entry) = 0;
    virtual void SetBitEnumValue(std::int32_t bit, const Ref<DDLBitEnumValue>& entry) = 0;
    // The array reference and the list from IndexValues() are independent properties with a setter
    // each, so replacing one does not replace the other through this interface.
    virtual Ref<DDLArray> IndexedArray() = 0;
    virtual void SetIndexedArray(const Ref<DDLArray>& array) = 0;
    virtual Ref<DDLVarDefaultList> IndexValues() = 0;
    virtual void SetIndexValues(const Ref<DDLVarDefaultList>& values) = 0;
};

// Used for variables and for the functional class of a bit entry. DDLMethodClassFlags offers the
// same operation but is an unrelated type with its own identity, so neither can be passed for the
// other.
class DDLClassFlags : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLClassFlags;
    virtual void SetFlag(std::int32_t index, bool on) = 0;
};

class DDLEnumValue : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLEnumValue;
    // The number is given twice when an entry is installed, here and as the first argument of
    // DDLVarType::SetEnumValue(). Nothing in the two declarations ties them together, so the
    // caller keeps them equal.
    virtual void SetValue(std::int32_t value) = 0;
    virtual Text Description() = 0;
    virtual void SetDescription(const Text& text) = 0;
    virtual void SetHelp(const Text& text) = 0;
};

class DDLBitEnumValue : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLBitEnumValue;
    // As with enumeration entries, the bit appears both here and in DDLVarType::SetBitEnumValue(),
    // and the caller keeps the two equal.
    virtual void SetValue(std::int32_t bit) = 0;
    virtual void SetDescription(const Text& text) = 0;
    virtual void SetHelp(const Text& text) = 0;
    virtual void SetFunctionalClass(const Ref<DDLClassFlags>& flags) = 0;
    // First link of a nested structure: the status class holds a list from OutputClasses(), and
    // each DDLOutputClass added to that list carries its own flags and kind.
    virtual Ref<DDLStatusClass> StatusClass() = 0;
    virtual void SetStatusClass(const Ref<DDLStatusClass>& status) = 0;
    virtual void SetAction(const Ref<DDLItemRef>& action) = 0;
};

class DDLStatusClass : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLStatusClass;
    virtual Ref<DDLOutputClassList> OutputClasses() = 0;
    // Replaces the list as a whole, while adding to the list from OutputClasses() extends it entry
    // by entry.
    virtual void SetOutputClasses(const Ref<DDLOutputClassList>& list) = 0;
    virtual void SetFlag(std::int32_t index, bool on) = 0;
};

class DDLOutputClassList : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLOutputClassList;
    // Entries can be added but not counted, read or removed through this interface, so a caller
    // that needs them again must keep its own references.
    virtual void Add(const Ref<DDLOutputClass>& output) = 0;
};

class DDLOutputClass : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLOutputClass;
    virtual void SetFlag(std::int32_t index, bool on) = 0;
    virtual void SetKind(std::int32_t kind) = 0;
};

class DDLVarDefaultList : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLVarDefaultList;
    // Values are wrapped explicitly, as in Variant::i2(3): Variant has no public converting
    // constructor, so a bare number does not compile.
    virtual void Add(const Variant& value) = 0;
};

// ---------------------------------------------------------------------------
// Commands

class DDLCommand : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLCommand;
    virtual void SetNumber(std::int32_t number) = 0;
    // Unlike the response codes, this list has no setter. A transaction therefore enters a command
    // through Transactions()->Add().
    virtual Ref<DDLTransactionList> Transactions() = 0;
    virtual Ref<DDLResponseCodeList> ResponseCodes() = 0;
    virtual void SetResponseCodes(const Ref<DDLResponseCodeList>& list) = 0;
    // Commands and the two relation classes take two further numbers with the reference;
    // variables, menus, arrays, collections and methods take the reference alone.
    virtual void SetItemRef(const Ref<DDLItemRef>& ref, std::int32_t first, std::int32_t second) = 0;
    virtual void SetOperation(std::int32_t operation) = 0;
    virtual Ref<DDLComponent> Component() = 0;
};

// Request and reply are lists of the same type, so a list given to the wrong setter is not noticed
// by the compiler.
class DDLTransaction : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLTransaction;
    virtual void SetNumber(std::int32_t number) = 0;
    virtual Ref<DDLDataItemList> Request() = 0;
    virtual void SetRequest(const Ref<DDLDataItemList>& list) = 0;
    virtual Ref<DDLDataItemList> Reply() = 0;
    virtual void SetReply(const Ref<DDLDataItemList>& list) = 0;
};

class DDLTransactionList : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLTransactionList;
    virtual void Add(const Ref<DDLTransaction>& transaction) = 0;
};

class DDLDataItem : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLDataItem;
    virtual void SetMask(std::int32_t mask) = 0;
    virtual void SetIndexFlag(bool on) = 0;
    virtual void SetInfoFlag(bool on) = 0;
    virtual void SetKind(std::int32_t kind) = 0;
    // The constant is a Variant and the reference has a setter of its own. The kind is a separate
    // call again, so an item is described by several calls and not by one.
    virtual void SetConstant(const Variant& value) = 0;
    virtual void SetReference(const Ref<DDLItemRef>& ref) = 0;
};

class DDLDataItemList : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLDataItemList;
    // before = 1, after = 0 inserts ahead of the current first item.
    virtual void Add(const Ref<DDLDataItem>& item, std::int32_t before, std::int32_t after) = 0;
};

class DDLResponseCode : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLResponseCode;
    virtual void SetCode(std::int32_t code) = 0;
    virtual void SetDescription(const Text& text) = 0;
    virtual void SetHelp(const Text& text) = 0;
    virtual void SetType(std::int32_t type) = 0;
};

class DDLResponseCodeList : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLResponseCodeList;
    // There is no position argument as in DDLDataItemList::Add(), so the caller cannot ask for a
    // place in the list.
    virtual void Add(const Ref<DDLResponseCode>& code) = 0;
};

// ---------------------------------------------------------------------------
// Menus

class DDLMenu : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLMenu;
    virtual Ref<DDLMenuItemList> Items() = 0;
    // A menu is built from the inside out: a DDLMenuItem gets its reference and qualifiers, the
    // item goes into a list with Add(), and the list is handed to the menu here.
    virtual void SetItems(const Ref<DDLMenuItemList>& list) = 0;
    virtual void SetLabel(const Text& label) = 0;
    virtual void SetItemRef(const Ref<DDLItemRef>& ref) = 0;
    virtual Ref<DDLComponent> Component() = 0;
};

class DDLMenuItem : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLMenuItem;
    virtual void SetItemRef(const Ref<DDLItemRef>& ref) = 0;
    virtual void SetQualifier(std::int32_t index, bool on) = 0;
};

class DDLMenuItemList : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLMenuItemList;
    // Takes the same before and after pair as DDLDataItemList::Add().
    virtual void Add(const Ref<DDLMenuItem>& item, std::int32_t before, std::int32_t after) = 0;
};

// ---------------------------------------------------------------------------
// Arrays and collections

class DDLArray : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLArray;
    virtual Ref<DDLArrayElementList> Elements() = 0;
    virtual void SetElements(const Ref<DDLArrayElementList>& list) = 0;
    virtual void SetItemRef(const Ref<DDLItemRef>& ref) = 0;
    virtual Ref<DDLComponent> Component() = 0;
};

class DDLArrayElement : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLArrayElement;
    // The element's own number, which is independent of its position in the list. Elements
    // numbered 10 and 20 may stand at positions 0 and 1, so the result must not be passed to
    // DDLArrayElementList::Item().
    virtual std::int16_t Index() = 0;
    // The index has 16 bits, but DDLKernel::ArrayElement() takes a Variant. An index that arrives
    // from the host goes through toInt16(), which rejects 40000, before it can be used here.
    virtual void SetIndex(std::int16_t index) = 0;
    virtual void SetDescription(const Text& text) = 0;
    virtual void SetHelp(const Text& text) = 0;
    virtual void SetItemRef(const Ref<DDLItemRef>& ref) = 0;
};

class DDLArrayElementList : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLArrayElementList;
    virtual void Add(const Ref<DDLArrayElement>& element, std::int32_t before, std::int32_t after) = 0;
    // Together with Item() this allows a walk over the elements, which the collection member list
    // does not offer.
    virtual std::int32_t Count() = 0;
    // The element at a position, counted from 0 in list order.
    virtual Ref<DDLArrayElement> Item(std::int32_t position) = 0;
};

class DDLCollection : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLCollection;
    virtual Ref<DDLCollectionMemberList> Members() = 0;
    // The members are exchanged as one list. To look up a single member, use
    // DDLKernel::CollectionMember() with its name, because the list itself has no lookup.
    virtual void SetMembers(const Ref<DDLCollectionMemberList>& list) = 0;
    virtual void SetLabel(const Text& label) = 0;
    virtual void SetItemRef(const Ref<DDLItemRef>& ref) = 0;
    virtual Ref<DDLComponent> Component() = 0;
};

class DDLCollectionMember : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLCollectionMember;
    // The name identifies the member by text, where an array element is identified by a number.
    virtual void SetName(const Text& name) = 0;
    virtual void SetDescription(const Text& text) = 0;
    virtual void SetHelp(const Text& text) = 0;
    virtual void SetItemRef(const Ref<DDLItemRef>& ref) = 0;
};

class DDLCollectionMemberList : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLCollectionMemberList;
    virtual void Add(const Ref<DDLCollectionMember>& member) = 0;
};

// ---------------------------------------------------------------------------
// Relations

class DDLRefList : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLRefList;
    // Has the same Add() as DDLItemRefList but neither Count() nor Item(), so these references
    // cannot be walked. The two list types are unrelated and not interchangeable.
    virtual void Add(const Ref<DDLItemRef>& ref) = 0;
};

class DDLRefreshRelation : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLRefreshRelation;
    // Dependents and triggers share one list type, so the compiler does not notice when they are
    // exchanged.
    virtual Ref<DDLRefList> Dependents() = 0;
    virtual void SetDependents(const Ref<DDLRefList>& list) = 0;
    virtual Ref<DDLRefList> Triggers() = 0;
    virtual void SetTriggers(const Ref<DDLRefList>& list) = 0;
    virtual void SetItemRef(const Ref<DDLItemRef>& ref, std::int32_t first, std::int32_t second) = 0;
    virtual Ref<DDLComponent> Component() = 0;
};

class DDLUnitRelation : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLUnitRelation;
    virtual Ref<DDLRefList> Dependents() = 0;
    virtual void SetDependents(const Ref<DDLRefList>& list) = 0;
    // A single reference, where the refresh relation has a whole list of triggers.
    virtual void SetUnit(const Ref<DDLItemRef>& unit) = 0;
    virtual void SetItemRef(const Ref<DDLItemRef>& ref, std::int32_t first, std::int32_t second) = 0;
    virtual Ref<DDLComponent> Component() = 0;
};

// Handed back unchanged by the component; no operation is called on them.
class DDLEditDisplay : public virtual HostObject {
public:
    // The identity is still required, because the class is in the list and the assertions after
    // the last class check it like the others.
    static constexpr std::string_view kClassId = ids::DDLEditDisplay;
};

class DDLWriteAsOneRelation : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLWriteAsOneRelation;
};

// ---------------------------------------------------------------------------
// Methods

class DDLMethodClassFlags : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLMethodClassFlags;
    // One flag for each call, and no operation here reads a flag back.
    virtual void SetFlag(std::int32_t index, bool on) = 0;
};

class DDLMethod : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLMethod;
    virtual Ref<DDLMethodClassFlags> ClassFlags() = 0;
    virtual void SetLabel(const Text& label) = 0;
    virtual void SetHelp(const Text& help) = 0;
    // The state is kept by the host object, so it is asked for with each call and not cached in
    // this interface.
    virtual bool Valid() = 0;
    virtual void SetValid(bool valid) = 0;
    virtual void SetItemRef(const Ref<DDLItemRef>& ref) = 0;
    virtual Ref<DDLComponent> Component() = 0;
};

// A keyed collection of values (method locals, compiler attributes).
class Collection : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::Collection;
    // The item comes first and the key second. Exchanging them does not compile, since a Text does
    // not convert to a Variant by itself.
    virtual void Add(const Variant& item, const Text& key) = 0;
    virtual std::int32_t Count() = 0;
};

// A method's local value array, used as a command status buffer.
class DDLMethodValue : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLMethodValue;
    // SendCommand() takes this object without a length, so the size has to be set here beforehand.
    virtual void Resize(std::int32_t count) = 0;
    virtual Variant Item(std::int32_t index) = 0;
};

class DDLMethodContext : public virtual HostObject {
public:
    static constexpr std::string_view kClassId = ids::DDLMethodContext;
    virtual bool IsAborted() = 0;
    virtual Ref<DDLItemRefList> AbortMethods() = 0;
    // SetMaskHandling() has the same parameter types, so a code passed there in place of a mask
    // compiles without a message.
    virtual void SetCodeHandling(std::int32_t code, std::int32_t action) = 0;
    virtual void SetGeneralHandling(std::int32_t action) = 0;
    virtual void SetMaskHandling(std::int32_t mask, std::int32_t action) = 0;
    virtual void SetSecondaryHandling(std::int32_t action) = 0;
    virtual bool AddAbortMethod(const Text& method) = 0;
    // The identifiers travel as one Variant holding an array of 32-bit integers, made with
    // Variant::i4Array().
    virtual void DisplayMessage(std::int32_t kind, const Text& text, const Variant& ids) = 0;
    virtual void DisplayResponseStatus(std::int32_t command, std::int32_t code) = 0;
    virtual std::int32_t EditVariableValue(const Text& prompt, const Variant& ids, const Text& variable) = 0;
    virtual bool AssignInteger(const Text& variable, std::int16_t value) = 0;
    // Values pass in 16 bits in both directions, so the range is -32768 to 32767. Larger numbers
    // must be dealt with before AssignInteger(), as a narrowing conversion of the argument would
    // change them silently.
    virtual std::int16_t IntegerValue(const Text& variable) = 0;
    // An ordinary call as far as the language is concerned: unless it throws, the statements after
    // it still run, so the caller must return by itself. IsAborted() tells the state afterwards.
    virtual void Abort() = 0;
    virtual bool RemoveAbortMethod(const Text& method) = 0;
    virtual std::int32_t SelectFromList(const Text& prompt, const Variant& ids, const Text& options) = 0;
    virtual std::int32_t SendCommand(std::int32_t number, const Ref<DDLMethodValue>& status) = 0;
    // The identifier has 16 bits, while the array for a message holds 32-bit elements, so it is
    // widened when it is put there.
    virtual std::int16_t VariableId(const Text& variable) = 0;
    virtual void SetLocals(const Ref<Collection>& locals) = 0;
};

// Every class of the list is defined above, with the identity the list gives it.
#define KVX_HOST_CREATED_CLASS(Name, Short, Id) static_assert(Name::kClassId == ids::Name, #Name);
// Reading Name::kClassId needs a complete class, so a class that is listed but only declared stops
// the build here, as does one that carries the identity of another.
#define KVX_HOST_GIVEN_CLASS(Name, Short, Id) static_assert(Name::kClassId == ids::Name, #Name);
#include "host/classes.def"

// ---------------------------------------------------------------------------
// Creation by class identity.
//
// The host registers one factory per thread (the apartment the component is
// called on); the component creates every host object through it.

class HostClassFactory {
public:
    // Registration does not transfer ownership, so whoever made the factory destroys it, and only
    // after another one or nullptr has been registered.
    virtual ~HostClassFactory() = default;
    // A new object of the class, or a HostError (kErrClassNotRegistered).
    virtual Ref<HostObject> CreateInstance(std::string_view classId) = 0;
    // The same creation, handing the new object back as the interface of its
    // class identity (the way a class factory returns the interface asked
    // for): `object` owns the new object and the result points to its
    // interface of that identity, so the creator needs no interface query.
    // A factory that cannot name its classes' interfaces returns nullptr (this
    // default) and the creator converts `object` itself.
    virtual void* CreateInterface(std::string_view classId, Ref<HostObject>& object) {
        // `object` is filled even though the result is null, because Create() then casts it. An
        // override that returns a pointer must fill `object` too, and must convert to the exact
        // interface type before converting to void*: the pointer is cast straight back to T*, with
        // no adjustment for the virtual base.
        object = CreateInstance(classId);
        return nullptr;
    }
};

// Installs the factory of the calling thread; returns the previous one.
HostClassFactory* RegisterHostFactory(HostClassFactory* factory);
// Null on a thread where no factory has been registered, whatever other threads have done.
HostClassFactory* CurrentHostFactory();

// Creates a host object of class T through the registered factory.
template <class T>
Ref<T> Create() {
    // Looked up for each creation, so a newly registered factory takes effect with the next
    // object.
    HostClassFactory* factory = CurrentHostFactory();
    if (factory == nullptr) {
        throw HostError(kErrClassNotRegistered, u"KVXQLZ_H5D050301", u"no host class factory is registered");
    }
    Ref<HostObject> object;
    if (void* iface = factory->CreateInterface(T::kClassId, object)) {
        // The factory's pointer to the class's interface, held by the object.
        return Ref<T>(std::move(object), static_cast<T*>(iface));
    }
    // A static cast is not possible from a virtual base, so the conversion is made at run time. It
    // gives null when the object is not a T, and also when the factory returned a null object, so
    // both cases end in kErrNoInterface.
    auto cast = std::dynamic_pointer_cast<T>(std::move(object));
    if (!cast) {
        throw HostError(kErrNoInterface, u"KVXQLZ_H5D050301", u"host object lacks the requested interface");
    }
    return cast;
}

}  // namespace kvx::host
