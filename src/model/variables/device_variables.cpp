// The instrument's own variables in registry order, joined once from the
// contiguous pieces kept by subsystem.
#include <vector>

#include "model/variables/device_tables.hpp"

namespace kvx::model::variables {

std::span<const VarRow> DeviceVariablesHead() { return EchoHeadRows(); }

std::span<const VarRow> DeviceVariables() {
    static const std::vector<VarRow> rows = [] {
        std::vector<VarRow> all;
        for (auto piece : {FormatAndMaskRows(), Channel1MeasurementRows(), RelayRows(), Channel1ProcessingRows(),
                           Channel2Rows(), Channel1SensorRows(), Channel1EchoRows(), Channel2SensorRows(),
                           Channel2EchoRows(), OperationRows()}) {
            all.insert(all.end(), piece.begin(), piece.end());
        }
        return all;
    }();
    return rows;
}

}  // namespace kvx::model::variables
