/*
 * Parses INI text into a vector of Line records, one per input line, each tagged with the section
 * it falls under, and answers every lookup by a linear scan of that vector with ASCII-only case
 * folding. Find, ReadString, ReadInteger and ReadBool all go through FindLine, so they all see the
 * same first matching key. Writers edit or insert Line records in place, and ToText joins each
 * record's text with a line break, so untouched lines come back as read, with CR LF endings turned
 * into LF. SaveAtomically writes ToText through a temporary file, fsync and rename.
 */
#include "tarvo/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

namespace tarvo {
namespace {

// Strips spaces, tabs, CR and LF at both ends; empty or all-blank input gives an empty view.
std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Only bytes below 0x80 go through std::tolower; higher bytes, such as parts of UTF-8 characters,
// must match exactly, so non-ASCII names compare byte for byte.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x < 0x80 && y < 0x80) {
      if (std::tolower(x) != std::tolower(y)) return false;
    } else if (x != y) {
      return false;
    }
  }
  return true;
}

// The form under which EqualNoCase finds two names equal: ASCII letters in
// lower case, every other byte as it is.
std::string FoldCase(std::string_view s) {
  // Used as the set key in Sections and Keys, so names that differ only in ASCII case are listed
  // once.
  std::string out(s);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) c = static_cast<char>(std::tolower(b));
  }
  return out;
}

// Removes one pair only when both ends carry the same kind of quote: "\"a\"" gives a, "'a\"" stays
// as it is, and a lone quote (size 1) is kept.
std::string Unquote(std::string_view v) {
  if (v.size() >= 2 &&
      ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''))) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  // Parsed text counts as existing even when it is empty; only Load of a missing file leaves
  // exists_ false.
  ini.exists_ = true;
  std::string section;
  size_t pos = 0;
  // A final line without a break is still read, and a trailing break adds no empty record, so
  // "a\nb\n" gives two records and ToText returns the same text.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    // The CR of a CR LF ending is dropped from the stored text as well, so ToText writes LF
    // endings.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    pos = end + 1;

    Line line;
    line.text = std::string(raw);
    std::string_view t = Trim(raw);
    // A header needs '[' first and some ']'; the name is the trimmed text up to the first ']' and
    // anything after it is ignored, so "[ Main ] ;x" opens section "Main".
    if (t.size() >= 2 && t.front() == '[' && t.find(']') != std::string_view::npos) {
      section = std::string(Trim(t.substr(1, t.find(']') - 1)));
      line.is_header = true;
    } else if (!t.empty() && t.front() != ';' && t.front() != '#') {
      const auto eq = t.find('=');
      // eq > 0 rejects lines starting with '=', which have no key; such lines, like comments and
      // blank ones, keep an empty key and only echo their text.
      if (eq != std::string_view::npos && eq > 0) {
        line.key = std::string(Trim(t.substr(0, eq)));
        line.value = Unquote(Trim(t.substr(eq + 1)));
      }
    }
    // Every record takes the current section, comments and blank lines included; EraseSection
    // relies on this to remove the whole block.
    line.section = section;
    ini.lines_.push_back(std::move(line));
  }
  return ini;
}

IniFile IniFile::Load(const std::filesystem::path& path) {
  std::error_code dir_ec;
  // Checked before opening, so a directory is reported as an error instead of being read as a
  // file.
  if (std::filesystem::is_directory(path, dir_ec))
    throw std::runtime_error("cannot read " + path.string() + ": is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // A failed open on a path that does not exist is a missing file, not an error; any other
    // failure, such as missing permission, throws with errno's text.
    if (!std::filesystem::exists(path, ec)) return IniFile{};
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  std::string s = text.str();
  // A UTF-8 byte order mark is not part of the first line.
  if (s.rfind("\xEF\xBB\xBF", 0) == 0) s.erase(0, 3);
  return Parse(s);
}

const IniFile::Line* IniFile::FindLine(std::string_view section, std::string_view key) const {
  // The first occurrence wins, as with the classic profile readers.
  for (const Line& l : lines_)
    if (!l.key.empty() && EqualNoCase(l.section, section) && EqualNoCase(l.key, key)) return &l;
  return nullptr;
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
  if (const Line* l = FindLine(section, key)) return l->value;
  return std::nullopt;
}

// Only a header line proves a section; keys above the first header sit in section "" with no
// header of their own.
bool IniFile::HasSection(std::string_view section) const {
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const Line& l) { return l.is_header && EqualNoCase(l.section, section); });
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // The first spelling of each section wins; later headers with the same name in another ASCII
  // case are skipped.
  for (const Line& l : lines_)
    if (l.is_header && seen.insert(FoldCase(l.section)).second) out.push_back(l.section);
  return out;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const Line& l : lines_)
    if (!l.key.empty() && EqualNoCase(l.section, section) && seen.insert(FoldCase(l.key)).second)
      out.push_back(l.key);
  return out;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  if (const Line* l = FindLine(section, key)) return l->value;
  return std::string(fallback);
}

