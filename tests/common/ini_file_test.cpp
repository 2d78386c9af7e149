/*
 * Tests IniFile. It parses text into sections and keys with case-insensitive lookup, converts
 * integers and booleans, and edits while keeping untouched lines in place. It also loads a missing
 * file as empty, saves atomically, and lists section and key names once each in first spelling.
 * Inputs come from string literals or a per-process temporary directory.
 */
#include "tarvo/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

using tarvo::IniFile;

TEST(IniFile, ReadsSectionsAndKeysIgnoringCase) {
  // The input mixes a comment line, CRLF and LF endings, spaces around key and value, and a quoted
  // value whose quotes are removed on read.
  const auto ini = IniFile::Parse(
      "; comment\n"
      "[Common Settings]\r\n"
      "  EnableLog = 1 \n"
      "LogPath=\"/var/log/tarvo\"\n"
      "[other]\n"
      "EnableLog=0\n");
  EXPECT_TRUE(ini.ReadBool("common settings", "ENABLELOG", false));
  EXPECT_FALSE(ini.ReadBool("Other", "EnableLog", true));
  EXPECT_EQ(ini.ReadString("Common Settings", "LogPath", ""), "/var/log/tarvo");
  EXPECT_EQ(ini.ReadString("Common Settings", "Missing", "dflt"), "dflt");
  // Section names keep the spelling they had in the text, not the spelling used in lookups.
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Common Settings", "other"}));
}

TEST(IniFile, IntegersAndBooleansFollowTheClassicRules) {
  struct Case {
    const char* text;
    std::optional<int64_t> integer;
    std::optional<bool> boolean;
  };
  // Integers accept decimal, 0x and $ hex, and a sign. Any nonzero integer reads as true, "true"
  // and "false" in any case count as booleans but not integers, and trailing garbage, empty text
  // or a value beyond int64 gives neither.
  const Case cases[] = {
      {"20", 20, true},
      {"-5", -5, true},
      {"0", 0, false},
      {"0x1F", 31, true},
      {"$FF", 255, true},
      {"true", std::nullopt, true},
      {"FALSE", std::nullopt, false},
      {"abc", std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IniFile::ParseInteger(c.text), c.integer) << c.text;
    EXPECT_EQ(IniFile::ParseBool(c.text), c.boolean) << c.text;
  }
  const auto ini = IniFile::Parse("[s]\nn=abc\n");
  // ReadInteger returns the default when the stored text fails ParseInteger.
  EXPECT_EQ(ini.ReadInteger("s", "n", 7), 7);  // not a number: the default
}

TEST(IniFile, WritingKeepsOtherLinesAndAddsMissingSections) {
  auto ini = IniFile::Parse("; keep me\n[A]\nx=1\n\n[B]\ny=2\n");
  // The write finds section A and key x without regard to case and rewrites x's line in place with
  // its original spelling. The new key z goes at the end of A before the blank line, and section C
  // is appended after a blank line, with WriteBool storing 1.
  ini.WriteInteger("a", "X", 5);
  ini.WriteString("A", "z", "new");
  ini.WriteBool("C", "flag", true);
  EXPECT_EQ(ini.ToText(), "; keep me\n[A]\nx=5\nz=new\n\n[B]\ny=2\n\n[C]\nflag=1\n");
  ini.EraseSection("B");
  ini.DeleteKey("A", "z");
  EXPECT_FALSE(ini.HasKey("B", "y"));
  EXPECT_EQ(ini.ReadInteger("A", "x", 0), 5);
  EXPECT_FALSE(ini.HasKey("A", "z"));
}

TEST(IniFile, LoadsMissingFileAsEmptyAndSavesAtomically) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("ini_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "settings.ini";
  auto missing = IniFile::Load(path);
  // Loading a missing file gives an empty object, which can still be written and saved.
  EXPECT_FALSE(missing.exists());
  missing.WriteString("S", "k", "v");
  missing.SaveAtomically(path);
  const auto loaded = IniFile::Load(path);
  EXPECT_TRUE(loaded.exists());
  EXPECT_EQ(loaded.ReadString("S", "k", ""), "v");
  std::filesystem::remove_all(dir);
}

TEST(IniFile, SectionsAndKeysListEachNameOnceInFirstSpellingAndOrder) {
  // Names compare without ASCII case; other bytes compare as they are. A
  // section that comes back later adds its new keys after the earlier ones.
  const auto ini = IniFile::Parse(
      "top=0\n"
      "[Beta]\n"
      "b=1\n"
      "A=2\n"
      "[alpha]\n"
      "x=3\n"
      "[BETA]\n"
      "a=4\n"
      "c=5\n"
      "B=6\n"
      "\xC3\x84=7\n"
      "\xC3\xA4=8\n"
      "\xC3\x84=9\n"
      "[Alpha]\n"
      "[\xC3\x84]\n"
      "[\xC3\xA4]\n");
  // Only ASCII letters fold, so the two spellings of the accented section stay distinct, while
  // [Alpha] merges into alpha even with no keys.
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Beta", "alpha", "\xC3\x84", "\xC3\xA4"}));
  EXPECT_EQ(ini.Keys("beta"), (std::vector<std::string>{"b", "A", "c", "\xC3\x84", "\xC3\xA4"}));
  EXPECT_EQ(ini.Keys("ALPHA"), (std::vector<std::string>{"x"}));
  // Keys before the first section header belong to the section named by the empty string.
  EXPECT_EQ(ini.Keys(""), (std::vector<std::string>{"top"}));
  EXPECT_TRUE(ini.Keys("gamma").empty());
  // The first occurrence is also the one read.
  EXPECT_EQ(ini.ReadInteger("Beta", "a", -1), 2);
}

}  // namespace
