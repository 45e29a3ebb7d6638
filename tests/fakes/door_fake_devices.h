// Fake devices for the door layer: a link that plays back scripted incoming
// bytes and a carrier drop and records what is sent, a display that records
// every Show, and a keyboard fed by the test.  FakeDevices installs all of
// them for its lifetime; the three share one event log so a test can see the
// order in which the caller and the local screen were served.  Bytes, keys and
// a carrier drop can be scheduled for a time of the clock (TheClock().NowMs()),
// so that a wait under the fake clock meets them when it gets there: the
// fake clock's idle wait ends at each, as a poll(2) would.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "terminal/cell.h"
#include "platform.h"

class FakeLink : public Link {
 public:
  explicit FakeLink(std::vector<std::string>* log = nullptr) : log_(log) {}

  bool Present() override;
  bool Open(const LinkSettings& settings, int& status) override;
  void Close() override;
  void Send(const char* bytes, std::size_t count) override;
  // Takes nothing until the clock reaches takes_nothing_until (waiting on
  // the clock for wait_ms of it), then everything.
  std::size_t SendSome(const char* bytes, std::size_t count, int wait_ms) override;
  bool Available() override;
  int Receive() override;
  void FlushInput() override;
  bool CarrierLost() override;
  void SetDTR(bool on) override;
  int PollFd() override { return -1; }

  void Feed(const std::string& bytes) { incoming.append(bytes); }
  void DropCarrier() { carrier_lost = true; }
  // The bytes arrive, or the carrier drops, once the clock reaches at_ms.
  void FeedAt(std::int64_t at_ms, const std::string& bytes);
  void DropCarrierAt(std::int64_t at_ms);

  bool present = true;          // answer to the FOSSIL presence query
  bool open_succeeds = true;
  int presence_queries = 0;
  int opens = 0;
  int closes = 0;
  int flushes = 0;
  bool is_open = false;
  LinkSettings settings;        // of the last Open
  int status_answer = 0x1954;   // written to status by Open when non-zero
  std::string incoming;         // bytes still to be received
  std::string sent;             // every byte sent, in order
  std::vector<std::string> sends;  // one entry per Send call
  std::vector<std::int64_t> send_times;  // clock time of each Send
  std::vector<std::int64_t> dtr_times;   // clock time of each SetDTR
  std::vector<bool> dtr;        // every SetDTR
  bool carrier_lost = false;
  std::int64_t takes_nothing_until = -1;  // clock time; -1: the caller reads
  std::int64_t carrier_drop_at = -1;  // clock time of a scheduled drop, -1 none
  int carrier_queries = 0;
  int receive_queries = 0;            // Available and Receive calls

 private:
  void Arrive();  // moves scheduled bytes that are due into incoming
  std::vector<std::pair<std::int64_t, std::string>> scheduled_;
  std::vector<std::string>* log_;
};

// A snapshot of the local screen taken at a Show.
struct Shown {
  Cell cells[kScreenRows][kScreenColumns];
  int x = 0;
  int y = 0;
  // Characters of row (1-25), columns first..last, as text.
  std::string Row(int row, int first = 1, int last = kScreenColumns) const;
};

class FakeDisplay : public Display {
 public:
  explicit FakeDisplay(std::vector<std::string>* log = nullptr) : log_(log) {}

  bool Open() override;
  void Close() override;
  bool Monochrome() override { return monochrome; }
  void Show(const LocalScreen& screen) override;
  void Redraw(const LocalScreen& screen) override;

  bool open_succeeds = true;
  int redraws = 0;
  bool monochrome = false;
  bool is_open = false;
  int opens = 0;
  int closes = 0;
  std::vector<Shown> shows;

 private:
  std::vector<std::string>* log_;
};

class FakeKeyboard : public Keyboard {
 public:
  bool KeyWaiting() override;
  bool PeekKey(LocalKey& key) override;
  LocalKey ReadKey() override;
  int PollFd() override { return -1; }

  void Type(const std::string& text);  // ordinary keys
  void PressAlt(std::uint8_t scan);    // Alt + the key of this scan code
  void PressExtended(std::uint8_t scan);
  // Ordinary keys (or one Alt key) that are pressed when the clock reaches at_ms.
  void TypeAt(std::int64_t at_ms, const std::string& text);
  void PressAltAt(std::int64_t at_ms, std::uint8_t scan);

  std::deque<LocalKey> keys;

 private:
  void Arrive();
  std::vector<std::pair<std::int64_t, LocalKey>> scheduled_;
};

// All fakes, installed as the platform's devices while this lives.
struct FakeDevices {
  FakeDevices();
  ~FakeDevices();
  FakeDevices(const FakeDevices&) = delete;
  FakeDevices& operator=(const FakeDevices&) = delete;

  // Takes the terminal away (the screen is then kept in memory only).
  void NoTerminal();
  // The link `fossil` serves as the UART too, so a UART session (which has
  // the sysop's terminal) is watched through the same fake.
  void OneLinkForBoth();

  std::vector<std::string> log;  // "send:<bytes>", "show", "open port N", "close"
  FakeLink fossil{&log};
  FakeLink uart{&log};
  FakeDisplay display{&log};
  FakeKeyboard keyboard;

 private:
  void Install();
  PlatformDevices devices_;
};
