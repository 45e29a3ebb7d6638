// Terminal output: every text goes to the caller over the link first and then
// through the local screen emulator, so both screens see the same bytes.
// Colour changes and positioning are built for the session's emulation: plain
// text, ANSI.SYS (SGR 0/1/30-37/40-47, CUF) or AVATAR/0+ (^V^A attribute, ^V^H
// cursor move); colour sequences are made only when the colour changes.
#include <cstdint>
#include <exception>
#include <string>

#include "door.h"
#include "link/link.h"
#include "terminal/screen.h"
#include "platform.h"
#include "session/session.h"

namespace {

enum class Emulation { kPlain, kAnsi, kAvatar };

Emulation CurrentEmulation() {
  std::int32_t e = TheSession().emulation;
  if (e >= 2) return Emulation::kAvatar;
  if (e == 1) return Emulation::kAnsi;
  return Emulation::kPlain;
}

// c mod 8 as a colour index, also for a negative c.
int Mod8(int c) { return ((c % 8) + 8) % 8; }

// A caller who takes no output holds a write for no longer than this before
// the session's watches run (and again after each such wait).
constexpr int kSendWaitMs = 1000;

bool g_send_stalled = false;  // the watches run inside a write the caller does not take
std::string g_after_stall;    // what they write meanwhile: sent after that write's text

// While the caller takes nothing, the end signal, the time limit and the
// inactivity watch still end the session (through DoorExit, as after a
// hang-up), and the sysop's keys still act (Alt-H ends a stuck caller; an
// attach is let in and shown the screen); what they write waits behind the
// text, so that a caller who reads again gets every byte in the usual order.
void WatchStalledSend() {
  struct Guard {
    Guard() { g_send_stalled = true; }
    ~Guard() {
      g_send_stalled = false;
      if (std::uncaught_exceptions() > 0) g_after_stall.clear();
    }
  } guard;
  Session& s = TheSession();
  SysopKeyPoll();
  DoorSupervise(0);
  SupervisorInactivity(s.inactivity_ref, SupervisorSecond());
}

}  // namespace

void LocalShow() {
  Session& s = TheSession();
  if (s.display != nullptr) s.display->Show(LocalScreenView());
}

void LocalWrite(const std::string& text) {
  LocalFeed(text.data(), text.size());
  LocalShow();
}

namespace {

// Output gathered for a link that takes it best in one piece (LinkGathers):
// sent by RemoteFlush before the door waits or sleeps, drops DTR or closes the
// link, and once it holds kGatherBytes, so that the answer to a key leaves in
// one write and the caller gets the same bytes as ever.
std::string g_gathered;
constexpr std::size_t kGatherBytes = 16384;

// Sends text now; while the caller takes nothing, the watches run between
// tries (WatchStalledSend).
void SendNow(const std::string& text) {
  std::string rest = text;
  std::size_t at = 0;
  for (;;) {
    at += LinkSendSome(rest.data() + at, rest.size() - at, kSendWaitMs);
    // The display the caller never sees may now do what it put off (the
    // attach offer), also while a caller who reads nothing stalls the send.
    Session& s = TheSession();
    if (s.display != nullptr) s.display->OutputSent();
    if (at == rest.size()) {
      if (g_after_stall.empty()) return;
      rest.swap(g_after_stall);
      g_after_stall.clear();
      at = 0;
    } else if (LinkCarrierLost()) {
      g_after_stall.clear();  // the caller is gone: the rest is dropped
      return;
    } else {
      WatchStalledSend();
    }
  }
}

}  // namespace

void RemoteFlush() {
  if (g_send_stalled || g_gathered.empty()) return;  // a stalled send sends it after its own
  std::string bytes;
  bytes.swap(g_gathered);
  if (LinkIsOpen()) SendNow(bytes);
}

void RemoteWrite(const std::string& text) {
  if (g_send_stalled) {
    g_after_stall += text;
    return;
  }
  if (LinkGathers()) {
    g_gathered += text;
    if (g_gathered.size() >= kGatherBytes) RemoteFlush();
    return;
  }
  SendNow(text);
}

void RemoteBell() { RemoteWrite(TheSession().bell); }

