// VPHDRAW, the drawing utility: one run is one drawing.  It takes no
// arguments and reads no input; the winning numbers come from the kernel's
// random source and nowhere else.
#include "file_io.h"
#include "run.h"
#include "secure_digits.h"

int main() { return DrawingRun(DoorProgramDir(), DrawSecureNumbers); }
