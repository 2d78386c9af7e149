/*
 * Reports an index miss of a keyed list as a debug event, for example "TTimeBlocks.GetItems: index
 * 5 out of range (count 3)".
 */
#include "driver/config/keyed_list.h"

#include <string>

#include "driver/base/diagnostics.h"

namespace kavrin::config {

void LogIndexError(const char* container, int64_t index, size_t count) {
  SendEvent(kLibrarySource,
            std::string(container) + ".GetItems: index " + std::to_string(index) +
                " out of range (count " + std::to_string(count) + ")",
            EventType::Debug);
}

}  // namespace kavrin::config
