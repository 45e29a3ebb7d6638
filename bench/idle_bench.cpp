// Idle nodes and keys, VPH beside the least a door can do (minimal_door, a
// static poll-and-answer program with a 1-second time-out), in the same run:
//
//  1. N idle doors (N = 100 and 500) at the booth menu in FOSSIL mode on
//     pipes, the attach socket offered as a sysop has it, beside N minimal
//     doors at their prompt: wake-ups a minute per node (the scheduler's run
//     count in /proc/PID/schedstat), processor share of all N together over
//     the measuring time, Pss per node; and the ratio of the two.
//  2. A digit during the picks: key to answer (the next pick's prompt back)
//     and system calls per key (strace -c attached for five keys), beside the
//     minimal door's key to answer and system calls per key.
//
//   idle_bench [--seconds S] [--nodes 100,500] [--visits K]
//
// S is the measuring time of part 1 (default 60), K the visits of part 2 (5
// keys each, default 40).  Figures only: nothing here passes or fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_install.h"
#include "signal_child.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input (the caller's keys)
  int out = -1;  // its standard output
  std::string seen;
};

struct Sample {
  long long cpu_ns = 0;
  long long runs = 0;  // times it was put on a processor: its wake-ups
};

Sample Sched(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  Sample s;
  long long waited = 0;
  in >> s.cpu_ns >> waited >> s.runs;
  return s;
}

long long PssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 4, "Pss:") == 0) return std::atoll(line.c_str() + 4);
  return -1;
}

Child Spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::string>& env = {}) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  c.in = in[1];
  c.out = out[0];
  return c;
}

// Reads what the children wrote until each has shown text after its own
// mark (mark[i] bytes of seen), or the time is up; true when all have.
bool AwaitAll(std::vector<Child*>& children, const std::string& text, double seconds,
              const std::vector<std::size_t>* marks = nullptr) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Child*> waiting;
    for (std::size_t i = 0; i < children.size(); ++i) {
      Child* c = children[i];
      const std::size_t from = marks != nullptr ? (*marks)[i] : 0;
      if (c->out >= 0 && c->seen.find(text, from) == std::string::npos) {
        fds.push_back({c->out, POLLIN, 0});
        waiting.push_back(c);
      }
    }
    if (waiting.empty()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    if (poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 200))) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char chunk[8192];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n <= 0) {
        close(waiting[i]->out);
        waiting[i]->out = -1;
        continue;
      }
      waiting[i]->seen.append(chunk, static_cast<std::size_t>(n));
    }
  }
}

bool Await(Child& c, const std::string& text, std::size_t from, double seconds = 5) {
  std::vector<Child*> one{&c};
  std::vector<std::size_t> marks{from};
  return AwaitAll(one, text, seconds, &marks);
}

void End(std::vector<Child>& children) {
  for (Child& c : children) SignalChild(c.pid, SIGTERM);
  for (Child& c : children) {
    const auto stop = Clock::now();
    int status = 0;
    while (waitpid(c.pid, &status, WNOHANG) == 0) {
      if (Clock::now() - stop > std::chrono::seconds(5)) {
        SignalChild(c.pid, SIGKILL);
        waitpid(c.pid, &status, 0);
        break;
      }
      if (c.out >= 0) {
        char chunk[8192];
        pollfd p{c.out, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && read(c.out, chunk, sizeof chunk) <= 0) {
          close(c.out);
          c.out = -1;
        }
      } else {
        usleep(2000);
      }
    }
    if (c.in >= 0) close(c.in);
    if (c.out >= 0) close(c.out);
  }
  children.clear();
}

// An installation with drop files for nodes 1 to nodes.
std::string MakeInstall(const std::string& root, int nodes) {
  MakeBenchInstall(root);
  for (int n = 1; n <= nodes; ++n) WriteBenchDrop(root, n, (n - 1) % 150, "Bench " + std::to_string(n));
  return root;
}

struct IdleFigures {
  double wakeups_per_minute = 0;  // per node
  double share_percent = 0;       // of one processor, all nodes together
  double pss_kb = 0;              // per node
};

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

