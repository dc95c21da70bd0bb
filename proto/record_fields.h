// SPDX-License-Identifier: Apache-2.0
// The OAM and tunnel records, each described once: its fields' names, kinds
// and places in the API record. The state file's loader and saver, zemta's
// key=value words, its --json output and its completion all read these
// tables, so a field has one name everywhere. Older spellings that files
// and scripts may still use are kept as aliases, read but never written.
//
// A new field is one line in its record's table (record_fields.cpp); a new
// record is a table of fields plus a Record, listed in kOamRecords or
// kTunnelRecords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zemta_api.h"

namespace zemta::records {

enum class Kind : uint8_t {
  U16,
  U32,
  Bool16,  // a uint16_t flag: JSON true/false, text 0/1 (true/false read too)
  Mac,     // "02:00:00:00:00:01"
  Ip4,     // "192.0.2.1", held in host order
  Hex48,   // 48 bytes as hex digits, trailing zero bytes left out
  // Only in what the switch reports (never loaded or saved):
  U64,     // a counter or a time
  Bool32,  // a uint32_t flag: JSON true/false, text 0/1
  Bits32,  // a set of the bits `names` lists: text "a,b" or "none", JSON ["a","b"]
};

// A name a number may be given by ("vxlan" for protocol 1); numbers are
// what is written.
struct ValueName {
  const char* name;
  uint32_t value;
};

struct Field {
  const char* name;   // state file key, zemta word and --json key
  const char* alias;  // an older spelling still read, or nullptr
  Kind kind;
  uint16_t offset;
  uint32_t max = 0;   // largest number taken (0: the width's)
  uint32_t def = 0;   // the value when left out
  bool required = false;
  // Whether the field belongs to this record (tunnel ports: access fields,
  // endpoint fields); nullptr for always. Read after the fields before it.
  bool (*applies)(const uint8_t* rec) = nullptr;
  // Whether it is printed and saved, when that differs from applies.
  bool (*shows)(const uint8_t* rec) = nullptr;
  // Run after the field is set (an endpoint's next hop or ECMP group).
  void (*onSet)(uint8_t* rec) = nullptr;
  const char* onlyFor = nullptr;  // for messages: "endpoints", "access ports"
  const ValueName* names = nullptr;  // ends with {nullptr, 0}
  bool omitZero = false;  // left out of text and files when 0 (optional links)
  bool legacy = false;  // an older word only read (never written or offered)
  bool byName = false;  // printed by its name from `names` (the number if it has none)
};

struct Record {
  const char* table;       // zemta's word: "mep"
  const char* collection;  // the state file's array: "meps"
  const char* key;         // the key's name: "lmepId" ("index" for tunnel ports)
  const char* keyAlias;    // zemta's older key word, or nullptr
  const Field* fields;
  size_t fieldCount;
  size_t size;             // of the API record
  const char* members;     // the member list's name, or nullptr
};

extern const Record kMeg, kMep, kMip, kRemoteMp, kMlpGroup;
extern const Record kNextHop, kEcmpGroup, kTenant, kTunnelPort;
// What a tunnel port carried (zemtaTunnelPortStats_t): shown under "stats"
// by zemta, never loaded or saved.
extern const Record kTunnelPortStats;
// In the order the state file loads them (what an entry names comes first).
extern const Record* const kOamRecords[5];
extern const Record* const kTunnelRecords[4];

// What the OAM engine reports of a MEP and of a remote MEP (zemta oam mep
// status, rmp status): fields of the state records, keyed as kMep and
// kRemoteMp are; never loaded or saved.
extern const Record kMepState, kRemoteMpState;

// The field named `word` (its name or alias), or nullptr.
const Field* findField(const Record& r, std::string_view word);
bool applies(const Field& f, const uint8_t* rec);
bool shown(const Field& f, const uint8_t* rec);  // printed and saved

// Numbers, flags and text of a field.
uint32_t number(const Field& f, const uint8_t* rec);       // U16, U32, Bool16
uint64_t counter(const Field& f, const uint8_t* rec);      // any number, U64 too
void setNumber(const Field& f, uint32_t v, uint8_t* rec);  // runs onSet
uint32_t maxOf(const Field& f);
// The value as zemta prints it, and as JSON (numbers bare, the rest quoted).
std::string text(const Field& f, const uint8_t* rec);
std::string json(const Field& f, const uint8_t* rec);
// Reads zemta's text form; false if it is not a value of the field.
bool setText(const Field& f, std::string_view text, uint8_t* rec);

// Where field values come from: a state file's object, zemta's words.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool has(const Field& f) = 0;
  // Reads the field into rec; on a bad value reports it and returns false.
  virtual bool read(const Field& f, uint8_t* rec) = 0;
  virtual bool fail(const Field& f, const std::string& why) = 0;
};
// Fills rec from `s` in field order. A field given where it does not apply
// is refused ("only for endpoints"). With `whole`, a missing required
// field is refused and the others take their defaults; without (a change
// to an existing record), fields not given keep their values.
bool fill(const Record& r, Source& s, uint8_t* rec, bool whole);

// A tunnel port's ID from its type and index, as the store keys it.
constexpr uint32_t tunnelPortId(uint32_t type, uint32_t index) { return type << 16 | (index & 0xffffu); }

}  // namespace zemta::records
