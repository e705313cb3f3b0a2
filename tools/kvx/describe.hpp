// What the component set on the host's objects, as JSON (the vocabulary of
// the host's setters) and as indented text for people.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "json_text.hpp"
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

// A computed item's description; `valid`, where given, stands in the place
// of the validity the item's object holds, or follows its members.
ordered_json DescribeItem(const session::ComputedItem& item, const std::optional<bool>& valid = std::nullopt);
// The same description written as JSON text where the writer stands (what
// JsonText gives for DescribeItem's tree).
void WriteDescription(JsonWriter& out, const session::ComputedItem& item, const std::optional<bool>& valid);

// Indented "key: value" text of a JSON value, for terminals.
std::string Pretty(const ordered_json& value, int indent = 0);

// A kind's word, as the session names it.
using session::KindName;

}  // namespace kvx::tool
