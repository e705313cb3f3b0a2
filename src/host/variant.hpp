// Automation values as they cross the host boundary.
//
// A Variant holds what a COM VARIANT holds in this component's dealings with
// the host: empty, byte, 16-bit and 32-bit integers, double, Boolean (true is
// -1 on the wire), text (UTF-16), an object reference and an array of 32-bit
// integers (the variable identifiers of a method message).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kvx::host {

class HostObject;

class Variant {
public:
    enum class Type : std::uint8_t { Empty, UI1, I2, I4, R8, Bool, Str, Object, I4Array };

    Variant() = default;

    static Variant ui1(std::uint8_t v) { return Variant(Data(std::in_place_index<1>, v)); }
    static Variant i2(std::int16_t v) { return Variant(Data(std::in_place_index<2>, v)); }
    static Variant i4(std::int32_t v) { return Variant(Data(std::in_place_index<3>, v)); }
    static Variant r8(double v) { return Variant(Data(std::in_place_index<4>, v)); }
    static Variant boolean(bool v) { return Variant(Data(std::in_place_index<5>, BoolBox{v})); }
    static Variant text(std::u16string v) { return Variant(Data(std::in_place_index<6>, std::move(v))); }
    static Variant object(std::shared_ptr<HostObject> v) {
        return Variant(Data(std::in_place_index<7>, std::move(v)));
    }
    static Variant i4Array(std::vector<std::int32_t> v) {
        return Variant(Data(std::in_place_index<8>, std::move(v)));
    }

    Type type() const { return static_cast<Type>(data_.index()); }
    bool isEmpty() const { return type() == Type::Empty; }
    bool isNumeric() const;  // byte, 16-bit, 32-bit, double or Boolean

    std::uint8_t asUI1() const { return std::get<1>(data_); }
    std::int16_t asI2() const { return std::get<2>(data_); }
    std::int32_t asI4() const { return std::get<3>(data_); }
    double asR8() const { return std::get<4>(data_); }
    bool asBool() const { return std::get<5>(data_).value; }
    const std::u16string& asText() const { return std::get<6>(data_); }
    const std::shared_ptr<HostObject>& asObject() const { return std::get<7>(data_); }
    const std::vector<std::int32_t>& asI4Array() const { return std::get<8>(data_); }

    // The numeric value under automation rules: empty is 0, a Boolean is -1
    // or 0, a text is parsed as a number. Nothing for texts that are not
    // numbers, objects and arrays.
    bool toNumber(double& out) const;

    // Exact structural equality: same type, same value.
    friend bool operator==(const Variant& a, const Variant& b);

private:
    struct BoolBox {
        bool value;
        friend bool operator==(BoolBox a, BoolBox b) { return a.value == b.value; }
    };
    using Data = std::variant<std::monostate, std::uint8_t, std::int16_t, std::int32_t, double, BoolBox,
                              std::u16string, std::shared_ptr<HostObject>, std::vector<std::int32_t>>;
    explicit Variant(Data d) : data_(std::move(d)) {}
    Data data_;
};

// Comparison of a host value with a 16-bit constant as an automation client
// compares them: empty equals 0, numeric subtypes compare by value, a Boolean
// is -1 or 0, a text compares by its numeric value. A text that is no number,
// an object or an array equals nothing.
bool equalsConstant(const Variant& v, std::int16_t constant);

// The value converted to a 16-bit integer the way an automation client
// converts it (rounding half to even); false when it is no number or does
// not fit.
bool toInt16(const Variant& v, std::int16_t& out);

}  // namespace kvx::host
