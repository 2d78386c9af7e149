/*
 * Reads a file that a site file names, resolved against the site file's folder, and returns its
 * bytes as a string. Empty or absolute names, anything but a regular file, and files over the byte
 * limit all end in std::runtime_error. The file is opened once, and both the type and size check
 * and the read use that descriptor, which FileDescriptor closes on every return and throw.
 */
#include "referenced_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kavrinctl {
namespace {

// Owns one descriptor and closes it when the scope ends. Copying is deleted so that it is closed
// only once. A negative value, as from a failed open, is never closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string TooBig(const std::filesystem::path& path, std::uintmax_t limit) {
  return path.string() + ": larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

std::string ReadReferencedFile(const std::filesystem::path& site_file, const std::string& name,
                               std::uintmax_t limit) {
  const std::filesystem::path relative(name);
  if (name.empty()) throw std::runtime_error("no file named");
  if (relative.is_absolute())
    throw std::runtime_error("\"" + name + "\" is not relative to the site file's folder");
  const std::filesystem::path path = site_file.parent_path() / relative;
  // Non-blocking: opening a FIFO without a writer would wait for one.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0)
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  // fstat works on the open descriptor, not on the path, so the checks apply to the very file that
  // is then read.
  if (::fstat(fd.get(), &st) != 0)
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(path.string() + ": not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > limit)
    throw std::runtime_error(TooBig(path, limit));

  // The size may change while reading: the limit holds for what is read.
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    // The check comes before appending: with a limit of 100 and 80 bytes held, a 30-byte read
    // makes 110 and throws.
    if (text.size() + static_cast<std::size_t>(n) > limit)
      throw std::runtime_error(TooBig(path, limit));
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace kavrinctl
