#pragma once
// Files a site file names (the [Config] Cards list): read from the site
// file's folder, regular files only and up to a size, so a name such as
// /dev/zero or /dev/stdin can neither exhaust memory nor block.

#include <cstdint>
#include <filesystem>
#include <string>

namespace kavrinctl {

// Far above any real card list (a million cards take about 30 MB).
inline constexpr std::uintmax_t kMaxReferencedFileBytes = std::uintmax_t{64} << 20;

// The contents of `name`, a path relative to the folder of `site_file`.
// Throws std::runtime_error for an absolute or empty name, a file that cannot
// be opened, is not a regular file, or holds more than `limit` bytes.
std::string ReadReferencedFile(const std::filesystem::path& site_file, const std::string& name,
                               std::uintmax_t limit = kMaxReferencedFileBytes);

}  // namespace kavrinctl
