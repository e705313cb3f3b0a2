// The simulated instrument's store between runs: the store as a JSON
// document and back, and the state file read with a size limit and written
// durably (through the one atomic file writer).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "instrument/simulator.hpp"

namespace kvx::instrument {

// A state file that cannot be used: what is wrong and where.
struct StateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The store as a JSON document, and back. The document:
//   {"format": "kvx-instrument-store", "version": 1,
//    "configurationChanged": false,
//    "values": [{"variable": "tag", "type": "text", "value": "LT-101"},
//               {"variable": "xy_table_1_X", "line": 3, "type": "r8", "value": 1.5}, ...]}
// Types: "ui1", "i2", "i4", "r8" (a number; not-a-number and the
// infinities as the texts "nan", "inf", "-inf"), "bool", "text", "empty".
nlohmann::json StoreToJson(const instrument::SimulatedInstrument::Store& store);
// Raises StateError naming the first entry that is wrong. Whether each
// variable is declared is the instrument's to check (Restore).
instrument::SimulatedInstrument::Store StoreFromJson(const nlohmann::json& document);

// Reads a state file (at most 16 MiB). Raises StateError.
instrument::SimulatedInstrument::Store ReadStateFile(const std::filesystem::path& path);
// Writes the file durably: a temporary file in the same directory
// ("FILE.tmp.PID.N"), written, synced and closed, renamed over the file, then
// the directory synced, so that after a crash or a power loss the file is
// either the old one or the new one, whole. Raises StateError (the old file
// is left as it was and the temporary file removed).
void WriteStateFile(const std::filesystem::path& path, const instrument::SimulatedInstrument::Store& store);
// Removes the temporary files "FILE.tmp.PID.N" of a run that was killed
// while saving (files of a process still running are left). Returns the
// names removed.
std::vector<std::string> RemoveLeftoverTemporaries(const std::filesystem::path& path);

}  // namespace kvx::instrument
