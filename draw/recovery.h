// Finishing a drawing that a fault or a kill cut short, before the next one
// draws: what its journal says was begun is completed, never repeated.
#pragma once

#include <string>

#include "books/draw_journal.h"

// Works through the earlier drawing's journal: a prize whose deposit was
// being appended is decided from the mailbox (there: paid; provably not
// there: paid now; the mailbox cut or rewritten by the host game since: a
// doubt, recorded and not paid again), a scored win not yet paid is paid,
// owed news is written once the same way, and a reset or roll-over owed is
// carried out exactly once.  Returns false when an earlier ticket cannot be
// deleted, in which case nothing may be drawn.
bool FinishEarlierDrawing(const JournalState& past);

// A doubt of the drawing: in DOUBTS.VPH for VPHCHECK, in error.log, and the
// run's exit status 2.
void RecordDrawDoubt(const std::string& text);
