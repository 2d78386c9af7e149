/*
 * Hands out build paths fixed at compile time by four preprocessor macros.
 */
#include "test_paths.h"

namespace tarvo_test {

const char* KavrinLibraryPath() { return KAVRIN_LIBRARY; }
const char* PormixLibraryPath() { return PORMIX_LIBRARY; }
const char* KavrinctlProgramPath() { return KAVRINCTL_PROGRAM; }
const char* SourceDir() { return TARVO_SOURCE_DIR; }

}  // namespace tarvo_test
