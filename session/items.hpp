// The description's items as the host registered them: their kinds, the
// kind a name given alone selects, and each item computed on its own with
// its validity (what show, dump and items print).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "instrument/started_host.hpp"

namespace kvx::session {

// The kinds of registered items, in the order a dump lists them.
inline constexpr std::array<std::int32_t, 8> kItemKinds{
    host::kKindVariable, host::kKindCommand,         host::kKindMenu,        host::kKindMethod,
    host::kKindArray,    host::kKindCollection, host::kKindRefreshRelation, host::kKindUnitRelation};

// A kind's word (variable, command, menu, …), and the kind of a word; an
// unknown word is a BadRequest that lists the words.
std::string KindName(std::int32_t kind);
std::int32_t KindOfWord(const std::string& word);

// The kind of a name given alone: the one kind that has it registered. A
// BadRequest when several kinds have it (give the kind) or none does (with
// the closest names of every kind).
std::int32_t KindOfName(instrument::StartedHost& s, const std::string& name, const std::string& language);

// The host's object for an item, as its own class.
using ComputedItem = std::variant<host::Ref<refhost::RefVariable>, host::Ref<refhost::RefCommand>,
                                  host::Ref<refhost::RefMenu>, host::Ref<refhost::RefMethod>,
                                  host::Ref<refhost::RefArray>, host::Ref<refhost::RefCollection>,
                                  host::Ref<refhost::RefRefreshRelation>, host::Ref<refhost::RefUnitRelation>>;

// Computes one item of one of kItemKinds; the host error that ends its
// question leaves as it came (std::invalid_argument for another kind).
ComputedItem Compute(instrument::StartedHost& s, std::int32_t kind, const host::Text& name);

// Whether a variable or a method is valid now; nothing for other kinds.
std::optional<bool> Validity(instrument::StartedHost& s, std::int32_t kind, const host::Text& name);

// One item's answer: computed, with its validity, or the host error that
// ended its question (on a bare host an item may look up one that was never
// computed: the error is then the item's answer).
struct ItemAnswer {
    host::Text name;
    std::optional<ComputedItem> item;
    std::optional<bool> valid;
    std::optional<std::string> hostError;
};

// Every registered item of a kind, in registration order: each computed and
// handed to `each` before the next is computed, a host error ending one
// item's question and not the walk.
void ComputeEvery(instrument::StartedHost& s, std::int32_t kind, const std::function<void(const ItemAnswer&)>& each);

// Registered items in registration order, of one kind when given.
struct RegisteredItem {
    std::int32_t kind = 0;
    host::Text name;
};
std::vector<RegisteredItem> Registered(instrument::StartedHost& s, std::optional<std::int32_t> kind = std::nullopt);

}  // namespace kvx::session
