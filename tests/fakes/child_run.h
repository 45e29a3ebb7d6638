// A step run in a forked child, in a directory of its own choosing, with
// standard input, output and error on /dev/null: what it leaves behind is
// only its files and its exit status.
#pragma once

#include <functional>
#include <string>

// The exit status `body` returns in the child run in `dir`; -1 when the
// child did not exit (a signal), 126 when it could not enter `dir`.
int RunInChild(const std::string& dir, const std::function<int()>& body);
