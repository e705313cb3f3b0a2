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
//  - checks every value a request carries against what the component
//    declares for the variable under the instrument's current values (see
//    Acceptance): a write command's values for range, entries, bits, index
//    values, handling and validity, every request's index and line values
//    against the values the description declares for them. A value refused
//    is answered with the instrument's response code (3 too large, 4 too
//    small, 2 invalid selection, 16 access restricted) and nothing is
//    stored or kept for it. The polling address stays within 0 to 63;
//  - in read-only mode, or while its write_protect value says write-
//    protected, answers every command that changes the instrument (every
//    command whose declared operation is not a plain read, and the
//    universal commands that reset or act on the device) with response code
//    7 (in write-protect mode), and changes nothing;
//  - answers a command with a forced response code where one is set (every
//    time, or its n-th occurrence counted from 1 over every session); a
//    forced code other than 0 stores nothing, a forced 0 lets the
//    instrument act and answers its data with code 0;
//  - keeps every physical value a unit relation gives a unit in one
//    internal unit per quantity (units.hpp) and answers in the unit
//    selected now: a value written is kept converted from the unit selected
//    when it was written, a value read is shown in the unit selected when
//    it is read, and changing the unit changes no value;
//  - sets the cold-start status bit in its first reply to each master after
//    a start;
//  - with a state file, starts from the store saved there (every value
//    checked as a write's would be; a value refused stops the start, naming
//    it) and saves the whole store after every command that changed it,
//    durably (a temporary file beside it, synced, renamed over it, the
//    folder synced). Temporary files a killed run left beside it are
//    removed at start. A write whose store cannot be saved is undone,
//    reported through the notice hook at once and answered with response
//    code 6 (device-specific command error): the host never sees a write
//    acknowledged that the next start would not have.
//
// Answer() may be called from any thread; one mutex guards the instrument.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
#include "instrument/acceptance.hpp"
#include "instrument/forced_response.hpp"
#include "instrument/simulator.hpp"
#include "instrument/state_store.hpp"

namespace kvx::instrument {

struct ServedDeviceOptions {
    bool readOnly = false;
    std::vector<ForcedResponse> forced;
    // Where the store is kept between runs; empty: nowhere.
    std::filesystem::path stateFile;
};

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
    // The number of preambles a reply on a modem line takes (command 59
    // sets it; at least 5).
    std::size_t ResponsePreambles();
    // Failed saves and removed leftovers, one sentence each, when they
    // happen (called with the device locked: do not call back into it).
    void SetNoticeHook(std::function<void(std::string_view)> hook);
    // Temporary files of a killed run removed at start.
    const std::vector<std::string>& RemovedLeftovers() const { return leftovers_; }
    // The declared command's name, for logs ("" for an undeclared number).
    // Safe from any thread: the names are taken once at start.
    std::string CommandName(std::uint8_t command) const;

    // Back to the instrument as it leaves the factory, as after a first
    // start without a state file (forced-response counts and the cold-start
    // bit too); the state file is not touched.
    void Reset();
    // The declared operation of a command number (nothing when undeclared).
    std::optional<std::int32_t> Operation(std::uint8_t command) const;

    // The instrument's value (locked), for checks and logs.
    host::Variant Value(const host::Text& variable, std::optional<std::int32_t> line = std::nullopt);
    instrument::SimulatedInstrument::Store Snapshot();

    // Saves that failed so far (the writes were undone), and the last
    // failure's sentence.
    std::size_t SaveFailures();
    std::string LastSaveError();

private:
    void RefreshAddresses();  // identity, polling address and preambles from the store
    std::optional<std::uint8_t> Forced(std::uint8_t command);
    bool IsWrite(std::uint8_t command) const;
    bool Changes(std::uint8_t command) const;
    bool WriteProtected();
    bool TagMatches(std::span<const std::uint8_t> data);
    std::uint8_t Status(bool primary);
    // Every stored value checked as a write's would be; raises StateError.
    void CheckStore();
    // A value as shown in the unit selected now, and back to the internal
    // unit; unchanged for a variable without a unit relation or a unit this
    // instrument does not know.
    host::Variant Shown(const host::Text& variable, const host::Variant& internal);
    host::Variant Internal(const host::Text& variable, const host::Variant& shown);
    // After a write: the values it carried, kept in the internal unit.
    void KeepWrittenInternal(std::uint8_t command, std::span<const std::uint8_t> request);
    // A reply's values in the unit selected now.
    void ShowReply(std::uint8_t command, std::vector<std::uint8_t>& data);

    std::mutex mu_;
    instrument::SimulatedInstrument instrument_;
    std::unique_ptr<instrument::Acceptance> acceptance_;
    std::map<host::Text, host::Text> unitOf_;  // variable -> the variable holding its unit
    std::function<void(std::string_view)> notice_;
    std::vector<std::string> leftovers_;
    bool coldStartPrimary_ = true, coldStartSecondary_ = true;
    std::size_t responsePreambles_ = hart::kMinPreambles;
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
