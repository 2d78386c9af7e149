#pragma once
// Settings files in the classic INI form: "[Section]" headers and "Key=Value"
// lines, ';' or '#' comments. Sections and keys compare case-insensitively,
// values are trimmed and lose one pair of surrounding quotes. Integers accept
// decimal, "0x" and "$" hexadecimal; Booleans are integers (non-zero is true)
// or the words "true" / "false".
//
// The reader keeps every line, so writing a key changes only that line and
// the rest of the file (comments, order, unknown keys) stays as it was.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

class IniFile {
 public:
  IniFile() = default;

  // Parses text; never fails (malformed lines are kept but ignored).
  static IniFile Parse(std::string_view text);
  // Reads a file. A missing file gives an empty IniFile and exists() false;
  // an unreadable one throws std::runtime_error.
  static IniFile Load(const std::filesystem::path& path);

  bool exists() const { return exists_; }

  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  bool HasSection(std::string_view section) const;
  bool HasKey(std::string_view section, std::string_view key) const {
    return Find(section, key).has_value();
  }
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // A value that is not a number gives the fallback, as for a missing key.
  int64_t ReadInteger(std::string_view section, std::string_view key, int64_t fallback) const;
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

  std::string ToText() const;
  // Writes to a temporary file beside the target and renames it over the
  // target, so readers see the old or the new file, never a torn one.
  void SaveAtomically(const std::filesystem::path& path, unsigned mode = 0644) const;

  static std::optional<int64_t> ParseInteger(std::string_view text);
  static std::optional<bool> ParseBool(std::string_view text);

 private:
  struct Line {
    std::string text;     // the line as read or written
    std::string section;  // section it belongs to ("" before the first header)
    std::string key;      // empty for headers, comments and blank lines
    std::string value;
    bool is_header = false;
  };
  const Line* FindLine(std::string_view section, std::string_view key) const;
  std::vector<Line> lines_;
  bool exists_ = false;
};

}  // namespace tarvo
