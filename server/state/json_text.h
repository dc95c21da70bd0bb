// SPDX-License-Identifier: Apache-2.0
// Parses the text of a state file (comments allowed) into a JSON value, with
// the checks the plain parser lacks: a syntax error says where and why, and
// a key given twice in one object is an error rather than "the last wins".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zemta {

struct JsonTextError {
  std::string where;  // "line 3, column 5", or the JSON path of a key given twice
  std::string why;
};

// Never throws; false with *err filled when the text is refused.
bool parseJsonText(const std::string& text, nlohmann::json* out, JsonTextError* err);

}  // namespace zemta
