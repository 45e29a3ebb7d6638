/*
 * Turns failures into RunError exceptions that carry a run-time code and a readable text. A failed
 * system call goes through FailErrno, where ErrnoCode picks the code from errno and the path; a
 * failure the program finds itself goes straight to Fail with its code. Both end in the RunError
 * constructor, which looks the message up in one sorted table. The choice of code matters beyond
 * the wording, because Step in fatal.h repeats a step on code 70 and passes every other code on.
 */
#include "error.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>

namespace {

// The messages are string literals, so the pointer ErrorMessage hands out stays valid for the
// whole run.
struct CodeMessage {
  int code;
  const char* message;
};

// The run-time's message for every code it has one for, in code order.
constexpr CodeMessage kMessages[] = {
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {80, "Feature removed"},
    {81, "Invalid name"},
    {82, "Table not found"},
    {83, "Index not found"},
    {84, "Invalid column"},
    {85, "No current record"},
    {86, "Duplicate value for unique index"},
    {87, "Invalid operation on NULL index"},
    {88, "Database needs repair"},
    {89, "Insufficient ISAM buffers"},
    {255, "Unprintable error"},
    {260, "No timer available"},
    {271, "Invalid screen mode"},
    {272, "Invalid when forms are showing"},
    {340, "Control array element does not exist"},
    {341, "Invalid object array index"},
    {342, "Not enough room to allocate control array"},
    {343, "Object not an array"},
    {344, "Must specify index for object array"},
    {345, "Reached limit: cannot create any more controls for this form"},
    {360, "Object already loaded"},
    {361, "Can't load or unload this object"},
    {362, "Can't unload controls created at design time"},
    {364, "Object was unloaded"},
    {365, "Unable to unload within this context"},
    {380, "Invalid property value"},
    {381, "Invalid property array index"},
    {382, "Property can't be set at run time"},
    {383, "Property is read-only"},
    {384, "Property can't be modified when form is minimized or maximized"},
    {385, "Must specify index when using property array"},
    {386, "Property not available at run time"},
    {387, "Property can't be set on this control"},
    {400, "Form already displayed; can't show form modally"},
    {401, "Can't show non-modal form when modal form is displayed"},
    {402, "Must close or hide topmost modal form first"},
    {403, "MDI form cannot be shown modally"},
    {410, "Property can't be modified on MDI form"},
    {420, "Invalid object reference"},
    {421, "Method not applicable for this object"},
    {422, "Property not found"},
    {423, "Property or control not found"},
    {424, "Object required"},
    {425, "Invalid object use"},
    {430, "No currently active control"},
    {431, "No currently active form"},
    {480, "Can't create AutoRedraw image"},
};
// This checks the count only. ErrorMessage searches by halving, so a new entry must also go in at
// its place in ascending code order, or codes near it may no longer be found.
static_assert(std::size(kMessages) == 89, "the run-time has 89 messages");

// True when the directory part of `path` exists (so ENOENT means the file).
bool DirectoryExists(const std::string& path) {
  // "/bbs/GP.DAT" tests "/bbs", and "/GP.DAT" tests "/" because cutting at position 0 would leave
  // an empty name. A bare name has no directory part to be missing, so it counts as existing.
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  // stat follows symbolic links, so a link to a directory passes, while an ordinary file in the
  // directory's place does not.
  return stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

RunError::RunError(int code_in, std::string where_in)
    : code(code_in), where(std::move(where_in)) {
  // The text is built once here, so what() can return a pointer into it without allocating. Code
  // 53 with "GP.DAT" gives "File not found (GP.DAT)"; an empty where leaves off the brackets.
  text = ErrorMessage(code);
  if (!where.empty()) text += " (" + where + ")";
}

const char* ErrorMessage(int code) {
  // The search finds the first entry not below the code, which need not be the code itself: 12
  // lands on 13 and fails the comparison, and 500 runs off the end. Both give "Unprintable error".
  auto found = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                                [](const CodeMessage& entry, int c) { return entry.code < c; });
  if (found != std::end(kMessages) && found->code == code) return found->message;
  return "Unprintable error";
}

int ErrnoCode(int err, const std::string& path) {
  switch (err) {
    // ENOENT alone does not tell a missing file from a missing directory above it, so the
    // directory is looked up to choose between 53 and 76.
    case ENOENT: return DirectoryExists(path) ? kFileNotFound : kPathNotFound;
    case ENOTDIR: return kPathNotFound;
    // Missing rights become 75, not 70 despite that code's "Permission denied" text: Step would
    // otherwise repeat the step every 2 seconds for as long as the rights stay the same.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kPathFileAccess;
    case EMFILE:
    case ENFILE: return kTooManyFiles;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case ENAMETOOLONG: return kBadFileName;
    // These are the conflicts that can pass once another process lets go of its lock, hence the
    // code that is waited out.
    case EAGAIN:
    case EDEADLK: return kPermissionDenied;
    case EEXIST: return kFileAlreadyExists;
    case EBADF: return kBadFileNameOrNumber;
    case ENOMEM: return kOutOfMemory;
    default: return kDeviceIOError;
  }
}

void Fail(int code, const std::string& where) { throw RunError(code, where); }

// Call this directly after the failed system call, since any library call in between may change
// errno.
void FailErrno(const std::string& path) { throw RunError(ErrnoCode(errno, path), path); }
