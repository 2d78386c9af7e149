/*
 * Tests the driver's file logging. It covers stamped lines and block headers, the directory each
 * server id writes to and its permissions, and that disabled logging creates nothing. Bad names,
 * write failures and format mismatches must become error events, not exceptions. It also covers a
 * buffered log that flushes as one block, and size-based rotation into numbered "__N" files. Each
 * test first builds a LogSandbox, which points the process-wide settings at a fresh directory and
 * captures events, so its lifetime must cover every logging call.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "driver/base/buffered_log.h"
#include "driver/base/diagnostics.h"
#include "driver/base/log_rotation.h"
#include "log_sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace kavrin;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The expected strings below show the last field is milliseconds: 7 appears as ".007" in line
// stamps.
constexpr tarvo::CivilTime kTime{2024, 3, 5, 7, 8, 9, 7};
// Matches a fixed-width stamp of day.month.year hours:minutes:seconds.milliseconds, used where the
// real clock, not kTime, stamps the line.
const char* const kStampPattern =
    "[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";

// Creates the parent directories and writes one byte so the file exists; resize_file then extends
// it to the wanted size.
void MakeFile(const fs::path& p, uintmax_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p).put('x');
  fs::resize_file(p, size);  // sparse: no disk is spent on the size
}

// ---------------------------------------------------------------- formats

TEST(LogText, LineBlockHeaderAndBufferedSuffix) {
  // Lines are stamped in square brackets and end in a newline. The header's trailing number is the
  // count of lines in its block.
  EXPECT_EQ(FormatLogLine(kTime, "Connected := True"),
            "[05.03.2024 07:08:09.007] Connected := True\n");
  EXPECT_EQ(FormatBlockHeader(kTime, 2), "----- 05.03.2024 07:08:09.007 (2)\n");
  // The buffered suffix prints milliseconds without padding, so 7 becomes ".7" while 999 stays
  // ".999". Line stamps use a three-digit field instead.
  EXPECT_EQ(BufferedLineSuffix(kTime), " (05.03.2024 07:08:09.7)");
  EXPECT_EQ(BufferedLineSuffix(tarvo::CivilTime{2024, 12, 31, 23, 59, 58, 999}),
            " (31.12.2024 23:59:58.999)");
  EXPECT_EQ(LongTime(kTime), "07:08:09");
}

TEST(LogText, FileNames) {
  EXPECT_EQ(CmdListStepsLogName(3), "tarvoCmdListSteps_3.log");
  EXPECT_EQ(TCPLinkLogName(12), "Tarvo_QNProt_12.log");
  EXPECT_EQ(NetworkLogName(1), "Tarvo_dbgInit_1.log");
}

// ---------------------------------------------------------------- writing

TEST(LogFiles, ServerIdDirectoryAndLineFormat) {
  // Server id 7 writes into a subdirectory named "7", while id 0 writes straight into the logs
  // directory.
  LogSandbox box;
  WriteLog(kControlLog, 7, "TTarvoSCA.Initialize;");
  WriteLog(kControlLog, 0, "Connected := True");
  const auto in7 = LogSandbox::ReadLines(box.logs() / "7" / "tarvoSCAControl.log");
  ASSERT_EQ(in7.size(), 1u);
  EXPECT_THAT(in7[0],
              MatchesRegex("\\[" + std::string(kStampPattern) + "\\] TTarvoSCA\\.Initialize;"));
  EXPECT_THAT(LogSandbox::ReadLines(box.logs() / "tarvoSCAControl.log"),
              ElementsAre(MatchesRegex(".* Connected := True")));
  EXPECT_EQ(LogDirectory(7), box.logs() / "7");
  EXPECT_EQ(LogDirectory(0), box.logs());
  // Readable by owner and group only.
  EXPECT_EQ(LogSandbox::Mode(box.logs() / "7") & 0027, 0u);
  EXPECT_EQ(LogSandbox::Mode(box.logs() / "7" / "tarvoSCAControl.log") & 0137, 0u);
  EXPECT_TRUE(box.Events().empty());
}

// The process umask is shared with the host: creating log directories must
// neither depend on it nor change it, even for a moment.
TEST(LogFiles, LogDirectoriesNeverTouchTheProcessUmask) {
  LogSandbox box;
  // With umask(0) in force, any file created with mode 0666 keeps 0666. A logging call that
  // briefly set another umask would therefore show up in the host thread as a different mode.
  const mode_t saved = ::umask(0);
  const fs::path probe_dir = box.logs().parent_path() / "probe";
  fs::create_directories(probe_dir);
  std::atomic<bool> done{false};
  std::atomic<int> wrong_modes{0};
  // Plays other code in the same process. It keeps creating a fresh file with O_EXCL and checks
  // its mode while the 400 directory creations below run.
  std::thread host([&] {
    const std::string probe = (probe_dir / "f").string();
    while (!done.load()) {
      const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      // A failed open is simply skipped and the loop tries again.
      if (fd < 0) continue;
      struct stat st {};
      if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0666) ++wrong_modes;
      ::close(fd);
      ::unlink(probe.c_str());
    }
  });
  // Each new server id forces a new directory, giving 400 chances for the race to show.
  for (int srv = 1; srv <= 400; ++srv) WriteLog(kControlLog, srv, "x");
  done = true;
  host.join();
  ::umask(saved);
  EXPECT_EQ(wrong_modes.load(), 0);
  // Even with an open umask, the directories are for owner and group only.
  EXPECT_EQ(LogSandbox::Mode(box.logs() / "400") & 0777, 0750u);
}

TEST(LogFiles, DisabledLoggingCreatesNothing) {
  LogSandbox box;
  // Settings takes effect at once, so all three writers below see logging switched off, and none
  // of them even creates the logs directory.
  box.Settings([](DriverSettings& s) { s.EnableLog = false; });
  WriteLog(kControlLog, 7, "x");
  WriteLogFormat(kControlLog, 7, "%d", 1);
  const std::string lines[] = {"a"};
  WriteLogBlock("Tarvo_QNProt_1.log", 0, lines);
  EXPECT_FALSE(fs::exists(box.logs()));
}

TEST(LogFiles, FileNamesCannotLeaveTheLogDirectory) {
  LogSandbox box;
  // A name containing ".." is refused, nothing is written outside the logs directory, and exactly
  // one event reports the refusal.
  WriteLog("../escape.log", 0, "x");
  EXPECT_FALSE(fs::exists(box.dir() / "escape.log"));
  ASSERT_EQ(box.Events().size(), 1u);
  EXPECT_THAT(box.Events()[0].text, StartsWith("TarvoWriteLog: invalid log file name"));
}

TEST(LogFiles, WriteFailureBecomesAnEvent) {
  LogSandbox box;
  // Using a regular file as LogPath makes creating the log directory below it fail, which drives
  // the write-error path.
  std::ofstream(box.dir() / "plainfile") << "x";
  box.Settings([&](DriverSettings& s) { s.LogPath = (box.dir() / "plainfile").string(); });
  WriteLog(kControlLog, 0, "x");
  const auto events = box.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, "unTarvoCommon");
  EXPECT_EQ(events[0].type, EventType::Error);
  EXPECT_THAT(events[0].text, StartsWith("TarvoWriteLog: "));
}

TEST(LogFiles, FormattedLinesAndTheirErrors) {
  LogSandbox box;
  // The overload with a server id writes under that id's directory; the one without an id writes
  // into the logs directory itself.
  WriteLogFormat(CmdListStepsLogName(2), 7, "CmdListId = %d, QMAddr = %d", 41, 3);
  WriteLogFormat(kExceptionLog, "TQMNet._OpenUDPClient Error + %d", 5);
  EXPECT_THAT(LogSandbox::ReadLines(box.logs() / "7" / "tarvoCmdListSteps_2.log"),
              ElementsAre(MatchesRegex(".*\\] CmdListId = 41, QMAddr = 3")));
  EXPECT_THAT(LogSandbox::ReadLines(box.logs() / "__KavrinDllExcept.log"),
              ElementsAre(MatchesRegex(".*\\] TQMNet\\._OpenUDPClient Error \\+ 5")));

  // A string given to %d and a missing argument both fail formatting. The event texts differ only
  // in the parameter list of the overload that failed, and no line is written.
  WriteLogFormat(kControlLog, 7, "Addr = %d", "three");
  WriteLogFormat(kControlLog, "Addr = %d");
  const auto events = box.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text,
            "TarvoWriteLog(AFileName, ASrvID, AFormatMsg, AArgs):"
            "Format 'Addr = %d' invalid or incompatible with argument");
  EXPECT_EQ(events[1].text,
            "TarvoWriteLog(AFileName, AFormatMsg, AArgs):"
            "Format 'Addr = %d' invalid or incompatible with argument");
  for (const auto& e : events) {
    EXPECT_EQ(e.source, "unTarvoCommon");
    EXPECT_EQ(e.type, EventType::Error);
  }
  EXPECT_FALSE(fs::exists(box.logs() / "7" / "tarvoSCAControl.log"));
}

// ---------------------------------------------------------------- buffered

TEST(BufferedLogs, SaveLogWritesOneBlockAndEmptiesTheBuffer) {
  LogSandbox box;
  // The second argument is the owner name that prefixes flush errors.
  BufferedLog log(TCPLinkLogName(4), "TTarvoTCPCLient");
  log.Add("QN poll", kTime);
  // The text is kept as given, so its trailing blank plus the suffix's leading blank produce two
  // blanks.
  log.Add("QN answer 91 20 ", tarvo::CivilTime{2024, 3, 5, 7, 8, 10, 123});
  EXPECT_THAT(log.Lines(), ElementsAre("QN poll (05.03.2024 07:08:09.7)",
                                       "QN answer 91 20  (05.03.2024 07:08:10.123)"));
  // SaveLog empties the buffer, and a second call with nothing buffered writes no header.
  log.SaveLog(7);
  EXPECT_EQ(log.size(), 0u);
  log.SaveLog(7);  // nothing buffered: nothing written
  log.Add("later", kTime);
  log.SaveLog(7);

  // Each flush writes a header carrying its line count, then the lines, so the two flushes give
  // headers (2) and (1).
  EXPECT_THAT(
      LogSandbox::ReadLines(box.logs() / "7" / "Tarvo_QNProt_4.log"),
      ElementsAre(MatchesRegex("----- " + std::string(kStampPattern) + " \\(2\\)"),
                  "QN poll (05.03.2024 07:08:09.7)", "QN answer 91 20  (05.03.2024 07:08:10.123)",
                  MatchesRegex("----- " + std::string(kStampPattern) + " \\(1\\)"),
                  "later (05.03.2024 07:08:09.7)"));
  EXPECT_TRUE(box.Events().empty());
}

TEST(BufferedLogs, FlushErrorsNameTheirOwner) {
  LogSandbox box;
  std::ofstream(box.dir() / "plainfile") << "x";
  box.Settings([&](DriverSettings& s) { s.LogPath = (box.dir() / "plainfile").string(); });
  const char* owners[] = {"TTarvoTCPCLient", "TTarvoTCPClients", "TQMNet"};
  for (const char* owner : owners) {
    // Whatever the owner, a failed flush drops the buffered lines and reports one event prefixed
    // with the owner name and ".SaveLog: ".
    BufferedLog log("any.log", owner);
    log.Add("line");
    log.SaveLog(0);
    EXPECT_EQ(log.size(), 0u) << "a failing disk must not keep the lines";
  }
  const auto events = box.Events();
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_THAT(events[i].text, StartsWith(std::string(owners[i]) + ".SaveLog: "));
}

// ---------------------------------------------------------------- rotation

TEST(LogRotation, BaseNamesAndRotatedNames) {
  // LogBaseName strips only one trailing ".log". A name that is just ".log" keeps it, so the base
  // is never empty here.
  EXPECT_EQ(LogBaseName("Tarvo_QNProt_1.log"), "Tarvo_QNProt_1");
  EXPECT_EQ(LogBaseName("a.log.log"), "a.log");
  EXPECT_EQ(LogBaseName("noext"), "noext");
  EXPECT_EQ(LogBaseName(".log"), ".log");

  struct Case {
    const char* name;
    bool rotated;
  } cases[] = {
      {"Tarvo_QNProt_1__1.log", true},   {"Tarvo_QNProt_1__27.log", true},
      {"Tarvo_QNProt_1.log", false},     {"Tarvo_QNProt_12.log", false},
      {"Tarvo_QNProt_12__1.log", false}, {"Tarvo_QNProt_1__.log", false},
      {"Tarvo_QNProt_1__x.log", false},  {"Tarvo_QNProt_1__1.log.bak", false},
      {"Tarvo_QNProt_1__1.txt", false},  {"tarvo_qnprot_1__1.log", false},
  };
  // A rotated name is the base, "__", one or more digits and ".log", matched case-sensitively. A
  // longer base such as the one ending in "_12" is another log even though it shares the prefix.
  for (const Case& c : cases)
    EXPECT_EQ(IsRotatedLogName(c.name, "Tarvo_QNProt_1"), c.rotated) << c.name;
}

TEST(LogRotation, SizeLimitInBytesIs64Bit) {
  // The limit is given in megabytes and multiplied by 1048576 in 64-bit arithmetic. 2048 gives
  // 2^31 and 4096 gives 2^32, neither of which fits in a signed 32-bit int. Zero or a negative
  // value gives 0, meaning no limit.
  EXPECT_EQ(LogSizeLimitBytes(20), 20u * 1048576u);
  EXPECT_EQ(LogSizeLimitBytes(2048), 2147483648ull);
  EXPECT_EQ(LogSizeLimitBytes(4096), 4294967296ull);
  EXPECT_EQ(LogSizeLimitBytes(0), 0u);
  EXPECT_EQ(LogSizeLimitBytes(-5), 0u);
}

// The documented case: 21 MB, limit 20, two earlier rotations.
TEST(LogRotation, TwentyOneMegabytesWithTwoEarlierRotationsBecomesNumberThree) {
  LogSandbox box;
  box.Settings([](DriverSettings& s) { s.LogSizeLimit = 20; });
  const fs::path dir = box.logs();
  // 21 MB is above the 20 MB limit, so the next write rotates. Two rotated files exist, so
  // numbering starts at 3; the "_12" files are not counted.
  MakeFile(dir / "Tarvo_QNProt_1.log", 21u * 1048576u);
  MakeFile(dir / "Tarvo_QNProt_1__1.log", 10);
  MakeFile(dir / "Tarvo_QNProt_1__2.log", 10);
  // Another network's files share the prefix but are not this log's.
  MakeFile(dir / "Tarvo_QNProt_12.log", 10);
  MakeFile(dir / "Tarvo_QNProt_12__1.log", 10);

  WriteLog("Tarvo_QNProt_1.log", 0, "after rotation");

  // The full live file is renamed to __3, and a new live file receives the line with the usual
  // permissions.
  EXPECT_EQ(fs::file_size(dir / "Tarvo_QNProt_1__3.log"), 21u * 1048576u);
  EXPECT_THAT(LogSandbox::ReadLines(dir / "Tarvo_QNProt_1.log"),
              ElementsAre(MatchesRegex(".*\\] after rotation")));
  EXPECT_FALSE(fs::exists(dir / "Tarvo_QNProt_1__4.log"));
  EXPECT_FALSE(fs::exists(dir / "Tarvo_QNProt_1__5.log"));
  EXPECT_EQ(fs::file_size(dir / "Tarvo_QNProt_12.log"), 10u);
  EXPECT_EQ(LogSandbox::Mode(dir / "Tarvo_QNProt_1.log") & 0137, 0u);
  EXPECT_TRUE(box.Events().empty());
}

TEST(LogRotation, DeleteOldLogsDeletesOnlyThisLogsRotations) {
  LogSandbox box;
  box.Settings([](DriverSettings& s) {
    s.LogSizeLimit = 20;
    s.DeleteOldLogs = true;
  });
  // With DeleteOldLogs, this log's earlier rotations are removed, so numbering restarts at 1 and
  // __2 is gone. Files of other logs that share the prefix stay.
  const fs::path dir = box.logs() / "7";
  MakeFile(dir / "Tarvo_QNProt_1.log", 21u * 1048576u);
  MakeFile(dir / "Tarvo_QNProt_1__1.log", 10);
  MakeFile(dir / "Tarvo_QNProt_1__2.log", 10);
  MakeFile(dir / "Tarvo_QNProt_12.log", 10);  // another network's live log
  MakeFile(dir / "Tarvo_QNProt_12__1.log", 10);

  WriteLog("Tarvo_QNProt_1.log", 7, "x");

  EXPECT_EQ(fs::file_size(dir / "Tarvo_QNProt_1__1.log"), 21u * 1048576u);
  EXPECT_FALSE(fs::exists(dir / "Tarvo_QNProt_1__2.log"));
  EXPECT_TRUE(fs::exists(dir / "Tarvo_QNProt_12.log"));
  EXPECT_TRUE(fs::exists(dir / "Tarvo_QNProt_12__1.log"));
  EXPECT_EQ(LogSandbox::ReadLines(dir / "Tarvo_QNProt_1.log").size(), 1u);
}

TEST(LogRotation, ExactLimitAndBelowAreLeftAlone) {
  LogSandbox box;
  const fs::path file = box.dir() / "a.log";
  MakeFile(file, 100);
  // Rotation happens only when the size is strictly above the limit. A limit of 0 and a missing
  // file both return no path.
  EXPECT_FALSE(RotateLogIfNeeded(file, 100, false));
  EXPECT_FALSE(RotateLogIfNeeded(file, 0, false));  // no limit
  EXPECT_FALSE(RotateLogIfNeeded(box.dir() / "missing.log", 1, false));
  const auto rotated = RotateLogIfNeeded(file, 99, false);
  ASSERT_TRUE(rotated);
  // The result is the rotated path, and the live file stays in place with size 0.
  EXPECT_EQ(*rotated, box.dir() / "a__1.log");
  EXPECT_EQ(fs::file_size(*rotated), 100u);
  EXPECT_EQ(fs::file_size(file), 0u);  // started anew, empty
}

TEST(LogRotation, DirectoryNamesContainingDotLogAreNotTouched) {
  LogSandbox box;
  // Directory names containing ".log" must not be taken for the extension; only the file name's
  // last ".log" is split off.
  const fs::path dir = box.dir() / "site.logs" / "x.log";
  MakeFile(dir / "tarvoSCAControl.log", 200);
  MakeFile(dir / "tarvoSCAControl__1.log", 1);
  const auto rotated = RotateLogIfNeeded(dir / "tarvoSCAControl.log", 100, false);
  ASSERT_TRUE(rotated);
  EXPECT_EQ(*rotated, dir / "tarvoSCAControl__2.log");
}

TEST(LogRotation, TakesTheFirstFreeNumber) {
  LogSandbox box;
  const fs::path dir = box.dir();
  MakeFile(dir / "n.log", 200);
  MakeFile(dir / "n__1.log", 1);
  // Numbering starts one past the count of existing rotated files, so at 3 here. Because 3 is
  // taken, it moves on to 4 rather than overwriting.
  MakeFile(dir / "n__3.log", 1);  // two rotated files: start at 3, which is taken
  EXPECT_EQ(*RotateLogIfNeeded(dir / "n.log", 100, false), dir / "n__4.log");
}

TEST(LogRotation, SizesBeyondTwoGigabytes) {
  LogSandbox box;
  const fs::path file = box.dir() / "big.log";
  // A 3 GB sparse file is below the 4096 MB limit but above the 2048 MB one, which checks that
  // sizes past 2^31 compare correctly.
  MakeFile(file, 3ull << 30);  // 3 GB, sparse
  EXPECT_FALSE(RotateLogIfNeeded(file, LogSizeLimitBytes(4096), false));
  EXPECT_TRUE(RotateLogIfNeeded(file, LogSizeLimitBytes(2048), false));
  EXPECT_EQ(fs::file_size(box.dir() / "big__1.log"), 3ull << 30);
}

}  // namespace
