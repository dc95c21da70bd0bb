// SPDX-License-Identifier: Apache-2.0
// The words and numbers of the short forms (parse_flow.cpp and
// parse_group.cpp parse the records).
#include "parse.h"

#include <charconv>
#include <cstring>

#include "parse_common.h"

namespace zemta {

using parsing::startsWith;

bool nextWord(std::string_view* rest, KeyValue* kv) {
  std::string_view& s = *rest;
  // Skips leading blanks, and returns false only when nothing but blanks is left.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  if (s.empty()) return false;
  size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t' && s[end] != '\r' && s[end] != '\n') ++end;
  std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  // Splits at the first '=' only, so "a=b=c" gives key "a" and value "b=c", while "pop" gives a
  // bare word with hasValue false.
  size_t eq = word.find('=');
  kv->hasValue = eq != std::string_view::npos;
  kv->key = word.substr(0, eq);
  kv->value = kv->hasValue ? word.substr(eq + 1) : std::string_view();
  return true;
}

bool parseNumber(std::string_view text, uint64_t max, uint64_t* out) {
  int base = 10;
  // "0x" alone is two characters, so it stays base 10; from_chars stops at the 'x' and the end
  // check rejects it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // from_chars takes no blanks or sign and fails on a value beyond 64 bits; the end check rejects
  // trailing text, and max rejects the rest, e.g. "256" with max 255.
  if (ec != std::errc() || p != text.data() + text.size() || v > max) return false;
  *out = v;
  return true;
}

bool parseMac(std::string_view text, uint8_t out[6]) {
  // Six groups of one or two hex digits joined by colons, nothing else (no
  // blanks or signs, which a scanf conversion would let through).
  uint8_t b[6];
  size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0 && (pos >= text.size() || text[pos++] != ':')) return false;
    int value = 0, digits = 0;
    // At most two digits per group, so "abc:..." leaves 'c' where a ':' is needed and fails.
    for (; pos < text.size() && digits < 2; ++pos, ++digits) {
      char c = text[pos];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) break;
      value = value * 16 + d;
    }
    if (digits == 0) return false;
    b[i] = static_cast<uint8_t>(value);
  }
  // Text after the sixth group, such as a seventh ":00", makes the whole address fail.
  if (pos != text.size()) return false;
  // Writes to out only on success, so a failed parse leaves the caller's bytes unchanged.
  memcpy(out, b, sizeof b);
  return true;
}

bool parseIp4(std::string_view text, uint32_t* out) {
  uint32_t ip = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth octet takes the rest of the text, so a fifth ".x" makes its number parse fail.
    size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return false;
    uint64_t octet;
    std::string_view part = text.substr(0, dot);
    // Octets are decimal with at most three digits: "010" reads as 10, while "0x1" and "1000" are
    // rejected.
    if (part.size() > 3 || startsWith(part, "0x") || !parseNumber(part, 255, &octet)) return false;
    ip = ip << 8 | static_cast<uint32_t>(octet);
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  *out = ip;
  return true;
}

}  // namespace zemta
