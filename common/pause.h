// The pause of n seconds that a key at the local keyboard ends early.  What
// "the local keyboard" is depends on the program: the console programs use
// their terminal (when standard input is one), the door program its own
// local console, and tests a fake.
#pragma once

#include <cstdint>

struct KeyWait {
  virtual ~KeyWait() = default;
  // Waits up to `ms` milliseconds; true when a local key press ended it.
  virtual bool WaitKey(std::int64_t ms) = 0;
};

// Replaces the key source of Pause; nullptr restores the console default
// (standard input when it is a terminal, otherwise a plain sleep).
void SetPauseKeys(KeyWait* keys);

// Waits `seconds` whole seconds, or until a local key is pressed.
void Pause(int seconds);
// Run at the start of every pause (null: nothing): the door layer sends the
// output it has gathered, so that the pause shows what came before it.
void SetPauseFlush(void (*flush)());
