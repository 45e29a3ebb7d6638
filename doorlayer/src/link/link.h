// The serial link to the caller, as the rest of the layer sees it: the
// driver operations of a FOSSIL (interrupt 14h) or UART driver, carried out
// through the platform Link the session chose.  A closed link (local mode, or
// before DoorInit) takes every byte and does nothing, has no input and never
// loses its carrier.
#pragma once

#include <cstddef>
#include <string>

// Opens the FOSSIL (fossil true) or UART link of the installed devices.  Port 0
// leaves the link closed.  8 data bits, parity 'N', 1 stop bit and speed 0 are
// what the layer passes.  status: the UART interrupt line in, the driver's
// answer (1954h) out in FOSSIL mode.  True when a link is open afterwards.
bool LinkOpen(int port, int& status, int data_bits, char parity, int stop_bits, long speed,
              int flow, bool fossil);
// 1: carrier loss is only reported; 2 (the state after opening): the driver
// would act on it.  This driver never ends the program itself in either mode.
void LinkSetCarrierMode(int mode);
int LinkCarrierMode();
// Leaves the port as the host had it; the link is closed afterwards.
void LinkClose();
bool LinkIsOpen();
// One byte; LinkSendText hands a whole text to the port at once (one write where it can).
void LinkSend(unsigned char byte);
void LinkSendText(const std::string& text);
// Hands bytes to the port for no longer than wait_ms and returns how many it
// took (all of them on a closed link); fewer when the port took no more in
// time (a caller who does not read) or the carrier is lost.
std::size_t LinkSendSome(const char* bytes, std::size_t count, int wait_ms);
// True when the open link takes the layer's output best in one piece per
// wait (a real device, where each write is a system call): the output
// operations then gather it (RemoteFlush).
bool LinkGathers();
bool LinkAvailable();
// The next received byte 0-255; -1 when none waits or the link is closed.
int LinkReceive();
void LinkFlushInput();
bool LinkCarrierLost();
// 1 raises DTR, 0 lowers it.
void LinkSetDTR(int on);
// Descriptor of the open link for poll(2), or -1; the descriptor whose
// hang-up is a lost carrier too, or -1; what the idle wait's poll found on
// them; and a fresh look at the descriptor at the next input call.
int LinkPollFd();
int LinkHangUpFd();
void LinkPolled(bool readable, bool hung_up);
void LinkLookAgain();
// Forgets the link without touching the port (tests; after DoorReset closed it).
void LinkReset();
