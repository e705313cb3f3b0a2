// The variable builder: registers the 273 variables and replays one row into
// the host's DDLVariable when the host asks for its attributes or validity.
//
// Groups are written in one order that satisfies every ordering the host
// relies on: conditional validity first; label, then help; class flags after
// their reset; a new type descriptor installed before anything is written
// into it; the "%G" defaults before the row's own formats; minimum before
// maximum unless the row says otherwise; the enumeration's upper value before
// its entries; constant unit; handling after its reset; actions last.
#include <cstdint>
#include <vector>

#include "model/catalog.hpp"
#include "model/variables/registry.hpp"
#include "model/variables/var_row.hpp"
#include "support/items.hpp"
#include "support/texts.hpp"

namespace kvx::model::variables {

host::Variant Bound::ToVariant() const {
    switch (kind) {
        case Kind::I2: return host::Variant::i2(static_cast<std::int16_t>(value));
        case Kind::I4: return host::Variant::i4(static_cast<std::int32_t>(value));
        case Kind::R8: return host::Variant::r8(value);
        case Kind::None: break;
    }
    return host::Variant();
}

namespace {

using host::Create;
using host::Ref;
using host::Text;

// All rows in registry order: the two rows ahead of the HART variables, the
// HART universal and common-practice variables, then the instrument's own.
const std::vector<VarRow>& Registry() {
    static const std::vector<VarRow> rows = [] {
        std::vector<VarRow> all;
        for (auto piece : kRegistryPieces) all.insert(all.end(), piece.begin(), piece.end());
        return all;
    }();
    return rows;
}

// The description of another variable's entry, looked up afresh: the host
// holds whatever it computed for that variable.
Text CopiedDescription(const Call& call, TextView table, std::int32_t value) {
    auto variable = call.kernel->Variable(support::MakeItemRef(table, host::kKindVariable));
    auto own = variable->Component()->AsVariable();
    return own->VarType()->EnumValue(value)->Description();
}

void WriteClasses(const VarRow& row, const Ref<host::DDLVariable>& obj) {
    auto flags = obj->ClassFlags();
    support::ResetVarClassFlags(flags);
    for (std::int32_t index = 0; index <= 12; ++index) {
        if (row.classes & (1u << index)) flags->SetFlag(index, true);
    }
}

void WriteArithmetic(const VarRow& row, const Call& call, const Ref<host::DDLVarType>& type) {
    type->SetScalingFactor(host::Variant::i2(1));
    type->SetDisplayFormat(u"%G");
    type->SetEditFormat(u"%G");
    type->SetRangeUpperIndex(0);
    if (row.displayRule) {
        type->SetDisplayFormat(support::SetterText(row.displayRule(call)));
    } else if (row.displayFormat) {
        type->SetDisplayFormat(support::SetterText(*row.displayFormat));
    }
    if (row.editRule) {
        type->SetEditFormat(support::SetterText(row.editRule(call)));
    } else if (row.editFormat) {
        type->SetEditFormat(support::SetterText(*row.editFormat));
    }
    auto writeMin = [&] {
        if (row.minRule) {
            type->SetMinValue(0, row.minRule(call));
        } else if (row.min.present()) {
            type->SetMinValue(0, row.min.ToVariant());
        }
    };
    auto writeMax = [&] {
        if (row.maxRule) {
            type->SetMaxValue(0, row.maxRule(call));
        } else if (row.max.present()) {
            type->SetMaxValue(0, row.max.ToVariant());
        }
    };
    if (row.maxBeforeMin) {
        writeMax();
        writeMin();
    } else {
        writeMin();
        writeMax();
    }
}

// An entry's description as the host receives it: a constant through the
// setter buffer, a text the host handed out (a copied description) as it is.
const Text& Handed(const Text& text) { return text; }
const Text& Handed(TextView text) { return support::SetterText(text); }

template <class Description>
void StoreEntry(const Ref<host::DDLVarType>& type, std::int32_t value, Description description, TextView help) {
    auto entry = Create<host::DDLEnumValue>();
    entry->SetValue(value);
    const auto& text = description();
    entry->SetDescription(Handed(text));
    entry->SetHelp(support::SetterText(help));
    type->SetEnumValue(value, entry);
}

void WriteEnumeration(const VarRow& row, const Call& call, const Ref<host::DDLVarType>& type) {
    type->SetEnumUpperValue(row.upperValue);
    const std::span<const EnumEntry> entries = row.entriesRule ? row.entriesRule(call) : row.entries;
    for (const EnumEntry& e : entries) {
        StoreEntry(type, e.value, [&] { return e.description; }, e.help);
    }
    for (std::int32_t value : row.copied.values) {
        StoreEntry(type, value, [&] { return CopiedDescription(call, row.copied.table, value); }, u"");
    }
}

template <class Description>
void StoreBit(const Ref<host::DDLVarType>& type, std::int32_t bit, Description description, bool withStatus,
              StatusSet statuses, std::span<const OutputClassRow> outputs) {
    auto entry = Create<host::DDLBitEnumValue>();
    entry->SetValue(bit);
    const auto& text = description();
    entry->SetDescription(Handed(text));
    entry->SetHelp(support::SetterText(u""));
    entry->SetAction(nullptr);
    entry->SetFunctionalClass(nullptr);
    if (withStatus) {
        auto status = Create<host::DDLStatusClass>();
        entry->SetStatusClass(status);
        status->SetOutputClasses(Create<host::DDLOutputClassList>());
        for (std::int32_t index = 0; index < 16; ++index) {
            if (statuses & (1u << index)) status->SetFlag(index, true);
        }
        for (const OutputClassRow& o : outputs) {
            auto output = Create<host::DDLOutputClass>();
            output->SetKind(o.kind);
            output->SetFlag(0, o.manual);
            output->SetFlag(1, o.bad);
            status->OutputClasses()->Add(output);
        }
    } else {
        entry->SetStatusClass(nullptr);
    }
    type->SetBitEnumValue(bit, entry);
}

void WriteBitEnumeration(const VarRow& row, const Call& call, const Ref<host::DDLVarType>& type) {
    type->SetBitEnumUpperValue(row.upperValue);
    const bool withStatus = !row.bitsWithoutStatus;
    for (const BitEntry& b : row.bits) {
        StoreBit(type, b.bit, [&] { return b.description; }, withStatus, b.statuses, b.outputs);
    }
    for (std::int32_t bit : row.copied.values) {
        StoreBit(type, bit, [&] { return CopiedDescription(call, row.copied.table, bit); }, withStatus, 0, {});
    }
}

// The valid index values are the indices of the array's elements, in the
// array's own element order.
void WriteIndex(const VarRow& row, const Call& call, const Ref<host::DDLVarType>& type) {
    auto array = call.kernel->Array(support::MakeItemRef(row.indexedArray, host::kKindArray));
    type->SetIndexedArray(array->Component()->AsArray());
    type->SetIndexValues(Create<host::DDLVarDefaultList>());
    auto elements = type->IndexedArray()->Elements();
    const std::int32_t count = elements->Count();
    for (std::int32_t position = 0; position < count; ++position) {
        const std::int16_t index = elements->Item(position)->Index();
        type->IndexValues()->Add(host::Variant::i2(index));
    }
}

void WriteType(const VarRow& row, const Call& call, const Ref<host::DDLVariable>& obj) {
    Ref<host::DDLVarType> type;
    if (row.type == kFloat || row.type == kInteger) {
        type = Create<host::DDLVarType>();
        obj->SetVarType(type);
    } else {
        type = obj->VarType();
    }
    type->SetTypeCode(row.type);
    if (row.type != kFloat) type->SetSize(row.size);
    switch (row.type) {
        case kFloat:
        case kInteger:
        case kUnsigned: WriteArithmetic(row, call, type); break;
        case kEnumerated: WriteEnumeration(row, call, type); break;
        case kBitEnumerated: WriteBitEnumeration(row, call, type); break;
        case kIndex: WriteIndex(row, call, type); break;
        default: break;  // packed text and date: code and size only
    }
}

void WriteHandling(const VarRow& row, const Ref<host::DDLVariable>& obj) {
    if (row.handling == Handling::None) return;
    support::ResetVarHandling(obj);
    if (row.handling == Handling::Read || row.handling == Handling::ReadWrite) obj->SetHandling(1, true);
    if (row.handling == Handling::Write || row.handling == Handling::ReadWrite) obj->SetHandling(0, true);
}

void WriteActions(const VarRow& row, const Ref<host::DDLVariable>& obj) {
    if (row.action.empty()) return;
    auto actions = Create<host::DDLItemRefList>();
    actions->Add(support::MakeItemRef(row.action, host::kKindMethod));
    obj->SetActions(actions, 1, 0);
}

void WriteValidity(const VarRow& row, const Call& call, const Ref<host::DDLVariable>& obj) {
    if (!row.validity) return;
    obj->SetValid(true);
    obj->SetValid(row.validity(call));
}

}  // namespace

std::span<const VarRow> UniversalVariables() { return universal_rows::kRows; }
std::span<const VarRow> AllVariables() { return Registry(); }

}  // namespace kvx::model::variables

