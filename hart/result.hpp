// A value or a typed error: what every decoder and link operation of the
// HART layer returns instead of throwing.
#pragma once

#include <utility>
#include <variant>

namespace kvx::hart {

// Wraps an error value so that Expected<T, E> can be built from it even when
// T and E are the same type.
template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<E> Fail(E e) {
    return Unexpected<E>{std::move(e)};
}

template <class T, class E>
class Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    template <class G>
    Expected(Unexpected<G> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

}  // namespace kvx::hart
