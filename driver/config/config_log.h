#pragma once
// Diagnostic texts shared by the configuration containers.

#include <cstddef>
#include <cstdint>

namespace kavrin::config {

// Logs "<qualified>: index i out of range (count n)", as the getters by index
// report a miss.
void LogIndexError(const char* qualified, int64_t index, size_t count);

}  // namespace kavrin::config
