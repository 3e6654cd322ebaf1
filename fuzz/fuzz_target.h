// The entry point every fuzz target defines; libFuzzer calls it, and so does
// the plain replay main (replay_main.cpp) that ordinary builds use.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
