// A door session on fake devices: the door program's tables with a few
// recognisable texts, started by DoorInit under a fake clock, and the layer
// reset before and after every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "door.h"
#include "door_fake_devices.h"
#include "fake_clock.h"
#include "local_console.h"

// The door program's options (page length 23, status colour 27, AVATAR locally).
inline DoorOptions TestOptions() {
  return {55, 15, 120, 18, 72, 23, 1, 27, 1, 0, 5, 1, 120, 1, 0, 0, 1, 42, 1, 1};
}

inline DoorMessages TestMessages(const std::string& port = "1", const std::string& emulation = "1") {
  DoorMessages m;
  m[24 - 1] = "Varek's Wager Den";
  m[25 - 1] = " Paused   ";
  m[30 - 1] = "Jane Caller";
  m[32 - 1] = "Connected";
  m[33 - 1] = port;
  m[34 - 1] = emulation;
  m[35 - 1] = "30";
  m[36 - 1] = "Local Mode";
  m[37 - 1] = " min. ";
  return m;
}

// Characters of a screen row (1-25), columns first..last.
inline std::string ScreenRow(int row, int first = 1, int last = 80) {
  std::string text;
  for (int c = first; c <= last; ++c) text += static_cast<char>(LocalScreenView().cells[row - 1][c - 1].ch);
  return text;
}

class DoorSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DoorReset();
    devices_.reset(new FakeDevices);
  }
  void TearDown() override { DoorReset(); }

  // A fresh layer on fresh fakes, for each row of a table.
  void Restart() {
    DoorReset();
    devices_.reset();
    devices_.reset(new FakeDevices);
  }

  // DoorInit with the test tables; link_mode 0 asks for the FOSSIL driver.
  void Start(const DoorMessages& messages, const DoorOptions& options, int link_mode = 0,
             int flow = 2) {
    link_mode_ = link_mode;
    status_ = 0;
    DoorInit(messages, options, link_mode_, flow, status_);
  }
  // Emulation 0 plain, 1 ANSI, 2 AVATAR, on the FOSSIL link.
  void StartEmulation(int emulation) {
    Start(TestMessages("1", std::to_string(emulation)), TestOptions());
  }

  FakeDevices& devices() { return *devices_; }
  FakeLink& caller() { return devices_->fossil; }

  // Sets the current attribute on the local screen only (AVATAR ^V^A).
  static void SetLocalAttr(std::uint8_t attr) {
    const char bytes[3] = {22, 1, static_cast<char>(attr)};
    LocalFeed(bytes, 3);
  }

  FakeClock clock_{12 * 3600 * 1000};
  std::unique_ptr<FakeDevices> devices_;
  int link_mode_ = 0;
  int status_ = 0;
};
