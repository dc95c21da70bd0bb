// SPDX-License-Identifier: Apache-2.0
// Text to records: the inverse of decode.h's texts, and the short forms that
// people type. parse(decode(x)) decodes to the same text again, so a table
// printed by the dump tools can be fed back to recreate it.
//
// Short forms are words of key=value (a few bare words are flags):
//   flow:   table=50 priority=10 vlan=100 dst=00:00:5e:00:53:01 group=0x00640001 idle=30
//   group:  0x00640001 | type=l2-interface vlan=100 port=1 | type=ecmp index=7
//   bucket: group=0x30000007 index=0 ref=0x20000001 weight=2
// Matches take value or value/mask; a value alone matches exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zemta_api.h"

namespace zemta {

// One flow, in the text decodeFlow writes or in the short form. On failure
// *err says which word is wrong and why; *flow is then undefined.
bool parseFlow(std::string_view text, zemtaFlowEntry_t* flow, std::string* err);

// A group ID: the text decodeGroup writes ("L2 interface, VLAN 100, port 1")
// or the short form.
bool parseGroup(std::string_view text, uint32_t* groupId, std::string* err);

// A bucket: the text decodeBucket writes for a bucket of `groupId`
// ("bucket 0: output port 1, tagged"), or the short form, where group= may
// be left out when groupId is not 0.
bool parseBucket(std::string_view text, uint32_t groupId, zemtaGroupBucketEntry_t* bucket,
                 std::string* err);

// Words of the short forms, also used for the filters of `zemta ... show`.
struct KeyValue {
  std::string_view key;
  std::string_view value;  // empty for a bare word
  bool hasValue = false;
};
// Splits at blanks; each word at its first '='.
bool nextWord(std::string_view* rest, KeyValue* kv);

// Numbers: decimal, or hex with 0x; the whole text must be used.
bool parseNumber(std::string_view text, uint64_t max, uint64_t* out);
// "aa:bb:cc:dd:ee:ff", one or two hex digits per byte: the one MAC reader
// of the suite (flows, the state file, the shell's frames).
bool parseMac(std::string_view text, uint8_t out[6]);
bool parseIp4(std::string_view text, uint32_t* out);

}  // namespace zemta
