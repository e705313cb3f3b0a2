// Fuzz target: questions. One started host per process (a host with every
// item registered, or one with every item computed, as the input chooses),
// put back before each input; then up to 48 steps: questions about names,
// --set style values and raw values of every type for variables, the
// operator's answers and forced response codes (for the method bodies a
// question may run), host failures injected at call k of a question, the
// host computing a run of items in its own order, and registration in a
// host of its own.
#include "fuzz/harness.hpp"
#include "fuzz/targets.hpp"

namespace kvx::fuzz {

int FuzzQuestions(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    auto& started = StartedHost::Begin(in.InRange<int>(0, 3) == 0 ? StartedHost::Start::Computed
                                                                   : StartedHost::Start::Registered);
    // The simulated instrument answers the commands of a method body a
    // question runs in one input of four; otherwise every command succeeds
    // unless a code is forced.
    started.UseSimulatedInstrument(in.InRange<int>(0, 3) == 0);
    bool registered = false;
    for (int step = 0; step < 48 && !in.Empty(); ++step) {
        started.Step();
        switch (in.InRange<int>(0, 15)) {
            case 0:
            case 1:
            case 9:
            case 10:
            case 11:
            case 15: StepQuestion(started, in); break;
            case 2: StepSetValue(started, in); break;
            case 3:
            case 12: StepRawValue(started, in); break;
            case 4: StepAnswers(started, in); break;
            case 5: StepRespond(started, in); break;
            case 6:
            case 7:
            case 13: StepInjectedQuestion(started, in); break;
            case 8:
                // Registration builds a host of its own: once per input.
                if (!registered) StepRegistration(in);
                registered = true;
                break;
            default: StepHostComputes(started, in); break;
        }
    }
    return 0;
}

}  // namespace kvx::fuzz
