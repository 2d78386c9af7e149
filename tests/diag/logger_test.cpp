/*
 * Tests delivery of diagnostic events to an external logger over a Unix stream socket. It covers
 * building the XML record and its length-prefixed frame, and escaping text into well-formed UTF-8.
 * It also covers choosing and checking the socket path, and the bounded connect retries and send
 * timeout of LoggerConnection. End-to-end tests send through SendEvent to a FakeLogger, building
 * the sandbox without event capture so events reach the socket named in the settings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "driver/base/diagnostics.h"
#include "driver/base/logger_client.h"
#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "fake_logger.h"
#include "log_sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace kavrin;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// ---------------------------------------------------------------- the record

TEST(LoggerRecord, KnownAnswerXmlAndFraming) {
  // The arguments are source, type, process id, time and text. The type becomes its word and the
  // text goes in the element body.
  const std::string xml = BuildLogEventXml("Kavrin.dll", EventType::Error, 4242, "14:03:07",
                                           "TTarvoSCA.Connect:no route");
  EXPECT_EQ(xml,
            "<cmd code=\"LogEvent\"><logEvent source=\"Kavrin.dll\" type=\"Error\" "
            "procId=\"4242\" time=\"14:03:07\">TTarvoSCA.Connect:no route</logEvent></cmd>");
  // A frame is four zero bytes, then the payload length as a 32-bit little-endian value, then the
  // payload, so a length of 3 gives bytes 03 00 00 00.
  EXPECT_EQ(FrameLoggerRecord("abc"), std::string("\0\0\0\0\x03\0\0\0abc", 11));
  const std::string long_text(0x010203, 'x');
  const std::string framed = FrameLoggerRecord(long_text);
  // A length of 0x010203 appears low byte first as 03 02 01 00, which confirms the byte order.
  EXPECT_EQ(framed.substr(0, 8), std::string("\0\0\0\0\x03\x02\x01\0", 8));
  EXPECT_EQ(framed.size(), 8 + long_text.size());
}

TEST(LoggerRecord, TypeWords) {
  EXPECT_STREQ(EventTypeWord(EventType::Info), "Info");
  EXPECT_STREQ(EventTypeWord(EventType::Warning), "Warning");
  EXPECT_STREQ(EventTypeWord(EventType::Error), "Error");
  EXPECT_STREQ(EventTypeWord(EventType::Debug), "Debug");
}

TEST(LoggerRecord, Escaping) {
  // XML special characters become entities, and tab, CR and LF become character references, while
  // the apostrophe is kept. Other control bytes become \xNN with upper-case hex digits. Each byte
  // of an invalid UTF-8 sequence is replaced by one replacement character, whereas valid
  // multi-byte characters pass through.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a<b", "a&lt;b"},
      {"x & y > z \"q\" 'a'", "x &amp; y &gt; z &quot;q&quot; 'a'"},
      {"line1\nline2\r\tend", "line1&#xA;line2&#xD;&#x9;end"},
      {"bell\x07!", "bell\\x07!"},
      {std::string("nul\0!", 5), "nul\\x00!"},
      {"\x1B[0m", "\\x1B[0m"},
      {"Ошибка протоколирования", "Ошибка протоколирования"},
      {"№ 5 — ok", "№ 5 — ok"},
      {"\xFF", "\xEF\xBF\xBD"},                                  // not UTF-8
      {"\xD0", "\xEF\xBF\xBD"},                                  // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // over-long
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFE
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // 4-byte character
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeXml(c.in), c.out) << c.in;
}

// Feeds all 256 byte values through as text. It then checks that the body has no raw control byte
// or markup character and that every '&' starts a known entity; the source attribute is escaped
// the same way.
TEST(LoggerRecord, EveryByteGivesWellFormedText) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string xml = BuildLogEventXml("src<\"", EventType::Debug, 1, "00:00:00", all);
  const std::string open = "time=\"00:00:00\">";
  const size_t open_end = xml.find(open) + open.size();
  const size_t close = xml.rfind("</logEvent>");
  const std::string body = xml.substr(open_end, close - open_end);
  for (char c : body) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes 0x80 and above pass this check, since they may be valid UTF-8 or replacement
    // characters.
    EXPECT_FALSE(u < 0x20 || c == '<' || c == '>' || c == '"') << int(u);
  }
  EXPECT_EQ(std::regex_replace(body, std::regex("&(amp|lt|gt|quot|#x9|#xA|#xD);"), "").find('&'),
            std::string::npos);
  EXPECT_THAT(xml, HasSubstr("source=\"src&lt;&quot;\""));
}

// ---------------------------------------------------------------- the socket

TEST(LoggerSocket, PathRules) {
  // A non-empty runtime directory holds the socket; otherwise a per-user name under /tmp ends in
  // the uid. An explicit path is used as is, and an empty one falls back to the default built from
  // XDG_RUNTIME_DIR and the effective uid.
  EXPECT_EQ(DefaultLoggerSocketPath("/run/user/1000", 1000), "/run/user/1000/Veltran.OutLogger");
  EXPECT_EQ(DefaultLoggerSocketPath(nullptr, 1000), "/tmp/Veltran.OutLogger-1000");
  EXPECT_EQ(DefaultLoggerSocketPath("", 7), "/tmp/Veltran.OutLogger-7");
  EXPECT_EQ(LoggerSocketPath("/srv/veltran/logger.sock"), "/srv/veltran/logger.sock");
  EXPECT_EQ(LoggerSocketPath(""),
            DefaultLoggerSocketPath(std::getenv("XDG_RUNTIME_DIR"), ::geteuid()));
}

// Allowed only when the first uid is 0 or equals the second. Being constexpr, the rule is checked
// at compile time.
TEST(LoggerSocket, PeerMustBeTheSameUserOrRoot) {
  static_assert(LoggerPeerAllowed(1000, 1000));
  static_assert(LoggerPeerAllowed(0, 1000));
  static_assert(!LoggerPeerAllowed(1001, 1000));
  static_assert(!LoggerPeerAllowed(65534, 0));
  static_assert(LoggerPeerAllowed(0, 0));
}

// Replaces the connection's sleep function, so tests record the requested pauses instead of
// waiting.
struct PauseRecorder {
  std::vector<std::chrono::milliseconds> pauses;
  LoggerConnection::Sleeper sleeper() {
    return [this](std::chrono::milliseconds d) { pauses.push_back(d); };
  }
};

// With no socket file, each Send makes five connect attempts without pausing, then gives up. The
// attempt count accumulates, and the next Send retries from scratch.
TEST(LoggerSocket, MissingLoggerCostsAFewQuickAttempts) {
  LogSandbox box;
  PauseRecorder rec;
  LoggerConnection conn({}, rec.sleeper());
  EXPECT_FALSE(conn.Send((box.dir() / "no-logger").string(), FrameLoggerRecord("x")));
  EXPECT_FALSE(conn.connected());
  EXPECT_EQ(conn.stats().connect_attempts, 5);
  EXPECT_TRUE(rec.pauses.empty());
  // The next event tries again.
  EXPECT_FALSE(conn.Send((box.dir() / "no-logger").string(), FrameLoggerRecord("x")));
  EXPECT_EQ(conn.stats().connect_attempts, 10);
}

TEST(LoggerSocket, StaleSocketFileIsTreatedAsNoLogger) {
  LogSandbox box;
  const std::string path = (box.dir() / "stale").string();
  // Binding creates the socket file; closing it without listen leaves a path that refuses
  // connections.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);  // the file stays, nobody listens
  PauseRecorder rec;
  LoggerConnection conn({}, rec.sleeper());
  EXPECT_FALSE(conn.Send(path, FrameLoggerRecord("x")));
  EXPECT_EQ(conn.stats().connect_attempts, 5);
  EXPECT_TRUE(rec.pauses.empty());
}

TEST(LoggerSocket, BusyLoggerPausesAtMostFiftyMillisecondsInAll) {
  LogSandbox box;
  const std::string path = (box.dir() / "busy").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Backlog 0 plus four non-blocking fillers fill the pending-connection queue, so connects fail
  // as busy rather than refused. That makes the connection pause between attempts, and the pauses
  // must sum to 50 ms or less.
  ASSERT_EQ(::listen(listener, 0), 0);
  // Fill the queue of pending connections; the logger never accepts.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int f = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(f);
  }
  PauseRecorder rec;
  LoggerConnection conn({}, rec.sleeper());
  EXPECT_FALSE(conn.Send(path, FrameLoggerRecord("x")));
  EXPECT_EQ(conn.stats().connect_attempts, 5);
  std::chrono::milliseconds total{0};
  for (auto p : rec.pauses) total += p;
  EXPECT_FALSE(rec.pauses.empty());
  EXPECT_LE(total, 50ms);
  for (int f : fillers) ::close(f);
  ::close(listener);
}

TEST(LoggerSocket, TooLongPathIsDropped) {
  LoggerConnection conn;
  // A path longer than sun_path can hold is rejected before any connect attempt.
  EXPECT_FALSE(conn.Send("/tmp/" + std::string(200, 'a'), FrameLoggerRecord("x")));
  EXPECT_EQ(conn.stats().connect_attempts, 0);
}

TEST(LoggerSocket, StuckLoggerTimesOutAndClosesTheConnection) {
  LogSandbox box;
  const std::string path = (box.dir() / "stuck").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  LoggerConnection conn;
  // Each frame is 256 KiB and the listener never reads, so the socket buffers fill. A send must
  // then time out within 64 tries and close the connection rather than block.
  const std::string big = FrameLoggerRecord(std::string(256 * 1024, 'x'));
  bool dropped = false;
  for (int i = 0; i < 64 && !dropped; ++i) dropped = !conn.Send(path, big);
  EXPECT_TRUE(dropped) << "a logger that never reads must not block the sender";
  EXPECT_FALSE(conn.connected());
  ::close(listener);
}

// ---------------------------------------------------------------- end to end

class LoggerEndToEnd : public ::testing::Test {
 protected:
  // box_ is declared before logger_, so the directory exists when the fake logger binds its socket
  // there, and it outlives the fake logger.
  LoggerEndToEnd() : box_(/*capture_events=*/false), logger_(box_.dir() / "logger.sock") {
    box_.Settings(
        [&](DriverSettings& s) { s.LoggerSocket = (box_.dir() / "logger.sock").string(); });
  }
  LogSandbox box_;
  FakeLogger logger_;
};

