// Variables and their types.
#include "refhost/host.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "refhost/detail.hpp"

namespace kvx::refhost {

using namespace detail;

// ---------------------------------------------------------------------------
// Variables

bool RefClassFlags::IsSet(std::int32_t index) const {
    // The lookup uses find because operator[] would add an entry, which a const method cannot do.
    // An index that was never set reads as false, just like one set to false, and the query makes
    // no Log call.
    auto it = flags.find(index);
    return it != flags.end() && it->second;
}
void RefClassFlags::SetFlag(std::int32_t index, bool on) {
    Log("SetFlag", index, on);
    // False is stored as an entry too, so the map still tells a flag switched off from one never
    // touched. A second call for the same index replaces the first.
    flags[index] = on;
}

void RefEnumValue::SetValue(std::int32_t v) {
    Log("SetValue", v);
    value = v;
}
// Getters follow one pattern: Enter first, then the result passes through LogR, which hands it
// back to the caller. Setters make a single Log call before they store.
Text RefEnumValue::Description() {
    Enter();
    return LogR<Text>("Description", description);
}
void RefEnumValue::SetDescription(const Text& text) {
    Log("SetDescription", text);
    description = text;
}
void RefEnumValue::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}

void RefOutputClass::SetFlag(std::int32_t index, bool on) {
    Log("SetFlag", index, on);
    flags[index] = on;
}
void RefOutputClass::SetKind(std::int32_t k) {
    Log("SetKind", k);
    kind = k;
}
void RefOutputClassList::Add(const Ref<host::DDLOutputClass>& output) {
    Log("Add", output);
    // The same output class may be added more than once; nothing here looks for duplicates.
    items.push_back(Cast<RefOutputClass>(output));
}

Ref<host::DDLOutputClassList> RefStatusClass::OutputClasses() {
    Enter();
    return LogR<Ref<host::DDLOutputClassList>>("OutputClasses", outputClasses);
}
void RefStatusClass::SetOutputClasses(const Ref<host::DDLOutputClassList>& list) {
    Log("SetOutputClasses", list);
    // The whole list is replaced, not merged with the entries of the former one.
    outputClasses = Cast<RefOutputClassList>(list);
}
void RefStatusClass::SetFlag(std::int32_t index, bool on) {
    Log("SetFlag", index, on);
    flags[index] = on;
}

void RefBitEnumValue::SetValue(std::int32_t bit) {
    Log("SetValue", bit);
    value = bit;
}
void RefBitEnumValue::SetDescription(const Text& text) {
    Log("SetDescription", text);
    description = text;
}
void RefBitEnumValue::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}
void RefBitEnumValue::SetFunctionalClass(const Ref<host::DDLClassFlags>& flags) {
    Log("SetFunctionalClass", flags);
    // The marker records that the call was made, whatever reference came with it, so a null passed
    // on purpose differs from a setter never called. SetStatusClass and SetAction do the same with
    // their own markers.
    functionalClassSet = true;
    functionalClass = Cast<RefClassFlags>(flags);
}
Ref<host::DDLStatusClass> RefBitEnumValue::StatusClass() {
    Enter();
    return LogR<Ref<host::DDLStatusClass>>("StatusClass", statusClass);
}
void RefBitEnumValue::SetStatusClass(const Ref<host::DDLStatusClass>& status) {
    Log("SetStatusClass", status);
    statusClassSet = true;
    statusClass = Cast<RefStatusClass>(status);
}
void RefBitEnumValue::SetAction(const Ref<host::DDLItemRef>& a) {
    Log("SetAction", a);
    actionSet = true;
    action = Cast<RefItemRef>(a);
}

void RefVarDefaultList::Add(const Variant& value) {
    Log("Add", value);
    // An empty Variant takes a place in the list as well, so positions match the Add calls one for
    // one.
    values.push_back(value);
}