namespace kvx::model {

Names VariableNames() { return variables::kVariableNames; }

void InitVariables(const Ref<host::DDLComponentModel>& model) {
    for (std::u16string_view name : VariableNames()) {
        auto variable = host::Create<host::DDLVariable>();
        variable->SetItemRef(support::MakeItemRef(name, host::kKindVariable));
        support::AddComponent(model, variable);
    }
}

Ref<host::DDLVariable> ComputeVariableAttrs(std::size_t row, const Call& call, Ref<host::DDLVariable> obj) {
    using namespace variables;
    const auto rows = AllVariables();
    if (row >= rows.size()) return obj;
    const VarRow& r = rows[row];
    WriteValidity(r, call, obj);
    if (r.label) obj->SetLabel(support::SetterText(*r.label));
    if (r.help) obj->SetHelp(support::SetterText(*r.help));
    WriteClasses(r, obj);
    WriteType(r, call, obj);
    if (r.constantUnit) obj->SetConstantUnit(support::SetterText(*r.constantUnit));
    WriteHandling(r, obj);
    WriteActions(r, obj);
    return obj;
}

Ref<host::DDLVariable> ComputeVariableValidity(std::size_t row, const Call& call, Ref<host::DDLVariable> obj) {
    const auto rows = variables::AllVariables();
    if (row < rows.size()) variables::WriteValidity(rows[row], call, obj);
    return obj;
}

}  // namespace kvx::model
