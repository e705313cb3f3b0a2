// What the component set on the host's objects, as JSON (the vocabulary of
// the host's setters) and as indented text for people.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "refhost/refhost.hpp"
#include "session/items.hpp"

namespace kvx::tool {

using nlohmann::ordered_json;
using host::Ref;
using host::Text;

// An empty object with room for `keys` members: an ordered object keeps its
// members in a vector of (const key, value) pairs, which it copies, values and
// all, each time it grows.
ordered_json Object(std::size_t keys);

// An object of the members given as key, value, key, value ..., in that
// order: appended without operator[]'s search for the key or the checks of
// the library's initializer lists. The keys must differ.
inline void AddMembers(ordered_json::object_t&) {}
template <class V, class... Rest>
void AddMembers(ordered_json::object_t& members, const char* key, V&& value, Rest&&... rest) {
    members.emplace_back(key, ordered_json(std::forward<V>(value)));
    AddMembers(members, std::forward<Rest>(rest)...);
}
template <class... Args>
ordered_json Members(Args&&... args) {
    static_assert(sizeof...(Args) % 2 == 0, "a value for every key");
    ordered_json j = ordered_json::object();
    auto& members = j.get_ref<ordered_json::object_t&>();
    members.reserve(sizeof...(Args) / 2);
    AddMembers(members, std::forward<Args>(args)...);
    return j;
}
ordered_json VariantJson(const host::Variant& v);
ordered_json TextJson(const std::optional<host::Text>& text);

ordered_json Describe(const refhost::RefVariable& v);
ordered_json Describe(const refhost::RefCommand& c);
ordered_json Describe(const refhost::RefMenu& m);
ordered_json Describe(const refhost::RefArray& a);
ordered_json Describe(const refhost::RefCollection& c);
ordered_json Describe(const refhost::RefRefreshRelation& r);
ordered_json Describe(const refhost::RefUnitRelation& r);
ordered_json Describe(const refhost::RefMethod& m);

// A computed item's description; `valid`, where given, stands in the place
// of the validity the item's object holds, or follows its members.
ordered_json DescribeItem(const session::ComputedItem& item, const std::optional<bool>& valid = std::nullopt);
// The same description written as JSON text (what JsonText gives for
// DescribeItem's tree), its later lines `indent` blanks in.
void AppendDescription(std::string& text, const session::ComputedItem& item, const std::optional<bool>& valid, unsigned indent);

// Indented "key: value" text of a JSON value, for terminals.
std::string Pretty(const ordered_json& value, int indent = 0);

// A kind's word, as the session names it.
using session::KindName;

}  // namespace kvx::tool
