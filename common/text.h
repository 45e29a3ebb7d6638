// Text, number and line conventions shared by every file the add-on reads or
// writes: BASIC's number text (a sign position, then digits), the grouped
// forms of PRINT USING "#,###,###,###", VAL's longest-decimal-prefix rule,
// and INPUT #'s field reader with its quote, comma, CR, LF and Ctrl-Z rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"

// " 5", " 0", "-7": a blank or "-", then the digits.
std::string NumberText(std::int64_t value);
// "5", "0", "-7".
std::string TrimmedNumberText(std::int64_t value);
// "#,###,###,###" for 32-bit and "##,###,###" for 16-bit values; 0 gives "".
std::string LongGrouped(std::int32_t value);
std::string ShortGrouped(std::int16_t value);

// Blanks (byte 32) only; tabs and other characters stay.
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
std::string Trim(const std::string& text);
std::string UpperCase(std::string text);
// True when the text is one or more of the digits 0-9 and nothing else.
bool AllDigits(const std::string& text);

// Text from a file, a caller or a command line as a message quotes it: at
// most `most` bytes of it, then "..." and its whole length ("... (1048576
// bytes)"), with each control character shown as ^ and a letter, so that no
// message grows with what a file holds or works the sysop's terminal.
constexpr std::size_t kQuotedBytes = 200;
std::string CutQuote(const std::string& text, std::size_t most = kQuotedBytes);
// The same in double quotes.
std::string Quote(const std::string& text);

// The decimal value of the longest beginning of `text` (after leading blanks)
// of the form [sign] digits [. digits]; 0 when there is none.  At most the
// first 128 characters are looked at.
double TextValue(const std::string& text);
// Nearest integer, a half to the even neighbour; error 6 when out of range.
std::int32_t ToInt32(double value);
std::int16_t ToInt16(double value);

// One written line: the item, then CR LF.
std::string TextLine(const std::string& item);
std::string TextLines(const std::vector<std::string>& items);
// The first line of a text file's bytes: up to the first CR, LF or Ctrl-Z.
std::string FirstLine(const std::string& bytes);

// A text file's bytes read field by field.  Construction cuts the bytes at the
// first Ctrl-Z (byte 26), which ends a DOS text file.
class FieldReader {
 public:
  explicit FieldReader(std::string bytes);
  // The next field; error 62 when nothing but blanks is left.
  std::string ReadField();

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// The first `count` fields of a file (opened "read, shared") of at most
// `limit` bytes.
std::vector<std::string> ReadFieldsOfFile(const std::string& path, int count, std::size_t limit,
                                          LinksFollowed links = LinksFollowed::kNo);