namespace {

// The clear of an ANSI screen: colours back to light grey on black, clear,
// and the home, which ANSI.SYS makes on ESC[2J and a VT-style terminal
// (xterm, tmux, screen, the Linux console) does not.
std::string AnsiClear() { return TheSession().ansi_reset + "\x1b[2J\x1b[H"; }

// A form feed clears the screen of a BBS client but is a line feed to a
// VT-style terminal, so to an ANSI caller every form feed (the chat's
// opening one among them) is followed by the ANSI clear; both screens get
// it, so that their colours stay alike.  Plain text keeps the form feed alone.
std::string WithAnsiClears(const std::string& text) {
  if (CurrentEmulation() != Emulation::kAnsi || text.find('\f') == std::string::npos) return text;
  std::string bytes;
  for (char c : text) {
    bytes += c;
    if (c == '\f') bytes += AnsiClear();
  }
  return bytes;
}

}  // namespace

void DoorWrite(const std::string& text) {
  const std::string bytes = WithAnsiClears(text);
  RemoteWrite(bytes);
  LocalWrite(bytes);
}

void DoorPrint(const std::string& text) {
  DoorWrite(text);
  DoorSupervise(0);
}

void DoorPrintLine(const std::string& text) { DoorPrint(text + TheSession().line_end); }

void DoorNewLine(int n) {
  for (int i = 0; i < n; ++i) DoorPrint(TheSession().line_end);
}

void DoorBackspace(int n) {
  for (int i = 0; i < n; ++i) DoorPrint(TheSession().erase);
}

std::string DoorColorCode(int foreground, int background) {
  const Session& s = TheSession();
  const std::uint8_t attr = LocalScreenView().attr;
  switch (CurrentEmulation()) {
    case Emulation::kPlain:
      return std::string();
    case Emulation::kAnsi: {
      // A change between the dim and the bright half needs ESC[1m or ESC[0m
      // first; ESC[0m also makes the background black and ends blink, on both
      // screens, and the background is compared with its value from before.
      std::string code;
      const int cf = attr % 16;
      const int cb = attr / 16;
      if (foreground != cf) {
        if (cf <= 7 && foreground >= 8) code += s.ansi_bright;
        if (cf >= 8 && foreground <= 7) code += s.ansi_reset;
        code += s.ansi_foreground[Mod8(foreground)];
      }
      if (background != cb) code += s.ansi_background[Mod8(background)];
      return code;
    }
    case Emulation::kAvatar: {
      const int a = background * 16 + foreground;
      const auto byte = static_cast<std::uint8_t>(a & 0xFF);
      if (a == attr) return std::string();
      return std::string{'\x16', '\x01', static_cast<char>(byte)};
    }
  }
  return std::string();
}

void DoorColor(int foreground, int background) { DoorPrint(DoorColorCode(foreground, background)); }

void DoorCls() {
  const Session& s = TheSession();
  if (CurrentEmulation() == Emulation::kAnsi) {
    // ANSI.SYS homes the cursor on ESC[2J; VT100-style terminals (xterm, the
    // Linux console, most telnet clients today) leave it where it stood, so
    // the home is sent as well: the same screen on both.
    DoorPrint(AnsiClear());
  } else {
    DoorPrint(s.form_feed);
  }
  DoorSupervise(0);
  DoorSupervise(1);
}

std::string DoorCenter(const std::string& text) {
  // p is the column the text starts in (ANSI, AVATAR; plain text one further
  // right).  A text of 79 characters or more cannot be centred: it starts in
  // column 1, so no form ever carries a negative count or column 0.
  const int length = static_cast<int>(text.size() > 1000 ? 1000 : text.size());
  const int p = (80 - length) / 2;
  switch (CurrentEmulation()) {
    case Emulation::kAvatar: {
      const int column = p >= 1 ? p : 1;
      std::string code{'\x16', '\x08', static_cast<char>(LocalScreenView().y),
                       static_cast<char>(column)};
      return code + text;
    }
    case Emulation::kAnsi:
      if (p < 1) return text;
      return "\x1b[" + std::to_string(p - 1) + "C" + text;
    case Emulation::kPlain:
      return "\r" + std::string(p > 0 ? p : 0, ' ') + text;
  }
  return text;
}

std::string DoorProperName(std::string& text) {
  bool upper_next = true;
  for (char& c : text) {
    if (upper_next) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper_next = c == '\'' || c == ' ' || c == '-' || c == '.';
  }
  return text;
}
