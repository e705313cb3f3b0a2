/*
 * Joins text parts either into a new string the caller owns or into one per-thread buffer that
 * both SetterText overloads clear and refill.
 */
#include "support/texts.hpp"

#include <array>
#include <optional>

namespace kvx::support {

std::u16string JoinText(std::initializer_list<std::u16string_view> parts) {
    std::size_t size = 0;
    // Summing the lengths first lets one reservation cover all appends: parts of 2 and 5 code
    // units reserve 7.
    for (auto part : parts) size += part.size();
    std::u16string joined;
    joined.reserve(size);
    for (auto part : parts) joined.append(part);
    return joined;
}

namespace {
std::u16string& SetterBuffer() {
    thread_local std::u16string buffer;
    return buffer;
}
}  // namespace

const std::u16string& SetterText(std::u16string_view text) {
    std::u16string& buffer = SetterBuffer();
    buffer.clear();  // keeps the capacity: no allocation once the buffer has grown
    if (!text.empty()) buffer.append(text.data(), text.size());
    return buffer;
}

const std::u16string& SetterText(std::initializer_list<std::u16string_view> parts) {
    std::u16string& buffer = SetterBuffer();
    // Clearing comes before the parts are read, so no part may view an earlier SetterText result.
    buffer.clear();
    for (auto part : parts) buffer.append(part);
    return buffer;
}

}  // namespace kvx::support
