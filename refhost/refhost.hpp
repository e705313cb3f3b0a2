// The reference host: an in-memory implementation of every host class the
// component calls, with the defaults a host gives (valid, READ and WRITE,
// empty value), kernel lookups over the registered components, the message
// list, a call recorder, and method contexts driven by an operator and a
// simulated instrument.
//
// State that the component sets is kept in public members named after the
// setters (label, help, typeCode, ...); std::optional where "never set" must
// be told apart from a value. Reading these members is the host's own
// bookkeeping and is never recorded.
#pragma once

#include "refhost/host.hpp"