void RefVarType::SetTypeCode(std::int32_t code) {
    Log("SetTypeCode", code);
    typeCode = code;
}
void RefVarType::SetSize(std::int16_t s) {
    Log("SetSize", s);
    size = s;
}
void RefVarType::SetRangeUpperIndex(std::int16_t index) {
    Log("SetRangeUpperIndex", index);
    // The index is only stored. It is not compared with the keys in minValues and maxValues, so
    // the range setters may be called before or after this one and with indexes beyond it.
    rangeUpperIndex = index;
}
void RefVarType::SetMinValue(std::int32_t index, const Variant& value) {
    Log("SetMinValue", index, value);
    // Bounds may arrive in any order and with gaps: calls for indexes 0 and 2 leave two entries
    // and none for 1. A repeated index overwrites its bound, and nothing checks a minimum against
    // its maximum.
    minValues[index] = value;
}
void RefVarType::SetMaxValue(std::int32_t index, const Variant& value) {
    Log("SetMaxValue", index, value);
    maxValues[index] = value;
}
void RefVarType::SetScalingFactor(const Variant& factor) {
    Log("SetScalingFactor", factor);
    // A factor that is itself an empty Variant still counts as set, because the optional then
    // holds a value.
    scalingFactor = factor;
}
void RefVarType::SetDisplayFormat(const Text& format) {
    Log("SetDisplayFormat", format);
    displayFormat = format;
}
void RefVarType::SetEditFormat(const Text& format) {
    Log("SetEditFormat", format);
    editFormat = format;
}
void RefVarType::SetEnumUpperValue(std::int32_t value) {
    Log("SetEnumUpperValue", value);
    // Stored beside enumValues without comparing the two; the entries neither change this value
    // nor are limited by it. The same holds for bitEnumUpperValue and its map.
    enumUpperValue = value;
}
void RefVarType::SetBitEnumUpperValue(std::int32_t bit) {
    Log("SetBitEnumUpperValue", bit);
    bitEnumUpperValue = bit;
}
Ref<host::DDLEnumValue> RefVarType::EnumValue(std::int32_t value) {
    Enter();
    // Searching with find keeps a failed query from leaving an empty entry in the map.
    auto it = enumValues.find(value);
    Ref<RefEnumValue> found = it == enumValues.end() ? nullptr : it->second;
    // LogR runs before the check so that a lookup that finds nothing is passed to it too, with a
    // null result and the value asked for. Calling Fail first could lose that call.
    auto result = LogR<Ref<host::DDLEnumValue>>("EnumValue", found, value);
    if (!found) Fail(kErrNotFound, u"no enumeration entry under that value");
    return result;
}
void RefVarType::SetEnumValue(std::int32_t value, const Ref<host::DDLEnumValue>& entry) {
    Log("SetEnumValue", value, entry);
    // The key is the argument, not the value member of the entry. The two are set by separate
    // calls and are not compared, and a second entry under the same key replaces the first.
    enumValues[value] = Cast<RefEnumValue>(entry);
}
void RefVarType::SetBitEnumValue(std::int32_t bit, const Ref<host::DDLBitEnumValue>& entry) {
    Log("SetBitEnumValue", bit, entry);
    // As with enumValues, the key comes from the caller and not from the entry's own SetValue.
    bitEnumValues[bit] = Cast<RefBitEnumValue>(entry);
}
Ref<host::DDLArray> RefVarType::IndexedArray() {
    Enter();
    return LogR<Ref<host::DDLArray>>("IndexedArray", indexedArray);
}
void RefVarType::SetIndexedArray(const Ref<host::DDLArray>& array) {
    Log("SetIndexedArray", array);
    indexedArray = Cast<RefArray>(array);
}
Ref<host::DDLVarDefaultList> RefVarType::IndexValues() {
    Enter();
    return LogR<Ref<host::DDLVarDefaultList>>("IndexValues", indexValues);
}
void RefVarType::SetIndexValues(const Ref<host::DDLVarDefaultList>& values) {
    Log("SetIndexValues", values);
    indexValues = Cast<RefVarDefaultList>(values);
}

// Flags and type descriptor are made with the variable, so the component can fill in what
// ClassFlags and VarType return without setting either first.
RefVariable::RefVariable(RefHost& h)
    : RefItem(h, HostClass::DDLVariable), classFlags(h.Make<RefClassFlags>()), varType(h.Make<RefVarType>()) {}

Ref<host::DDLClassFlags> RefVariable::ClassFlags() {
    Enter();
    return LogR<Ref<host::DDLClassFlags>>("ClassFlags", classFlags);
}
void RefVariable::SetConstantUnit(const Text& unit) {
    Log("SetConstantUnit", unit);
    constantUnit = unit;
}
void RefVariable::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}
void RefVariable::SetLabel(const Text& text) {
    Log("SetLabel", text);
    label = text;
}
void RefVariable::SetActions(const Ref<host::DDLItemRefList>& refs, std::int32_t kind, std::int32_t second) {
    Log("SetActions", refs, kind, second);
    // The three members describe one call and are replaced together; a later SetActions does not
    // append to the earlier list.
    actions = Cast<RefItemRefList>(refs);
    actionKind = kind;
    actionSecond = second;
}
Ref<host::DDLVarType> RefVariable::VarType() {
    Enter();
    return LogR<Ref<host::DDLVarType>>("VarType", varType);
}
void RefVariable::SetVarType(const Ref<host::DDLVarType>& type) {
    Log("SetVarType", type);
    auto t = Cast<RefVarType>(type);
    // The cast result is tested before it is assigned, since varType is meant to hold a descriptor
    // at all times. The constructor gives it one, and a type for which Cast yields null goes to
    // Fail.
    if (!t) Fail(host::kErrInvalidArg, u"a variable needs a type descriptor");
    varType = t;
}
bool RefVariable::Valid() {
    Enter();
    return LogR<bool>("Valid", valid);
}
void RefVariable::SetValid(bool v) {
    Log("SetValid", v);
    valid = v;
}
void RefVariable::SetHandling(std::int32_t index, bool on) {
    Log("SetHandling", index, on);
    // Index 0 stands for WRITE and 1 for READ, and each call changes one of them: SetHandling(0,
    // false) on a new variable leaves it readable only. Any other index, such as 2, changes
    // neither and goes to Fail, after the call was logged.
    if (index == 0) {
        handlingWrite = on;
    } else if (index == 1) {
        handlingRead = on;
    } else {
        Fail(host::kErrInvalidArg, u"handling index must be 0 or 1");
    }
}
void RefVariable::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    // Takes the reference alone, without the two numbers that the relations store with theirs.
    itemRef = Cast<RefItemRef>(ref);
}
Ref<host::DDLComponent> RefVariable::Component() {
    Enter();
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}
// Asked runs before the value member is read, so a change it makes to that member is already in
// the answer. A variable without an item reference skips this step and returns what it holds.
Variant RefVariable::Value() {
    Enter();
    // The host reads a value it does not hold yet before answering.
    if (itemRef) Host().Asked(itemRef->name);
    return LogR<Variant>("Value", value);
}

}  // namespace kvx::refhost
