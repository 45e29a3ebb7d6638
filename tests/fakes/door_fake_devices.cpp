#include "door_fake_devices.h"

#include "local_console.h"

bool FakeLink::Present() {
  ++presence_queries;
  return present;
}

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
  if (log_ != nullptr) log_->push_back("send:" + text);
}

bool FakeLink::Available() { return !incoming.empty(); }

int FakeLink::Receive() {
  if (incoming.empty()) return -1;
  int byte = static_cast<unsigned char>(incoming[0]);
  incoming.erase(0, 1);
  return byte;
}

void FakeLink::FlushInput() {
  ++flushes;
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

bool FakeKeyboard::PeekKey(LocalKey& key) {
  if (keys.empty()) return false;
  key = keys.front();
  return true;
}

LocalKey FakeKeyboard::ReadKey() {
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

void FakeDevices::Install() { SetPlatformDevices(&devices_); }
