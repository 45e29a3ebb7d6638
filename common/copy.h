// Copying and appending to files that other nodes and the host game use at the
// same moment.  FCOPY copies under whole-file locks on both files; FAPPEND
// appends in place under an exclusive lock on the target held for the whole
// append, so appends by several processes are serialised and none is lost.
#pragma once

#include <string>
#include <vector>

// Copies source_dir + source_name over target_dir + target_name (a directory
// without a trailing "/" gets one).  False when the source does not exist or
// any step fails; a failure never leaves the target shorter than it was.
bool FCOPY(const std::string& source_dir, const std::string& target_dir,
           const std::string& source_name, const std::string& target_name);

// Appends the lines, each ended by CR LF, to dir + name (created when
// missing).  A lock held by another process is error 70 (wait it out with
// Step); any other failure is a run-time error and leaves the file as it was.
void FAPPEND(const std::string& dir, const std::string& name,
             const std::vector<std::string>& lines);
