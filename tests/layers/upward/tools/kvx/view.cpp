// The tool holds the started host the session functions hand it; the codec
// is the session layer's business.
#include "instrument/started_host.hpp"
#include "instrument/codec.hpp"
