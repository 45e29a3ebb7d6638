/*
 * Reads and writes journals of text lines, each a word and its fields parted by blanks and ended
 * by CR LF. ParseJournal takes the bytes at once and ReadJournal takes them from the file in
 * chunks; both pass each whole line to TakeJournalLine and stop at damage, at a blank where a line
 * would start, or at a line without its ending. The end they report is the offset behind the last
 * good line, the kind of offset WriteJournalLine writes at and moves on. The number and hex
 * helpers convert single fields.
 */
#include "books/journal_file.h"

#include <algorithm>

#include "text.h"

namespace {

bool WordOk(const std::string& word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::vector<std::string> Split(const std::string& text, std::size_t rest_from) {
  std::vector<std::string> parts;
  std::string::size_type at = 0;
  // The test includes text.size() so that a blank at the very end yields a last, empty field; two
  // blanks in a row likewise give an empty field between them.
  while (at <= text.size()) {
    // With rest_from 1, "NOTE 7 two words" gives NOTE, 7 and "two words": once two parts are
    // taken, the remainder stays whole as field 1.
    if (parts.size() == rest_from + 1) {  // the word, then fields up to rest_from
      parts.push_back(text.substr(at));
      break;
    }
    std::string::size_type blank = text.find(' ', at);
    if (blank == std::string::npos) {
      parts.push_back(text.substr(at));
      break;
    }
    parts.push_back(text.substr(at, blank - at));
    at = blank + 1;
  }
  return parts;
}

// One whole line `raw` (its CR LF taken off), line number `line`: its entry
// handed to `each` or kept; false, with the damage noted, when it cannot be
// read.
bool TakeJournalLine(const std::string& raw, int line, const JournalForm& form, JournalText& text,
                     const std::function<void(JournalEntry&&)>& each) {
  auto fail = [&](const std::string& why) {
    text.damaged = true;
    text.damage = "line " + TrimmedNumberText(line) + " (\"" + raw.substr(0, 60) + "\") " + why;
    return false;
  };
  if (std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }))
    return fail("holds a control character");
  const std::string word = raw.substr(0, raw.find(' '));
  // One below npos, because Split adds 1 to it: npos itself would wrap to 0 and make the whole
  // line a single part.
  std::size_t rest_from = std::string::npos - 1;
  for (const auto& rest : form.rests) {
    if (rest.word == word) rest_from = rest.from;
  }
  // An empty list of words in the form admits any well-formed word.
  if (!WordOk(word) ||
      (!form.words.empty() && std::find(form.words.begin(), form.words.end(), word) == form.words.end()))
    return fail("is not a journal line this program knows");
  std::vector<std::string> parts = Split(raw, rest_from);
  JournalEntry entry;
  entry.word = word;
  entry.fields.assign(parts.begin() + 1, parts.end());
  entry.line = line;
  // Entries given to the callback are not kept in text.entries, and those before a damaged line
  // have been handed over by the time the damage is found.
  if (each) {
    each(std::move(entry));
  } else {
    text.entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

JournalText ParseJournal(const std::string& bytes, const JournalForm& form) {
  JournalText text;
  std::string::size_type at = 0;
  int line = 0;
  while (at < bytes.size() && bytes[at] != ' ') {
    const std::string::size_type end = bytes.find("\r\n", at);
    if (end == std::string::npos) break;  // being written when its writer died
    if (!TakeJournalLine(bytes.substr(at, end - at), ++line, form, text, nullptr)) return text;
    at = end + 2;
    text.end = static_cast<off_t>(at);
  }
  return text;
}

JournalText ReadJournal(Env& env, const FileHandle& file, const JournalForm& form, std::size_t limit,
                        const std::function<void(JournalEntry&&)>& each) {
  constexpr std::size_t kChunk = 65536;
  JournalText text;
  std::string pending;  // the start of a line not yet ended
  off_t at = 0;         // where pending starts in the file
  int line = 0;
  for (;;) {
    // Reading resumes behind the bytes already pending. If the last whole line of the first chunk
    // ends at 65000, 536 bytes stay pending and the next read starts at 65536. A CR LF split
    // between two chunks is found the same way.
    const std::string chunk = env.ReadAt(file, at + static_cast<off_t>(pending.size()), kChunk);
    pending += chunk;
    std::string::size_type from = 0;
    for (;;) {
      if (from < pending.size() && pending[from] == ' ') return text;  // the padding
      const std::string::size_type end = pending.find("\r\n", from);
      if (end == std::string::npos) break;
      if (!TakeJournalLine(pending.substr(from, end - from), ++line, form, text, each)) return text;
      from = end + 2;
      text.end = at + static_cast<off_t>(from);
    }
    pending.erase(0, from);
    at = text.end;
    // The limit counts the bytes read so far, not the size of the file, so padding that follows
    // the text does not by itself exceed it.
    if (static_cast<std::size_t>(at) + pending.size() > limit) {
      FailTooLarge(file.path(), std::max<off_t>(env.Stat(file).size, at + static_cast<off_t>(pending.size())), limit);
    }
    // A last line without its CR LF was being written when its writer died.
    if (chunk.size() < kChunk) return text;
  }
}


// Blanks inside a field are not escaped: such a field comes back whole only where the form's rest
// begins, and elsewhere it is split on reading.
std::string JournalLine(const std::string& word, const std::vector<std::string>& fields) {
  std::string line = word;
  for (const std::string& field : fields) line += " " + field;
  return line;
}

bool JournalNumber(const JournalEntry& entry, std::size_t index, std::int64_t low,
                   std::int64_t high, std::int64_t& value) {
  if (index >= entry.fields.size()) return false;
  const std::string& text = entry.fields[index];
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  // Eighteen digits always fit a signed 64-bit integer, so std::stoll cannot overflow here.
  if (!AllDigits(digits) || digits.size() > 18) return false;
  const std::int64_t magnitude = std::stoll(digits);
  value = negative ? -magnitude : magnitude;
  // A number outside the range has already been stored in value, so the caller must go by the
  // result.
  return value >= low && value <= high;
}

std::string HexText(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Takes capital digits alone, as HexText writes them: "4A" is 4 * 16 + 10 = 74. An odd length
// leaves bytes untouched, but a bad digit leaves the part decoded before it.
bool FromHexText(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

void WriteJournalLine(Env& env, const FileHandle& file, off_t& end, const std::string& line, bool flush) {
  // In a journal with room, or behind a line cut short by a power cut, the
  // blank after it ends the text there, whatever stands behind it.
  const std::string bytes = TextLine(line);
  // With end at 100, a line of 20 bytes and a file of 4096, 4096 > 120 adds the blank. The offset
  // moves to 120 only, so the next line overwrites that blank.
  const bool more_behind = env.Stat(file).size > end + static_cast<off_t>(bytes.size());
  env.WriteAt(file, end, more_behind ? bytes + " " : bytes);
  // Moved once the write has succeeded: a write that throws leaves end in place, while a failed
  // flush leaves it behind the new line.
  end += static_cast<off_t>(bytes.size());
  if (flush) env.SyncFile(file);
}
