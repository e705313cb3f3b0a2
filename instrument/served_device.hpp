// The simulated KLT 540 as a HART field device: the device half of what a
// host reaches over HART-IP or a modem line (hart::Server carries the
// frames; this class decides what the instrument answers).
//
// One SimulatedInstrument, one parameter store, shared by every session and
// line the server carries. The device:
//  - answers command 0 in a short frame at its polling address (the store's
//    polling_address, so command 6 moves it), and every declared command in
//    long frames to its unique address (manufacturer code, device type and
//    device id as its own command-0 reply states them); command 11 also at
//    the broadcast address, when the tag it carries is the device's tag;
//  - answers nothing else: a frame for another device, a short frame with
//    another command, a reply or burst frame (as a slave on a shared line);
//  - answers a command the description does not declare with response code
//    64 (command not implemented), and a request the instrument cannot read
//    as the instrument does (too few data bytes, invalid selection);
//  - in read-only mode, answers every command whose declared operation is
//    write with response code 7 (in write-protect mode) and stores nothing;
//  - answers a command with a forced response code where one is set (every
//    time, or its n-th occurrence counted from 1 over every session); a
//    forced code other than 0 stores nothing, a forced 0 lets the
//    instrument act and answers its data with code 0;
//  - with a state file, starts from the store saved there and saves the
//    whole store after every write command it carried out, atomically (a
//    temporary file beside it, then a rename). A write whose store cannot be
//    saved is undone and answered with response code 6 (device-specific
//    command error): the host never sees a write acknowledged that the next
//    start would not have.
//
// Answer() may be called from any thread; one mutex guards the instrument.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "hart/frame.hpp"
#include "hart/link.hpp"
#include "hart/result.hpp"
#include "host/data_model.hpp"
#include "instrument/simulator.hpp"

namespace kvx::instrument {

// A response code forced on a command: every time (occurrence 0) or only
// for its n-th occurrence, counted from 1.
struct ForcedResponse {
    std::uint8_t command = 0;
    std::uint8_t code = 0;
    std::uint32_t occurrence = 0;
    bool operator==(const ForcedResponse&) const = default;
};
// "CMD=CODE" or "CMD=CODE@N", numbers 0 to 255 and N from 1. Fails with a
// sentence saying what is wrong.
hart::Expected<ForcedResponse, std::string> ParseForcedResponse(std::string_view text);

struct ServedDeviceOptions {
    bool readOnly = false;
    std::vector<ForcedResponse> forced;
    // Where the store is kept between runs; empty: nowhere.
    std::filesystem::path stateFile;
};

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
nlohmann::json StoreToJson(const refhost::SimulatedInstrument::Store& store);
// Raises StateError naming the first entry that is wrong. Whether each
// variable is declared is the instrument's to check (Restore).
refhost::SimulatedInstrument::Store StoreFromJson(const nlohmann::json& document);

// Reads a state file (at most 16 MiB). Raises StateError.
refhost::SimulatedInstrument::Store ReadStateFile(const std::filesystem::path& path);
// Writes the file atomically: a temporary file in the same directory,
// flushed and closed, then renamed over the file. Raises StateError (the
// old file is left as it was).
void WriteStateFile(const std::filesystem::path& path, const refhost::SimulatedInstrument::Store& store);

class ServedDevice {
public:
    // Starts the instrument and, when the state file exists, loads it.
    // Raises StateError for a state file that cannot be used (nothing is
    // written then) and host::HostError when the component fails.
    explicit ServedDevice(host::Ref<host::IDDDataModel> dataModel, ServedDeviceOptions options = {});
    ServedDevice(const ServedDevice&) = delete;
    ServedDevice& operator=(const ServedDevice&) = delete;

    // The reply to a request frame, or nothing when the device does not
    // answer it.
    std::optional<hart::Frame> Answer(const hart::Frame& request);
    // Answer() as a hart::DeviceHandler; the device must outlive it.
    hart::DeviceHandler Handler();

    // The identity the device gives in command 0, and its polling address.
    hart::Identity Identity();
    std::uint8_t PollingAddress();
    // The declared command's name, for logs ("" for an undeclared number).
    // Safe from any thread: the names are taken once at start.
    std::string CommandName(std::uint8_t command) const;

    // The instrument's value (locked), for checks and logs.
    host::Variant Value(const host::Text& variable, std::optional<std::int32_t> line = std::nullopt);
    refhost::SimulatedInstrument::Store Snapshot();

    // Saves that failed so far (the writes were undone), and the last
    // failure's sentence.
    std::size_t SaveFailures();
    std::string LastSaveError();

private:
    void RefreshAddresses();  // identity and polling address from the store
    std::optional<std::uint8_t> Forced(std::uint8_t command);
    bool IsWrite(std::uint8_t command) const;
    bool TagMatches(std::span<const std::uint8_t> data);

    std::mutex mu_;
    refhost::SimulatedInstrument instrument_;
    ServedDeviceOptions options_;
    std::map<std::uint8_t, std::string> names_;
    std::map<std::uint8_t, std::int32_t> operations_;
    std::map<std::uint8_t, std::uint32_t> occurrences_;
    hart::Identity identity_;
    std::uint8_t polling_ = 0;
    std::size_t saveFailures_ = 0;
    std::string lastSaveError_;
};

}  // namespace kvx::instrument
