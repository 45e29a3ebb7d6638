// The sysop's console devices: a keyboard with PC keys and a display on which
// the 80 x 25 screen model is drawn.  Keys follow the PC BIOS convention:
// extended keys as character 0 plus the scan code.
#pragma once

#include <cstdint>

struct LocalScreen;

// One key from the sysop's keyboard.
struct LocalKey {
  std::uint8_t ch = 0;    // the character; 0 for an extended key and for an Alt key
  std::uint8_t scan = 0;  // PC scan code of an extended or Alt key, else 0
  bool alt = false;       // pressed with Alt (Alt-R 19, Alt-X 45, Alt-minus 130, ...)
};

// The sysop's local keyboard.
struct Keyboard {
  virtual ~Keyboard() = default;
  // True when a key waits; never blocks.
  virtual bool KeyWaiting() = 0;
  // The next key without taking it; false when none waits.
  virtual bool PeekKey(LocalKey& key) = 0;
  // Takes the next key; a default LocalKey when none waits.
  virtual LocalKey ReadKey() = 0;
  // Descriptor to wait on with poll(2) for a key, or -1.
  virtual int PollFd() = 0;
  // What the idle wait's poll(2) just found on PollFd: a keyboard may then
  // leave alone what the poll has just looked at.  The default ignores it.
  virtual void Polled(bool) {}
};

// The sysop's screen, on which the local console's 80 x 25 grid is drawn.
struct Display {
  virtual ~Display() = default;
  // Takes the terminal over; false when it cannot be used (the screen then stays in memory).
  virtual bool Open() = 0;
  // Gives the terminal back as it was found; Open may be called again later (a shell).
  virtual void Close() = 0;
  // Open, for a display the caller never sees (the sysop's attach offer),
  // may put its work off until output first reaches the caller (OutputSent)
  // or the first wait asks for its descriptor, so that the caller's first
  // line never waits for it.  The default opens at once.
  virtual bool OpenSoon() { return Open(); }
  // Output has just been sent to the caller.
  virtual void OutputSent() {}
  // True when the terminal shows no colours (the emulator then ignores ANSI colours).
  virtual bool Monochrome() = 0;
  // Draws the cells that changed since the last Show and puts the cursor at (screen.y, screen.x).
  virtual void Show(const LocalScreen& screen) = 0;
  // The terminal may have changed its size: takes the new size and draws every
  // cell afresh (on a terminal smaller than 80 x 25 its last line says so).
  virtual void Redraw(const LocalScreen& screen) = 0;
};
