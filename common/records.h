// The add-on's own data files: VPH.CFG (eleven lines), PLAYER.VPH (22-byte
// records of a name and a player number), the ticket files and GP.DAT (the
// jackpot).  Every reader and writer of these layouts goes through here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_io.h"

constexpr int kConfigLines = 11;
constexpr int kFirstPlayer = 0;
constexpr int kLastPlayer = 149;   // player numbers 0 to 149 hold tickets
constexpr int kNpcCount = 150;
constexpr int kPlayerRecordLength = 22;
constexpr int kPlayerNameLength = 20;
constexpr int kTicketNumbers = 6;
// The largest file of each form, with room: VPH.CFG's eleven lines (two of
// them directories of up to 4096 bytes), a ticket's six short lines, and
// GP.DAT's one line (which may be VPH.CFG's line 9 as written).
constexpr std::size_t kConfigFileBytes = 65536;
constexpr std::size_t kTicketFileBytes = 4096;
constexpr std::size_t kJackpotFileBytes = kConfigFileBytes;

extern const char kConfigFile[];    // "VPH.CFG", beside the program file
extern const char kPlayerFile[];    // "PLAYER.VPH", in the data directory
extern const char kJackpotFile[];   // "GP.DAT", in the data directory
extern const char kErrorLog[];      // "error.log", in the current directory

class Env;  // the books' file environment (books/env.h)

// VPH.CFG, kept as read.  The two directories have every "\" read as "/".
struct Config {
  std::string host_dir;        // line 1: the host game's directory, ending in "/"
  std::string data_dir;        // line 2: the add-on's data directory, ending in "/"
  std::string reserved;        // line 3: not used
  std::string ticket_price;    // line 4: gold pieces, shown and charged as written
  std::array<std::string, 4> share;  // lines 5-8: prize shares of classes 3 to 6,
                                     // the digits after a decimal point
  std::string reset_value;     // line 9: jackpot after a reset; "+" mode's increment
  std::string limit;           // line 10: a jackpot at or above it is reset; -1 is none
  std::string rollover_mode;   // line 11: "*" doubles, "+" adds line 9
  // Not a line of the file: the Env the books reach the files through, as
  // leveldb's Options carry theirs; none is the POSIX one.
  Env* env = nullptr;
};

// Reads eleven fields from the file; error 53 when missing, 62 when short.
Config ReadConfig(const std::string& path);
// The configuration of eleven fields as read (missing ones empty).
Config ConfigOfFields(std::vector<std::string> fields);
// The data directory's file of that name.
std::string DataFile(const Config& config, const std::string& name);

// The lines of VPH.CFG, numbered as in the file.
enum ConfigLine : int {
  kHostDirLine = 1,
  kDataDirLine,
  kReservedLine,
  kPriceLine,
  kFirstShareLine,  // prize class 3; lines 5 to 8 hold classes 3 to 6
  kLastShareLine = kFirstShareLine + 3,
  kResetLine,
  kLimitLine,
  kModeLine,
};
// The text of line `line` as read.
const std::string& ConfigValue(const Config& config, int line);

// The one set of rules a value of VPH.CFG is held to, by the step that uses
// it and by VPHCHECK alike.  Each throws the error that step stops with,
// naming the line; nothing is refused that the step would use.
//   line 3        anything (no step uses it)
//   lines 4, 9    a whole number from 0 to 2147483647 in digits, blanks around
//                 them allowed (JackpotValue): a sale refuses a bad price,
//                 a drawing a bad reset value before it touches anything
//   lines 5 to 8  the digits after a decimal point, blanks after them allowed
//                 (error 13)
//   line 10       -1 (no limit), or a whole number as line 9
//   line 11       "*" or "+" as a whole text (error 5)
// Lines 1 and 2 are directories, held to what the file system finds.
void CheckConfigLine(const Config& config, int line);
// The rules of every line a drawing uses, before it draws: 9, 10, then 5 to 8
// (line 11 is refused earlier, with its own words).
void CheckDrawingConfig(const Config& config);
// Line 11's two modes: "*" doubles the jackpot, "+" adds line 9.
extern const char kRolloverDouble[];
extern const char kRolloverAdd[];
bool RolloverModeAllowed(const std::string& mode);

// The 150 names PLAYER.VPH starts with; player number n gets entry n.
extern const std::array<const char*, kNpcCount> kNpcNameTable;

// A name blank-padded or cut to 20 bytes, then the number low byte first.
std::string PlayerRecordBytes(const std::string& name, std::int16_t number);
// Creates the file with the 150 NPC records in one write, complete or not at
// all (no reader ever finds a part of them, and no lock is needed).  A file
// that another node created meanwhile is kept as it is; any other entry
// standing under the name is error 58.
void CreatePlayerFile(const std::string& path);
// Record `record` (1 = player 0): locked, read, both fields replaced, written.
void WritePlayerRecord(const std::string& path, std::int32_t record,
                       const std::string& name, std::int16_t number);
// The 20 name bytes of record `record`, read under a shared lock on it.  A
// missing file or record gives the built-in NPC name of the player number
// (the empty text beyond the table); the file is never created by a read.
std::string ReadPlayerName(const std::string& path, std::int32_t record);
// Where record `record` begins (error 63 for a record number below 1), and
// the name of its bytes read already, as ReadPlayerName gives it.
off_t PlayerRecordOffset(std::int32_t record, const std::string& path);
std::string PlayerNameOfRecord(const std::string& bytes, std::int32_t record);

// "TICKET." + player number: the name every program creates tickets under.
std::string TicketName(int player);
// Writes the entries as six lines into a new ticket file, complete or not at
// all: no reader ever finds it half-written, and a failed write (a full disk)
// leaves no file.  A ticket that exists already (in any letter case, or any
// other entry under that name) is error 58 and is left as it is.
void WriteTicket(const std::string& path, const std::vector<std::string>& entries);
// The bytes of a ticket file: the entries as six lines (a sale writes them
// in two steps, prepared under a hidden name and then linked, file_io.h).
std::string TicketBytes(const std::vector<std::string>& entries);
// The decimal values of the first six fields; error 62 when fewer, 6 when a
// value does not fit 16 bits.
std::array<std::int16_t, kTicketNumbers> ReadTicket(const std::string& path);
// The same of a ticket file's bytes read already (`path` names it in errors).
std::array<std::int16_t, kTicketNumbers> TicketOfBytes(const std::string& bytes, const std::string& path);

// GP.DAT.  Every read takes a shared lock and every write an exclusive one;
// a conflict is error 70.  The file is rewritten in place and cut to its new
// length, never emptied first.
std::string ReadJackpot(const std::string& path);   // the first field
void WriteJackpot(const std::string& path, const std::string& text);
// The jackpot's value when `line`, the first line of `path`, is a whole
// number from 0 to 2147483647 in digits (blanks around them allowed).  A line
// of blanks is error 62; any other text ("abc", " 1,000", "-500", "12.5") is
// error 13 and digits beyond 2147483647 error 6, each error naming the file
// and the text, so nothing is ever paid from or rolled over from it.
std::int32_t JackpotValue(const std::string& line, const std::string& path);
// The validated jackpot of GP.DAT, read under a shared lock.
std::int32_t ReadJackpotValue(const std::string& path);
// The validated value of GP.DAT held under the caller's lock (locked_file.h).
// Its changes are the books' (books/jackpot.h).
std::int32_t LockedJackpotValue(const FileHandle& file);
