// JSON as text, byte for byte what nlohmann's dump(2) writes (members in
// their order, two blanks a level, UTF-8 kept as it is), written straight into
// one buffer. The library's serializer passes every byte through a virtual
// call and a UTF-8 decoder; `kvx dump --json` writes most of a megabyte.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kvx::tool {

// Writes JSON text one member or element at a time, laid out as dump(2)
// lays out the same tree: its first line at the current column, its later
// lines `indent` blanks in, two more a level.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out, unsigned indent = 0) : out_(out), indent_(indent) {}
    void Key(std::string_view key);  // the next value is this member's
    void Null() { Raw("null"); }
    template <class V>
    void Scalar(const V& value) {
        if constexpr (std::is_same_v<V, bool>) {
            Raw(value ? "true" : "false");
        } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
            String(value);
        } else if constexpr (std::is_integral_v<V>) {
            Raw(std::to_string(value));
        } else {
            Value(nlohmann::ordered_json(value));  // a floating-point number: the library's shortest form
        }
    }
    void BeginObject() { Open('{'); }
    void BeginArray() { Open('['); }
    void End();
    // A whole tree at this place.
    void Value(const nlohmann::ordered_json& value);

private:
    struct Level {
        char close;
        std::size_t count;
    };
    unsigned Depth() const { return indent_ + 2 * static_cast<unsigned>(open_.size()); }
    void Next();  // the separator and the indent before a member's key or an element
    void Raw(std::string_view text);
    void String(std::string_view text);
    void Open(char open);
    std::string& out_;
    unsigned indent_;
    std::vector<Level> open_;
    bool keyed_ = false;
};

// Appends `value` to `out` as dump(2) writes it, its first line at the
// current column and its later lines indented by `indent` blanks. Throws what
// dump throws for a text that is not UTF-8.
void AppendJson(std::string& out, const nlohmann::ordered_json& value, unsigned indent = 0);

// The whole value, as value.dump(2) gives it.
std::string JsonText(const nlohmann::ordered_json& value);

}  // namespace kvx::tool
