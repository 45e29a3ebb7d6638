#include "startup.h"

#include "books/sale.h"
#include "error.h"
#include "fatal.h"
#include "file_io.h"
#include "host_files.h"
#include "pause.h"
#include "state.h"
#include "text.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace {

const std::string kCrLf = "\r\n";

// The 80-column status banner with its two tags: the emulation tag over
// columns 66 to 72 and the multitasker tag over columns 74 to 79.
std::string StatusBanner(const std::string& graphics, int multitasker) {
  std::string banner = "Varek's Wager Den v1.10";
  banner.resize(80, ' ');
  std::string emulation;
  if (graphics == "0") {
    emulation = "(ASCII)";
  } else if (graphics == "1") {
    emulation = " (ANSI)";
  } else if (!graphics.empty() && graphics >= "2") {
    emulation = "  (AVT)";
  }
  if (!emulation.empty()) banner.replace(65, 7, emulation);
  const char* tags[] = {" (DOS)", " (WIN)", "  (DV)", "(DDOS)", " (PCM)", "(OS/2)"};
  banner.replace(73, 6, multitasker >= 1 && multitasker <= 5 ? tags[multitasker] : tags[0]);
  return banner;
}

// The player number of drop-file line 1: a whole number from 0 to 32767 and
// nothing else (blanks around it, a "+", zeros after a decimal point).  A
// line that is not one ("abc", "1e9", "5,6") would otherwise read as some
// other player's number, and that player would pay for the ticket; so would
// "5.5" (rounded to 6), a negative number or one beyond the record's 16 bits.
std::int32_t PlayerNumber(const std::string& line, const std::string& path) {
  const std::string text = Trim(line);
  std::size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  const std::size_t first_digit = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  bool sound = i > first_digit;
  if (sound && i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] == '0') ++i;  // "5.0" is 5; "5.5" is no player's
  }
  const double value = sound && i == text.size() ? TextValue(text) : -1;
  if (!(value >= 0 && value <= 32767)) {
    Fail(kTypeMismatch, path + " line 1 holds " + Quote(line) +
                            ", not a player number (a whole number from 0 to 32767)");
  }
  return static_cast<std::int32_t>(value);
}

std::string ConfigPath() { return g_visit.program_dir + kConfigFile; }

// Runs a start-up step on a file of a configured directory; an error that
// may come of a wrong directory (a file or directory missing, no access)
// also names the VPH.CFG line that names it.
template <class StepFn>
void InConfiguredDirectory(int line, const char* what, const std::string& dir, StepFn step) {
  try {
    step();
  } catch (const RunError& error) {
    if (error.code != kFileNotFound && error.code != kPathNotFound &&
        error.code != kPathFileAccess) {
      throw;
    }
    throw RunError(error.code, error.where + "; " + ConfigPath() + " line " +
                                   TrimmedNumberText(line) + " names the " + what + " " + Quote(dir));
  }
}

}  // namespace

void ReadStartFiles(const std::string& command_tail) {
  ResetBoothVisit();  // every visit starts from nothing, a second one in a process too
  g_visit.program_dir = DoorProgramDir();
  g_visit.config = ReadConfig(ConfigPath());
  g_visit.node = DropFileNode(command_tail);
  const std::string drop_path = HostFile(DropFileName(g_visit.node));
  InConfiguredDirectory(1, "host directory", g_visit.config.host_dir,
                        [&] { g_visit.drop = ReadDropFile(drop_path); });
  g_visit.player = PlayerNumber(g_visit.drop[0], drop_path);
  g_visit.player_name = g_visit.drop[5];
}

void DeriveCallerSettings() {
  std::string caller = g_visit.drop[6] + " " + g_visit.drop[7];
  g_visit.caller_name = DoorProperName(caller);
  const std::string& line2 = g_visit.drop[1];
  g_visit.graphics = line2 == "3" ? "1" : line2 == " " ? "0" : "";
  g_visit.link_mode = g_visit.drop[11] == "FOSSIL" ? 0 : 1;
}

