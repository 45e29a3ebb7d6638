/*
 * Scripted input waits in a list of timed entries until a method that reads it calls Arrive, which
 * moves the entries now due into the queue that is read. Time comes from TheClock(), so nothing
 * scheduled arrives while that clock stands still. What the caller sends or shows is stored in
 * public members and, where a log was given, noted there as well. FakeDevices hands the platform
 * pointers to its own members, so it must outlive their use.
 */
#include "door_fake_devices.h"

#include "clock.h"
#include "fake_clock.h"
#include "terminal/screen.h"

bool FakeLink::Present() {
  ++presence_queries;
  return present;
}

// A failed open still counts, keeps the settings and is logged, but leaves status and is_open as
// they were.
bool FakeLink::Open(const LinkSettings& s, int& status) {
  ++opens;
  settings = s;
  if (log_ != nullptr) log_->push_back("open port " + std::to_string(s.port));
  if (!open_succeeds) return false;
  if (status_answer != 0) status = status_answer;
  is_open = true;
  return true;
}

void FakeLink::Close() {
  ++closes;
  is_open = false;
  if (log_ != nullptr) log_->push_back("close");
}

void FakeLink::Send(const char* bytes, std::size_t count) {
  std::string text(bytes, count);
  sent += text;
  sends.push_back(text);
  send_times.push_back(TheClock().NowMs());
  if (log_ != nullptr) log_->push_back("send:" + text);
}

// With the fake clock at 1000, takes_nothing_until 1300 and wait_ms 200, the first call sleeps 200
// and returns 0; the next sleeps the remaining 100 and sends everything.
std::size_t FakeLink::SendSome(const char* bytes, std::size_t count, int wait_ms) {
  const std::int64_t now = TheClock().NowMs();
  if (now < takes_nothing_until) {
    const std::int64_t left = takes_nothing_until - now;
    TheClock().SleepMs(left < wait_ms ? left : wait_ms);
    if (TheClock().NowMs() < takes_nothing_until) return 0;
  }
  Send(bytes, count);
  return count;
}

void FakeLink::SetDTR(bool on) {
  dtr.push_back(on);
  dtr_times.push_back(TheClock().NowMs());
}

namespace {

// An arrival the fake clock's idle wait is to stop at, as a poll would.
void Announce(std::int64_t at_ms) {
  if (FakeClock* clock = CurrentFakeClock()) clock->WakeAt(at_ms);
}

}  // namespace

void FakeLink::DropCarrierAt(std::int64_t at_ms) {
  carrier_drop_at = at_ms;
  Announce(at_ms);
}

void FakeLink::FeedAt(std::int64_t at_ms, const std::string& bytes) {
  Announce(at_ms);
  scheduled_.emplace_back(at_ms, bytes);
}

void FakeLink::Arrive() {
  const std::int64_t now = TheClock().NowMs();
  // Entries are taken in the order they were scheduled, not by time: "B" for 200 and then "A" for
  // 100, first looked at after 200, arrive as "BA".
  for (auto it = scheduled_.begin(); it != scheduled_.end();) {
    if (it->first <= now) {
      incoming += it->second;
      it = scheduled_.erase(it);
    } else {
      ++it;
    }
  }
}

bool FakeLink::CarrierLost() {
  ++carrier_queries;
  // The drop takes effect when somebody asks: carrier_lost stays false past carrier_drop_at until
  // this runs, and is then kept true.
  if (carrier_drop_at >= 0 && TheClock().NowMs() >= carrier_drop_at) carrier_lost = true;
  return carrier_lost;
}

bool FakeLink::Available() {
  ++receive_queries;
  Arrive();
  return !incoming.empty();
}

int FakeLink::Receive() {
  ++receive_queries;
  Arrive();
  if (incoming.empty()) return -1;
  // Made unsigned first, so that byte 255 is returned as 255 and not as the -1 that means nothing
  // is waiting.
  int byte = static_cast<unsigned char>(incoming[0]);
  incoming.erase(0, 1);
  return byte;
}

