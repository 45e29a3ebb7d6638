// Finishing a drawing that a fault or a kill cut short, before the next one
// draws: what its journal says was begun is completed, never repeated.
#pragma once

#include "journal.h"

// Works through the earlier drawing's journal: paid tickets are deleted (a
// payment whose deposit may or may not have landed is recorded in error.log
// with the player and the amount, and never paid again), a scored win not yet
// paid is paid, owed news is written, and a reset or roll-over owed is
// carried out exactly once.  Returns false when an earlier ticket cannot be
// deleted, in which case nothing may be drawn.
bool FinishEarlierDrawing(const JournalState& past);