void IdleRun(const std::string& base, int n, double seconds) {
  const std::string root = MakeInstall(base + "/idle" + std::to_string(n), n);
  const std::string attach_dir = "VPH_ATTACH_DIR=" + root + "/attach";
  std::vector<Child> doors, minimal;
  for (int node = 1; node <= n; ++node)
    doors.push_back(Spawn({root + "/VPH", std::to_string(node)}, root, {"VPH_ATTACH=on", attach_dir}));
  for (int node = 1; node <= n; ++node) minimal.push_back(Spawn({MINIMAL_DOOR}, ""));
  std::vector<Child*> all;
  for (Child& c : doors) all.push_back(&c);
  std::vector<Child*> all_minimal;
  for (Child& c : minimal) all_minimal.push_back(&c);
  const bool up = AwaitAll(all, "What do you wish to do? ", 60) &&
                  AwaitAll(all_minimal, "Your choice? ", 30);
  if (!up) {
    std::printf("N = %d: not every door came up to its prompt\n", n);
  } else {
    sleep(1);  // start-up settled
    // Both sets measured over the same time: the doors' and the minimal
    // doors' counts are taken side by side.
    std::vector<Sample> before_d, before_m;
    for (const Child& c : doors) before_d.push_back(Sched(c.pid));
    for (const Child& c : minimal) before_m.push_back(Sched(c.pid));
    const auto t0 = Clock::now();
    usleep(static_cast<useconds_t>(seconds * 1e6));
    const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    auto figures = [&](std::vector<Child>& set, const std::vector<Sample>& before) {
      IdleFigures f;
      long long cpu = 0, runs = 0, pss = 0;
      for (std::size_t i = 0; i < set.size(); ++i) {
        const Sample after = Sched(set[i].pid);
        cpu += after.cpu_ns - before[i].cpu_ns;
        runs += after.runs - before[i].runs;
        pss += PssKb(set[i].pid);
      }
      const double count = static_cast<double>(set.size());
      f.wakeups_per_minute = static_cast<double>(runs) / count / (wall_ns / 60e9);
      f.share_percent = 100.0 * static_cast<double>(cpu) / wall_ns;
      f.pss_kb = static_cast<double>(pss) / count;
      return f;
    };
    const IdleFigures d = figures(doors, before_d);
    const IdleFigures m = figures(minimal, before_m);
    std::printf("\n%d idle nodes for %.0f s (VPH at the booth menu, FOSSIL on pipes, attach offered)\n", n,
                wall_ns / 1e9);
    std::printf("  %-40s %12s %12s %8s\n", "figure", "VPH", "minimal", "ratio");
    std::printf("  %-40s %12.2f %12.2f %8.3f   (goal: VPH at most 3)\n", "wake-ups a minute per node",
                d.wakeups_per_minute, m.wakeups_per_minute, Ratio(d.wakeups_per_minute, m.wakeups_per_minute));
    std::printf("  %-40s %11.4f%% %11.4f%% %8.3f   (goal: VPH under 0.1 %% at 500)\n",
                "processor share, all nodes together", d.share_percent, m.share_percent,
                Ratio(d.share_percent, m.share_percent));
    std::printf("  %-40s %9.0f kB %9.0f kB %8.3f\n", "Pss per node", d.pss_kb, m.pss_kb,
                Ratio(d.pss_kb, m.pss_kb));
  }
  End(doors);
  End(minimal);
}

// System calls of pid while keys are typed: strace -c attached for them.
long long CountCalls(pid_t pid, const std::string& report, const std::function<void()>& type_keys) {
  Child tracer = Spawn({"/usr/bin/strace", "-q", "-c", "-f", "-o", report, "-p", std::to_string(pid)}, "");
  usleep(300000);  // attached
  type_keys();
  usleep(100000);
  SignalChild(tracer.pid, SIGINT);
  waitpid(tracer.pid, nullptr, 0);
  close(tracer.in);
  close(tracer.out);
  std::ifstream in(report);
  std::string line;
  long long calls = -1;
  while (std::getline(in, line)) {
    if (line.find(" total") == std::string::npos) continue;
    std::istringstream fields(line);
    double percent = 0, seconds = 0;
    long long usecs = 0;
    fields >> percent >> seconds >> usecs >> calls;
    // Without a usecs/call column (no time spent) the calls come third.
    if (!fields) {
      std::istringstream again(line);
      again >> percent >> seconds >> calls;
    }
  }
  return calls;
}

