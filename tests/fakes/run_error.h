// The code of the run-time error a statement raises, 0 when it raises none.
#pragma once

#include <functional>

#include "error.h"

inline int RunErrorCode(const std::function<void()>& statement) {
  try {
    statement();
  } catch (const RunError& error) {
    return error.code;
  }
  return 0;
}
