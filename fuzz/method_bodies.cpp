// Fuzz target: method bodies. The started host of the questions target, put
// back before each input; the input sets controlling values, the operator's
// answers, forced response codes and whether the simulated instrument
// answers, and runs method bodies (also as abort methods), some with a host
// failure injected at call k of the body.
#include "fuzz/harness.hpp"
#include "fuzz/targets.hpp"

namespace kvx::fuzz {

int FuzzMethodBodies(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    auto& started = StartedHost::Begin(in.Bool() ? StartedHost::Start::Computed : StartedHost::Start::Registered);
    // The simulated instrument answers in one input of four: its exchanges
    // (layouts, encoding, decoding) cost more than the bodies themselves.
    started.UseSimulatedInstrument(in.InRange<int>(0, 3) == 0);
    int bodies = 0;
    for (int step = 0; step < 32 && bodies < 4 && !in.Empty(); ++step) {
        started.Step();
        switch (in.InRange<int>(0, 9)) {
            case 0: StepSetValue(started, in); break;
            case 1: StepRawValue(started, in); break;
            case 2:
            case 3: StepAnswers(started, in); break;
            case 4:
            case 5: StepRespond(started, in); break;
            case 6: {  // a body with a host failure at call k
                const std::size_t k = in.InRange<std::size_t>(1, 600);
                const auto code = static_cast<std::int32_t>(0x80040000u | in.Integral<std::uint16_t>());
                StepMethodBody(started, in, k, code);
                ++bodies;
                break;
            }
            default:
                StepMethodBody(started, in, 0, 0);
                ++bodies;
                break;
        }
    }
    return 0;
}

}  // namespace kvx::fuzz
