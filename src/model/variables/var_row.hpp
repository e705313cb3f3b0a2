// One row per variable: everything its attribute routine writes, as data.
//
// The builder replays a row into the host's DDLVariable in one canonical
// group order: conditional validity, label and help, class flags, type
// (with formats, bounds, entries or the indexed array), constant unit,
// handling, actions. Run-time rules (formats, bounds and entry subsets that
// follow the configuration) and validity conditions are named functions the
// row points to; each reads its controlling variables through the kernel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "host/host.hpp"
#include "host/vocabulary.hpp"
#include "model/catalog.hpp"

namespace kvx::model::variables {

using TextView = std::u16string_view;
using OptText = std::optional<std::u16string_view>;

// Type codes and class flags, as the host reads them back.
using namespace host::type_code;
using namespace host::class_flag;
using namespace host::status_flag;

using ClassSet = std::uint16_t;
constexpr ClassSet Classes(std::initializer_list<ClassFlag> flags) {
    ClassSet set = 0;
    for (ClassFlag f : flags) set = static_cast<ClassSet>(set | (1u << f));
    return set;
}

using StatusSet = std::uint16_t;
constexpr StatusSet Statuses(std::initializer_list<StatusFlag> flags) {
    StatusSet set = 0;
    for (StatusFlag f : flags) set = static_cast<StatusSet>(set | (1u << f));
    return set;
}

enum class Handling : std::uint8_t { None, Read, Write, ReadWrite };

// A bound as the host receives it: 16-bit where whole and fitting, 32-bit
// for the one bound that does not fit, double for fractions.
struct Bound {
    enum class Kind : std::uint8_t { None, I2, I4, R8 } kind = Kind::None;
    double value = 0;
    constexpr bool present() const { return kind != Kind::None; }
    host::Variant ToVariant() const;
};
constexpr Bound I2(std::int16_t v) { return {Bound::Kind::I2, static_cast<double>(v)}; }
constexpr Bound I4(std::int32_t v) { return {Bound::Kind::I4, static_cast<double>(v)}; }
constexpr Bound R8(double v) { return {Bound::Kind::R8, v}; }

struct EnumEntry {
    std::int32_t value;
    TextView description;
    TextView help;  // "" where the definition has none
};

struct OutputClassRow {
    std::int32_t kind;  // 0 DV, 2 AO
    bool manual;
    bool bad;
};

struct BitEntry {
    std::int32_t bit;
    TextView description;
    StatusSet statuses = 0;
    std::span<const OutputClassRow> outputs = {};
};

// Entry descriptions read, entry by entry, from a code table variable.
struct CopiedTexts {
    TextView table;                      // the code-table variable
    std::span<const std::int32_t> values;  // values read, in order
};

// Run-time rules; each reads its controlling variables through call.kernel.
using TextRule = TextView (*)(const Call& call);
using BoundRule = host::Variant (*)(const Call& call);
using EntriesRule = std::span<const EnumEntry> (*)(const Call& call);
using ValidityRule = bool (*)(const Call& call);

struct VarRow {
    TextView name;

    // Conditional validity: SetValid(true), then SetValid(rule). None: unconditional.
    ValidityRule validity = nullptr;

    OptText label = {};
    OptText help = {};

    ClassSet classes = 0;

    std::int32_t type = kFloat;
    std::int16_t size = 0;  // not written for FLOAT

    // Arithmetic types: formats replacing the "%G" defaults, and bounds.
    OptText displayFormat = {};
    OptText editFormat = {};
    TextRule displayRule = nullptr;  // replaces displayFormat when set
    TextRule editRule = nullptr;     // replaces editFormat when set
    Bound min = {};
    Bound max = {};
    BoundRule minRule = nullptr;
    BoundRule maxRule = nullptr;
    bool maxBeforeMin = false;  // the maximum is written before the minimum

    // Enumerated and bit-enumerated types.
    std::int32_t upperValue = 0;
    std::span<const EnumEntry> entries = {};
    EntriesRule entriesRule = nullptr;  // replaces entries when set
    std::span<const BitEntry> bits = {};
    CopiedTexts copied = {};           // descriptions copied from a code table
    bool bitsWithoutStatus = false;    // bit entries get no status class at all

    // INDEX type: the array whose element indices are the valid values.
    TextView indexedArray = {};

    OptText constantUnit = {};
    Handling handling = Handling::None;
    TextView action = {};  // method run as the variable's action; empty: none
};

// The HART universal and common-practice rows, registry 3 to 54.
std::span<const VarRow> UniversalVariables();

// All 273 rows in registry order (registry.hpp's pieces, concatenated once).
std::span<const VarRow> AllVariables();

}  // namespace kvx::model::variables
