// A small door on the door layer, for whole-program tests and the idle
// benchmark: it starts a session with the door program's options, then asks
// a hot-key prompt again and again and prints each answer, until Q.
//
//   door_probe PORT [fossil|uart] [KEYS]
//
// PORT is message 33 (0 = local mode); the link mode is FOSSIL by default;
// KEYS are the prompt's hot keys (default "ABQ"; Q ends the door).  With
// DOOR_PROBE_SCREEN set, the local screen's 25 rows are written to that file
// when the program ends, as text.  DOOR_PROBE_OPTIONS ("7=0,3=60") changes
// options before DoorInit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door.h"
#include "terminal/screen.h"

namespace {

void DumpScreen() {
  const char* path = std::getenv("DOOR_PROBE_SCREEN");
  if (path == nullptr || *path == '\0') return;
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return;
  const LocalScreen& screen = LocalScreenView();
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) std::fputc(screen.cells[r][c].ch, out);
    std::fputc('\n', out);
  }
  std::fclose(out);
}

// A key as printable text: control characters as ^X.
std::string Printable(const std::string& key) {
  std::string text;
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32) {
      text += '^';
      text += static_cast<char>(u + 64);
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string port = argc > 1 ? argv[1] : "0";
  int link_mode = argc > 2 && std::string(argv[2]) == "uart" ? 1 : 0;
  const std::string hot_keys = argc > 3 ? argv[3] : "ABQ";

  DoorMessages m;
  m[1 - 1] = "\fSysop Chat Mode Entered...";
  m[2 - 1] = "ESC to End Chat Mode";
  m[3 - 1] = "Hello Jane Caller, this is the Sysop.";
  m[6 - 1] = "Sysop Chat Mode Ended.";
  m[7 - 1] = "Are you still there?";
  m[8 - 1] = "Inactivity time-out.";
  m[14 - 1] = "Hanging up";
  m[15 - 1] = "Carrier lost";
  m[17 - 1] = "Returning to the game";
  m[18 - 1] = "Exceeded  ";
  m[19 - 1] = "\r\n\r\n**** Time Limit Exceeded. Call Back Tomorrow ****\r\n\r\n";
  m[24 - 1] = "Door probe";
  m[25 - 1] = " Paused   ";
  m[26 - 1] = "The Sysop has shelled to DOS...";
  m[27 - 1] = "Sysop DOS Shell Function:\r\n\r\nType EXIT to return to door";
  m[28 - 1] = "The Sysop has Returned from DOS, Thanks for Waiting!";
  m[29 - 1] = "**** Warning: Less than 2 minutes remaining this call.";
  m[30 - 1] = "Jane Caller";
  m[32 - 1] = "Connected";
  m[33 - 1] = port;
  m[34 - 1] = "1";
  m[35 - 1] = "30";
  m[36 - 1] = "Local Mode";
  m[37 - 1] = " min. ";
  DoorOptions options = {55, 15, 120, 18, 72, 23, 1, 27, 1, 0,
                         5,  1,  120, 1,  0,  0,  1, 42, 1, 1};
  if (const char* changes = std::getenv("DOOR_PROBE_OPTIONS")) {
    int n = 0, value = 0, used = 0;
    while (std::sscanf(changes, "%d=%d%n", &n, &value, &used) == 2) {
      if (n >= 1 && n <= 20) options[static_cast<std::size_t>(n - 1)] = static_cast<std::int16_t>(value);
      changes += used;
      if (*changes != ',') break;
      ++changes;
    }
  }
  std::atexit(DumpScreen);
  int status = 0;
  DoorInit(m, options, link_mode, 2, status, argc > 1 ? argv[1] : "");
  DoorSetOption(kOptionExitKeys, 0);
  DoorSetOption(kOptionTimeKeys, 0);
  DoorPrintLine("Door probe ready");
  for (;;) {
    std::string keys = hot_keys;
    std::string answer;
    DoorPrompt("Your choice? ", keys, answer, 0);
    DoorPrintLine("Answer " + Printable(answer));
    if (answer == "Q") DoorExit();
  }
}
