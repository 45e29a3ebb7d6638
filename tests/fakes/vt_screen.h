// The caller's screen as a VT100-style terminal (xterm, the Linux console,
// tmux) shows it: libvterm, 80 x 25, 8-bit.
#pragma once

#include <vterm.h>

#include <string>
#include <vector>

class VtScreen {
 public:
  VtScreen() : vt_(vterm_new(25, 80)) {
    vterm_set_utf8(vt_, 0);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~VtScreen() { vterm_free(vt_); }
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;
  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // The 25 rows' characters, trailing blanks cut.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int r = 0; r < 25; ++r) {
      std::string row;
      for (int c = 0; c < 80; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        row += cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
      }
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
    }
    return rows;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};