TEST_F(LoggerEndToEnd, RecordArrivesFramedWithEveryField) {
  SendEvent(kLibrarySource, "Контроллер 3.5 : ErrStatus = 1 < 2\x01", EventType::Warning);
  const auto records = logger_.WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  const std::string& bytes = records[0].bytes;
  const std::string& text = records[0].text;
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 4), std::string(4, '\0'));
  // Rebuilds the little-endian length from bytes 4 to 7. The top byte is widened to uint32_t
  // before the shift by 24 to stay out of signed int overflow.
  const uint32_t len = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16 |
                       uint32_t(uint8_t(bytes[7])) << 24;
  EXPECT_EQ(len, text.size());

  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex(
          "<cmd code=\"LogEvent\"><logEvent source=\"Kavrin\\.dll\" type=\"Warning\" "
          "procId=\"([0-9]+)\" time=\"([0-9]{2}:[0-9]{2}:[0-9]{2})\">(.*)</logEvent></cmd>")))
      << text;
  // procId carries the sending process id.
  EXPECT_EQ(m[1].str(), std::to_string(::getpid()));
  // Cyrillic arrives as UTF-8; "<" and the control character are escaped.
  EXPECT_EQ(m[3].str(),
            "\xD0\x9A\xD0\xBE\xD0\xBD\xD1\x82\xD1\x80\xD0\xBE\xD0\xBB\xD0\xBB\xD0\xB5\xD1\x80"
            " 3.5 : ErrStatus = 1 &lt; 2\\x01");
  EXPECT_TRUE(logger_.framing_errors().empty());
}

