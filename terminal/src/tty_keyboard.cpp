// The sysop's keys on POSIX: raw bytes from the terminal decoded into the PC
// BIOS convention (character 0 plus scan code; ESC + letter is Alt + letter),
// xterm/VT and Linux console sequences included.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <string>

#include "terminal/tty.h"

namespace {

// PC scan codes of Alt + letter a-z.
constexpr std::uint8_t kAltLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                             49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

std::uint8_t AltScan(unsigned char c) {
  if (c >= 'a' && c <= 'z') return kAltLetterScan[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kAltLetterScan[c - 'A'];
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(120 + (c - '1'));
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  return 0;
}

// Scan code of the final letter of ESC [ ... or ESC O ...: arrows, Home, End, F1-F4.
std::uint8_t LetterScan(char final_byte) {
  switch (final_byte) {
    case 'A': return 72;  // up
    case 'B': return 80;  // down
    case 'C': return 77;  // right
    case 'D': return 75;  // left
    case 'H': return 71;  // Home
    case 'F': return 79;  // End
    case 'P': return 59;  // F1
    case 'Q': return 60;  // F2
    case 'R': return 61;  // F3
    case 'S': return 62;  // F4
    default: return 0;
  }
}

// Scan code of ESC [ n ~.
std::uint8_t TildeScan(int n) {
  switch (n) {
    case 1: case 7: return 71;  // Home
    case 2: return 82;          // Ins
    case 3: return 83;          // Del
    case 4: case 8: return 79;  // End
    case 5: return 73;          // PgUp
    case 6: return 81;          // PgDn
    case 11: return 59;         // F1-F5
    case 12: return 60;
    case 13: return 61;
    case 14: return 62;
    case 15: return 63;
    case 17: return 64;         // F6-F10
    case 18: return 65;
    case 19: return 66;
    case 20: return 67;
    case 21: return 68;
    default: return 0;
  }
}

class TerminalKeyboard : public Keyboard {
 public:
  explicit TerminalKeyboard(int fd) : fd_(fd) {}

  bool KeyWaiting() override {
    Fill();
    return !keys_.empty();
  }

  bool PeekKey(LocalKey& key) override {
    Fill();
    if (keys_.empty()) return false;
    key = keys_.front();
    return true;
  }

  LocalKey ReadKey() override {
    Fill();
    if (keys_.empty()) return LocalKey{};
    LocalKey key = keys_.front();
    keys_.pop_front();
    return key;
  }

  int PollFd() override { return fd_; }

 private:
  // Reads what the terminal has sent; true when something came.
  bool ReadMore(int wait_ms) {
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, wait_ms);
    if (r <= 0 || !(p.revents & POLLIN)) return false;
    char chunk[256];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  void Fill() {
    while (ReadMore(0)) {
    }
    while (!pending_.empty()) {
      if (!DecodeOne()) {
        // An escape sequence cut short: a terminal sends one in a single
        // write, so wait a moment for the rest before taking it as it is.
        if (!ReadMore(30)) DecodeIncomplete();
      }
    }
  }

  void Push(std::uint8_t ch, std::uint8_t scan, bool alt) {
    LocalKey key;
    key.ch = ch;
    key.scan = scan;
    key.alt = alt;
    keys_.push_back(key);
  }

  // Decodes the key at the front of pending_; false when more bytes are needed.
  bool DecodeOne() {
    const unsigned char b = static_cast<unsigned char>(pending_[0]);
    if (b != 27) {
      pending_.erase(0, 1);
      Push(b == 127 ? 8 : b, 0, false);  // the terminal's Backspace sends DEL
      return true;
    }
    if (pending_.size() < 2) return false;
    const unsigned char next = static_cast<unsigned char>(pending_[1]);
    if (next == '[' || next == 'O') return DecodeSequence(next);
    std::uint8_t scan = AltScan(next);
    if (scan != 0) {
      pending_.erase(0, 2);
      Push(0, scan, true);
    } else {
      pending_.erase(0, 1);
      Push(27, 0, false);
    }
    return true;
  }

  // ESC [ params final, ESC [ [ letter (Linux console F1-F5), ESC O letter.
  bool DecodeSequence(unsigned char introducer) {
    std::size_t i = 2;
    if (introducer == '[' && i < pending_.size() && pending_[i] == '[') {
      if (pending_.size() < 4) return false;
      char letter = pending_[3];
      pending_.erase(0, 4);
      if (letter >= 'A' && letter <= 'E') Push(0, static_cast<std::uint8_t>(59 + (letter - 'A')), false);
      return true;
    }
    int first = -1;
    int value = 0;
    bool digits = false;
    for (; i < pending_.size(); ++i) {
      const char c = pending_[i];
      if (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        if (value > 1000) value = 1000;
        digits = true;
      } else if (c == ';') {
        if (first < 0) first = digits ? value : 0;
        value = 0;
        digits = false;
      } else if (c >= 0x40 && c <= 0x7E) {
        if (first < 0) first = digits ? value : 0;
        pending_.erase(0, i + 1);
        std::uint8_t scan = c == '~' ? TildeScan(first) : LetterScan(c);
        if (scan != 0) Push(0, scan, false);  // unknown sequences are dropped
        return true;
      } else if (c < 0x20 || c > 0x3F) {
        // Not a sequence after all: the ESC alone, the rest as keys.
        pending_.erase(0, 1);
        Push(27, 0, false);
        return true;
      }
    }
    return false;
  }

  // What is left of a cut-short sequence once nothing more comes.
  void DecodeIncomplete() {
    if (pending_.size() == 1) {  // a lone ESC is the Escape key
      pending_.clear();
      Push(27, 0, false);
    } else if (pending_.size() == 2 && pending_[1] == 'O') {
      pending_.clear();
      Push(0, AltScan('O'), true);
    } else if (pending_.size() == 2) {  // ESC [: Escape, then "[" as a key of its own
      pending_.erase(0, 1);
      Push(27, 0, false);
    } else {
      pending_.clear();  // a sequence that stopped midway is dropped
    }
  }

  int fd_;
  std::string pending_;         // bytes read but not yet decoded
  std::deque<LocalKey> keys_;   // decoded keys not yet taken
};

}  // namespace

std::unique_ptr<Keyboard> MakeTerminalKeyboard(int fd) {
  return std::make_unique<TerminalKeyboard>(fd);
}
