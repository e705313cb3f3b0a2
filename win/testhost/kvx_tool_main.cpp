// The kvx tool's own main, under another name, for kvx-batch.
#define main kvx_tool_main
#include "tools/kvx/main.cpp"
#undef main
