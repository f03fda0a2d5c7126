// Brings the program's file-local functions into a test or a fuzz target:
// its main becomes bench_main so that the including binary keeps its own
// entry.
#pragma once

#define main bench_main
#include "../../userspace/apps/bench/main.cpp"
#undef main
