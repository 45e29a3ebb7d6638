// The serial link: the FOSSIL/UART driver operations the layer calls, over
// the platform Link chosen at open.  Follows the FOSSIL driver's contract
// (interrupt 14h functions 01h-0Fh) as far as the layer relies on it; a closed
// link behaves as a driver with no port: it takes bytes, has no input and has
// never lost its carrier.
#include "link.h"

#include <string>

#include "pause.h"
#include "platform.h"

namespace {

Link* g_link = nullptr;   // the open platform link; null = closed
int g_carrier_mode = 2;   // 2 after an open, 1 once the layer set reporting
// Output gathered for a link that takes it in one piece (GatherOutput): sent
// before the door waits or sleeps, when it changes a modem line, at the close,
// and once it holds kGatherBytes.
std::string g_gathered;
constexpr std::size_t kGatherBytes = 16384;

void Put(const char* bytes, std::size_t count) {
  if (!g_link->GatherOutput()) {
    g_link->Send(bytes, count);
    return;
  }
  g_gathered.append(bytes, count);
  if (g_gathered.size() >= kGatherBytes) LinkFlush();
}

}  // namespace

bool LinkOpen(int port, int& status, int data_bits, char parity, int stop_bits, long speed,
              int flow, bool fossil) {
  if (g_link != nullptr) LinkClose();
  if (port == 0) return false;
  PlatformDevices devices = CurrentPlatformDevices();
  Link* link = fossil ? devices.fossil : devices.uart;
  if (link == nullptr) return false;
  LinkSettings settings;
  settings.port = port;
  settings.data_bits = data_bits;
  settings.parity = parity;
  settings.stop_bits = stop_bits;
  settings.speed = speed;
  settings.flow = flow;
  g_carrier_mode = 2;
  if (!link->Open(settings, status)) return false;
  g_link = link;
  SetPauseFlush(&LinkFlush);
  return true;
}

void LinkSetCarrierMode(int mode) { g_carrier_mode = mode; }

int LinkCarrierMode() { return g_carrier_mode; }

void LinkClose() {
  if (g_link == nullptr) return;
  LinkFlush();
  SetPauseFlush(nullptr);
  Link* link = g_link;
  g_link = nullptr;
  link->Close();
}

bool LinkIsOpen() { return g_link != nullptr; }

void LinkSend(unsigned char byte) {
  if (g_link == nullptr) return;
  char c = static_cast<char>(byte);
  Put(&c, 1);
}

void LinkSendText(const std::string& text) {
  if (g_link == nullptr || text.empty()) return;
  Put(text.data(), text.size());
}

void LinkFlush() {
  if (g_link == nullptr || g_gathered.empty()) return;
  std::string bytes;
  bytes.swap(g_gathered);
  g_link->Send(bytes.data(), bytes.size());
}

std::size_t LinkSendSome(const char* bytes, std::size_t count, int wait_ms) {
  if (g_link == nullptr || count == 0) return count;
  return g_link->SendSome(bytes, count, wait_ms);
}

bool LinkAvailable() { return g_link != nullptr && g_link->Available(); }

int LinkReceive() { return g_link != nullptr ? g_link->Receive() : -1; }

void LinkFlushInput() {
  if (g_link != nullptr) g_link->FlushInput();
}

bool LinkCarrierLost() { return g_link != nullptr && g_link->CarrierLost(); }

void LinkSetDTR(int on) {
  LinkFlush();
  if (g_link != nullptr) g_link->SetDTR(on != 0);
}

int LinkPollFd() { return g_link != nullptr ? g_link->PollFd() : -1; }

int LinkHangUpFd() { return g_link != nullptr ? g_link->HangUpFd() : -1; }

void LinkPolled(bool readable, bool hung_up) {
  if (g_link != nullptr) g_link->Polled(readable, hung_up);
}

void LinkLookAgain() {
  if (g_link != nullptr) g_link->LookAgain();
}

void LinkReset() {
  g_gathered.clear();
  if (g_link != nullptr) SetPauseFlush(nullptr);
  g_link = nullptr;
  g_carrier_mode = 2;
}
