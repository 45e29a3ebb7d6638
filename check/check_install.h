// VPHCHECK's rules: what in an installation (the directory holding the
// programs and VPH.CFG) would stop the door, the drawing or the NPC ticket
// generator, each problem as one line a sysop can act on.  Directories and
// files are tested for the user the process runs as, so a caller who wants
// them tested for the BBS's user switches to that user first.
#pragma once

#include <string>
#include <vector>

#include "netfs.h"

// The problems of the installation in `install_dir` (ending in "/"), in the
// order the programs would meet them; empty when it is sound.
std::vector<std::string> CheckInstallation(const std::string& install_dir);
// The same, the host and data directories' filesystems looked at through
// `probe`; what the sysop should know besides the problems goes to `notes`.
std::vector<std::string> CheckInstallation(const std::string& install_dir, const NetfsProbe& probe,
                                           std::vector<std::string>& notes);

// The problem with a GP.DAT's bytes, or the empty text for a sound jackpot:
// its first line a whole number from 0 to 2,147,483,647, as the programs read it.
std::string JackpotProblem(const std::string& bytes);
