// JSON as text, byte for byte what nlohmann's dump(2) writes (members in
// their order, two blanks a level, UTF-8 kept as it is), written straight into
// one buffer. The library's serializer passes every byte through a virtual
// call and a UTF-8 decoder; `kvx dump --json` writes most of a megabyte.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kvx::tool {

// Appends `value` to `out` as dump(2) writes it, its first line at the
// current column and its later lines indented by `indent` blanks. Throws what
// dump throws for a text that is not UTF-8.
void AppendJson(std::string& out, const nlohmann::ordered_json& value, unsigned indent = 0);

// Appends a text as a JSON string, quoted and escaped as dump escapes it.
void AppendJsonString(std::string& out, std::string_view text);

// The whole value, as value.dump(2) gives it.
std::string JsonText(const nlohmann::ordered_json& value);

}  // namespace kvx::tool
