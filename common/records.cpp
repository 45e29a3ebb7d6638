/*
 * Converts between the bytes of the add-on's data files and the values the programs work with, and
 * checks those values on the way. A read opens the file, takes a lock where others may be
 * rewriting it, copies the bytes out and hands them to a parser that knows nothing of files; the
 * parsers open to callers serve those who hold the bytes already. Parsing errors are raised again
 * with the path as their text. Whole-number settings of VPH.CFG and the jackpot itself pass
 * through the same check, JackpotValue. Writers either publish a complete new file or rewrite in
 * place under an exclusive lock.
 */
#include "records.h"

#include <algorithm>

#include "error.h"
#include "file_io.h"
#include "locked_file.h"
#include "text.h"

const char kConfigFile[] = "VPH.CFG";
const char kPlayerFile[] = "PLAYER.VPH";
const char kJackpotFile[] = "GP.DAT";
const char kErrorLog[] = "error.log";

// Player number n starts out with entry n ("Merlin" stands twice).
const std::array<const char*, kNpcCount> kNpcNameTable = {
    "Korg", "Dink", "Joesph", "Wrink", "Ivanhoe", "Krynn", "Locutus", "Darth", "Volhal",
    "Lager", "Beastmaster", "Garth", "Violet", "Ronan", "Monty", "Quinn",
    "William the Great", "Phonus", "Kiwi", "Darwin", "Dante", "Odeo", "Anthony",
    "Michaelangelo", "Daynen", "Ford", "Aurthor", "Merlin", "Calcun", "Vecious", "Asmodus",
    "Tehimat", "Xardion", "Colesus", "Torious", "Jenny", "Darr", "Sterlington", "Merlin",
    "Zennus", "Oclutus", "Ocatl", "Kiing", "Forest", "Tenure", "Deluis", "Foerues", "Bane",
    "Lotus", "Orion", "Helion", "Barak", "Tam Orrel", "Pin Head", "Turgon", "Monte",
    "Megan", "Herculese", "Perseus", "Medusa", "Gorgon", "Cracken", "Andromeda", "Mercury",
    "Midas", "Posideion", "Beno", "Pluto", "Bebo", "Cassius", "Calabos", "Harpie", "Perry",
    "Warlock", "Geru", "Jordan", "Onais", "Jusa", "Judas", "Corbin", "Felion", "Zenaus",
    "Shannon", "Curisto", "Thrinky", "Hector", "Theseus", "Perril", "Cookie", "Ringleader",
    "Vision", "Wilbur", "Harold", "Quatto", "Quaid", "Howser", "Conan", "Barbarion",
    "Relic", "Abdul", "Jose", "Heather", "Ax Man", "The Elder", "The Judge", "Whingham",
    "Reece", "Conen", "Mick", "Steller", "Trollion", "Zaphod", "Switch", "Louie", "Ralph",
    "Dredge", "Tofu", "Swift", "Trixster", "Stealth", "Mouse", "Qinton", "Rat", "Red Wolf",
    "Porter", "Beerman", "Loxley", "Little John", "Will", "King John", "Rambo", "Rocky",
    "Crom", "Sherwood", "Rogue", "Britian", "Mutch", "Gisbourne", "Tuck", "Google", "Crip",
    "Griff", "Prefect", "David", "Tewee", "Gopher", "Tounge", "Thrash", "Guido",
    "Nesipion"};

namespace {

// The first field of a file's bytes; errors name the file.
std::string FirstField(const std::string& bytes, const std::string& path) {
  try {
    return FieldReader(bytes).ReadField();
  } catch (const RunError& error) {
    throw RunError(error.code, path);
  }
}

// Records count from 1, so record 1 begins at byte 0 and record 3 at byte 44. The widening to
// off_t comes before the multiplication, so a large record number does not overflow 32 bits.
off_t RecordOffset(std::int32_t record, const std::string& path) {
  if (record < 1) Fail(kBadRecordNumber, path);
  return static_cast<off_t>(record - 1) * kPlayerRecordLength;
}

// Record 1 gives "Korg", player 0's name; record 151 gives the empty text.
std::string NpcName(std::int32_t record) {
  return record >= 1 && record <= kNpcCount ? kNpcNameTable[record - 1] : "";
}

}  // namespace

