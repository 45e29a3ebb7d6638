// The door layer: everything between the door program and the caller on the
// serial link and the sysop at the local console.  This is the only header a
// program includes.  The program hands two plain tables to DoorInit once and
// then uses the operations below; terminal codes (plain text, ANSI.SYS,
// AVATAR/0+) and the port are the layer's business.
//
// Catalogue of operations
//
//   Set-up        DoorCheckDevices    refuse a session that could serve nobody
//                 DoorInit            start the session from the two tables
//                 DoorSetText         change one message of the layer's copy
//                 DoorSetOption       change one option of the layer's copy
//                 DetectMultitasker   multitasker code (none on this platform)
//
//   Output        DoorWrite           caller, then local screen; no supervision
//                 DoorPrint           DoorWrite, then one supervision tick
//                 DoorPrintLine       DoorPrint of the text and CR LF
//                 DoorNewLine         DoorPrint of CR LF, n times
//                 DoorBackspace       DoorPrint of BS blank BS, n times
//                 RemoteWrite         caller only
//                 RemoteBell          the bell to the caller only
//                 RemoteFlush         the gathered output sent now, before a wait of the program's own
//                 DoorColorCode       the sequence for a colour change, or ""
//                 DoorColor           DoorPrint of DoorColorCode
//                 DoorCls             clear both screens, redraw the status rows
//                 DoorCenter          a text with the positioning that centres it
//                 DoorProperName      a name in proper case (argument changed too)
//
//   Input         DoorKeyWaiting      a key waits (local keyboard or link)
//                 DoorInkey           the next key or "", never waits
//                 DoorWaitKey         waits for a key under watch
//                 DoorGetKey          waits for and returns one key
//                 DoorPrompt          a hot-key prompt
//                 DoorFlushInput      drops every key typed ahead
//
//   Session clock and watches
//                 DoorTimeLeft        minutes of the call not yet used
//                 DoorHangUp          tells the sysop and drops the line a moment
//                 (the watches run inside output and input; the time limit,
//                 inactivity, carrier loss, SIGTERM and SIGHUP end the
//                 session through DoorExit)
//
//   Sysop         SysopKeyPoll        the Alt-keys, chat and shell, run from the input wait
//                 SysopChat           the chat with the caller
//
//   Exit          DoorClose           end the session and give the terminal back
//                 DoorExit            DoorClose, then end the program with code 0
//
//   Tests         DoorReset           back to the state before any DoorInit
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Message n (1-37) is messages[n - 1]; option n (1-20) is options[n - 1].
using DoorMessages = std::array<std::string, 37>;
using DoorOptions = std::array<std::int16_t, 20>;

// The messages by number.
enum DoorMessage : int {
  kMessageChatOpening = 1,       // chat opening text, to the caller and the screen
  kMessageChatHint,              // chat hint, on the local screen only
  kMessageChatGreeting,          // greeting to the caller as a chat starts
  kMessageSysopTyping,           // sent before text the sysop types in a chat (a colour change)
  kMessageCallerTyping,          // sent before text the caller types in a chat
  kMessageChatClosing,           // chat closing text
  kMessageInactivityWarning,     // inactivity warning
  kMessageInactivityHangUp,      // inactivity hang-up text
  kMessageCarried9,              // carried, not used
  kMessageCarried10,
  kMessageCarried11,
  kMessageCarried12,
  kMessageCarried13,
  kMessageHangUp,                // hang-up text on the status row
  kMessageCarrierLoss,           // carrier-loss text on the status row
  kMessageCarried16,             // carried, not used
  kMessageLeaving,               // leaving text on the status row
  kMessageTimeOutMark,           // time-out mark on the first status row
  kMessageTimeLimit,             // time-limit text, to the caller and the screen
  kMessageCarried20,             // carried, not used
  kMessageCarried21,
  kMessageCarried22,
  kMessageCarried23,
  kMessageStatusTitle,           // first status row text
  kMessageClockStopped,          // time field text while the clock is stopped
  kMessageShellCaller,           // to the caller when the sysop opens a shell
  kMessageShellLocal,            // shown locally during the shell
  kMessageShellReturn,           // sent when the sysop returns from the shell
  kMessageLowTime,               // low-time warning
  kMessageCallerName,            // caller's name, second status row
  kMessageCarried31,             // carried, not used
  kMessageConnection,            // connection text, second status row (" (Fossil)" appended on FOSSIL)
  kMessagePort,                  // communications port number as text; 0 is local mode
  kMessageEmulation,             // emulation as text: 0 plain, 1 ANSI, 2 or more AVATAR
  kMessageMinutes,               // minutes allowed for this call, as text
  kMessageLocalConnection,       // connection text shown instead in local mode
  kMessageMinutesUnit,           // unit text after the minutes in the time field
};

// The options by number.
enum DoorOption : int {
  kOptionHangUpTicks = 1,    // timer ticks the modem line stays low when hanging up
  kOptionCarried2,           // carried, not used
  kOptionInactivitySeconds,  // the inactivity limit
  kOptionCarrierLossTicks,   // timer ticks to wait after the carrier-loss text
  kOptionCarried5,           // carried, not used
  kOptionWindowRows,         // rows of the local text window; the status rows lie below it
  kOptionWatchCarrier,       // 1 = watch the carrier
  kOptionStatusColour,       // the status rows' attribute (background x 16 + foreground)
  kOptionClockRunning,       // 1 = the session clock runs (0 while the sysop chats)
  kOptionCarried10,          // carried, not used
  kOptionShellCursorRow,     // screen row of the cursor when the sysop's shell starts
  kOptionExitKeys,           // 1 = the sysop's exit keys act
  kOptionLowTimeWarning,     // low-time warning threshold in seconds; 0 or less = none
  kOptionTimeKeys,           // 1 = the sysop's time-adjust keys act
  kOptionCarried15,          // carried, not read by the layer
  kOptionChatRunning,        // 1 = a chat is running
  kOptionStatusRows,         // 1 = the status rows are shown
  kOptionConnectionColumn,   // column of the connection text on the second status row
  kOptionLocalAvatar,        // 1 = the local screen interprets AVATAR codes
  kOptionMultitasker,        // 1 = idle time given back to a multitasker, its screen buffer used
};

