// A host class that reaches up into the session layer: refused.
#include "session/live.hpp"
