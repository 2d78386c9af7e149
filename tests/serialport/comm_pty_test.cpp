// The Comm object on pseudo-terminals: the termios device, time-outs in real
// time, exclusive opening, unplug and replug through the watcher, and
// creation through the registry.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "comm_fixture.h"
#include "sim/pty_port.h"
#include "test_paths.h"
#include "test_registry.h"
#include "wait_for.h"

namespace {

using namespace pormix;
using com::ComPtr;
using serialtest::PortDir;
using serialtest::RecordingSink;
using serialtest::StateText;
using tarvo::sim::PtyPort;
using testsupport::WaitFor;

// Creates a Comm object straight from the factory function, not through the registry, and sets
// only its port number. Enabling it then opens the pseudo-terminal published under that number, if
// one exists.
ComPtr<IComm> NewComm(int port) {
  auto comm = ComPtr<IComm>::Attach(CreateComm());
  comm->put_Port(port);
  return comm;
}

// Hands back the state alone so it can be compared in one expression. The result code of get_State
// is not checked.
TCommState StateOf(IComm* comm) {
  TCommState s;
  comm->get_State(&s);
  return s;
}

// Builds the values 0 through 255 in order. Any byte that the line drops, reorders or translates
// then changes the comparison.
std::vector<uint8_t> AllByteValues() {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  return all;
}

// Each test gets a fresh directory and a pseudo-terminal published in it as port 7. Members are
// built in declaration order, so dir_ already exists when pty_ reads its path.
class CommOnPty : public ::testing::Test {
 protected:
  PortDir dir_;
  PtyPort pty_{dir_.path(), 7};
};

// The read interval is 0 and the read total constant is 150 ms, so a one-byte read on a line where
// nothing is sent must wait at least 150 ms. It then returns S_OK with 0 bytes and ok false. got
// starts at -1 and ok at true so the test sees that both were written.
TEST_F(CommOnPty, SilentLineGivesFalseAfterTheTotalTimeOut) {
  auto comm = NewComm(7);
  ASSERT_EQ(comm->put_Enabled(kTrue), com::S_OK);
  ASSERT_EQ(StateOf(comm.get()), csEnabled) << StateText(comm.get());
  ComPtr<ICommTimeOuts> t;
  comm->get_TimeOuts(t.put());
  t->put_ReadInterval(0);
  t->put_ReadTotalConstant(150);
  uint8_t byte;
  int32_t got = -1;
  BOOL ok = kTrue;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(comm->Read(&byte, 1, &got, &ok), com::S_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(got, 0);
  EXPECT_EQ(ok, kFalse);
}

// The bytes go both ways. Write sends all 256 values to the far end, the far end sends them back
// to Read, and then a 12-byte frame is written. Each comparison is against the exact bytes, so any
// line processing that alters a value fails the test.
TEST_F(CommOnPty, EveryByteValueAndAFramedPollPassUnchanged) {
  auto comm = NewComm(7);
  ASSERT_EQ(comm->put_Enabled(kTrue), com::S_OK);
  const auto all = AllByteValues();
  BOOL ok;
  ASSERT_EQ(comm->Write(all.data(), 256, &ok), com::S_OK);
  EXPECT_EQ(ok, kTrue);
  EXPECT_EQ(pty_.Receive(256, 2000), all);

  pty_.Send(all);
  std::vector<uint8_t> back(256);
  int32_t got = 0;
  comm->Read(back.data(), 256, &got, &ok);
  EXPECT_EQ(back, all);

  const std::vector<uint8_t> poll = {0xFF, 0x91, 0x00, 0x00, 0x00, 0x01,
                                     0x00, 0x05, 0x7F, 0x6C, 0x0B, 0xE1};
  comm->Write(poll.data(), 12, &ok);
  EXPECT_EQ(pty_.Receive(12, 2000), poll);
}

// Steps through every enum value from cbr300 to cbr256000 while the port is open. The far end's
// termios rate must follow each step without a reopen, which relies on the enum values being
// contiguous.
TEST_F(CommOnPty, EachRateReachesTheLine) {
  auto comm = NewComm(7);
  ASSERT_EQ(comm->put_Enabled(kTrue), com::S_OK);
  EXPECT_EQ(pty_.Line()->baud, 9600u);
  for (int rate = cbr300; rate <= cbr256000; ++rate) {
    ASSERT_EQ(comm->put_BaudRate(static_cast<TCommBaudRate>(rate)), com::S_OK);
    EXPECT_EQ(pty_.Line()->baud, BaudRateOf(static_cast<TCommBaudRate>(rate)));
  }
  comm->put_BaudRate(cbr9600);
  comm->put_BaudRate(cbr115200);  // at once while open
  EXPECT_EQ(pty_.Line()->baud, 115200u);
  // 12 is not a rate the test uses. The line is expected to keep 115200, so an unknown rate leaves
  // the open port's setting unchanged.
  comm->put_BaudRate(static_cast<TCommBaudRate>(12));
  EXPECT_EQ(pty_.Line()->baud, 115200u);
}

// Busy is checked from two sources: a second Comm in the same process, and a flock held by another
// process. In both cases the state text names COM7 and the busy condition.
TEST_F(CommOnPty, ASecondOpenFindsThePortBusy) {
  auto first = NewComm(7);
  ASSERT_EQ(first->put_Enabled(kTrue), com::S_OK);
  auto second = NewComm(7);
  second->put_Enabled(kTrue);
  EXPECT_EQ(StateOf(second.get()), csFailed);
  EXPECT_EQ(StateText(second.get()), "Ошибка COM7: порт уже занят");
  // Once both objects are disabled, the second one can open the port, so a failed open does not
  // block later attempts.
  first->put_Enabled(kFalse);
  second->put_Enabled(kFalse);
  second->put_Enabled(kTrue);
  EXPECT_EQ(StateOf(second.get()), csEnabled);
  second->put_Enabled(kFalse);

  // Held by another process.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string path = pty_.link().string();
  // The child opens the device non-blocking and takes an exclusive non-blocking flock. It reports
  // 'y' or 'n' through the ready pipe and then blocks on the release pipe, so it holds the lock
  // until the parent has tried the third open. _exit skips the test framework's exit handlers in
  // the child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    char c = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has reported, so the third open cannot run before the lock is taken.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  auto third = NewComm(7);
  third->put_Enabled(kTrue);
  EXPECT_EQ(StateText(third.get()), "Ошибка COM7: порт уже занят");
  (void)!::write(release[1], &c, 1);
  ::waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// No device is published as port 9 in the fixture's directory, so enabling must fail with the
// absent-port text rather than the busy text.
TEST_F(CommOnPty, MissingPortIsAbsent) {
  auto comm = NewComm(9);
  comm->put_Enabled(kTrue);
  EXPECT_EQ(StateOf(comm.get()), csFailed);
  EXPECT_EQ(StateText(comm.get()), "Ошибка COM9: порт отсутствует");
}

// The first pass ends a stalled write with Purge, the second by disabling the port. The 4 MiB
// write buffer lets the whole 2 MiB request be accepted.
TEST_F(CommOnPty, PurgeAndCloseEndABlockedWrite) {
  for (const bool close : {false, true}) {
    auto comm = NewComm(7);
    ASSERT_EQ(comm->put_Enabled(kTrue), com::S_OK);
    comm->put_WriteBufferSize(1 << 22);
    // Nobody reads the far end: the write stalls once the line's buffers fill.
    std::vector<uint8_t> lots(1 << 21, 0xA5);
    std::atomic<bool> done{false};
    BOOL ok = kTrue;
    std::thread writer([&] {
      comm->Write(lots.data(), static_cast<int32_t>(lots.size()), &ok);
      done = true;
    });
    // After 50 ms the write must still be blocked. Otherwise the later purge or close would not be
    // what ended it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    if (close)
      comm->put_Enabled(kFalse);
    else
      comm->Purge();
    writer.join();
    EXPECT_EQ(ok, kFalse);
    comm->put_Enabled(kFalse);
    // Drains whatever reached the far end with a short limit. The next pass then starts with the
    // line's buffers empty instead of already full.
    pty_.Receive(1 << 22, 50);  // what got through
  }
}

// With only the write total constant set to 100 ms, a 2 MiB write that the far end never drains
// must return S_OK after at least 100 ms, with ok false.
TEST_F(CommOnPty, ExpiredWriteTimeOutGivesFalse) {
  auto comm = NewComm(7);
  ASSERT_EQ(comm->put_Enabled(kTrue), com::S_OK);
  comm->put_WriteBufferSize(1 << 22);
  ComPtr<ICommTimeOuts> t;
  comm->get_TimeOuts(t.put());
  t->put_WriteTotalConstant(100);
  std::vector<uint8_t> lots(1 << 21, 0x5A);  // more than the line's buffers take
  BOOL ok = kTrue;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(comm->Write(lots.data(), static_cast<int32_t>(lots.size()), &ok), com::S_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(ok, kFalse);
}

// Runs once with events off and once with them on. Both passes wait on the sink's state list, so
// state changes are expected to reach the sink either way. When the device vanishes, the state
// becomes csDisabled while the Enabled property stays true. When it returns, the port reopens at
// the 57600 rate set before the first open.
TEST_F(CommOnPty, VanishClosesAndReturnReopensWithTheStoredSettings) {
  for (const bool events : {false, true}) {
    auto comm = NewComm(7);
    auto sink = ComPtr<RecordingSink>::Attach(new RecordingSink);
    comm->put_Events(sink.get());
    comm->put_EventsEnabled(ToBool(events));
    comm->put_BaudRate(cbr57600);
    ASSERT_EQ(comm->put_Enabled(kTrue), com::S_OK);
    ASSERT_EQ(StateOf(comm.get()), csEnabled);

    pty_.Vanish();
    // WaitFor polls until the sink has the enabled and disabled states. A plain read right after
    // Vanish could run before the watcher has noticed.
    ASSERT_TRUE(WaitFor([&] { return sink->states().size() >= 2; }));
    EXPECT_EQ(StateOf(comm.get()), csDisabled);
    EXPECT_EQ(sink->states(), (std::vector<TCommState>{csEnabled, csDisabled}));
    BOOL enabled;
    comm->get_Enabled(&enabled);
    EXPECT_EQ(enabled, kTrue);

    pty_.Return();
    ASSERT_TRUE(WaitFor([&] { return sink->states().size() >= 3; }));
    EXPECT_EQ(StateOf(comm.get()), csEnabled);
    EXPECT_EQ(pty_.Line()->baud, 57600u);
    EXPECT_EQ(sink->states(), (std::vector<TCommState>{csEnabled, csDisabled, csEnabled}));
    BOOL ok;
    comm->Write("z", 1, &ok);
    EXPECT_EQ(pty_.Receive(1, 2000), std::vector<uint8_t>{'z'});
    comm->put_Enabled(kFalse);
  }
}

// Port 8 does not exist when enabling, so the state is csFailed. Creating it afterwards must bring
// csEnabled with no further call, and the stored 19200 rate must be applied.
TEST_F(CommOnPty, PortAppearingAfterAFailedOpenIsOpenedByItself) {
  auto comm = NewComm(8);
  auto sink = ComPtr<RecordingSink>::Attach(new RecordingSink);
  comm->put_Events(sink.get());
  comm->put_BaudRate(cbr19200);
  comm->put_Enabled(kTrue);
  ASSERT_EQ(StateOf(comm.get()), csFailed);
  PtyPort late(dir_.path(), 8);
  ASSERT_TRUE(WaitFor([&] { return sink->states().size() == 2; }));
  EXPECT_EQ(sink->states(), (std::vector<TCommState>{csFailed, csEnabled}));
  EXPECT_EQ(late.Line()->baud, 19200u);
  comm->put_Enabled(kFalse);
}

// The registry is temporary for this test. Releasing comm before unregistering lets the library be
// unregistered with no live object, and FindClass is expected to fail afterwards. The Comm object
// must refuse the events interface.
TEST_F(CommOnPty, CreatedThroughTheRegistryOnly) {
  TempRegistry registry;
  ASSERT_EQ(com::RegisterServerLibrary(tarvo_test::PormixLibraryPath()), com::S_OK);
  ComPtr<IComm> comm;
  ASSERT_EQ(com::CoCreateInstance(CLSID_Comm, nullptr, IID_IComm, comm.put_void()), com::S_OK);
  comm->put_Port(7);
  ASSERT_EQ(comm->put_Enabled(kTrue), com::S_OK);
  EXPECT_EQ(StateOf(comm.get()), csEnabled);
  BOOL ok;
  comm->Write("hi", 2, &ok);
  EXPECT_EQ(pty_.Receive(2, 2000), (std::vector<uint8_t>{'h', 'i'}));
  ComPtr<com::IUnknown> other;
  EXPECT_EQ(comm->QueryInterface(IID_ICommEvents, other.put_void()), com::E_NOINTERFACE);
  comm.reset();
  ASSERT_EQ(com::UnregisterServerLibrary(tarvo_test::PormixLibraryPath()), com::S_OK);
  EXPECT_FALSE(com::FindClass(CLSID_Comm));
}

}  // namespace
