/*
 * Keeps one process-wide callback that ends waits to send.
 */
#include "give_up.h"

#include "links/link_device.h"

namespace {

int (*g_give_up)() = nullptr;

}  // namespace

void SetLinkGiveUp(int (*give_up)()) { g_give_up = give_up; }

// With no callback set, waits go on.
bool LinkGivingUp() { return g_give_up != nullptr && g_give_up() != 0; }
