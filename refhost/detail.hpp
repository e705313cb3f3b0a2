// What every part of the reference host shares: its own errors and the
// checked conversion of an object handed in by the component.
#pragma once

#include <string_view>
#include <typeinfo>

#include "refhost/host.hpp"

namespace kvx::refhost::detail {

[[noreturn]] inline void Fail(std::int32_t code, std::u16string description) {
    throw host::HostError(code, u"RefHost", std::move(description));
}

inline constexpr std::int32_t kErrNotFound = static_cast<std::int32_t>(0x80070490);
inline constexpr std::int32_t kErrBadIndex = static_cast<std::int32_t>(0x8002000B);

template <class T>
Ref<T> Cast(const Ref<host::HostObject>& object) {
    if (!object) return nullptr;
    auto cast = std::dynamic_pointer_cast<T>(object);
    if (!cast) Fail(host::kErrInvalidArg, u"object of another host's class or kind");
    return cast;
}

// From one of the host's interfaces to the reference host's class that
// implements it: the classes are final, so the exact type decides, and the
// conversion is static (the interface is a direct base of the class).
template <class T, class U>
Ref<T> Cast(const Ref<U>& object) {
    if constexpr (requires(U* u) { static_cast<T*>(u); }) {
        if (!object) return nullptr;
        if (typeid(*object.get()) != typeid(T)) Fail(host::kErrInvalidArg, u"object of another host's class or kind");
        return std::static_pointer_cast<T>(object);
    } else {
        return Cast<T>(std::static_pointer_cast<host::HostObject>(object));
    }
}

}  // namespace kvx::refhost::detail
