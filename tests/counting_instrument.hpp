// An instrument that counts what a host sends it and passes every command
// on to the instrument it wraps.
#pragma once

#include <memory>
#include <vector>

#include "refhost/refhost.hpp"

namespace kvx::testing_support {

class CountingInstrument : public refhost::Instrument {
public:
    explicit CountingInstrument(std::shared_ptr<refhost::Instrument> inner) : inner_(std::move(inner)) {}
    std::pair<std::int32_t, std::int32_t> Send(refhost::RefHost& h, std::int32_t command) override {
        sent.push_back(command);
        return inner_->Send(h, command);
    }
    std::optional<Wire> LastWire() const override { return inner_->LastWire(); }
    instrument::HostCodec* Codec() override { return inner_->Codec(); }
    std::vector<std::int32_t> sent;  // the commands, in order

private:
    std::shared_ptr<refhost::Instrument> inner_;
};

}  // namespace kvx::testing_support