std::string Breakdown(const std::string& report) {
  std::ifstream in(report);
  std::string line, text;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() < 5 || words.back() == "total" || words[0][0] == '%' || words[0][0] == '-') continue;
    const std::string& name = words.back();
    // calls are the 4th column (the 5th with an errors column before the name).
    text += " " + name + " " + words[3];
  }
  return text;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void KeyRun(const std::string& base, int visits) {
  const std::string root = MakeInstall(base + "/keys", 1);
  const std::vector<std::string> env = {"VPH_ATTACH=on", "VPH_ATTACH_DIR=" + root + "/attach"};
  const std::string pick = "Number (0 - 9) ";
  std::vector<double> door_us, minimal_us;
  long long door_calls = -1, minimal_calls = -1;
  std::string door_breakdown, minimal_breakdown;
  // The minimal door answers five keys after each visit's five, so that both
  // sets are measured on the machine in the same state.
  Child minimal = Spawn({MINIMAL_DOOR}, "");
  Await(minimal, "Your choice? ", 0);
  auto answer = [&](std::vector<double>* us, int keys) {
    for (int k = 0; k < keys; ++k) {
      const std::size_t from = minimal.seen.size();
      const auto t0 = Clock::now();
      if (write(minimal.in, "a", 1) != 1 || !Await(minimal, "Your choice? ", from)) return;
      if (us != nullptr) us->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  };
  for (int v = 0; v <= visits; ++v) {
    Child door = Spawn({root + "/VPH", "1"}, root, env);
    if (!Await(door, "What do you wish to do? ", 0) || write(door.in, "p", 1) != 1 ||
        !Await(door, "Whadya Choose", 0) || write(door.in, "p", 1) != 1 || !Await(door, pick, 0)) {
      std::printf("the door did not reach the picks\n");
      std::vector<Child> one{door};
      End(one);
      return;
    }
    auto five_digits = [&](std::vector<double>* us) {
      for (int k = 0; k < 5; ++k) {
        const std::size_t from = door.seen.size();
        const auto t0 = Clock::now();
        if (write(door.in, "7", 1) != 1 || !Await(door, pick, from)) return;
        if (us != nullptr) us->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    };
    if (v == visits) {
      const std::string report = base + "/door.strace";
      door_calls = CountCalls(door.pid, report, [&] { five_digits(nullptr); });
      door_breakdown = Breakdown(report);
    } else {
      five_digits(&door_us);
      answer(&minimal_us, 5);
    }
    std::vector<Child> one{door};
    End(one);  // before the sixth digit: no ticket is sold
  }
  const std::string report = base + "/minimal.strace";
  minimal_calls = CountCalls(minimal.pid, report, [&] { answer(nullptr, 5); });
  minimal_breakdown = Breakdown(report);
  std::vector<Child> one{minimal};
  End(one);

  std::printf("\nA digit during the picks (VPH) and a key at the prompt (minimal), %zu and %zu keys\n",
              door_us.size(), minimal_us.size());
  std::printf("  %-40s %12s %12s %8s\n", "figure", "VPH", "minimal", "ratio");
  std::printf("  %-40s %9.1f us %9.1f us %8.3f\n", "key to answer, median", Median(door_us),
              Median(minimal_us), Ratio(Median(door_us), Median(minimal_us)));
  std::printf("  %-40s %12.1f %12.1f %8.3f   (goal: VPH at most 6)\n", "system calls per key",
              static_cast<double>(door_calls) / 5, static_cast<double>(minimal_calls) / 5,
              Ratio(static_cast<double>(door_calls), static_cast<double>(minimal_calls)));
  std::printf("  five keys, VPH:%s\n  five keys, minimal:%s\n", door_breakdown.c_str(),
              minimal_breakdown.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  std::vector<int> sizes = {100, 500};
  int visits = 40;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
    if (flag == "--visits") visits = std::atoi(argv[i + 1]);
    if (flag == "--nodes") {
      sizes.clear();
      std::istringstream list(argv[i + 1]);
      for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::atoi(n.c_str()));
    }
  }
  signal(SIGPIPE, SIG_IGN);
  RaiseFileLimit();  // two pipes a node, for the doors and the minimal doors
  char tmpl[] = "/tmp/idle-bench-XXXXXX";
  const std::string base = mkdtemp(tmpl);
  for (int n : sizes) IdleRun(base, n, seconds);
  KeyRun(base, visits);
  std::filesystem::remove_all(base);
  return 0;
}
