// The protocol layer using the component: refused. A data list of the
// boundary is allowed; a data list of another layer is not.
#include "host/host.hpp"
#include "host/manufacturers.def"
#include "model/rows.def"
