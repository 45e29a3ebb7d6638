// The one form of the add-on's journals (a sale's SALE.n, the drawing's
// VPHDRAW.JNL, the record of doubts DOUBTS.VPH): one entry per line, a word in
// capitals and its fields separated by single blanks, CR LF ended, each line
// written in one write at the end of the text (and flushed to the disk before
// the step it announces).  A journal may be made with room beforehand: blank
// padding after the text, which then ends at the first line that starts with
// a blank.  A last line without its CR LF was being written when the writer
// died and announces a step that never began; every other line that cannot
// be read is damage, and a reader refuses to guess past it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "books/env.h"
#include "file_io.h"

struct JournalEntry {
  std::string word;
  std::vector<std::string> fields;
  int line = 0;  // 1 = the first line
};

struct JournalText {
  std::vector<JournalEntry> entries;
  off_t end = 0;        // where the next line goes (the first padding byte)
  bool damaged = false;
  std::string damage;   // "line 3: ..." when damaged
};

// The entries of a journal's bytes.  A line is damaged when its word is not
// capitals, digits and "-", or it holds a byte below 32; `words` (when not
// empty) are the only words allowed.  `rest_from` of a word: its fields from
// that index on are one field, the rest of the line, blanks and all (a price
// as written, a path).
struct JournalForm {
  std::vector<std::string> words;
  struct Rest {
    std::string word;
    std::size_t from;
  };
  std::vector<Rest> rests;
};
JournalText ParseJournal(const std::string& bytes, const JournalForm& form);
// The same read from an open journal a line at a time, never more than one
// line held and the padding after the text never read; the text may be
// `limit` bytes at the most (a larger file is refused, FailTooLarge).  With
// `each`, every entry is handed to it and none is kept in the result.
JournalText ReadJournal(Env& env, const FileHandle& file, const JournalForm& form, std::size_t limit,
                        const std::function<void(JournalEntry&&)>& each = nullptr);

// A line of a word and its fields.
std::string JournalLine(const std::string& word, const std::vector<std::string>& fields);

// Field `index` of the entry as a whole number within [low, high]; false
// when it is missing, not digits (with an optional "-"), or out of range.
bool JournalNumber(const JournalEntry& entry, std::size_t index, std::int64_t low,
                   std::int64_t high, std::int64_t& value);

// Bytes as hexadecimal digits and back (false on anything else).
std::string HexText(const std::string& bytes);
bool FromHexText(const std::string& hex, std::string& bytes);

// Writes `line` (its CR LF added) at `end` and moves `end` past it; `flush`
// puts it on the disk before returning.
void WriteJournalLine(Env& env, const FileHandle& file, off_t& end, const std::string& line, bool flush);
