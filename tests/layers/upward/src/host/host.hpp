// The host boundary reaching up into the rows.
#include "model/catalog.hpp"
