// Shared shorthand of the instrument's variable tables and the contiguous
// pieces of the registry they are split into. DeviceVariables() joins the
// pieces in registry order.
#pragma once

#include <span>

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

// Pieces of the registry, each contiguous, in registry order.
std::span<const VarRow> EchoHeadRows();            // 1, 2
std::span<const VarRow> FormatAndMaskRows();       // 55 to 61
std::span<const VarRow> Channel1MeasurementRows(); // 62 to 71
std::span<const VarRow> RelayRows();               // 72 to 94
std::span<const VarRow> Channel1ProcessingRows();  // 95 to 111
std::span<const VarRow> Channel2Rows();            // 112 to 135
std::span<const VarRow> Channel1SensorRows();      // 136 to 165
std::span<const VarRow> Channel1EchoRows();        // 166 to 184
std::span<const VarRow> Channel2SensorRows();      // 185 to 214
std::span<const VarRow> Channel2EchoRows();        // 215 to 232
std::span<const VarRow> OperationRows();           // 233 to 273

}  // namespace kvx::model::variables