void FakeLink::FlushInput() {
  ++flushes;
  // Bytes already due are thrown away too; those scheduled for later still arrive.
  Arrive();
  incoming.clear();
}

std::string Shown::Row(int row, int first, int last) const {
  std::string text;
  for (int c = first; c <= last; ++c) text += static_cast<char>(cells[row - 1][c - 1].ch);
  return text;
}

bool FakeDisplay::Open() {
  ++opens;
  if (!open_succeeds) return false;
  is_open = true;
  return true;
}

void FakeDisplay::Redraw(const LocalScreen& screen) {
  ++redraws;
  // A redraw therefore also adds an entry to shows and a "show" to the log.
  Show(screen);
}

void FakeDisplay::Close() {
  ++closes;
  is_open = false;
}

void FakeDisplay::Show(const LocalScreen& screen) {
  Shown shown;
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenColumns; ++c) shown.cells[r][c] = screen.cells[r][c];
  shown.x = screen.x;
  shown.y = screen.y;
  shows.push_back(shown);
  if (log_ != nullptr) log_->push_back("show");
}

bool FakeKeyboard::KeyWaiting() {
  Arrive();
  return !keys.empty();
}

void FakeKeyboard::Arrive() {
  const std::int64_t now = TheClock().NowMs();
  for (auto it = scheduled_.begin(); it != scheduled_.end();) {
    if (it->first <= now) {
      keys.push_back(it->second);
      it = scheduled_.erase(it);
    } else {
      ++it;
    }
  }
}

void FakeKeyboard::TypeAt(std::int64_t at_ms, const std::string& text) {
  // One wake-up covers the whole text, since all its keys fall due at the same time.
  Announce(at_ms);
  for (char c : text) {
    LocalKey key;
    key.ch = static_cast<std::uint8_t>(c);
    scheduled_.emplace_back(at_ms, key);
  }
}

void FakeKeyboard::PressAltAt(std::int64_t at_ms, std::uint8_t scan) {
  Announce(at_ms);
  LocalKey key;
  key.scan = scan;
  key.alt = true;
  scheduled_.emplace_back(at_ms, key);
}

bool FakeKeyboard::PeekKey(LocalKey& key) {
  Arrive();
  if (keys.empty()) return false;
  key = keys.front();
  return true;
}

LocalKey FakeKeyboard::ReadKey() {
  Arrive();
  if (keys.empty()) return LocalKey{};
  LocalKey key = keys.front();
  keys.pop_front();
  return key;
}

void FakeKeyboard::Type(const std::string& text) {
  for (char c : text) {
    LocalKey key;
    key.ch = static_cast<std::uint8_t>(c);
    keys.push_back(key);
  }
}

void FakeKeyboard::PressAlt(std::uint8_t scan) {
  LocalKey key;
  key.scan = scan;
  key.alt = true;
  keys.push_back(key);
}

void FakeKeyboard::PressExtended(std::uint8_t scan) {
  LocalKey key;
  key.scan = scan;
  keys.push_back(key);
}

FakeDevices::FakeDevices() {
  devices_.fossil = &fossil;
  devices_.uart = &uart;
  devices_.terminal = &display;
  devices_.keyboard = &keyboard;
  Install();
}

FakeDevices::~FakeDevices() {
  // Only when these are still the installed devices (a newer set may be).
  if (CurrentPlatformDevices().fossil == &fossil) SetPlatformDevices(nullptr);
}

void FakeDevices::NoTerminal() {
  devices_.terminal = nullptr;
  devices_.keyboard = nullptr;
  Install();
}

void FakeDevices::OneLinkForBoth() {
  // The installed devices no longer lead to the uart member after this; what a UART session sends
  // is found in fossil.
  devices_.uart = &fossil;
  Install();
}

void FakeDevices::Install() { SetPlatformDevices(&devices_); }
