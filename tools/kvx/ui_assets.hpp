// The page's files, written into the binary at build time (cmake/embed.cmake):
// kvx ui serves them itself and loads nothing from elsewhere.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvx::tool::ui {

struct Asset {
    std::string_view path;   // as requested, "/" for the page
    std::string_view type;   // media type
    std::string_view bytes;
};

extern const Asset kAssets[];
extern const std::size_t kAssetCount;

}  // namespace kvx::tool::ui
