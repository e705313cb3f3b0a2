// Row types of the menu table: a menu is a label and an ordered list of
// entries; an entry names an item directly or reaches it through an array
// element's collection member or a collection member.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "host/host.hpp"
#include "support/resolve.hpp"

namespace kvx::model::presentation {

// How an entry reaches the item it shows.
enum class Reach : std::uint8_t {
    Direct,            // `item` is the entry's item, of kind `kind`
    ArrayMember,       // member `item` of element `element` of array `base`, kind-checked
    CollectionMember,  // member `item` of collection `base`, unchecked
};

inline constexpr int kNoQualifier = -1;

struct MenuEntry {
    std::u16string_view item{};                 // item name, or member name when reached through `base`
    std::int32_t kind = host::kKindVariable;    // item kind of a direct entry
    Reach reach = Reach::Direct;
    std::u16string_view base{};                 // array or collection the member belongs to
    std::int16_t element = 0;                   // array element index
    int qualifier = kNoQualifier;               // qualifier index set on, if any
    support::SiteLines site{};                  // diagnostic lines of an array-member entry
};

struct MenuRow {
    std::u16string_view name{};
    std::optional<std::u16string_view> label{};  // nothing: no SetLabel call at all
    std::span<const MenuEntry> entries{};
};

}  // namespace kvx::model::presentation
