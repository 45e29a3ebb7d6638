// The serial link: the FOSSIL/UART driver operations the layer calls, over
// the platform Link chosen at open.  Follows the FOSSIL driver's contract
// (interrupt 14h functions 01h-0Fh) as far as the layer relies on it; a closed
// link behaves as a driver with no port: it takes bytes, has no input and has
// never lost its carrier.
#include "link/link.h"

#include <string>

#include "pause.h"
#include "platform.h"
#include "session/session.h"

namespace {

Link* g_link = nullptr;   // the open platform link; null = closed
int g_carrier_mode = 2;   // 2 after an open, 1 once the layer set reporting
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
  SetPauseFlush(&RemoteFlush);  // a pause shows what came before it
  return true;
}

void LinkSetCarrierMode(int mode) { g_carrier_mode = mode; }

int LinkCarrierMode() { return g_carrier_mode; }

void LinkClose() {
  if (g_link == nullptr) return;
  SetPauseFlush(nullptr);
  Link* link = g_link;
  g_link = nullptr;
  link->Close();
}

bool LinkIsOpen() { return g_link != nullptr; }

void LinkSend(unsigned char byte) {
  if (g_link == nullptr) return;
  char c = static_cast<char>(byte);
  g_link->Send(&c, 1);
}

void LinkSendText(const std::string& text) {
  if (g_link == nullptr || text.empty()) return;
  g_link->Send(text.data(), text.size());
}

bool LinkGathers() { return g_link != nullptr && g_link->GatherOutput(); }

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
  if (g_link != nullptr) SetPauseFlush(nullptr);
  g_link = nullptr;
  g_carrier_mode = 2;
}
