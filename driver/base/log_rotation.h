#pragma once
// Size-based rotation of log files.
//
// A log "name.log" that has grown past the limit is renamed to
// "name__<n>.log" and started anew. Rotated files are recognized by their
// exact form (base name, "__", a number, ".log"), so the rotation of
// "Tarvo_QNProt_1.log" never counts or deletes "Tarvo_QNProt_12.log".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavrin {

// The file name without its final ".log" (the whole name when it has none).
std::string LogBaseName(std::string_view file_name);

// True when `candidate` is a rotated file of the log whose base name is
// `base`: exactly base + "__" + decimal digits + ".log".
bool IsRotatedLogName(std::string_view candidate, std::string_view base);

// When `file` is larger than `limit_bytes` (0: no limit), renames it to the
// first free base + "__" + n + ".log" and creates it anew, empty. n starts
// after the number of rotated files already there, or at 1 once they have
// been deleted when `delete_old` is set. Returns the new name of the old
// content, or nothing when the file was left alone. Throws on a failure of
// the rename or the re-creation.
std::optional<std::filesystem::path> RotateLogIfNeeded(const std::filesystem::path& file,
                                                       uint64_t limit_bytes, bool delete_old);

// The limit of the LogSizeLimit setting (megabytes) in bytes; 0 for none.
uint64_t LogSizeLimitBytes(int32_t megabytes);

}  // namespace kavrin
