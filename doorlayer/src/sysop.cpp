// The sysop's functions at the local keyboard: the Alt-key poll with the
// carrier watch, the chat and the shell.  Still to come; the poll that
// DoorInit and the input wait run does nothing yet.
#include "session.h"

void SysopKeyPoll() {}
