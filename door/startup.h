// Start-up of the door: the files read before the door layer starts (any
// failure there ends the program with the error on standard error and exit
// status 1, the caller's line and the host game's files untouched), the two
// tables handed to DoorInit, the fatal-error handler, the title and the
// player's record in PLAYER.VPH.
#pragma once

#include <string>

#include "door.h"

// Steps 1 to 3: program directory, VPH.CFG, the node of the command-line tail
// and the drop file.
void ReadStartFiles(const std::string& command_tail);
// Step 4: caller name and graphics text.
void DeriveCallerSettings();
// Steps 5 to 7.
DoorMessages BuildMessages(int multitasker);
DoorOptions BuildOptions();
// Before step 8, which may write: a session that could serve nobody (local
// mode without the sysop's terminal, a serial device that is not there) is
// refused, on standard error with status 1 like the steps before.
void CheckDevices();
// Step 8: PLAYER.VPH with the 150 built-in names when it is missing.
void EnsurePlayerFile();
// Steps 9 to 13: DoorInit, the fatal-error handler, status text, options.
void StartDoorLayer();
// Step 14 and 15.
void ShowTitle();
// Step 16.
void UpdatePlayerRecord();

// The door's announce-and-end action of the fatal-error handler.
[[noreturn]] void AnnounceFatalAndEnd(const struct RunError& error);
