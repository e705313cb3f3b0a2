// Flags by index, as a host object holds them after the component set them:
// each index once, with its last value, in index order. A class-flags object
// gets a dozen or so small indices, all set at once when the component
// resets them; a sorted vector holds them in one allocation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kvx::refhost {

class FlagMap {
public:
    using value_type = std::pair<std::int32_t, bool>;
    using const_iterator = std::vector<value_type>::const_iterator;

    bool& operator[](std::int32_t index) {
        if (flags_.capacity() == 0) flags_.reserve(16);
        auto it = std::lower_bound(flags_.begin(), flags_.end(), index, [](const value_type& f, std::int32_t i) { return f.first < i; });
        if (it == flags_.end() || it->first != index) {
            it = flags_.insert(it, {index, false});
        }
        return it->second;
    }
    const_iterator find(std::int32_t index) const {
        auto it = std::lower_bound(flags_.begin(), flags_.end(), index, [](const value_type& f, std::int32_t i) { return f.first < i; });
        return it != flags_.end() && it->first == index ? it : flags_.end();
    }
    std::size_t count(std::int32_t index) const { return find(index) != flags_.end() ? 1 : 0; }
    bool at(std::int32_t index) const {
        auto it = find(index);
        if (it == flags_.end()) throw std::out_of_range("no flag " + std::to_string(index));
        return it->second;
    }
    std::size_t size() const { return flags_.size(); }
    bool empty() const { return flags_.empty(); }
    const_iterator begin() const { return flags_.begin(); }
    const_iterator end() const { return flags_.end(); }

private:
    std::vector<value_type> flags_;
};

}  // namespace kvx::refhost
