// A file's whole content, read with the C library's stdio. The program reads its few files
// (a stored message, a settings file) this way rather than through std::ifstream, whose
// streams bring the C++ run-time's locale machinery into the program: its vtables are data
// that the loader relocates at every start, a few pages that each submission would fault in.
#pragma once

#include <string>

// Reads the file at `path` whole into `bytes` (replacing what it held). False when the file
// cannot be opened or a read fails; `bytes` then holds what was read before the failure.
// Raises nothing but std::bad_alloc.
bool readFileBytes(const char* path, std::string& bytes);