Config ReadConfig(const std::string& path) {
  // The sysop's own file beside the program, which may be a link to one
  // the installation shares.
  return ConfigOfFields(ReadFieldsOfFile(path, kConfigLines, kConfigFileBytes, LinksFollowed::kYes));
}

Config ConfigOfFields(std::vector<std::string> v) {
  // Brings the list to exactly eleven entries, so that v[0] to v[10] below exist whatever was
  // read; further fields are dropped.
  v.resize(kConfigLines);
  Config config;
  config.host_dir = DirPath(v[0]);
  config.data_dir = DirPath(v[1]);
  config.reserved = v[2];
  config.ticket_price = v[3];
  for (int i = 0; i < 4; ++i) config.share[i] = v[4 + i];
  config.reset_value = v[8];
  config.limit = v[9];
  config.rollover_mode = v[10];
  return config;
}

// No separator is added, so data_dir must already end in one, as ConfigOfFields leaves it to
// DirPath to arrange.
std::string DataFile(const Config& config, const std::string& name) { return config.data_dir + name; }

// The result refers into `config` and must not outlive it.
const std::string& ConfigValue(const Config& config, int line) {
  switch (line) {
    case kHostDirLine: return config.host_dir;
    case kDataDirLine: return config.data_dir;
    case kReservedLine: return config.reserved;
    case kPriceLine: return config.ticket_price;
    case kResetLine: return config.reset_value;
    case kLimitLine: return config.limit;
    case kModeLine: return config.rollover_mode;
    default: break;
  }
  if (line < kFirstShareLine || line > kLastShareLine) Fail(kInternalError, "VPH.CFG line");
  return config.share[static_cast<std::size_t>(line - kFirstShareLine)];
}

const char kRolloverDouble[] = "*";
const char kRolloverAdd[] = "+";

bool RolloverModeAllowed(const std::string& mode) { return mode == kRolloverDouble || mode == kRolloverAdd; }

void CheckConfigLine(const Config& config, int line) {
  const std::string& text = ConfigValue(config, line);
  switch (line) {
    case kPriceLine:
      JackpotValue(text, "VPH.CFG line 4, the ticket price,");
      return;
    case kResetLine:
      JackpotValue(text, "VPH.CFG line 9, the jackpot reset value,");
      return;
    case kLimitLine:
      // A limit that is not a number ("none", "5 000 000") reads as 0 and
      // would reset every rolled-over jackpot; -1 is the one negative limit.
      if (Trim(text) != "-1") JackpotValue(text, "VPH.CFG line 10, the jackpot limit (-1 for none),");
      return;
    case kModeLine:
      if (!RolloverModeAllowed(text)) {
        Fail(kIllegalFunctionCall, "VPH.CFG line 11: roll-over mode \"" + text + "\" is not \"*\" or \"+\"");
      }
      return;
    default:
      break;
  }
  if (line >= kFirstShareLine && line <= kLastShareLine && !AllDigits(TrimRight(text))) {
    // The value read as a fraction would pay a prize from its first digits,
    // or nothing ("+5", "1.5", "-0").
    Fail(kTypeMismatch, "VPH.CFG line " + std::to_string(line) + ", the prize share of class " +
                            std::to_string(line - kFirstShareLine + 3) + ", holds \"" + text +
                            "\", not the digits after a decimal point");
  }
}

void CheckDrawingConfig(const Config& config) {
  CheckConfigLine(config, kResetLine);
  CheckConfigLine(config, kLimitLine);
  for (int line = kFirstShareLine; line <= kLastShareLine; ++line) CheckConfigLine(config, line);
}

