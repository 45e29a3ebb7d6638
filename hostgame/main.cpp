// hostgame, a stand-in for Legend of the Red Dragon as far as the add-on
// meets it: it writes the drop file "INFO." + node for one of its players,
// starts VPH, and afterwards takes back the minutes left, carries out the bank
// lines of the player's new mail on its own ledger, and shows the mail and
// the day's news.
//
//   hostgame INSTALL COMMAND [ARGUMENTS]
//
// The commands (visit, mail, news, serve) are the table kCommands below, from
// which the usage comes; man/hostgame.1 lists the same.
//
// INSTALL is the directory holding VPH and VPH.CFG.  A visit runs in local
// mode on this terminal; --fossil hands VPH this terminal as the caller's line
// (what a caller sees), --keys plays a scripted visit on a pipe, typing KEYS.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "drop_file.h"
#include "error.h"
#include "file_io.h"
#include "host_files.h"
#include "ledger.h"
#include "mail.h"
#include "records.h"
#include "serve.h"
#include "text.h"

namespace {

bool g_terminal = false;

DropLines DropFor(const HostPlayer& p, bool fossil) {
  const std::string first = p.name.substr(0, p.name.find(' '));
  const std::string last = p.name.find(' ') == std::string::npos ? "" : p.name.substr(p.name.find(' ') + 1);
  return {std::to_string(p.number), "3", "0", "0", std::to_string(p.minutes), p.name, first,
          last.empty() ? "Player" : last, fossil ? "1" : "0", "0",
          fossil ? "38400 (stand-in)" : "Local", fossil ? "FOSSIL" : "LOCAL", "0", "0"};
}

// Runs VPH with the node; stdin and stdout as given (-1: this process's own).
int RunDoor(const std::string& install, const std::string& node, int in_fd, int out_fd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (in_fd >= 0) dup2(in_fd, 0);
    if (out_fd >= 0) dup2(out_fd, 1);
    if (chdir(install.c_str()) != 0) _exit(127);
    const std::string program = install + "/VPH";
    execl(program.c_str(), program.c_str(), node.c_str(), static_cast<char*>(nullptr));
    std::perror(program.c_str());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A scripted caller: the keys typed on a pipe that stays open (the carrier
// up) until the door ends; what the door sends goes to standard output.
int RunScripted(const std::string& install, const std::string& node, const std::string& keys) {
  int in[2];
  if (pipe(in) != 0) return 1;
  signal(SIGPIPE, SIG_IGN);
  if (write(in[1], keys.data(), keys.size()) < 0) return 1;
  const int status = RunDoor(install, node, in[0], -1);
  close(in[0]);
  close(in[1]);
  std::cout << "\x1b[0m\n";
  return status;
}

// This terminal as the caller's line: raw, as a modem hands bytes over.
int RunOnOwnTerminal(const std::string& install, const std::string& node) {
  termios saved{};
  const bool tty = tcgetattr(0, &saved) == 0;
  if (tty) {
    termios raw = saved;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  const int status = RunDoor(install, node, -1, -1);
  if (tty) tcsetattr(0, TCSANOW, &saved);
  std::cout << "\x1b[0m\n";
  return status;
}

void ShowLine(const std::string& line) { std::cout << ShowColours(line, g_terminal) << "\n"; }

// The mail pass for one player: messages out, bank lines carried out.
void MailPass(const std::string& host_dir, HostPlayer& p) {
  const std::vector<std::string> lines = TakeMail(host_dir, p.number);
  if (lines.empty()) return;
  std::cout << "-- Mail for " << p.name << " (player " << p.number << ")\n";
  for (const std::string& line : lines) {
    if (ApplyBankLine(p, line)) {
      std::cout << (line.rfind("`b-", 0) == 0 ? "  (charged to the bank: " : "  (paid into the bank: ")
                << Trim(line.substr(line.rfind("`b-", 0) == 0 ? 3 : 2)) << " gold)\n";
    } else {
      ShowLine(line);
    }
  }
}

void ShowGold(const HostPlayer& p) {
  std::cout << p.name << ": gold in hand " << p.gold << ", in the bank " << p.bank << ", "
            << p.minutes << " minutes left\n";
}

void ShowNews(const std::string& host_dir) {
  const std::string path = host_dir + kNewsFile;
  std::cout << "-- Todays Happenings\n";
  if (FEXIST(path) == 0) return;
  for (const std::string& line : ReadHostLines(path)) ShowLine(line);
}

// After a visit: the minutes left taken back from the drop file, the mail
// pass and the gold, the ledger changed under its lock.
void AfterVisit(const std::string& host_dir, int number, const std::string& drop_path) {
  UpdateLedger(host_dir, [&](std::vector<HostPlayer>& now) {
    HostPlayer* player = FindPlayer(now, number);
    if (player == nullptr) return;
    try {
      player->minutes = static_cast<int>(TextValue(ReadDropFile(drop_path)[4]));
    } catch (const RunError& error) {
      std::cout << "The drop file did not come back: " << error.what() << "\n";
    }
    MailPass(host_dir, *player);
    ShowGold(*player);
  });
}

// What a command works on: the installation, its host directory, the
// ledger as it was at the start, and the command's own arguments.
struct CommandContext {
  std::string install;
  std::string host_dir;
  std::vector<HostPlayer> players;
  std::vector<std::string> args;
};

int VisitCommand(CommandContext& c) {
  HostPlayer* p = FindPlayer(c.players, std::atoi(c.args[0].c_str()));
  if (p == nullptr) {
    std::cerr << "hostgame: no player " << c.args[0] << " in " << c.host_dir << kLedgerFile << "\n";
    return 1;
  }
  std::string node = "1", keys;
  bool fossil = false, scripted = false;
  for (std::size_t i = 1; i < c.args.size(); ++i) {
    const std::string& arg = c.args[i];
    if (arg == "--fossil") {
      fossil = true;
    } else if (arg == "--keys" && i + 1 < c.args.size()) {
      fossil = scripted = true;
      keys = c.args[++i];
    } else {
      node = arg;
    }
  }
  const std::string drop_path = c.host_dir + DropFileName(DropFileNode(node));
  WriteDropFile(drop_path, DropFor(*p, fossil));
  const int status = scripted ? RunScripted(c.install, node, keys)
                     : fossil ? RunOnOwnTerminal(c.install, node)
                              : RunDoor(c.install, node, -1, -1);
  if (status != 0) std::cout << "VPH ended with status " << status << "\n";
  AfterVisit(c.host_dir, p->number, drop_path);
  return status == 0 ? 0 : 1;
}

int MailCommand(CommandContext& c) {
  UpdateLedger(c.host_dir, [&](std::vector<HostPlayer>& now) {
    for (HostPlayer& p : now) {
      bool chosen = c.args.empty();
      for (const std::string& arg : c.args) chosen = chosen || std::atoi(arg.c_str()) == p.number;
      if (!chosen) continue;
      MailPass(c.host_dir, p);
      ShowGold(p);
    }
  });
  return 0;
}

int NewsCommand(CommandContext& c) {
  ShowNews(c.host_dir);
  return 0;
}

int Usage();

// A whole number from low to high given to a serve option; false, said on
// standard error, when the text is anything else.
bool ServeNumber(const std::string& option, const std::string& text, int low, int high, int& value) {
  const bool digits = !text.empty() && text.size() <= 5 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  value = digits ? std::atoi(text.c_str()) : -1;
  if (digits && value >= low && value <= high) return true;
  std::cerr << "hostgame: " << option << " takes a whole number from " << low << " to " << high << "\n";
  return false;
}

int ServeCommand(CommandContext& c) {
  int port = 2323;
  ServeLimits limits;
  std::string address = "127.0.0.1";
  // Each option that takes a number: where it goes and its range.
  const struct {
    const char* option;
    int* value;
    int low, high;
  } numbers[] = {
      {"--pick-wait", &limits.pick_wait_seconds, 1, 99999},
      {"--quiet-wait", &limits.quiet_seconds, 1, 99999},
      {"--max-callers", &limits.callers, 1, kHighestServedNode},
      {"--max-per-address", &limits.per_address, 1, kHighestServedNode},
  };
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const std::string& arg = c.args[i];
    bool taken = false;
    for (const auto& number : numbers) {
      if (arg != number.option || i + 1 >= c.args.size()) continue;
      if (!ServeNumber(arg, c.args[++i], number.low, number.high, *number.value)) return 2;
      taken = true;
    }
    if (taken) continue;
    if (arg == "--address" && i + 1 < c.args.size()) {
      address = c.args[++i];
    } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos && arg.size() <= 5) {
      port = std::atoi(arg.c_str());
      if (port > 65535) {
        std::cerr << "hostgame: port " << port << " is not a TCP port (0 to 65535)\n";
        return 2;
      }
    } else {
      return Usage();
    }
  }
  g_terminal = true;  // the callers' terminals show colours
  ServeHooks hooks;
  hooks.drop = [](const HostPlayer& p) { return DropFor(p, true); };
  hooks.run_door = [&](const std::string& node, int fd) { return RunDoor(c.install, node, fd, fd); };
  hooks.after_visit = [&](int number, const std::string& drop_path) {
    AfterVisit(c.host_dir, number, drop_path);
  };
  return ServeBooth(c.host_dir, address, port, limits, hooks);
}

// The commands, in the order the usage and the manual page list them.
struct Command {
  const char* name;
  std::size_t least_args;  // arguments the command needs at the least
  const char* arguments;   // as the usage shows them
  const char* help;        // one line
  int (*run)(CommandContext&);
};

const Command kCommands[] = {
    {"visit", 1, "PLAYER [NODE] [--fossil | --keys KEYS]",
     "a visit of the player to VPH, then the minutes back, the mail pass and the gold", VisitCommand},
    {"mail", 0, "[PLAYER...]", "the mail pass (every player by default)", MailCommand},
    {"news", 0, "", "the day's news (Todays Happenings)", NewsCommand},
    {"serve", 0,
     "[PORT] [--address ADDR] [--pick-wait SECONDS] [--quiet-wait SECONDS]\n"
     "                        [--max-callers N] [--max-per-address N]",
     "the booth for telnet callers (port 2323 on 127.0.0.1 by default)", ServeCommand},
};

int Usage() {
  bool first = true;
  for (const Command& command : kCommands) {
    std::cerr << (first ? "usage: " : "       ") << "hostgame INSTALL " << command.name;
    if (*command.arguments != '\0') std::cerr << " " << command.arguments;
    std::cerr << "\n           " << command.help << "\n";
    first = false;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  g_terminal = isatty(1) != 0;
  CommandContext context;
  // Absolute, since the door is started inside the installation directory.
  context.install = std::filesystem::absolute(argv[1]).lexically_normal().string();
  const std::string name = argv[2];
  context.args.assign(argv + 3, argv + argc);
  try {
    const Config config = ReadConfig(context.install + "/" + kConfigFile);
    context.host_dir = config.host_dir;
    context.players = ReadLedger(context.host_dir);
    for (const Command& command : kCommands) {
      if (name == command.name && context.args.size() >= command.least_args) return command.run(context);
    }
  } catch (const RunError& error) {
    std::cerr << "hostgame: " << error.what() << "\n";
    return 1;
  }
  return Usage();
}
