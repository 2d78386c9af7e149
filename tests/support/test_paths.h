#pragma once
// Paths of the build that tests need at run time. They live in one small
// source file so that the rest of the tests compile the same in any clone.

namespace tarvo_test {

// The built driver library, libkavrin.so.
const char* KavrinLibraryPath();
// The built serial-port library, libpormix.so.
const char* PormixLibraryPath();
// The built command-line host, kavrinctl.
const char* KavrinctlProgramPath();
// The root of the source tree.
const char* SourceDir();

}  // namespace tarvo_test
