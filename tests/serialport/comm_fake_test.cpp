// The Comm object on a fake line: defaults, open and its failures, line
// set-up, transfers, waits that end, events and the mended behaviours.

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "comm_fixture.h"
#include "wait_for.h"

namespace {

using namespace pormix;
using com::ComPtr;
using serialtest::FakeComm;
using serialtest::RecordingSink;
using serialtest::StateText;
using tarvo::platform::DtrMode;
using tarvo::platform::RtsMode;
using tarvo::platform::SerialParity;
using tarvo::platform::SerialStopBits;
using testsupport::WaitFor;

// Every default read through the getters before any put or open: closed, port 1 at 9600 with eight
// data bits, no parity and one stop bit, 1024-byte buffers, DTR, RTS and events off, no sink, and
// empty queues.
TEST(CommDefaults, ReadThroughTheInterfaces) {
  FakeComm f;
  IComm* c = f.comm.get();
  // The out values start at -5 so that a getter which returned without writing fails the checks
  // instead of passing on a lucky zero.
  BOOL b = -5;
  int32_t n = -5;
  ASSERT_EQ(c->get_Enabled(&b), com::S_OK);
  EXPECT_EQ(b, kFalse);
  c->get_Port(&n);
  EXPECT_EQ(n, 1);
  TCommBaudRate baud;
  c->get_BaudRate(&baud);
  EXPECT_EQ(baud, cbr9600);
  TCommParity parity;
  c->get_Parity(&parity);
  EXPECT_EQ(parity, cpNone);
  TCommDataBits data;
  c->get_DataBits(&data);
  EXPECT_EQ(data, cdbEight);
  TCommStopBits stop;
  c->get_StopBits(&stop);
  EXPECT_EQ(stop, csbOne);
  c->get_WriteBufferSize(&n);
  EXPECT_EQ(n, 1024);
  c->get_ReadBufferSize(&n);
  EXPECT_EQ(n, 1024);
  c->get_DTR(&b);
  EXPECT_EQ(b, kFalse);
  c->get_RTS(&b);
  EXPECT_EQ(b, kFalse);
  c->get_EventsEnabled(&b);
  EXPECT_EQ(b, kFalse);
  TCommState state;
  c->get_State(&state);
  EXPECT_EQ(state, csDisabled);
  EXPECT_EQ(StateText(c), "Отключен");
  c->get_OutQue(&n);
  EXPECT_EQ(n, 0);
  c->get_InQue(&n);
  EXPECT_EQ(n, 0);
  ComPtr<ICommEvents> sink;
  c->get_Events(sink.put());
  EXPECT_FALSE(sink);

  ComPtr<ICommFlags> flags;
  ASSERT_EQ(c->get_Flags(flags.put()), com::S_OK);
  flags->get_Binary(&b);
  EXPECT_EQ(b, kTrue);
  flags->get_Parity(&b);
  EXPECT_EQ(b, kFalse);
  TCommDtrControl dtr;
  flags->get_DtrControl(&dtr);
  EXPECT_EQ(dtr, cdcDISABLE);
  TCommRtsControl rts;
  flags->get_RtsControl(&rts);
  EXPECT_EQ(rts, crtDISABLE);

  ComPtr<ICommTimeOuts> t;
  ASSERT_EQ(c->get_TimeOuts(t.put()), com::S_OK);
  int32_t v[5];
  t->get_ReadInterval(&v[0]);
  t->get_ReadTotalMultiplier(&v[1]);
  t->get_ReadTotalConstant(&v[2]);
  t->get_WriteTotalMultiplier(&v[3]);
  t->get_WriteTotalConstant(&v[4]);
  // In v the order is interval, read multiplier, read constant, write multiplier, write constant;
  // only the read interval (10) and the read total constant (100) are non-zero by default.
  EXPECT_EQ(std::vector<int32_t>(v, v + 5), (std::vector<int32_t>{10, 0, 100, 0, 0}));
  // One Flags and one TimeOuts object for the life of the Comm.
  ComPtr<ICommFlags> again;
  c->get_Flags(again.put());
  EXPECT_EQ(again.get(), flags.get());
}

// Null data or null out pointers give E_POINTER even with the port open, and the other outputs
// keep their values.
TEST(CommPointers, NullBuffersAndOutPointersDoNothing) {
  FakeComm f;
  ASSERT_EQ(f.comm->put_Enabled(kTrue), com::S_OK);
  BOOL ok = -5;
  int32_t got = -5;
  uint8_t buf[4] = {};
  EXPECT_EQ(f.comm->Write(nullptr, 3, &ok), com::E_POINTER);
  // ok still holds -5, so the refused call wrote nothing to it.
  EXPECT_EQ(ok, -5);
  EXPECT_EQ(f.comm->Write(buf, 3, nullptr), com::E_POINTER);
  EXPECT_EQ(f.comm->Read(nullptr, 3, &got, &ok), com::E_POINTER);
  EXPECT_EQ(f.comm->Read(buf, 3, nullptr, &ok), com::E_POINTER);
  EXPECT_EQ(f.comm->Read(buf, 3, &got, nullptr), com::E_POINTER);
  EXPECT_EQ(f.comm->get_Port(nullptr), com::E_POINTER);
  EXPECT_EQ(f.comm->get_StateStr(nullptr), com::E_POINTER);
  // Nothing arrives on the fake line, so none of the refused writes sent anything.
  EXPECT_TRUE(f.line.Receive(1, 50).empty());
  // A null buffer with no length is just an empty transfer.
  EXPECT_EQ(f.comm->Write(nullptr, 0, &ok), com::S_OK);
  // An empty write reports kFalse, the same result as a write that sent nothing.
  EXPECT_EQ(ok, kFalse);
}

// A second Enabled true on an open port does not reopen it, and the sink sees a single csEnabled.
// The settings put before opening are applied at open, and port 7 opens a device file named COM7.
TEST(CommOpen, EnabledTwiceOpensOnceAndAppliesTheLine) {
  // dir sets PORMIX_PORT_DIR for the whole test, so port 7 resolves to COM7 in that fresh folder.
  serialtest::PortDir dir;
  FakeComm f;
  auto sink = ComPtr<RecordingSink>::Attach(new RecordingSink);
  f.comm->put_Events(sink.get());
  f.comm->put_Port(7);
  f.comm->put_BaudRate(cbr115200);
  f.comm->put_Parity(cpEven);
  f.comm->put_DataBits(cdbSeven);
  f.comm->put_StopBits(csbTwo);
  ASSERT_EQ(f.comm->put_Enabled(kTrue), com::S_OK);
  ASSERT_EQ(f.comm->put_Enabled(kTrue), com::S_OK);
  EXPECT_EQ(f.line.opens(), 1);
  TCommState state;
  f.comm->get_State(&state);
  EXPECT_EQ(state, csEnabled);
  EXPECT_EQ(StateText(f.comm.get()), "Включен");
  const auto s = f.line.settings();
  EXPECT_EQ(s.baud, 115200u);
  EXPECT_EQ(s.parity, SerialParity::kEven);
  EXPECT_EQ(s.data_bits, 7);
  EXPECT_EQ(s.stop_bits, SerialStopBits::kTwo);
  EXPECT_EQ(sink->states(), std::vector<TCommState>{csEnabled});
  ASSERT_EQ(f.opened_paths.size(), 1u);
  EXPECT_EQ(f.opened_paths[0].filename(), "COM7");

  f.comm->put_Enabled(kFalse);
  f.comm->get_State(&state);
  EXPECT_EQ(state, csDisabled);
  EXPECT_EQ(sink->states(), (std::vector<TCommState>{csEnabled, csDisabled}));
}

// ENOENT and ENXIO share the missing-port text, EBUSY gets the busy text, and EACCES falls through
// to the system's error text. Each case makes four open tries.
TEST(CommOpen, FailedOpenTriesFourTimesThenWaitsForFalse) {
  struct Case {
    int error;
    const char* text;
  };
  const Case cases[] = {{ENOENT, "Ошибка COM7: порт отсутствует"},
                        {ENXIO, "Ошибка COM7: порт отсутствует"},
                        {EBUSY, "Ошибка COM7: порт уже занят"},
                        {EACCES, "Ошибка COM7: Permission denied"}};
  for (const auto& c : cases) {
    FakeComm f;
    f.line.FailOpens(c.error);
    f.comm->put_Port(7);
    ASSERT_EQ(f.comm->put_Enabled(kTrue), com::S_OK);
    EXPECT_EQ(f.line.opens(), 4);
    // pauses sums the milliseconds handed to the sleep hook: 3 × 100 = 300.
    EXPECT_EQ(f.pauses.load(), 300);  // three pauses of 100 ms between four tries
    TCommState state;
    f.comm->get_State(&state);
    EXPECT_EQ(state, csFailed);
    EXPECT_EQ(StateText(f.comm.get()), c.text);
    BOOL enabled;
    f.comm->get_Enabled(&enabled);
    // Enabled stays true after the failure; the request is kept even though no device is open.
    EXPECT_EQ(enabled, kTrue);
    // Not again until it is set false first.
    f.line.FailOpens(0);
    // Setting true again while already true does not retry, even though opens would now succeed.
    f.comm->put_Enabled(kTrue);
    EXPECT_EQ(f.line.opens(), 4);
    // False and then true makes the fifth open, and this one succeeds.
    f.comm->put_Enabled(kFalse);
    f.comm->put_Enabled(kTrue);
    EXPECT_EQ(f.line.opens(), 5);
    f.comm->get_State(&state);
    EXPECT_EQ(state, csEnabled);
  }
}

// The device opens but configuring it fails: the state becomes csFailed, with the port name and
// the strerror of that step's errno, and the device is closed again.
TEST(CommOpen, FailingSetUpClosesTheDeviceWithTheStepsReason) {
  FakeComm f;
  f.line.FailConfigure(EIO);
  f.comm->put_Port(3);
  f.comm->put_Enabled(kTrue);
  TCommState state;
  f.comm->get_State(&state);
  EXPECT_EQ(state, csFailed);
  EXPECT_EQ(StateText(f.comm.get()), std::string("Ошибка COM3: ") + std::strerror(EIO));
  BOOL ok;
  EXPECT_EQ(f.comm->Write("x", 1, &ok), com::S_OK);
  EXPECT_EQ(ok, kFalse);  // nothing was left open
}

// While the port is open, accepted puts reach the line at once. Refused puts give E_INVALIDARG and
// keep the previous value. Flag puts made through ICommFlags also apply straight away.
TEST(CommLine, PutsWhileOpenApplyAndRefusalsKeepTheValue) {
  FakeComm f;
  f.comm->put_Enabled(kTrue);
  ASSERT_EQ(f.comm->put_BaudRate(cbr115200), com::S_OK);
  EXPECT_EQ(f.line.settings().baud, 115200u);
  // A value outside the table is stored but keeps the line's rate.
  ASSERT_EQ(f.comm->put_BaudRate(static_cast<TCommBaudRate>(42)), com::S_OK);
  TCommBaudRate baud;
  f.comm->get_BaudRate(&baud);
  EXPECT_EQ(baud, 42);
  EXPECT_EQ(f.line.settings().baud, 115200u);

  // MapLineSettings refuses four data bits as well, as the last check of LineMapping shows.
  EXPECT_EQ(f.comm->put_DataBits(cdbFour), com::E_INVALIDARG);
  TCommDataBits data;
  f.comm->get_DataBits(&data);
  EXPECT_EQ(data, cdbEight);
  EXPECT_EQ(f.comm->put_Parity(static_cast<TCommParity>(9)), com::E_INVALIDARG);
  // Both zero and negative buffer sizes are refused, and the size stays 1024.
  EXPECT_EQ(f.comm->put_ReadBufferSize(0), com::E_INVALIDARG);
  EXPECT_EQ(f.comm->put_WriteBufferSize(-1), com::E_INVALIDARG);
  int32_t size;
  f.comm->get_ReadBufferSize(&size);
  EXPECT_EQ(size, 1024);

  ComPtr<ICommFlags> flags;
  f.comm->get_Flags(flags.put());
  flags->put_Parity(kTrue);
  flags->put_RtsControl(crtTOGGLE);
  flags->put_DtrControl(cdcHANDSHAKE);
  EXPECT_TRUE(f.line.settings().parity_check);
  EXPECT_EQ(f.line.settings().rts, RtsMode::kToggle);
  EXPECT_EQ(f.line.settings().dtr, DtrMode::kHandshake);
}

// The second argument to SetModemLines says whether the device has modem lines. DTR and RTS puts
// drive the device only when it has them, yet the stored value reads back true either way.
TEST(CommLine, ModemLinesFollowPutsOnlyWhereTheDeviceHasThem) {
  for (const bool present : {true, false}) {
    FakeComm f;
    f.line.SetModemLines(0, present);
    f.comm->put_DTR(kTrue);  // stored, not applied at open
    f.comm->put_Enabled(kTrue);
    // The put made before opening did not raise DTR when the port opened.
    EXPECT_FALSE(f.line.dtr());
    f.comm->put_DTR(kTrue);
    f.comm->put_RTS(kTrue);
    EXPECT_EQ(f.line.dtr(), present);
    EXPECT_EQ(f.line.rts(), present);
    BOOL dtr;
    f.comm->get_DTR(&dtr);
    EXPECT_EQ(dtr, kTrue);
  }
}

// ReadTotalConstant reads back exactly as put for -1, -2, the largest int32, 0 and 150; negative
// values carry the top bit of the unsigned 32-bit value.
TEST(CommTimeOuts, ValuesAbove31BitsReadBackAsPut) {
  FakeComm f;
  ComPtr<ICommTimeOuts> t;
  f.comm->get_TimeOuts(t.put());
  for (const int32_t v : {-1, -2, 0x7FFFFFFF, 0, 150}) {
    t->put_ReadTotalConstant(v);
    int32_t back;
    t->get_ReadTotalConstant(&back);
    EXPECT_EQ(back, v);
  }
}

// Flags and TimeOuts hold their own reference: after the FakeComm and its Comm are destroyed, puts
// on them still succeed and store.
TEST(CommTimeOuts, FlagsAndTimeOutsOutliveTheirComm) {
  ComPtr<ICommFlags> flags;
  ComPtr<ICommTimeOuts> t;
  {
    FakeComm f;
    f.comm->put_Enabled(kTrue);
    f.comm->get_Flags(flags.put());
    f.comm->get_TimeOuts(t.put());
  }
  EXPECT_EQ(flags->put_Parity(kTrue), com::S_OK);
  BOOL b;
  flags->get_Parity(&b);
  EXPECT_EQ(b, kTrue);
  EXPECT_EQ(t->put_ReadInterval(5), com::S_OK);
}

// All 256 byte values pass unchanged in both directions, so no value is treated as a control byte.
TEST(CommTransfer, WriteAndReadCarryEveryByteValue) {
  FakeComm f;
  f.comm->put_Enabled(kTrue);
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  BOOL ok;
  ASSERT_EQ(f.comm->Write(all.data(), 256, &ok), com::S_OK);
  EXPECT_EQ(ok, kTrue);
  EXPECT_EQ(f.line.Receive(256, 2000), all);

  f.line.Send(all);
  std::vector<uint8_t> back(256);
  int32_t got = 0;
  ASSERT_EQ(f.comm->Read(back.data(), 256, &got, &ok), com::S_OK);
  // A single Read returns all 256 bytes, because they were already queued.
  EXPECT_EQ(got, 256);
  EXPECT_EQ(ok, kTrue);
  EXPECT_EQ(back, all);
}

// A write larger than the room is refused whole, and nothing is partly sent. 1500 bytes exceed the
// 1024-byte write buffer. With 1000 bytes queued the room is 1024 - 1000 = 24, so even 100 bytes
// are refused.
TEST(CommTransfer, WriteThatDoesNotFitSendsNothing) {
  FakeComm f;
  f.comm->put_Enabled(kTrue);
  std::vector<uint8_t> big(1500, 0x55);
  BOOL ok = kTrue;
  ASSERT_EQ(f.comm->Write(big.data(), 1500, &ok), com::S_OK);
  EXPECT_EQ(ok, kFalse);
  // The room is the write size less what is still queued.
  f.line.SetOutQueue(1000);
  ASSERT_EQ(f.comm->Write(big.data(), 100, &ok), com::S_OK);
  EXPECT_EQ(ok, kFalse);
  EXPECT_TRUE(f.line.Receive(1, 50).empty());
}

// On a closed port, Write and Read report kFalse with got 0, and Purge succeeds.
TEST(CommTransfer, ClosedPortReadsAndWritesFalseAndPurgesQuietly) {
  FakeComm f;
  BOOL ok = kTrue;
  int32_t got = 7;
  uint8_t buf[2];
  EXPECT_EQ(f.comm->Write(buf, 2, &ok), com::S_OK);
  EXPECT_EQ(ok, kFalse);
  EXPECT_EQ(f.comm->Read(buf, 2, &got, &ok), com::S_OK);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(ok, kFalse);
  EXPECT_EQ(f.comm->Purge(), com::S_OK);
  // A zero flush count shows that purging a closed port does not touch the device.
  EXPECT_EQ(f.line.flushes(), 0);
}

// A read with no time-out at all waits for ever unless something ends it.
TEST(CommTransfer, PurgeAndCloseEndABlockedRead) {
  // One run ends the read with Purge and the other by closing the port. With the interval and
  // total constant at 0 and the multiplier at its default of 0, the read waits for all 8 bytes,
  // but only 2 are sent.
  for (const bool close : {false, true}) {
    FakeComm f;
    f.comm->put_Enabled(kTrue);
    ComPtr<ICommTimeOuts> t;
    f.comm->get_TimeOuts(t.put());
    t->put_ReadInterval(0);
    t->put_ReadTotalConstant(0);
    f.line.Send(std::vector<uint8_t>{1, 2});
    std::atomic<bool> done{false};
    int32_t got = -1;
    BOOL ok = kTrue;
    std::thread reader([&] {
      uint8_t buf[8];
      f.comm->Read(buf, 8, &got, &ok);
      done = true;
    });
    // The queue drains only when the reader has taken the bytes. This tells the test the read is
    // in progress without any sleep.
    ASSERT_TRUE(WaitFor([&] {
      int32_t queued;
      f.comm->get_InQue(&queued);
      return queued == 0;  // the reader took the two bytes and waits
    }));
    EXPECT_FALSE(done.load());
    if (close)
      f.comm->put_Enabled(kFalse);
    else
      f.comm->Purge();
    reader.join();
    EXPECT_EQ(got, 2);  // with what it got
    // ok is kFalse even though 2 bytes came back: a read that was cut short reports failure.
    EXPECT_EQ(ok, kFalse);
  }
}

// With events enabled, incoming bytes reach RxChar in order, a finished write gives one TxEmpty,
// and modem line changes reach ModemStatus.
TEST(CommEvents, DataTxEmptyAndModemLinesReachTheSink) {
  FakeComm f;
  // The test starts with no modem lines, so the first change below begins from zero.
  f.line.SetModemLines(0);
  auto sink = ComPtr<RecordingSink>::Attach(new RecordingSink);
  f.comm->put_Events(sink.get());
  f.comm->put_EventsEnabled(kTrue);
  f.comm->put_Enabled(kTrue);
  const std::vector<uint8_t> poll = {0xFF, 0x91, 0x00, 0x00, 0x00, 0x01,
                                     0x00, 0x05, 0x7F, 0x6C, 0x0B, 0xE1};
  f.line.Send(poll);
  // The bytes may come in several RxChar calls, so the test waits until all 12 are recorded.
  ASSERT_TRUE(WaitFor([&] { return sink->received().size() >= 12; }));
  EXPECT_EQ(sink->received(), poll);

  BOOL ok;
  f.comm->Write("ab", 2, &ok);
  ASSERT_TRUE(WaitFor([&] { return sink->tx_empty() == 1; }));

  f.line.SetModemLines(kModemCts | kModemDsr);
  ASSERT_TRUE(WaitFor([&] { return !sink->modem().empty(); }));
  f.line.SetModemLines(0);  // a change to no lines is not reported
  f.line.SetModemLines(kModemRing);
  ASSERT_TRUE(WaitFor([&] { return sink->modem().size() >= 2; }));
  // Two reports only, one for CTS with DSR and one for RING; the drop to no lines between them is
  // missing.
  EXPECT_EQ(sink->modem(), (std::vector<int32_t>{0x30, 0x40}));
}

// A non-zero error count from the fake makes the event reader purge, which shows up as an extra
// flush.
TEST(CommEvents, LineErrorPurges) {
  FakeComm f;
  f.line.SetModemLines(0);
  f.comm->put_EventsEnabled(kTrue);
  f.comm->put_Enabled(kTrue);
  const int before = f.line.flushes();
  f.line.SetErrorCounts({1, 0, 0, 0, 0});
  EXPECT_TRUE(WaitFor([&] { return f.line.flushes() > before; }));
}

// A hang-up is reported once as csDisabled after the csEnabled of open, but Enabled stays true.
TEST(CommEvents, HangUpIsARemovalReportedOnce) {
  FakeComm f;
  auto sink = ComPtr<RecordingSink>::Attach(new RecordingSink);
  f.comm->put_Events(sink.get());
  f.comm->put_EventsEnabled(kTrue);
  f.comm->put_Enabled(kTrue);
  f.line.HangUp();
  ASSERT_TRUE(WaitFor([&] { return sink->states().size() == 2; }));
  EXPECT_EQ(sink->states(), (std::vector<TCommState>{csEnabled, csDisabled}));
  BOOL enabled;
  f.comm->get_Enabled(&enabled);
  EXPECT_EQ(enabled, kTrue);
}

// A sink may close the port, stop events or drop the last reference from
// inside a callback, on the reader thread itself.
TEST(CommEvents, SinkMayEndEverythingFromInsideACallback) {
  // Each run does one action from on_rx on the reader thread: close the port, stop events, or drop
  // the last reference.
  enum class Action { kClose, kStopEvents, kRelease };
  // Sinks outlive the loop: a detached reader may still be leaving one.
  std::vector<ComPtr<RecordingSink>> sinks;
  for (const Action action : {Action::kClose, Action::kStopEvents, Action::kRelease}) {
    auto f = std::make_unique<FakeComm>();
    auto sink = ComPtr<RecordingSink>::Attach(new RecordingSink);
    sinks.push_back(sink);
    IComm* raw = f->comm.get();
    std::atomic<bool> acted{false}, done{false};
    // In the kRelease run, f->comm.reset() leaves held as the only reference, so held.reset()
    // inside the callback destroys the Comm from its own reader thread.
    com::ComPtr<IComm> held(raw);  // the reference the callback may drop
    sink->on_rx = [&] {
      // exchange makes sure the action runs only on the first RxChar call, even if more calls
      // come.
      if (acted.exchange(true)) return;
      if (action == Action::kClose) raw->put_Enabled(kFalse);
      if (action == Action::kStopEvents) raw->put_EventsEnabled(kFalse);
      if (action == Action::kRelease) held.reset();
      done = true;
    };
    raw->put_Events(sink.get());
    raw->put_EventsEnabled(kTrue);
    raw->put_Enabled(kTrue);
    if (action == Action::kRelease) f->comm.reset();  // the callback holds the last one
    f->line.Send(std::vector<uint8_t>{0x42});
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    // After kRelease, raw points at a destroyed object, so only held is checked.
    if (action != Action::kRelease) {
      BOOL on;
      TCommState state;
      raw->get_EventsEnabled(&on);
      raw->get_State(&state);
      // Closing must leave csDisabled; stopping events must leave EventsEnabled false.
      EXPECT_EQ(action == Action::kClose ? state == csDisabled : on == kFalse, true);
    } else {
      EXPECT_FALSE(held);
    }
  }
}

// With read time-outs all 0 the reader's read waits for a full buffer; close
// and stopping events still end it.
TEST(CommEvents, CloseAndStoppingEventsEndAReadInProgress) {
  // By default the reader's read waits for a full 1024-byte buffer. Closing the port or stopping
  // events ends it, and the one byte it held is never delivered.
  for (const bool close : {false, true}) {
    FakeComm f;
    auto sink = ComPtr<RecordingSink>::Attach(new RecordingSink);
    f.comm->put_Events(sink.get());
    ComPtr<ICommTimeOuts> t;
    f.comm->get_TimeOuts(t.put());
    t->put_ReadInterval(0);
    t->put_ReadTotalConstant(0);
    f.comm->put_EventsEnabled(kTrue);
    f.comm->put_Enabled(kTrue);
    f.line.Send(std::vector<uint8_t>{7});
    ASSERT_TRUE(WaitFor([&] {
      int32_t queued;
      f.comm->get_InQue(&queued);
      return queued == 0;  // the reader holds the byte and waits for 1023 more
    }));
    EXPECT_EQ(close ? f.comm->put_Enabled(kFalse) : f.comm->put_EventsEnabled(kFalse), com::S_OK);
    // This is checked right after the put returns, so the read was already ended and its byte
    // dropped by then.
    EXPECT_TRUE(sink->received().empty());  // what a stopped reader had is not delivered
  }
}

// A port whose reads fail must not spin a core: the reader pauses 100 ms
// after each error (the bound below leaves room for a slow machine).
TEST(CommEvents, ReaderPausesAfterAReadError) {
  // Each device read fails with EIO while the byte stays readable. At 100 ms a pause, 300 ms
  // allows about three or four reads; the bound of 10 leaves slack.
  FakeComm f;
  f.comm->put_EventsEnabled(kTrue);
  f.comm->put_Enabled(kTrue);
  f.line.FailReads(EIO);
  f.line.Send(std::vector<uint8_t>{1});  // readable for ever, each read fails
  ASSERT_TRUE(WaitFor([&] { return f.line.reads() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(f.line.reads(), 10);
  f.line.FailReads(0);
  uint8_t b = 0;
  int32_t got = 0;
  BOOL ok;
  f.comm->put_EventsEnabled(kFalse);
  // With events off, the Comm's own Read takes the byte, which shows the failed reads removed
  // nothing.
  f.comm->Read(&b, 1, &got, &ok);
  EXPECT_EQ(got, 1);  // the byte was still there
}

// A new read size applies only to the next read. The first read keeps its size of 4 and gets 1, 2,
// 3, 4; the next read uses 2 and gets 5, 6. All six bytes are delivered in order.
TEST(CommEvents, NewReadSizeIsTakenBetweenReads) {
  FakeComm f;
  auto sink = ComPtr<RecordingSink>::Attach(new RecordingSink);
  f.comm->put_Events(sink.get());
  ComPtr<ICommTimeOuts> t;
  f.comm->get_TimeOuts(t.put());
  t->put_ReadInterval(0);
  t->put_ReadTotalConstant(0);  // each read waits for a full buffer
  f.comm->put_ReadBufferSize(4);
  f.comm->put_EventsEnabled(kTrue);
  f.comm->put_Enabled(kTrue);
  f.line.Send(std::vector<uint8_t>{1, 2});
  ASSERT_TRUE(WaitFor([&] {
    int32_t queued;
    f.comm->get_InQue(&queued);
    return queued == 0;
  }));
  f.comm->put_ReadBufferSize(2);  // the read in progress keeps its 4
  f.line.Send(std::vector<uint8_t>{3, 4, 5, 6});
  ASSERT_TRUE(WaitFor([&] { return sink->received().size() == 6; }));
  EXPECT_EQ(sink->received(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

// With PORMIX_PORT_DIR unset, a COMn entry under XDG_CONFIG_HOME/tarvo/ports is used if one
// exists; otherwise COMn maps to /dev/ttyS(n-1), so COM12 becomes ttyS11. With PORMIX_PORT_DIR
// set, every number maps into that folder, whether or not the entry exists.
TEST(PortNames, ComNumbersLeadToTheirDevices) {
  const auto base =
      std::filesystem::temp_directory_path() / ("pormix-names-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base / "xdg" / "tarvo" / "ports");
  // The link points at /dev/null only so that a COM4 entry exists.
  std::filesystem::create_symlink("/dev/null", base / "xdg" / "tarvo" / "ports" / "COM4");
  ::unsetenv("PORMIX_PORT_DIR");
  ::setenv("XDG_CONFIG_HOME", (base / "xdg").c_str(), 1);
  using tarvo::platform::ComPortPath;
  EXPECT_EQ(ComPortPath(4), base / "xdg" / "tarvo" / "ports" / "COM4");  // mapped
  EXPECT_EQ(ComPortPath(1), "/dev/ttyS0");                               // not mapped
  EXPECT_EQ(ComPortPath(12), "/dev/ttyS11");
  ::setenv("PORMIX_PORT_DIR", (base / "only").c_str(), 1);
  EXPECT_EQ(ComPortPath(4), base / "only" / "COM4");  // that folder alone
  EXPECT_EQ(ComPortPath(1), base / "only" / "COM1");
  EXPECT_EQ(tarvo::platform::ComPortMapDir(), base / "only");
  ::unsetenv("PORMIX_PORT_DIR");
  EXPECT_EQ(tarvo::platform::ComPortMapDir(), base / "xdg" / "tarvo" / "ports");
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(base);
}

// Each case gives settings together with the cflag, iflag, RS-485 and raise-DTR results expected.
TEST(LineMapping, TermiosBitsForEachSetting) {
  using tarvo::platform::LineSettings;
  using tarvo::platform::MapLineSettings;
  // Constants of the kernel's termios (asm/termbits.h).
  constexpr uint32_t CS7 = 0040, CS8 = 0060, CSTOPB = 0100, CREAD = 0200, PARENB = 0400,
                     PARODD = 01000, CLOCAL = 04000, CRTSCTS = 020000000000u,
                     CMSPAR = 010000000000u, BOTHER = 010000, INPCK = 020;
  struct Case {
    LineSettings s;
    uint32_t cflag, iflag;
    bool rs485, dtr;
  };
  // Every cflag has CREAD and CLOCAL, and BOTHER, which sets the speed apart from the fixed baud
  // table.
  const uint32_t base = CREAD | CLOCAL | BOTHER;
  // With 5 data bits no size bits are set, because CS5 is 0, and 1.5 stop bits still map to
  // CSTOPB. Mark parity is odd parity plus CMSPAR, and space parity is even parity plus CMSPAR.
  // RTS handshake sets CRTSCTS while DTR handshake raises DTR, and RTS toggle maps to RS-485 mode.
  const Case cases[] = {
      {{}, base | CS8, 0, false, false},
      {{9600, 7, SerialParity::kEven}, base | CS7 | PARENB, 0, false, false},
      {{9600, 8, SerialParity::kOdd}, base | CS8 | PARENB | PARODD, 0, false, false},
      {{9600, 8, SerialParity::kMark}, base | CS8 | PARENB | PARODD | CMSPAR, 0, false, false},
      {{9600, 8, SerialParity::kSpace}, base | CS8 | PARENB | CMSPAR, 0, false, false},
      {{9600, 5, SerialParity::kNone, SerialStopBits::kOnePointFive},
       base | CSTOPB,
       0,
       false,
       false},
      {{9600, 8, SerialParity::kNone, SerialStopBits::kTwo}, base | CS8 | CSTOPB, 0, false, false},
      {{9600, 8, SerialParity::kEven, SerialStopBits::kOne, true},
       base | CS8 | PARENB,
       INPCK,
       false,
       false},
      {{9600, 8, SerialParity::kNone, SerialStopBits::kOne, false, DtrMode::kHandshake,
        RtsMode::kHandshake},
       base | CS8 | CRTSCTS,
       0,
       false,
       true},
      {{9600, 8, SerialParity::kNone, SerialStopBits::kOne, false, DtrMode::kDisable,
        RtsMode::kToggle},
       base | CS8,
       0,
       true,
       false},
  };
  for (const auto& c : cases) {
    const auto bits = MapLineSettings(c.s);
    ASSERT_TRUE(bits);
    // std::oct prints a failing cflag in octal, so it can be compared with the constants above.
    EXPECT_EQ(bits->cflag, c.cflag) << std::oct << bits->cflag;
    EXPECT_EQ(bits->iflag, c.iflag);
    EXPECT_EQ(bits->rs485, c.rs485);
    EXPECT_EQ(bits->raise_dtr, c.dtr);
  }
  // A rate outside the usual table, such as 128000, is still passed through as the speed.
  EXPECT_EQ(MapLineSettings({128000}).value().speed, 128000u);
  EXPECT_FALSE(MapLineSettings({9600, 4}));
}

}  // namespace
