/*
 * Converts between numbers and text, trims and quotes strings, and splits file bytes into lines
 * and fields. ReadFieldsOfFile loads the file into memory, hands the bytes to a FieldReader and
 * calls ReadField once per field wanted. The reader's position is the only state carried from one
 * call to the next, so fields come out strictly in file order. Numbers read as text can go through
 * TextValue to a double, then through ToInt32 or ToInt16, which round and check the range.
 */
#include "text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "error.h"
#include "file_io.h"

namespace {

constexpr char kBlank = ' ';
constexpr char kCtrlZ = 26;
constexpr std::size_t kValueScanLimit = 128;

// A comma goes before a digit when the digits still to come, itself included, are a multiple of
// three: 1234567 gets one at i = 1 (six left) and at i = 4 (three left), giving 1,234,567. Both
// callers pass at most 32 bits, so negating the lowest value cannot overflow here.
std::string Grouped(std::int64_t value) {
  if (value == 0) return "";
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

double RoundHalfEven(double value) {
  // nearbyint rounds in the current mode, which is round-to-nearest-even.
  return std::nearbyint(value);
}

}  // namespace

std::string NumberText(std::int64_t value) {
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

std::string TrimmedNumberText(std::int64_t value) { return std::to_string(value); }

std::string LongGrouped(std::int32_t value) { return Grouped(value); }
std::string ShortGrouped(std::int16_t value) { return Grouped(value); }

std::string TrimLeft(const std::string& text) {
  std::string::size_type first = text.find_first_not_of(kBlank);
  return first == std::string::npos ? "" : text.substr(first);
}

std::string TrimRight(const std::string& text) {
  std::string::size_type last = text.find_last_not_of(kBlank);
  return last == std::string::npos ? "" : text.substr(0, last + 1);
}

std::string Trim(const std::string& text) { return TrimRight(TrimLeft(text)); }

// Changes a to z only, so bytes above 127 stay as they are whatever the locale.
std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number's extent is scanned by hand so that strtod sees no exponent, hex or "inf" form:
// "-3.5e2" gives -3.5 and "12abc" gives 12. Leading blanks count toward the scan limit.
double TextValue(const std::string& text) {
  std::size_t end = std::min(text.size(), kValueScanLimit);
  std::size_t i = 0;
  while (i < end && text[i] == kBlank) ++i;
  std::size_t start = i;
  if (i < end && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < end && IsDigit(text[i])) ++i, ++digits;
  if (i < end && text[i] == '.') {
    std::size_t point = i++;
    std::size_t fraction = 0;
    while (i < end && IsDigit(text[i])) ++i, ++fraction;
    if (fraction == 0) i = point;  // "5." is 5; a lone "." is nothing
    digits += fraction;
  }
  if (digits == 0) return 0.0;
  std::string number = text.substr(start, i - start);
  return std::strtod(number.c_str(), nullptr);
}

std::int32_t ToInt32(double value) {
  double rounded = RoundHalfEven(value);
  // The range is tested after rounding, so 2147483647.5 becomes 2147483648 and fails. The negated
  // form also rejects NaN, for which both comparisons are false.
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) Fail(kOverflow, "32-bit number");
  return static_cast<std::int32_t>(rounded);
}

std::int16_t ToInt16(double value) {
  double rounded = RoundHalfEven(value);
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) Fail(kOverflow, "16-bit number");
  return static_cast<std::int16_t>(rounded);
}

std::string TextLine(const std::string& item) { return item + "\r\n"; }

std::string TextLines(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += TextLine(item);
  return out;
}

std::string FirstLine(const std::string& bytes) {
  return bytes.substr(0, std::min(bytes.find_first_of("\r\n\x1a"), bytes.size()));
}

FieldReader::FieldReader(std::string bytes) : bytes_(std::move(bytes)) {
  std::string::size_type eof = bytes_.find(kCtrlZ);
  if (eof != std::string::npos) bytes_.resize(eof);
}

std::string FieldReader::ReadField() {
  const std::size_t size = bytes_.size();
  while (pos_ < size && bytes_[pos_] == kBlank) ++pos_;
  // Only blanks are skipped, so a leftover CR LF still yields an empty field: "5," followed by CR
  // LF reads as "5", then "", then the error.
  if (pos_ >= size) Fail(kInputPastEnd, "");

  std::string field;
  // Commas and line ends inside quotes belong to the field; without a closing quote it runs to the
  // end of the bytes.
  if (bytes_[pos_] == '"') {
    std::string::size_type close = bytes_.find('"', pos_ + 1);
    if (close == std::string::npos) close = size;
    field = bytes_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = std::min(close + 1, size);
    while (pos_ < size && bytes_[pos_] == kBlank) ++pos_;
    if (pos_ < size && bytes_[pos_] == ',') {
      ++pos_;
    } else if (pos_ < size && bytes_[pos_] == '\r') {
      ++pos_;
      if (pos_ < size && bytes_[pos_] == '\n') ++pos_;
    }
    return field;
  }

  while (pos_ < size) {
    char c = bytes_[pos_];
    if (c == ',') {
      ++pos_;
      break;
    }
    if (c == '\r') {
      ++pos_;
      if (pos_ < size && bytes_[pos_] == '\n') ++pos_;
      break;
    }
    ++pos_;
    if (c == '\n') {
      // A lone LF ends nothing; a CR right behind it goes with it.
      if (pos_ < size && bytes_[pos_] == '\r') ++pos_;
      continue;
    }
    if (c == '\0') continue;
    field += c;
  }
  return field;
}

std::vector<std::string> ReadFieldsOfFile(const std::string& path, int count, std::size_t limit,
                                          LinksFollowed links) {
  FileHandle file = OpenFile(path, OpenMode::kReadShared, links);
  FieldReader reader(ReadAll(file, limit));
  file.Close();
  std::vector<std::string> fields;
  fields.reserve(count);
  for (int i = 0; i < count; ++i) {
    try {
      fields.push_back(reader.ReadField());
    } catch (const RunError& error) {
      // The reader knows no file name, so the same code is thrown again with the path.
      throw RunError(error.code, path);
    }
  }
  return fields;
}

std::string CutQuote(const std::string& text, std::size_t most) {
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < most; ++i) {
    // Where char is signed, bytes above 127 would be negative and pass for control characters.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) {
      shown += '^';
      shown += static_cast<char>(c == 127 ? '?' : c + 64);
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (text.size() > most) shown += "... (" + std::to_string(text.size()) + " bytes)";
  return shown;
}

std::string Quote(const std::string& text) {
  const std::string cut = CutQuote(text);
  // Searching from the end finds the suffix CutQuote appended, even when the text itself contains
  // "... (", so the closing quote lands before the length note.
  const std::string::size_type more = text.size() > kQuotedBytes ? cut.rfind("... (") : std::string::npos;
  if (more == std::string::npos) return "\"" + cut + "\"";
  return "\"" + cut.substr(0, more) + "\"" + cut.substr(more);
}
