// The drawing's entry in DRAWINGS.LOG (drawing_record.h) and the players'
// bulletin, made from what the drawing's journal says once the drawing is
// over.  The entry is appended exactly once (append_once.h), its plan in the
// journal (its lines DRAWN, RECORD and RECORDED in draw_journal.h), so a
// drawing that a later run finishes is recorded once, by whichever run gets
// there.
// Nothing here changes the money, the news or the screen: a record or a
// bulletin that cannot be written is noted in error.log and the run goes on.
#pragma once

#include <string>

#include "books/draw_journal.h"
#include "state.h"

// The DRAWN line, right after the draw.
void NoteDrawing(const DrawnNumbers& drawn);

// The entry of the drawing the open journal holds, and the bulletin, with
// `ended` saying how the run ended ("complete", "stopped ..."); ", see
// error.log" is added when the run recorded something there.
void RecordDrawing(const std::string& ended);

// For the journal of an earlier run: its entry finished when it was planned
// but is not known to be there, or made now when the journal holds a drawing
// without one (a drawing finished after being cut short).  Called while the
// earlier journal is open, before it is emptied for the next drawing.
void RecordEarlierDrawing(const JournalState& past);
