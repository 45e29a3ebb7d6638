// The six winning numbers of a drawing, taken from the kernel's cryptographic
// random source (getrandom(2), /dev/urandom where the call is missing) so that
// nobody can work them out in advance from the time a drawing starts.  The
// add-on's RandomDigit (clock-seeded, reproducible) is not used for them.
#pragma once

#include <cstddef>
#include <functional>

#include "state.h"

// Fills `count` bytes with random bytes.
using RandomBytes = std::function<void(unsigned char* bytes, std::size_t count)>;

// Six digits 0 to 9, each equally likely, position 1 first.
DrawnNumbers DrawSecureNumbers();
// The same from another byte source (tests script one): rejected bytes are
// skipped, never turned into a digit.
DrawnNumbers DrawNumbersFrom(const RandomBytes& fill);

// The digit a random byte stands for, or -1 for the bytes 250 to 255, which
// are drawn again: 0 to 249 give every digit exactly 25 times, without the
// bias a plain byte % 10 would have.
int DigitOfRandomByte(unsigned char byte);
