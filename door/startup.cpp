#include "startup.h"

#include "error.h"
#include "fatal.h"
#include "file_io.h"
#include "host_files.h"
#include "pause.h"
#include "sale.h"
#include "state.h"
#include "text.h"

#include <unistd.h>

#include <cstdlib>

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

// The player number of drop-file line 1: a number and nothing else (blanks
// around it, a sign, a fraction).
// A line that is not one ("abc", "1e9", "5,6") would otherwise read as some
// other player's number, and that player would pay for the ticket.
std::int32_t PlayerNumber(const std::string& line, const std::string& path) {
  const std::string text = Trim(line);
  std::size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  const std::size_t first_digit = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  bool sound = i > first_digit;
  if (sound && i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  if (!sound || i != text.size()) {
    Fail(kTypeMismatch, path + " line 1 holds \"" + line + "\", not a player number");
  }
  return ToInt32(TextValue(text));
}

}  // namespace

void ReadStartFiles(const std::string& command_tail) {
  g_visit.program_dir = DoorProgramDir();
  g_visit.config = ReadConfig(g_visit.program_dir + kConfigFile);
  g_visit.node = DropFileNode(command_tail);
  const std::string drop_path = HostFile(DropFileName(g_visit.node));
  g_visit.drop = ReadDropFile(drop_path);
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
  return {55, 15, 120, 18, 72, 23, 1, 16 * 1 + 11, 1, 0, 5, 1, 120, 1, 0, 0, 1, 42, 1, 1};
}

void CheckDevices() {
  DoorCheckDevices(BuildMessages(DetectMultitasker()), g_visit.link_mode);
}

void EnsurePlayerFile() {
  const std::string path = DataFile(kPlayerFile);
  // Two first visits at once both fill the file; a record the other holds
  // for its write is waited for briefly (no handler is installed yet).
  if (FEXIST(path) == 0) StepSoon([&] { CreatePlayerFile(path); });
  // Tickets and sale journals are made in the data directory: one this user
  // cannot write is refused now, before the caller sees anything, rather
  // than at the sale.
  const std::string dir = g_visit.config.data_dir;
  if (access(dir.c_str(), W_OK | X_OK) != 0) FailErrno(dir);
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
  DoorInit(messages, BuildOptions(), g_visit.link_mode, 2, status);
  InstallFatalHandler(Program::kDoor, AnnounceFatalAndEnd);
  DoorSetText(24, "Varek's Wager Den");
  DoorSetOption(12, 0);
  DoorSetOption(14, 0);
  DoorSetOption(16, 0);
}

void ShowTitle() {
  DoorColor(10, 0);
  DoorPrintLine("Varek's Wager Den v1.10");
  Pause(1);
  DoorCls();
}

void UpdatePlayerRecord() {
  const std::int32_t record = ToInt32(static_cast<double>(g_visit.player) + 1);
  const std::int16_t number = ToInt16(g_visit.player);
  StepSoon([&] { WritePlayerRecord(DataFile(kPlayerFile), record, g_visit.player_name, number); });
}
