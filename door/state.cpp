/*
 * Keeps the visit's shared record and builds host paths from it.
 */
#include "state.h"

BoothVisit g_visit;

void ResetBoothVisit() { g_visit = BoothVisit{}; }

// Adds no slash; config must be read first.
std::string HostFile(const std::string& name) { return g_visit.config.host_dir + name; }
