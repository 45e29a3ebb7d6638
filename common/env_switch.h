// The sysop's on/off switches in the environment (VPH_TELNET, VPH_ATTACH).
#pragma once

// The switch in environment variable `name`: 1 for "1", "on" or "yes", 0 for
// "0", "off" or "no" (in any case), -1 when unset or anything else.
int EnvSwitch(const char* name);