// One connection is used per thread: the two main-thread events share one, and the worker's two
// events share another.
TEST_F(LoggerEndToEnd, OneConnectionPerThreadClosedWhenTheThreadEnds) {
  SendEvent("unTarvoCommon", "first", EventType::Debug);
  SendEvent("unTarvoCommon", "second", EventType::Debug);
  std::thread([] {
    SendEvent("unTarvoCommon", "from a link thread", EventType::Error);
    SendEvent("unTarvoCommon", "again", EventType::Error);
  }).join();
  const auto records = logger_.WaitForRecords(4);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].connection, records[1].connection);
  EXPECT_EQ(records[2].connection, records[3].connection);
  EXPECT_NE(records[0].connection, records[2].connection);
  EXPECT_EQ(logger_.accepted(), 2);
  // Once the worker ends its connection must be closed, so at least one close is awaited.
  EXPECT_GE(logger_.WaitForClosed(1), 1) << "the ended thread's connection stays open";
}

TEST_F(LoggerEndToEnd, LoggerRestartCostsNoEvent) {
  SendEvent("Kavrin.dll", "before", EventType::Info);
  ASSERT_EQ(logger_.WaitForRecords(1).size(), 1u);
  // DropConnections closes the fake's side. The next Send must notice the dead connection,
  // reconnect and still deliver its event.
  logger_.DropConnections();
  SendEvent("Kavrin.dll", "after", EventType::Info);
  const auto records = logger_.WaitForRecords(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_THAT(records[1].text, HasSubstr(">after<"));
  EXPECT_NE(records[0].connection, records[1].connection);
}

// Turning logging off suppresses files only; a format error still produces an error event that is
// sent to the logger.
TEST_F(LoggerEndToEnd, DisabledLogsStillSendEvents) {
  box_.Settings([](DriverSettings& s) { s.EnableLog = false; });
  WriteLogFormat(kControlLog, 7, "Addr = %d", "not a number");
  {
    // A driver object writes its lifecycle lines only when logging is on.
    auto d = NewDriver();
    // Creating a driver reloads the settings, so logging is switched off again before
    // put_Suspended, which would otherwise write a lifecycle line.
    box_.Settings([](DriverSettings& s) { s.EnableLog = false; });  // creation reloaded it
    d->put_Suspended(com::VARIANT_TRUE);
  }
  const auto records = logger_.WaitForRecords(1);
  ASSERT_GE(records.size(), 1u);
  EXPECT_THAT(records[0].text, HasSubstr("source=\"unTarvoCommon\" type=\"Error\""));
  EXPECT_THAT(records[0].text, HasSubstr(">TarvoWriteLog(AFileName, ASrvID, AFormatMsg, AArgs):"));
  EXPECT_FALSE(fs::exists(box_.logs()));
}

// An installed sink receives events instead of the socket, and clearing it restores delivery to
// the logger.
TEST_F(LoggerEndToEnd, TestSinkStillOverridesTheLogger) {
  std::vector<std::string> captured;
  SetEventSink(
      [&](std::string_view, std::string_view text, EventType) { captured.emplace_back(text); });
  SendEvent("Kavrin.dll", "captured", EventType::Info);
  SetEventSink(nullptr);
  SendEvent("Kavrin.dll", "to the logger", EventType::Info);
  const auto records = logger_.WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0].text, HasSubstr(">to the logger<"));
  EXPECT_EQ(captured, std::vector<std::string>{"captured"});
}

// The socket path names nothing and the format lacks its argument, so both calls take failure
// paths that must not throw.
TEST(LoggerAbsent, SendEventNeverThrows) {
  LogSandbox box(/*capture_events=*/false);
  box.Settings([&](DriverSettings& s) { s.LoggerSocket = (box.dir() / "nobody").string(); });
  EXPECT_NO_THROW(SendEvent("Kavrin.dll", "dropped", EventType::Error));
  EXPECT_NO_THROW(WriteLogFormat(kControlLog, "%d"));
}

}  // namespace
