// Run-time errors of the add-on: one exception type carrying a 16-bit error
// code with a fixed message, in the numbering of the QuickBASIC/PDS run-time
// that the original DOS programs were built with.  Code 70 is the lock or
// sharing conflict that callers wait out (see fatal.h).
#pragma once

#include <exception>
#include <string>

enum ErrorCode : int {
  kIllegalFunctionCall = 5,   // a value outside what an operation takes
  kOverflow = 6,              // a number does not fit its width
  kOutOfMemory = 7,
  kTypeMismatch = 13,         // a text that is not the number it must be
  kInternalError = 51,        // an unexpected failure inside the program
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,         // ENOENT
  kBadFileMode = 54,
  kDeviceIOError = 57,        // EIO and anything else the table does not name
  kFileAlreadyExists = 58,
  kDiskFull = 61,             // ENOSPC, EDQUOT
  kInputPastEnd = 62,         // a field read where only blanks are left
  kBadRecordNumber = 63,      // a record number below 1
  kBadFileName = 64,          // ENAMETOOLONG
  kTooManyFiles = 67,         // EMFILE, ENFILE
  kDeviceUnavailable = 68,    // the sysop's terminal or the caller's port is not there
  kPermissionDenied = 70,     // a lock held by another process
  kPathFileAccess = 75,       // EACCES, EPERM, EROFS, EISDIR
  kPathNotFound = 76,         // ENOENT with a directory of the path missing
  kUnprintableError = 255,    // the message of every code the table lacks
};

struct RunError : std::exception {
  RunError(int code, std::string where);
  const char* what() const noexcept override { return text.c_str(); }

  int code;           // 16-bit error code
  std::string where;  // the file or step that failed, for the sysop
  std::string text;   // "message (where)"
};

// The fixed message of a code; "Unprintable error" for a code with none.
const char* ErrorMessage(int code);

// The error code for an errno value met while working on `path`.
int ErrnoCode(int err, const std::string& path);

[[noreturn]] void Fail(int code, const std::string& where);
// Fail with the code ErrnoCode gives for the current errno.
[[noreturn]] void FailErrno(const std::string& path);
