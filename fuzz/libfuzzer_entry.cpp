// The libFuzzer entry of one target; KVX_FUZZ_ENTRY names its function.
#include "fuzz/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kvx::fuzz::KVX_FUZZ_ENTRY(data, size);
}
