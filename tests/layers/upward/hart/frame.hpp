// The protocol layer using the component: refused.
#include "host/host.hpp"