std::string PlayerRecordBytes(const std::string& name, std::int16_t number) {
  // Cutting first and padding after gives exactly 20 bytes for a name of any length; "Korg" is
  // followed by 16 blanks.
  std::string record = name.substr(0, kPlayerNameLength);
  record.resize(kPlayerNameLength, ' ');
  // The shift and mask work on the unsigned bit pattern, so a negative number is split correctly
  // too: 300 becomes the bytes 2C 01, and -1 becomes FF FF.
  std::uint16_t bits = static_cast<std::uint16_t>(number);
  record += static_cast<char>(bits & 0xFF);
  record += static_cast<char>(bits >> 8);
  return record;
}

void CreatePlayerFile(const std::string& path) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(kNpcCount) * kPlayerRecordLength);
  for (int player = 0; player < kNpcCount; ++player) {
    // The index serves as both the place and the number: record 1 holds player 0, record 150
    // player 149.
    bytes += PlayerRecordBytes(kNpcNameTable[static_cast<std::size_t>(player)],
                               static_cast<std::int16_t>(player));
  }
  try {
    PublishNewFile(path, bytes);
  } catch (const RunError& error) {
    // Another node's first visit made it a moment ago, with the same records
    // (and perhaps its own player's by now): kept as it is.
    if (error.code != kFileAlreadyExists || FEXIST(path) == 0) throw;
  }
}

void WritePlayerRecord(const std::string& path, std::int32_t record, const std::string& name,
                       std::int16_t number) {
  // Worked out before the file is opened, so a bad record number fails with nothing opened or
  // locked.
  off_t at = RecordOffset(record, path);
  FileHandle file = OpenFile(path, OpenMode::kRecordShared);
  // The lock covers these 22 bytes alone, leaving other players' records free, and is held from
  // the comparison to the end of the write so that both see the same record.
  LockRange(file, at, kPlayerRecordLength, true);
  // The record is read, then both fields replaced; a record that holds them
  // already (the player's every visit after the first) is left as it is.
  const std::string bytes = PlayerRecordBytes(name, number);
  if (ReadAt(file, at, kPlayerRecordLength) != bytes) {
    // The -1 stands where RewriteJackpotLine passes the length to cut the file to; a cut here
    // would lose the records that follow.
    RewriteInPlace(file, at, [&] { WriteAt(file, at, bytes); }, -1, kPlayerRecordLength);
  }
  UnlockRange(file, at, kPlayerRecordLength);
  file.Close();
}

std::string ReadPlayerName(const std::string& path, std::int32_t record) {
  // Comes before the test for the file, so a record number below 1 is an error even when there is
  // no file.
  off_t at = RecordOffset(record, path);
  if (FEXIST(path) == 0) return NpcName(record);
  FileHandle file = OpenFile(path, OpenMode::kReadShared);
  LockRange(file, at, kPlayerRecordLength, false);
  std::string bytes = ReadAt(file, at, kPlayerRecordLength);
  UnlockRange(file, at, kPlayerRecordLength);
  file.Close();
  return PlayerNameOfRecord(bytes, record);
}

off_t PlayerRecordOffset(std::int32_t record, const std::string& path) { return RecordOffset(record, path); }

std::string PlayerNameOfRecord(const std::string& bytes, std::int32_t record) {
  // A record beyond the end, or a hole left by a write further on, holds no name.
  bool unwritten = bytes.size() < static_cast<std::size_t>(kPlayerRecordLength) ||
                   std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
  if (unwritten) return NpcName(record);
  // The blank padding stays on: a stored "Korg" comes back as 20 bytes, while the built-in name
  // given above has no padding.
  return bytes.substr(0, kPlayerNameLength);
}

std::string TicketName(int player) { return "TICKET." + TrimmedNumberText(player); }

std::string TicketBytes(const std::vector<std::string>& entries) { return TextLines(entries); }

// The number of entries is not checked here. The caller must pass six, since ReadTicket stops on a
// file with fewer.
void WriteTicket(const std::string& path, const std::vector<std::string>& entries) {
  PublishNewFile(path, TicketBytes(entries));
}

