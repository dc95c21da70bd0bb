// SPDX-License-Identifier: Apache-2.0
// What the parsers of parse.h share among themselves; not for other users.
#pragma once

#include <string>
#include <string_view>

#include "parse.h"

namespace zemta::parsing {

inline bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

inline bool fail(std::string* err, std::string_view what, std::string_view word) {
  if (err) {
    err->assign(what);
    err->append(" \"");
    err->append(word);
    err->append("\"");
  }
  return false;
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A cursor over the texts the decoders write, which have single blanks
// between words.
struct Cursor {
  std::string_view s;
  bool literal(std::string_view lit) {
    if (!startsWith(s, lit)) return false;
    s.remove_prefix(lit.size());
    return true;
  }
  std::string_view word() {
    size_t end = s.find(' ');
    std::string_view w = s.substr(0, end);
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    return w;
  }
  bool number(uint64_t max, uint64_t* v) { return parseNumber(word(), max, v); }
};

}  // namespace zemta::parsing
