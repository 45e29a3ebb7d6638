// A door session on fake devices: the door program's tables with a few
// recognisable texts, started by DoorInit under a fake clock, and the layer
// reset before and after every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "door.h"
#include "clock.h"
#include "door_fake_devices.h"
#include "fake_clock.h"
#include "terminal/screen.h"
#include "session/session.h"

// The door program's options (page length 23, status colour 27, AVATAR locally).
inline DoorOptions TestOptions() {
  return {55, 15, 120, 18, 72, 23, 1, 27, 1, 0, 5, 1, 120, 1, 0, 0, 1, 42, 1, 1};
}

inline DoorMessages TestMessages(const std::string& port = "1", const std::string& emulation = "1") {
  DoorMessages m;
  m[1 - 1] = "Chat begins";
  m[2 - 1] = "ESC ends";
  m[3 - 1] = "Hello caller";
  m[4 - 1] = "<S>";
  m[5 - 1] = "<C>";
  m[6 - 1] = "Chat ended";
  m[7 - 1] = "Are you there?";
  m[8 - 1] = "Idle too long.";
  m[14 - 1] = "Hanging up";
  m[15 - 1] = "Carrier lost";
  m[17 - 1] = "Leaving";
  m[18 - 1] = "Exceeded  ";
  m[19 - 1] = "Time is up.";
  m[24 - 1] = "Varek's Wager Den";
  m[25 - 1] = " Paused   ";
  m[26 - 1] = "Shelled out";
  m[27 - 1] = "Shell here";
  m[28 - 1] = "Back again";
  m[29 - 1] = "Low on time.";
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

// Thrown by DoorExit in tests instead of ending the program.
struct DoorExited {};

class DoorSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DoorReset();
    SetDoorExitHook(&ThrowExited);
    devices_.reset(new FakeDevices);
  }
  static void ThrowExited() { throw DoorExited{}; }
  void TearDown() override { DoorReset(); }

  // A fresh layer on fresh fakes, for each row of a table.
  void Restart() {
    DoorReset();
    SetDoorExitHook(&ThrowExited);
    devices_.reset();
    devices_.reset(new FakeDevices);
  }

  // Clock time, in ms since the fixture's start, and the clock's now.
  std::int64_t Now() { return clock_.NowMs(); }
  // Milliseconds of n timer ticks (18.2 a second).
  static std::int64_t TicksMs(std::int64_t n) { return n * 65536000 / 1193180; }
  // Puts the clock at the first millisecond of timer tick t of the day.
  void AtTick(std::int64_t t) { clock_.SetMsOfDay((t * 65536000 + 1193179) / 1193180); }
  // The clock's timer ticks now.
  static std::int64_t TicksNow() { return TimerTicks(); }
  // Index of the first send to the caller holding text at or after from, or -1.
  int SendHolding(const std::string& text, int from = 0) {
    const auto& sends = caller().sends;
    for (int i = from; i < static_cast<int>(sends.size()); ++i)
      if (sends[static_cast<std::size_t>(i)].find(text) != std::string::npos) return i;
    return -1;
  }
  // True when the screen now, or any screen the display was shown, held text
  // on row from column (column 1: anywhere on the row).
  bool Showed(int row, int column, const std::string& text) {
    auto holds = [&](const std::string& line) {
      return column == 1 ? line.find(text) != std::string::npos
                         : line.compare(static_cast<std::size_t>(column - 1), text.size(), text) == 0;
    };
    if (holds(ScreenRow(row))) return true;
    for (const Shown& shown : devices().display.shows)
      if (holds(shown.Row(row))) return true;
    return false;
  }
  // How many sends to the caller hold text.
  int SendsHolding(const std::string& text) {
    int n = 0;
    for (const std::string& send : caller().sends)
      if (send.find(text) != std::string::npos) ++n;
    return n;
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