DoorMessages BuildMessages(int multitasker) {
  const DropLines& d = g_visit.drop;
  return {
      "\f" + kCrLf + kCrLf + "Sysop Chat Mode Entered...",
      "\xfe ESC to End Chat Mode" + kCrLf,
      kCrLf + "Hello " + g_visit.caller_name + ", this is the Sysop." + kCrLf,
      "",
      "",
      kCrLf + kCrLf + "Sysop Chat Mode Ended." + kCrLf,
      kCrLf + kCrLf + "**** Warning - User inactivity timeout in 30 seconds.",
      kCrLf + "**** User inactivity timeout, Hanging Up...",
      "ERROR: ",
      "\fPress S to Stop or P to Pause" + kCrLf,
      "\fPress P to Pause" + kCrLf,
      "P",
      "S",
      " Hanging Up...",
      "No Carrier, Communication Lost.",
      kCrLf + kCrLf + "Data file not found." + kCrLf,
      "  Returning to BBS...",
      "Exceeded  ",
      kCrLf + kCrLf + "**** Time Limit Exceeded. Call Back Tomorrow ****" + kCrLf + kCrLf,
      "More Y/n? ",
      "Y",
      "N",
      std::string(12, '\b'),
      StatusBanner(g_visit.graphics, multitasker),
      " Paused   ",
      kCrLf + "The Sysop has shelled to DOS...",
      "Sysop DOS Shell Function:" + kCrLf + kCrLf + "Type EXIT to return to door",
      kCrLf + "The Sysop has Returned from DOS, Thanks for Waiting!",
      kCrLf + "**** Warning: Less than 2 minutes remaining this call." + kCrLf,
      g_visit.caller_name,
      "Lord IGM",
      d[10],
      d[8],
      g_visit.graphics,
      d[4],
      "Local Mode",
      " min. ",
  };
}

DoorOptions BuildOptions() {
  const std::pair<DoorOption, std::int16_t> values[] = {
      {kOptionHangUpTicks, 55},
      {kOptionCarried2, 15},
      {kOptionInactivitySeconds, 120},
      {kOptionCarrierLossTicks, 18},
      {kOptionCarried5, 72},
      {kOptionWindowRows, 23},
      {kOptionWatchCarrier, 1},
      {kOptionStatusColour, 16 * 1 + 11},  // light cyan on blue
      {kOptionClockRunning, 1},
      {kOptionCarried10, 0},
      {kOptionShellCursorRow, 5},
      {kOptionExitKeys, 1},
      {kOptionLowTimeWarning, 120},
      {kOptionTimeKeys, 1},
      {kOptionCarried15, 0},
      {kOptionChatRunning, 0},
      {kOptionStatusRows, 1},
      {kOptionConnectionColumn, 42},
      {kOptionLocalAvatar, 1},
      {kOptionMultitasker, 1},
  };
  DoorOptions options{};
  for (const auto& value : values) options[static_cast<std::size_t>(value.first - 1)] = value.second;
  return options;
}

void CheckDevices() {
  DoorCheckDevices(BuildMessages(DetectMultitasker()), g_visit.link_mode);
}

void EnsurePlayerFile() {
  const std::string& dir = g_visit.config.data_dir;
  // An empty line would put PLAYER.VPH, tickets and journals wherever the
  // door happens to be started.
  if (dir.empty()) Fail(kPathNotFound, ConfigPath() + " line 2, the data directory, is empty");
  InConfiguredDirectory(2, "data directory", dir, [&] {
    const std::string path = DataFile(g_visit.config, kPlayerFile);
    if (FEXIST(path) == 0) CreatePlayerFile(path);
    // Tickets and sale journals are made in the data directory: one this
    // user cannot write is refused now, before the caller sees anything,
    // rather than at the sale.
    if (access(dir.c_str(), W_OK | X_OK) != 0) FailErrno(dir);
  });
}

void AnnounceFatalAndEnd(const RunError&) {
  DoorWrite("An Fatal Error has occured Contact Sysop");
  DoorClose();
  std::exit(1);
}

void StartDoorLayer() {
  const int multitasker = DetectMultitasker();
  const DoorMessages messages = BuildMessages(multitasker);
  int status = 0;
  DoorInit(messages, BuildOptions(), g_visit.link_mode, 2, status, g_visit.node);
  InstallFatalHandler(Program::kDoor, AnnounceFatalAndEnd);
  SetFatalContext("Player: " + TrimmedNumberText(g_visit.player));
  DoorSetText(kMessageStatusTitle, "Varek's Wager Den");
  DoorSetOption(kOptionExitKeys, 0);
  DoorSetOption(kOptionTimeKeys, 0);
  DoorSetOption(kOptionChatRunning, 0);
}

void ShowTitle() {
  DoorColor(10, 0);
  DoorPrintLine("Varek's Wager Den v1.10");
  Pause(1);
  DoorCls();
}

void UpdatePlayerRecord() {
  const std::int32_t record = g_visit.player + 1;
  const auto number = static_cast<std::int16_t>(g_visit.player);
  const std::string path = DataFile(g_visit.config, kPlayerFile);
  StepSoon([&] { WritePlayerRecord(path, record, g_visit.player_name, number); });
}
