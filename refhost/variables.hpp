// Variables and their types: class flags, entries, output and status classes, defaults.
#pragma once

#include "refhost/flag_map.hpp"
#include "refhost/kernel.hpp"

namespace kvx::refhost {

// ---------------------------------------------------------------------------
// Variables

class RefClassFlags final : public RefObject, public host::DDLClassFlags {
public:
    explicit RefClassFlags(RefHost& h) : RefObject(h, HostClass::DDLClassFlags) {}
    FlagMap flags;  // index -> value, as last set
    // Not an override: the component's interface has no part in this query, which is there for
    // host code that would otherwise search the map itself.
    bool IsSet(std::int32_t index) const;
    void SetFlag(std::int32_t index, bool on) override;
};

// One entry of an enumeration. It is reached through the enumValues map of a RefVarType, and the
// key there is independent of the value kept here.
class RefEnumValue final : public RefObject, public host::DDLEnumValue {
public:
    explicit RefEnumValue(RefHost& h) : RefObject(h, HostClass::DDLEnumValue) {}
    std::optional<std::int32_t> value;
    // Not optional, because Description() needs something to return; a description never set
    // therefore reads the same as a default Text.
    Text description;
    std::optional<Text> help;
    void SetValue(std::int32_t value) override;
    Text Description() override;
    void SetDescription(const Text& text) override;
    void SetHelp(const Text& text) override;
};

class RefOutputClass final : public RefObject, public host::DDLOutputClass {
public:
    explicit RefOutputClass(RefHost& h) : RefObject(h, HostClass::DDLOutputClass) {}
    FlagMap flags;
    // Stays without a value until SetKind is called, so a kind of 0 can be told from none.
    std::optional<std::int32_t> kind;
    void SetFlag(std::int32_t index, bool on) override;
    void SetKind(std::int32_t kind) override;
};

// Holds references in the order added; a status class shares the list object instead of copying
// its entries.
class RefOutputClassList final : public RefObject, public host::DDLOutputClassList {
public:
    explicit RefOutputClassList(RefHost& h) : RefObject(h, HostClass::DDLOutputClassList) {}
    std::vector<Ref<RefOutputClass>> items;
    void Add(const Ref<host::DDLOutputClass>& output) override;
};

// Combines a list of output classes with flags of its own; setting one leaves the other as it is.
class RefStatusClass final : public RefObject, public host::DDLStatusClass {
public:
    explicit RefStatusClass(RefHost& h) : RefObject(h, HostClass::DDLStatusClass) {}
    // Unlike the lists of the relations, this one is not made by the constructor. OutputClasses()
    // returns the default Ref until SetOutputClasses supplies a list.
    Ref<RefOutputClassList> outputClasses;
    FlagMap flags;
    Ref<host::DDLOutputClassList> OutputClasses() override;
    void SetOutputClasses(const Ref<host::DDLOutputClassList>& list) override;
    void SetFlag(std::int32_t index, bool on) override;
};

// The entry for a single bit, richer than RefEnumValue: it can also carry a functional class, a
// status class and an action, each optional for the component.
class RefBitEnumValue final : public RefObject, public host::DDLBitEnumValue {
public:
    explicit RefBitEnumValue(RefHost& h) : RefObject(h, HostClass::DDLBitEnumValue) {}
    std::optional<std::int32_t> value;
    Text description;
    std::optional<Text> help;
    // One marker for each of the three references below. Each turns true on the first call of its
    // setter and is not reset by the methods here, so a reference that is null with its marker
    // true was set that way.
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

class RefVarDefaultList final : public RefObject, public host::DDLVarDefaultList {
public:
    explicit RefVarDefaultList(RefHost& h) : RefObject(h, HostClass::DDLVarDefaultList) {}
    // Values stay in the order of the Add calls, and each keeps the Variant type it came with.
    std::vector<Variant> values;
    void Add(const Variant& value) override;
};

// A declaration is enough here, since this header only names Ref<RefArray>; code that casts to the
// array or uses its members needs the full class.
class RefArray;

// The type descriptor a variable points to. It stores what the component sets piece by piece and
// does not check that the pieces fit together, for example that a size suits the type code; host
// code that reads it must allow for parts never set.
class RefVarType final : public RefObject, public host::DDLVarType {
public:
    explicit RefVarType(RefHost& h) : RefObject(h, HostClass::DDLVarType) {}
    std::optional<std::int32_t> typeCode;
    std::optional<std::int16_t> size, rangeUpperIndex;
    // Sparse maps keyed by range index. A minimum may exist without a maximum at the same index,
    // so look up both and do not assume equal sizes.
    std::map<std::int32_t, Variant> minValues, maxValues;
    std::optional<Variant> scalingFactor;
    std::optional<Text> displayFormat, editFormat;
    std::optional<std::int32_t> enumUpperValue, bitEnumUpperValue;
    // Ordered maps, so going through the entries yields rising keys whatever the order of the
    // setter calls.
    std::map<std::int32_t, Ref<RefEnumValue>> enumValues;        // keyed by value
    std::map<std::int32_t, Ref<RefBitEnumValue>> bitEnumValues;  // keyed by bit
    // Both references start at their default and are set by separate calls, so one may be present
    // without the other.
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

// A variable keeps its own texts, handling and value, while flags and type live in separate
// objects that the component may fill in through the getters. Several variables can share one
// descriptor through SetVarType, and a change to it then shows in all of them.
class RefVariable final : public RefItem, public host::DDLVariable {
public:
    explicit RefVariable(RefHost& h);
    Ref<RefClassFlags> classFlags;
    std::optional<Text> constantUnit, help, label;
    Ref<RefItemRefList> actions;
    // Meaningful only once SetActions has run; until then the zeros are plain defaults, and
    // actions tells whether a list was given.
    std::int32_t actionKind = 0, actionSecond = 0;
    Ref<RefVarType> varType;
    bool valid = true;
    bool handlingWrite = true, handlingRead = true;  // host default: READ and WRITE
    // The interface methods here read the value but do not set it; it is filled from the host's
    // side.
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

}  // namespace kvx::refhost
