// The tool writes its output byte for byte as on Linux: no carriage return
// is added before each line feed.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {
const int kBinaryOutput = (_setmode(_fileno(stdout), _O_BINARY), _setmode(_fileno(stderr), _O_BINARY), 0);
}  // namespace
