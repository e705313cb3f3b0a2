// A session file that reaches past the boundary into the component's texts,
// and names a file that is not beside it.
#include "support/texts.hpp"
#include "nowhere.hpp"
