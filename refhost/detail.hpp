// What every part of the reference host shares: its own errors and the
// checked conversion of an object handed in by the component.
#pragma once

#include <string_view>

#include "refhost/host.hpp"

namespace kvx::refhost::detail {

[[noreturn]] inline void Fail(std::int32_t code, std::u16string description) {
    throw host::HostError(code, u"RefHost", std::move(description));
}

inline constexpr std::int32_t kErrNotFound = static_cast<std::int32_t>(0x80070490);
inline constexpr std::int32_t kErrBadIndex = static_cast<std::int32_t>(0x8002000B);

// The class identity of a host class name; empty when the host has no such class.
std::string_view ClassIdOf(std::string_view className);

template <class T>
Ref<T> Cast(const Ref<host::HostObject>& object) {
    if (!object) return nullptr;
    auto cast = std::dynamic_pointer_cast<T>(object);
    if (!cast) Fail(host::kErrInvalidArg, u"object of another host's class or kind");
    return cast;
}

template <class T, class U>
Ref<T> Cast(const Ref<U>& object) {
    return Cast<T>(std::static_pointer_cast<host::HostObject>(object));
}

}  // namespace kvx::refhost::detail
