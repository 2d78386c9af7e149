/*
 * Shared test scaffolding for the Comm object. RecordingSink stores each event callback under one
 * mutex, so test threads can read copies while the Comm's reader thread is writing. PortDir gives
 * a test its own folder for COMn entries, named by PORMIX_PORT_DIR until it is destroyed. FakeComm
 * builds a Comm whose open hook records the path and opens a FakeSerialLine, and whose sleep hook
 * only adds up milliseconds. Tests build a FakeComm, attach a sink through put_Events, then drive
 * the fake line and poll the sink's getters.
 */
#pragma once
// Shared pieces of the serial-port tests: a recording sink, a port folder of
// its own (PORMIX_PORT_DIR) and Comm objects on a fake line.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "com/runtime.h"
#include "com/server.h"
#include "pormix/pormix.h"
#include "serialport/comm.h"
#include "tarvo/platform/fake_serial_device.h"

namespace serialtest {

class RecordingSink final : public com::Object<pormix::ICommEvents> {
 public:
  com::HRESULT QueryInterface(const com::IID& iid, void** object) override {
    return com::QueryChain(this, iid, object, {&pormix::IID_ICommEvents});
  }
  com::HRESULT RxChar(const void* data, int32_t length) override {
    {
      std::lock_guard lock(mu_);
      const auto* p = static_cast<const uint8_t*>(data);
      received_.insert(received_.end(), p, p + length);
      ++rx_calls_;
    }
    // on_rx runs after the lock is released, so the callback may call this sink's getters without
    // deadlocking.
    if (on_rx) on_rx();
    return com::S_OK;
  }
  com::HRESULT TxEmpty() override {
    std::lock_guard lock(mu_);
    ++tx_empty_;
    return com::S_OK;
  }
  com::HRESULT ModemStatus(int32_t status) override {
    std::lock_guard lock(mu_);
    modem_.push_back(status);
    return com::S_OK;
  }
  com::HRESULT StateChanged(pormix::TCommState state) override {
    {
      std::lock_guard lock(mu_);
      states_.push_back(state);
    }
    // state_result lets a test choose what StateChanged hands back to the Comm.
    return state_result;
  }

  std::vector<uint8_t> received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  std::vector<pormix::TCommState> states() const {
    std::lock_guard lock(mu_);
    return states_;
  }
  std::vector<int32_t> modem() const {
    std::lock_guard lock(mu_);
    return modem_;
  }
  int tx_empty() const {
    std::lock_guard lock(mu_);
    return tx_empty_;
  }

  std::function<void()> on_rx;  // runs on the reader thread, after recording
  com::HRESULT state_result = com::S_OK;

 private:
  mutable std::mutex mu_;
  std::vector<uint8_t> received_;
  std::vector<pormix::TCommState> states_;
  std::vector<int32_t> modem_;
  int rx_calls_ = 0, tx_empty_ = 0;
};

// A fresh folder for COMn links, named by PORMIX_PORT_DIR while it lives.
class PortDir {
 public:
  PortDir() {
    // The pid plus the shared counter keep two PortDirs in one process, or two test processes,
    // from using the same folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("pormix-ports-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    ::setenv("PORMIX_PORT_DIR", dir_.c_str(), 1);
  }
  ~PortDir() {
    ::unsetenv("PORMIX_PORT_DIR");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  static inline std::atomic<int> counter_{0};
  std::filesystem::path dir_;
};

inline std::string StateText(pormix::IComm* comm) {
  com::BSTR text = nullptr;
  comm->get_StateStr(&text);
  std::string out = com::BstrToUtf8(text);
  com::SysFreeString(text);
  return out;
}

// A Comm on a fake line; open attempts pause without sleeping and are counted.
struct FakeComm {
  explicit FakeComm(bool watch = false) {
    pormix::CommEnvironment env;
    env.open = [this](const std::filesystem::path& p) {
      {
        std::lock_guard lock(mu);
        opened_paths.push_back(p);
      }
      return line.Open();
    };
    // Nothing sleeps: with three 100 ms pauses between failed opens, pauses reaches 300 at once.
    env.sleep = [this](tarvo::platform::Millis ms) { pauses += static_cast<int>(ms); };
    env.watch_devices = watch;
    comm = com::ComPtr<pormix::IComm>::Attach(pormix::CreateComm(env));
  }
  tarvo::platform::FakeSerialLine line;
  std::mutex mu;
  std::vector<std::filesystem::path> opened_paths;
  std::atomic<int> pauses{0};
  // comm is declared last, so it is destroyed first, while line, mu and opened_paths used by the
  // open hook still exist.
  com::ComPtr<pormix::IComm> comm;
};

}  // namespace serialtest
