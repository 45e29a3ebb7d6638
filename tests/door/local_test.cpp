// VPH in local mode on a pty standing in for the sysop's terminal: the booth
// drawn on the local console with the two status rows under it.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "vph_run.h"

namespace {

// The text of a terminal stream with its escape sequences taken out.
std::string PlainText(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') {
      text += bytes[i];
      continue;
    }
    if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
    } else if (i + 1 < bytes.size() && (bytes[i + 1] == '(' || bytes[i + 1] == ')')) {
      i += 2;
    } else {
      ++i;
    }
  }
  return text;
}

TEST(VphLocal, BoothAndStatusRowsOnTheSysopsTerminal) {
  VphInstall install("100", " 2000");
  DropLines drop = SampleDrop("5", "Bob the Bold");
  drop[8] = "0";    // port 0: local mode
  drop[11] = "";
  install.WriteDrop("2", drop);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    if (chdir(install.root().c_str()) != 0) _exit(127);
    const std::string program = install.Prog("VPH");
    execl(program.c_str(), program.c_str(), "2", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string out;
  bool left = false;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > 15) break;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char chunk[8192];
      const ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    if (!left && PlainText(out).find("do? ") != std::string::npos) {
      ASSERT_EQ(write(master, "l", 1), 1);
      left = true;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string text = PlainText(out);
  for (const char* shown : {"    You open the door to Varek's Wager Den.  Inside are ",
                            "Lottery Tickets 100 gold pieces.", "eave Varek's Den",
                            "Current Jackpot is worth 2,000 gold pieces.",
                            // only the status rows show the caller and the mode
                            "Bob Smith", "Local Mode"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
  EXPECT_EQ(ReadFileBytes(install.Host("INFO.2")).substr(0, 3), "5\r\n");
}

}  // namespace
