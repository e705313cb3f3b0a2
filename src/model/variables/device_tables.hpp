// Shared shorthand of the instrument's variable tables (the *_variables.hpp
// beside it), which registry.hpp joins in registry order.
#pragma once

#include "model/variables/device_enums.hpp"
#include "model/variables/rules.hpp"
#include "model/variables/var_row.hpp"

namespace kvx::model::variables {

inline constexpr ClassSet kDevice = Classes({kClassDevice});
inline constexpr ClassSet kDynamic = Classes({kClassDynamic});
inline constexpr ClassSet kLocal = Classes({kClassLocal});
inline constexpr ClassSet kService = Classes({kClassService});
inline constexpr ClassSet kDynamicDiagnostic = Classes({kClassDynamic, kClassDiagnostic});
inline constexpr ClassSet kLinearizationSelector = Classes({kClassLinearization, kClassDynamic});

inline constexpr Handling kRead = Handling::Read;
inline constexpr Handling kWrite = Handling::Write;
inline constexpr Handling kReadWrite = Handling::ReadWrite;

}  // namespace kvx::model::variables