std::array<std::int16_t, kTicketNumbers> ReadTicket(const std::string& path) {
  // No lock is needed, unlike for GP.DAT: a ticket appears under its name only when complete.
  FileHandle file = OpenFile(path, OpenMode::kReadShared);
  const std::string bytes = ReadAll(file, kTicketFileBytes);
  file.Close();
  return TicketOfBytes(bytes, path);
}

std::array<std::int16_t, kTicketNumbers> TicketOfBytes(const std::string& bytes, const std::string& path) {
  FieldReader reader(bytes);
  std::vector<std::string> fields;
  std::array<std::int16_t, kTicketNumbers> numbers{};
  try {
    // All six fields are read before the first is converted, so a file that is both short and
    // holds a number too large is reported as short.
    for (int i = 0; i < kTicketNumbers; ++i) fields.push_back(reader.ReadField());
    for (int i = 0; i < kTicketNumbers; ++i) numbers[i] = ToInt16(TextValue(fields[i]));
  } catch (const RunError& error) {
    throw RunError(error.code, path);
  }
  return numbers;
}

namespace {

// The lock is gone when this returns, so the bytes may be out of date at once. A change that
// depends on the old value must use LockedJackpotValue under a lock held until the write.
std::string ReadJackpotBytes(const std::string& path) {
  FileHandle file = OpenLocked(path, OpenMode::kReadShared, false);
  std::string bytes = ReadAll(file, kJackpotFileBytes);
  UnlockRange(file, 0, 0);
  file.Close();
  return bytes;
}

// Overwrites the file with one line and cuts it to that length; the caller
// holds the exclusive lock.
void RewriteJackpotLine(const FileHandle& file, const std::string& text) {
  const std::string line = TextLine(text);
  // Without the cut, a line shorter than the old one would leave the old one's tail behind it.
  RewriteInPlace(file, 0, [&] { WriteAt(file, 0, line); }, static_cast<off_t>(line.size()), kJackpotFileBytes);
}

}  // namespace

// Gives the text unchecked; code that reckons with the jackpot needs ReadJackpotValue.
std::string ReadJackpot(const std::string& path) { return FirstField(ReadJackpotBytes(path), path); }

// Replaces whatever the file holds and does not check `text`, which a later JackpotValue may
// refuse.
void WriteJackpot(const std::string& path, const std::string& text) {
  FileHandle file = OpenLocked(path, OpenMode::kBytesShared, true);
  RewriteJackpotLine(file, text);
  UnlockRange(file, 0, 0);
  file.Close();
}

std::int32_t JackpotValue(const std::string& line, const std::string& path) {
  const std::string digits = TrimRight(TrimLeft(line));
  if (digits.empty()) Fail(kInputPastEnd, path);
  // Quotes the line untrimmed, as it stands in the file. `path` may be a description instead, as
  // CheckConfigLine passes.
  const std::string what = path + " holds " + Quote(line) + ", not a whole number from 0 to 2147483647";
  if (!AllDigits(digits)) Fail(kTypeMismatch, what);
  // Leading zeros go so that the length tells the size. For "000" the search finds nothing, and
  // std::min turns its npos into the text's length, so that substr gives an empty text instead of
  // throwing.
  const std::string significant =
      digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  // Two texts of ten digits compare in the same order as their numbers, so the range is settled
  // before any conversion: "2147483648" is refused and "0002147483647" passes.
  if (significant.size() > 10 || (significant.size() == 10 && significant > "2147483647")) {
    Fail(kOverflow, what);
  }
  return significant.empty() ? 0 : static_cast<std::int32_t>(std::stol(significant));
}

std::int32_t ReadJackpotValue(const std::string& path) {
  // Takes the whole first line, not its first field, so that anything beside the digits is seen
  // and refused.
  return JackpotValue(FirstLine(ReadJackpotBytes(path)), path);
}

// Reads through the handle that holds the lock and leaves the lock in place, so the caller can
// work out and write the new value before another holder of the lock changes it.
std::int32_t LockedJackpotValue(const FileHandle& file) {
  return JackpotValue(FirstLine(ReadAll(file, kJackpotFileBytes)), file.path());
}

