/*
 * Default logging of a link: text and hexadecimal dumps are buffered only while logging is on, and
 * an exception from buffering or dumping becomes a debug event rather than reaching the caller.
 */
#include "driver/model/base_qm_comm.h"

#include <exception>
#include <string>

#include "driver/base/diagnostics.h"
#include "tarvo/hex_dump.h"

namespace kavrin {

void TBaseQMComm::WriteLogString(std::string_view text) {
  try {
    if (log_enabled_) log_.Add(text);
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TBaseQMComm.WriteLogString: ") + e.what(),
              EventType::Debug);
  }
}

void TBaseQMComm::WriteLog(const uint8_t* data, size_t size,
                           std::span<const tarvo::ByteRange> secrets) {
  try {
    // No dump is built for a log that is off.
    if (!log_enabled_ || !data || size < 1 || size > 1023) return;
    // Goes through the virtual WriteLogString, so a link that overrides it receives the dumps too.
    WriteLogString(tarvo::HexDumpMasked({data, size}, secrets));
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TBaseQMComm.WriteLog: ") + e.what(), EventType::Debug);
  }
}

}  // namespace kavrin
