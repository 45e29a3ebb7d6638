// The NPC ticket generator's one run: a ticket of six random digits for every
// free player number 0 to 149 in the current directory.
#pragma once

// Returns the process exit status.
int NpcRun();
