// Base-library services that the simulator needs before the base library
// has them. Their owner moves them into src/base and deletes these files.
#pragma once

#include <cstdint>
#include <cstdio>

// Prints the program's version banner under the title.
void PrintVersionReport(const char *title, FILE *out, int32_t flag);
