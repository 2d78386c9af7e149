/*
 * Naming is decided by LogBaseName and IsRotatedLogName; RotateLogIfNeeded checks the live file's
 * size, scans its directory for rotated siblings to count or delete them, picks the first unused
 * number, renames the live file there and re-creates it empty with O_EXCL.
 */
#include "driver/base/log_rotation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kavrin {
namespace fs = std::filesystem;

std::string LogBaseName(std::string_view file_name) {
  constexpr std::string_view kExt = ".log";
  // The name must be longer than ".log" itself, so ".log" stays ".log".
  if (file_name.size() > kExt.size() && file_name.ends_with(kExt))
    file_name.remove_suffix(kExt.size());
  return std::string(file_name);
}

bool IsRotatedLogName(std::string_view candidate, std::string_view base) {
  constexpr std::string_view kSep = "__";
  constexpr std::string_view kExt = ".log";
  // At least one digit must fit: for base "a", "a__.log" has length 7 = 1 + 2 + 4 and is rejected.
  if (candidate.size() <= base.size() + kSep.size() + kExt.size()) return false;
  if (!candidate.starts_with(base)) return false;
  candidate.remove_prefix(base.size());
  if (!candidate.starts_with(kSep) || !candidate.ends_with(kExt)) return false;
  candidate.remove_prefix(kSep.size());
  candidate.remove_suffix(kExt.size());
  if (candidate.empty()) return false;
  for (char c : candidate)
    if (c < '0' || c > '9') return false;
  return true;
}

uint64_t LogSizeLimitBytes(int32_t megabytes) {
  // Zero or negative settings mean no limit; any positive int32 times 1048576 fits in 64 bits.
  return megabytes > 0 ? static_cast<uint64_t>(megabytes) * 1048576u : 0;
}

std::optional<fs::path> RotateLogIfNeeded(const fs::path& file, uint64_t limit_bytes,
                                          bool delete_old) {
  if (limit_bytes == 0) return std::nullopt;
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  // A missing or unreadable file, or one exactly at the limit, is not rotated.
  if (ec || size <= limit_bytes) return std::nullopt;

  const fs::path dir = file.parent_path();
  const std::string base = LogBaseName(file.filename().string());
  uint64_t rotated = 0;
  // An error while listing the directory ends the scan quietly; the count then covers only the
  // entries seen.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsRotatedLogName(name, base)) continue;
    if (delete_old) {
      std::error_code ignored;  // a file we cannot delete only costs a higher number
      fs::remove(it->path(), ignored);
    } else {
      ++rotated;
    }
  }
  // The live file counts too: with two rotated files the next is number 3.
  uint64_t n = delete_old ? 1 : rotated + 1;
  fs::path target;
  for (;; ++n) {
    target = dir / (base + "__" + std::to_string(n) + ".log");
    // Gaps in the numbering are skipped upward: with two rotated files but number 3 taken, the
    // target becomes number 4.
    if (!fs::exists(target, ec) && !ec) break;
    if (ec) throw fs::filesystem_error("rotate log", target, ec);
  }
  fs::rename(file, target);  // throws on failure; the live file then keeps growing

  // O_EXCL with EEXIST accepted lets another writer that re-created the file first win without an
  // error; the mode is still subject to the umask.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "create " + file.string());
  if (fd >= 0) ::close(fd);
  return target;
}

}  // namespace kavrin
