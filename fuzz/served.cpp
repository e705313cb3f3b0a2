// Fuzz target: the served instrument's request handling. The first byte
// chooses read-only mode; the rest is a sequence of requests, each a command
// (a declared one or any number), an address (the unique address, a polling
// address, the broadcast address, another device), a master and a data field
// of any bytes, handed to the device as hart::Server hands it a frame.
//
// Checks, for any requests (besides the sanitizers'):
//   - the device never throws;
//   - a reply is an ACK to the request's address and command with the
//     response code and status bytes;
//   - a request refused with an error code (2, 3, 4, 5, 7, 16) changes no
//     value the instrument held;
//   - every value the instrument holds after a request that changed it is
//     one the description accepts under the instrument's values (the same
//     check a state file gets);
//   - in read-only mode every command that changes the instrument is
//     answered 7.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/input.hpp"
#include "fuzz/targets.hpp"
#include "hart/frame.hpp"
#include "instrument/acceptance.hpp"
#include "instrument/served_device.hpp"
#include "shell/server.hpp"

namespace kvx::fuzz {

namespace {

namespace hart = kvx::hart;
using Store = instrument::SimulatedInstrument::Store;

[[noreturn]] void Broken(const std::string& what, const hart::Frame& request) {
    std::fprintf(stderr, "kvx fuzz served: %s\n  request: %s\n", what.c_str(), hart::Describe(request).c_str());
    std::abort();
}

std::map<std::pair<host::Text, std::int32_t>, host::Variant> Values(const Store& store) {
    std::map<std::pair<host::Text, std::int32_t>, host::Variant> out;
    for (const auto& v : store.values) out[{v.variable, v.line.value_or(INT32_MIN)}] = v.value;
    return out;
}

struct Served {
    std::unique_ptr<instrument::ServedDevice> device;
    std::vector<std::uint8_t> commands;
};

Served& Device(bool readOnly) {
    static std::unique_ptr<Served> made[2];
    auto& d = made[readOnly ? 1 : 0];
    if (!d) {
        d = std::make_unique<Served>();
        instrument::ServedDeviceOptions o;
        o.readOnly = readOnly;
        d->device = std::make_unique<instrument::ServedDevice>(shell::MakeDataModel(), o);
        for (int c = 0; c < 256; ++c)
            if (d->device->Operation(static_cast<std::uint8_t>(c))) d->commands.push_back(static_cast<std::uint8_t>(c));
    }
    d->device->Reset();
    return *d;
}

instrument::Acceptance& Checks() {
    static instrument::Acceptance checks(shell::MakeDataModel());
    return checks;
}

}  // namespace

int FuzzServedDevice(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const bool readOnly = in.Bool();
    Served& served = Device(readOnly);
    instrument::ServedDevice& device = *served.device;
    for (int step = 0; step < 16 && !in.Empty(); ++step) {
        hart::Frame request;
        request.type = hart::FrameType::Stx;
        const std::uint8_t choice = in.Byte();
        request.command = (choice & 1) ? served.commands[in.Pick(served.commands.size())] : in.Byte();
        switch ((choice >> 1) % 4) {
            case 0:
            case 1: request.address = device.Identity().UniqueAddress(); break;
            case 2: request.address = hart::Address::Polling(static_cast<std::uint8_t>(in.Byte() % 64)); break;
            default: request.address = hart::Address::Broadcast(); break;
        }
        request.address.primaryMaster = (choice & 0x10) == 0;
        const std::size_t length = in.InRange<std::size_t>(0, 40);
        for (std::size_t i = 0; i < length; ++i) request.data.push_back(in.Byte());

        const Store before = device.Snapshot();
        std::optional<hart::Frame> reply;
        try {
            reply = device.Answer(request);
        } catch (const std::exception& e) {
            Broken(std::string("the device threw: ") + e.what(), request);
        }
        if (!reply) continue;
        if (reply->type != hart::FrameType::Ack || reply->command != request.command || reply->data.size() < 2 ||
            !(reply->address == request.address))
            Broken("a reply that does not answer the request: " + hart::Describe(*reply), request);
        const std::uint8_t code = reply->data[0];
        const auto operation = device.Operation(request.command);
        const bool changes = operation && request.command != 11 &&
                             (*operation != instrument::kOperationRead || request.command == 38);
        if (readOnly && changes && code != hart::response_code::kWriteProtected)
            Broken("read-only, yet answered " + std::to_string(code), request);

        const Store after = device.Snapshot();
        const auto old = Values(before), now = Values(after);
        const bool refused = code == 2 || code == 3 || code == 4 || code == 5 || code == 7 || code == 16;
        if (refused) {
            for (const auto& [key, value] : old) {
                auto it = now.find(key);
                if (it == now.end() || !(it->second == value))
                    Broken("refused with " + std::to_string(code) + ", yet " + refhost::Utf8(key.first) + " changed",
                           request);
            }
            continue;
        }
        if (!changes) continue;
        instrument::Acceptance& checks = Checks();
        checks.Load([&](const host::Text& name) { return device.Value(name); });
        for (const auto& [key, value] : now) {
            auto was = old.find(key);
            if (was != old.end() && was->second == value) continue;
            const auto verdict = checks.Check(key.first, value, false);
            if (!verdict) Broken("the instrument holds a value the description refuses: " + verdict.reason, request);
        }
    }
    return 0;
}

}  // namespace kvx::fuzz