// ---- Set-up -----------------------------------------------------------------

// Copies both tables and starts the session.  link_mode: 0 FOSSIL, 1 UART in;
// 1 written back after a fall-back to the UART, -1 in local mode.  flow: 0 none,
// 1 XON/XOFF, 2 RTS/CTS, 3 both.  status: UART interrupt line in, FOSSIL answer out.
// node: the BBS node the door serves; in FOSSIL mode the screen is offered to
// VPHATTACH under it when it is 1 to 9 letters or digits, else under the
// process id.
void DoorInit(const DoorMessages& messages, const DoorOptions& options, int& link_mode,
              int flow, int& status, const std::string& node = "");
// Before anything is shown or written: error 68 (thrown), with the reason and
// what to set, when the session DoorInit would start could serve nobody:
// local mode without a usable terminal on standard input and output (not a
// terminal, TERM unset or unknown), UART mode on a port whose device is not
// there.  Same arguments as DoorInit; nothing is changed.
void DoorCheckDevices(const DoorMessages& messages, int link_mode);
// Message n of the layer's copy becomes text; n outside 1-37 is error 5 (thrown).
void DoorSetText(int n, const std::string& text);
// Option n of the layer's copy becomes value; n outside 1-20 is error 5 (thrown).
void DoorSetOption(int n, std::int16_t value);
// 0 plain DOS, 1 Windows, 2 DESQview, 5 OS/2; always 0 on this platform.
int DetectMultitasker();

// ---- Output -----------------------------------------------------------------

// The text to the caller, then to the local screen; no supervision tick.
void DoorWrite(const std::string& text);
// DoorWrite, then one supervision tick.
void DoorPrint(const std::string& text);
// DoorPrint of text followed by CR LF.
void DoorPrintLine(const std::string& text);
// DoorPrint of CR LF, n times (nothing for n <= 0).
void DoorNewLine(int n);
// DoorPrint of backspace, blank, backspace, n times (nothing for n <= 0).
void DoorBackspace(int n);
// The text to the caller only (nothing in local mode).
void RemoteWrite(const std::string& text);
// The bell (character 7) to the caller only.
void RemoteBell();
// Sends what output waits gathered for the caller (the layer's own waits do
// it): run before a wait of the program's own, so the caller sees what came before.
void RemoteFlush();
// The sequence that makes the current attribute foreground on background (PC colours), or "".
std::string DoorColorCode(int foreground, int background);
// DoorPrint of DoorColorCode(foreground, background).
void DoorColor(int foreground, int background);
// Clears the caller's screen and the local window, then redraws the status rows.
void DoorCls();
// text with the positioning that centres it on an 80-column line; texts of 79+ start in column 1.
std::string DoorCenter(const std::string& text);
// Lower case, then upper case first and after ' blank - . (A-Z only); changes text too.
std::string DoorProperName(std::string& text);

// ---- Input ------------------------------------------------------------------

// Polls the sysop's keys, then: a key waits at the local keyboard or on the link.
bool DoorKeyWaiting();
// One supervision tick, then the next local key, else the next link character, else "".
// A local extended key is two characters: character 0 and the scan code.
std::string DoorInkey();
// Returns once DoorKeyWaiting is true; the watches run meanwhile, and between
// their passes the wait sleeps until a key, a signal or the next second.
void DoorWaitKey();
// Waits for a key and returns it, not echoed and not changed in case.
std::string DoorGetKey();
// Sends the prompt in pieces of 12; in mode 0 waits for one of keys (either
// case), answer and keys become it.  An empty keys returns "" at once.  Other
// modes only send the prompt; answer becomes keys upper-cased.
void DoorPrompt(const std::string& prompt, std::string& keys, std::string& answer, int mode);
// Discards what waits on the link and at the local keyboard.
void DoorFlushInput();

// ---- Session clock and watches -------------------------------------------------

// One supervision tick, then message 35's minutes less the whole minutes used.
std::int32_t DoorTimeLeft();
// Shows message 14 on the status row; drops DTR for option 1 ticks (not in local mode).
void DoorHangUp();

// ---- Sysop ----------------------------------------------------------------------

// The carrier check, at most one sysop Alt-key, the carrier watch.  Alt-H
// hangs up, Alt-J runs the shell (COMSPEC, else SHELL, else /bin/sh), Alt-C
// chats; Alt-R/Alt-X with option 12 and Alt-minus/Alt-equals with option 14.
void SysopKeyPoll();
// The chat between sysop and caller; returns when the sysop presses ESC.
void SysopChat();

// ---- Exit -------------------------------------------------------------------

// Resets the caller's colours, shows message 17 (local mode: clears the console),
// closes the link and gives the terminal back.  Returns; a second call does nothing.
void DoorClose();
// DoorClose, then ends the program with exit code 0.
[[noreturn]] void DoorExit();

// ---- Tests ------------------------------------------------------------------

// Closes whatever is open and forgets the session, the link and installed devices.
void DoorReset();
