/*
 * Matches the whole value against two word lists without trimming, so "on " with a trailing blank
 * counts as unset.
 */
#include "env_switch.h"

#include <strings.h>

#include <cstdlib>
#include <initializer_list>

int EnvSwitch(const char* name) {
  const char* choice = std::getenv(name);
  if (choice == nullptr) return -1;
  for (const char* on : {"1", "on", "yes"})
    if (strcasecmp(choice, on) == 0) return 1;
  for (const char* off : {"0", "off", "no"})
    if (strcasecmp(choice, off) == 0) return 0;
  return -1;
}
