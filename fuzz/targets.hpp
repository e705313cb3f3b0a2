// The fuzz targets, one function per target: the libFuzzer binaries call
// them (libfuzzer_entry.cpp) and the regression replay in the test suite
// calls them over the kept inputs. Each returns 0; a broken check aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx::fuzz {

// Questions about names (registered, mangled or made up) on a started host,
// with values for the controlling variables and host failures injected.
int FuzzQuestions(const std::uint8_t* data, std::size_t size);
// Method bodies with the operator's answers, forced response codes, the
// simulated instrument and host failures injected at call k.
int FuzzMethodBodies(const std::uint8_t* data, std::size_t size);
// The value rules and validity conditions of the variables and the value
// helpers, over any values, on a host that holds nothing but values.
int FuzzRules(const std::uint8_t* data, std::size_t size);
// The HART frame and HART-IP decoders over any bytes (built with hart/).
int FuzzDecoders(const std::uint8_t* data, std::size_t size);
// HART-IP bytes written through a TLS session by pre-shared key, read back
// decrypted in pieces and split as the server splits them (built with hart/).
int FuzzSecuredStream(const std::uint8_t* data, std::size_t size);
// The served instrument's request handling: frames in, replies out, the
// store checked against the description (built with hart/).
int FuzzServedDevice(const std::uint8_t* data, std::size_t size);
// The parameter-set file reader and `kvx set`'s changes, over any file text
// and over edits of a valid set (built with the session layer).
int FuzzParamSets(const std::uint8_t* data, std::size_t size);

}  // namespace kvx::fuzz