// The sign comes before any prefix, so "-0x10" gives -16 and "0x-10" fails; from_chars reads an
// unsigned magnitude and must consume every remaining character.
std::optional<int64_t> IniFile::ParseInteger(std::string_view text) {
  std::string_view t = Trim(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  // The size checks make a bare "0x" fall through to decimal, where from_chars stops after the 0
  // and the end check rejects it; a bare "$" fails the same way.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  } else if (t.size() > 1 && t[0] == '$') {
    base = 16;
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  if (negative) {
    // The magnitude may reach 2^63 so INT64_MIN itself parses; 0 - magnitude wraps in unsigned
    // arithmetic and the cast gives the negative value, e.g. "-1" gives 1, then
    // 0xFFFFFFFFFFFFFFFF, then -1.
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  // Hexadecimal values may use all 64 bits (bit patterns, passwords).
  if (base == 10 && magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  // A hexadecimal value above INT64_MAX comes back as its two's-complement reading:
  // "0xFFFFFFFFFFFFFFFF" gives -1.
  return static_cast<int64_t>(magnitude);
}

std::optional<bool> IniFile::ParseBool(std::string_view text) {
  std::string_view t = Trim(text);
  // The words are checked first; otherwise any integer form counts, so "0x0" is false, "-3" is
  // true and text such as "yes" gives nullopt.
  if (EqualNoCase(t, "true")) return true;
  if (EqualNoCase(t, "false")) return false;
  if (auto n = ParseInteger(t)) return *n != 0;
  return std::nullopt;
}

int64_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int64_t fallback) const {
  const Line* l = FindLine(section, key);
  if (!l) return fallback;
  // A present key whose value does not parse falls back just like a missing key.
  return ParseInteger(l->value).value_or(fallback);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  const Line* l = FindLine(section, key);
  if (!l) return fallback;
  return ParseBool(l->value).value_or(fallback);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string text = std::string(key) + "=" + std::string(value);
  // Only the first matching record is rewritten, the one every reader sees; later duplicates keep
  // their values, and the rewritten line loses its original spacing and quotes.
  for (Line& l : lines_) {
    if (!l.key.empty() && EqualNoCase(l.section, section) && EqualNoCase(l.key, key)) {
      l.text = l.key + "=" + std::string(value);  // keeps the key's spelling
      l.value = std::string(value);
      return;
    }
  }
  // Append after the last line of the section, or add the section.
  auto last = lines_.end();
  // last ends on the final record of any kind (key, comment or blank line) tagged with the
  // section.
  for (auto it = lines_.begin(); it != lines_.end(); ++it)
    if (EqualNoCase(it->section, section)) last = it;
  Line line{text, std::string(section), std::string(key), std::string(value), false};
  if (last == lines_.end()) {
    // A blank separator is added after non-blank content; it carries the preceding section, so it
    // goes away with that section in EraseSection.
    if (!lines_.empty() && !Trim(lines_.back().text).empty())
      lines_.push_back(Line{"", lines_.back().section, "", "", false});
    lines_.push_back(Line{"[" + std::string(section) + "]", std::string(section), "", "", true});
    lines_.push_back(std::move(line));
    return;
  }
  // Keep blank lines that end the section after the new key.
  auto insert_at = last + 1;
  // Example: for "[A]", "x=1", "" followed by "[B]", last is the blank line and stepping back puts
  // the new key between x=1 and the blank; the header check keeps a key from going before its own
  // header.
  while ((insert_at - 1) != lines_.begin() && !(insert_at - 1)->is_header &&
         Trim((insert_at - 1)->text).empty())
    --insert_at;
  // Inserting may reallocate lines_, so Line pointers obtained from FindLine do not survive any
  // write.
  lines_.insert(insert_at, std::move(line));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  // std::to_string gives plain decimal, which ParseInteger reads back for every int64_t, INT64_MIN
  // included.
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  // Written as "1" or "0", which ParseBool reads back through ParseInteger.
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  // Unlike the readers, this removes every duplicate of the key, not only the first.
  std::erase_if(lines_, [&](const Line& l) {
    return !l.key.empty() && EqualNoCase(l.section, section) && EqualNoCase(l.key, key);
  });
}

void IniFile::EraseSection(std::string_view section) {
  // Removes the header and every record tagged with the section, comments and blank lines
  // included; headers of that name in any ASCII case go together, and section "" removes what
  // precedes the first header.
  std::erase_if(lines_, [&](const Line& l) { return EqualNoCase(l.section, section); });
}

// Each record gains a line break, so non-empty output always ends with one; an IniFile with no
// records gives empty text.
std::string IniFile::ToText() const {
  std::string out;
  for (const Line& l : lines_) {
    out += l.text;
    out += '\n';
  }
  return out;
}

void IniFile::SaveAtomically(const std::filesystem::path& path, unsigned mode) const {
  const std::string text = ToText();
  std::filesystem::path tmp = path;
  // The temporary file sits beside the target, so rename stays inside one directory; O_TRUNC
  // clears a leftover file of the same name.
  tmp += ".tmp." + std::to_string(::getpid());
  // mode applies only when open creates the file, and the process umask reduces it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + tmp.string());
  size_t done = 0;
  // write may take only part of the text, so the loop continues from done; EINTR retries without
  // counting anything.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::system_error(err, std::generic_category(), "write " + tmp.string());
    }
    done += static_cast<size_t>(n);
  }
  // fsync before rename makes the new contents durable before the name points at them; after any
  // failure from here on, the temporary file is unlinked.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), "sync " + tmp.string());
  }
  // rename replaces an existing target in one step.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), "rename to " + path.string());
  }
}

}  // namespace tarvo
