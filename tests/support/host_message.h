#pragma once
// A message for the host in one expression, naming only what a test cares
// about:
//   HostMessage(3, 12, 301).Device(tpReader, 2).Card(0x9A, 4321).At({2025, 2, 28, 13, 5, 59})

#include <cstdint>

#include "driver/base/host_reports.h"

namespace testsupport {

// When the event happened, as the controller's clock read.
struct MessageTime {
  int year, month, day, hour, minute, second;
};

class HostMessage {
 public:
  HostMessage(int net, int qm, int32_t code) {
    m_.QMNetAddr = I16(net);
    m_.QMAddr = I16(qm);
    m_.MessageCode = code;
  }
  HostMessage& Device(int type, int addr) {
    m_.DevType = I16(type);
    m_.DevAddr = I16(addr);
    return *this;
  }
  HostMessage& Card(uint64_t card, uint64_t pin = 0) {
    m_.CardNo = card;
    m_.PinCode = pin;
    return *this;
  }
  HostMessage& At(const MessageTime& t) {
    m_._Year = I16(t.year);
    m_._Month = I16(t.month);
    m_._Day = I16(t.day);
    m_._Hour = I16(t.hour);
    m_._Min = I16(t.minute);
    m_._Sec = I16(t.second);
    return *this;
  }
  HostMessage& Old(bool old = true) {
    m_.IsOldEvent = old;
    return *this;
  }
  HostMessage& State(int state) {
    m_.DevState = I16(state);
    return *this;
  }

  operator kavrin::TTarvoMessage() const { return m_; }

 private:
  static int16_t I16(int v) { return static_cast<int16_t>(v); }

  kavrin::TTarvoMessage m_;
};

}  // namespace testsupport
