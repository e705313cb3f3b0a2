// Name selection: the row of a table whose name equals a given name exactly
// (same length, same 16-bit code units; letter case and blanks count), or
// kNoRow.
//
// Each table is a perfect hash over the names of one kind's rows (the item
// tables of src/model, read as constant data), built by the compiler: a
// name's hash picks a bucket, the bucket's pilot moves the hash to a slot,
// and the slot holds the one row whose name can equal it. One comparison
// with that row's name decides. Nothing is copied, allocated or built at run
// time; a table whose names could not be told apart by their hashes does not
// compile.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "model/commands/catalogue.hpp"
#include "model/methods/method_table.hpp"
#include "model/presentation/array_table.hpp"
#include "model/presentation/collection_table.hpp"
#include "model/presentation/menu_table.hpp"
#include "model/relations/relation_table.hpp"
#include "model/variables/registry.hpp"

namespace kvx::shell {

inline constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

namespace selection {

inline constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t kPilotMix = 0xC2B2AE3D27D4EB4Full;

// Four code units as one number, the first in the low bits.
constexpr std::uint64_t Word(const char16_t* p) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 16 | std::uint64_t{p[2]} << 32 | std::uint64_t{p[3]} << 48;
}

// A hash of every code unit of the name and of its length, four code units
// at a time (the last four overlap the ones before when the length is not a
// multiple of four). Its high bits depend on every input bit; only those are
// used.
constexpr std::uint64_t Hash(std::u16string_view name) {
    const char16_t* p = name.data();
    const std::size_t n = name.size();
    std::uint64_t h = (n + 1) * kMix;
    if (n >= 4) {
        const char16_t* const last = p + n - 4;
        for (; p < last; p += 4) h = (h ^ Word(p)) * kMix;
        h = (h ^ Word(last)) * kMix;
    } else {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{p[i]} << (16 * i);
        h = (h ^ w) * kMix;
    }
    return h;
}

// No two names of a table share a hash (so that a perfect hash exists).
template <std::size_t N>
constexpr bool DistinctHashes(const std::array<std::u16string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i + 1; j < N; ++j) {
            if (Hash(names[i]) == Hash(names[j])) return false;
        }
    }
    return true;
}

constexpr bool Equal(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    if (std::is_constant_evaluated()) return a == b;
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

}  // namespace selection

template <std::size_t N>
class NameTable {
public:
    // Buckets: about one for every two names; slots: at least two for every
    // name, so that a pilot is found after a few tries.
    static constexpr unsigned kBucketBits = std::bit_width(std::max<std::size_t>(N / 2, 1));
    static constexpr unsigned kSlotBits = std::bit_width(2 * N);
    static constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;

    consteval explicit NameTable(const std::array<std::u16string_view, N>& names) : names_(), pilots_(), rows_() {
        std::array<std::uint64_t, N> hashes{};
        for (std::size_t i = 0; i < N; ++i) {
            names_[i] = names[i];
            hashes[i] = selection::Hash(names[i]);
        }
        for (std::size_t i = 0; i < N; ++i) {
            for (std::size_t j = i + 1; j < N; ++j) {
                // Two names with one hash cannot be told apart (or one name
                // is in the table twice).
                if (hashes[i] == hashes[j]) throw "two names of the table share a hash";
            }
        }
        // Buckets with the most names first.
        std::array<std::size_t, kBuckets> size{};
        for (std::size_t i = 0; i < N; ++i) ++size[Bucket(hashes[i])];
        std::array<std::size_t, kBuckets> order{};
        for (std::size_t b = 0; b < kBuckets; ++b) order[b] = b;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return size[a] != size[b] ? size[a] > size[b] : a < b; });
        std::array<bool, kSlots> taken{};
        for (std::size_t b : order) {
            if (size[b] == 0) break;
            for (std::uint32_t pilot = 0;; ++pilot) {
                if (pilot > 0xFFFF) throw "no pilot places the bucket";
                std::array<bool, kSlots> mine{};
                bool fits = true;
                for (std::size_t i = 0; i < N && fits; ++i) {
                    if (Bucket(hashes[i]) != b) continue;
                    const std::size_t s = Slot(hashes[i], static_cast<std::uint16_t>(pilot));
                    if (taken[s] || mine[s]) fits = false;
                    mine[s] = true;
                }
                if (!fits) continue;
                pilots_[b] = static_cast<std::uint16_t>(pilot);
                for (std::size_t i = 0; i < N; ++i) {
                    if (Bucket(hashes[i]) != b) continue;
                    const std::size_t s = Slot(hashes[i], static_cast<std::uint16_t>(pilot));
                    taken[s] = true;
                    rows_[s] = static_cast<std::uint16_t>(i);
                }
                break;
            }
        }
        // A slot that no name reaches keeps row 0: the comparison with that
        // row's name rejects every name hashed there, since row 0's own name
        // is hashed to its own slot.
    }

    // The row whose name equals `name`, or kNoRow.
    constexpr std::size_t Find(std::u16string_view name) const {
        const std::uint64_t h = selection::Hash(name);
        const std::size_t row = rows_[Slot(h, pilots_[Bucket(h)])];
        return selection::Equal(names_[row], name) ? row : kNoRow;
    }

    static constexpr std::size_t size() { return N; }
    constexpr std::u16string_view Name(std::size_t row) const { return names_[row]; }

    // Every name of the table selects its own row.
    constexpr bool SelectsEveryName() const {
        for (std::size_t row = 0; row < N; ++row) {
            if (Find(names_[row]) != row) return false;
        }
        return true;
    }

private:
    static constexpr std::size_t Bucket(std::uint64_t h) { return static_cast<std::size_t>(h >> (64 - kBucketBits)); }
    static constexpr std::size_t Slot(std::uint64_t h, std::uint16_t pilot) {
        return static_cast<std::size_t>(((h ^ (pilot * selection::kPilotMix)) * selection::kMix) >> (64 - kSlotBits));
    }

    std::array<std::u16string_view, N> names_;
    std::array<std::uint16_t, kBuckets> pilots_;
    std::array<std::uint16_t, kSlots> rows_;
};

// One table per item kind, over the names of its rows in registration order.
#define KVX_NAME_TABLE(table, names)                                                  \
    static_assert(selection::DistinctHashes(names), #names ": two names share a hash"); \
    inline constexpr NameTable table{names};                                          \
    static_assert(table.SelectsEveryName(), #table ": a name does not select its row")

KVX_NAME_TABLE(kVariableTable, model::variables::kVariableNames);
KVX_NAME_TABLE(kCommandTable, model::commands::kCommandNames);
KVX_NAME_TABLE(kMenuTable, model::presentation::menus::kMenuNames);
KVX_NAME_TABLE(kMethodTable, model::methods::kMethodNames);
KVX_NAME_TABLE(kRefreshRelationTable, model::relations::kRefreshTable.names);
KVX_NAME_TABLE(kUnitRelationTable, model::relations::kUnitTable.names);
KVX_NAME_TABLE(kArrayTable, model::presentation::arrays::kArrayNames);
KVX_NAME_TABLE(kCollectionTable, model::presentation::collections::kCollectionNames);

#undef KVX_NAME_TABLE

}  // namespace kvx::shell
