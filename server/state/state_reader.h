// SPDX-License-Identifier: Apache-2.0
// Typed reads from the parsed state file. Each read checks the JSON type and
// the range and, on failure, records the first error as
// "<file>: <json path>: <reason>"; later reads are then skipped, so loaders
// can read a whole record and test ok() once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zemta {

using Json = nlohmann::json;

class StateReader {
 public:
  explicit StateReader(std::string file) : file_(std::move(file)) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool fail(const std::string& path, const std::string& why);
  // Something accepted that is likely not what the author meant. Only the
  // first kMaxWarnings are kept, so a generated file with a million such
  // flows does not flood the log; the count says how many there were.
  static constexpr size_t kMaxWarnings = 10;
  void warn(const std::string& path, const std::string& why);
  const std::vector<std::string>& warnings() const { return warnings_; }
  size_t warningCount() const { return warningCount_; }

  static std::string at(const std::string& path, std::string_view key) {
    return path + "." + std::string(key);
  }
  static std::string at(const std::string& path, size_t index) {
    return path + "[" + std::to_string(index) + "]";
  }

  // An object whose keys are all among `keys`.
  bool object(const Json& j, const std::string& path, std::initializer_list<std::string_view> keys);
  bool object(const Json& j, const std::string& path, const std::vector<std::string_view>& keys);
  bool array(const Json& j, const std::string& path);

  // Field reads: an absent field leaves *out alone unless it is required.
  // Numbers may be written as JSON integers or as "0x..." strings.
  bool u32(const Json& obj, const std::string& path, const char* key, uint32_t* out,
           uint64_t max = 0xffffffffull, bool required = false);
  bool u16(const Json& obj, const std::string& path, const char* key, uint16_t* out,
           bool required = false);
  bool u8(const Json& obj, const std::string& path, const char* key, uint8_t* out,
          bool required = false);
  bool u64(const Json& obj, const std::string& path, const char* key, uint64_t* out,
           bool required = false);
  bool i32(const Json& obj, const std::string& path, const char* key, int32_t* out,
           int64_t min, int64_t max, bool required = false);
  bool boolean(const Json& obj, const std::string& path, const char* key, bool* out,
               bool required = false);
  bool string(const Json& obj, const std::string& path, const char* key, std::string* out,
              size_t maxLen, bool required = false);
  // "aa:bb:cc:dd:ee:ff"
  bool mac(const Json& obj, const std::string& path, const char* key, uint8_t out[6],
           bool required = false);
  // "192.0.2.1", stored in host order with the first octet most significant.
  bool ipv4(const Json& obj, const std::string& path, const char* key, uint32_t* out,
            bool required = false);
  // Hex bytes, blanks and colons allowed between them; at most n, rest zero.
  bool hexBytes(const Json& obj, const std::string& path, const char* key, uint8_t* out, size_t n,
                bool required = false);

 private:
  const Json* field(const Json& obj, const std::string& path, const char* key, bool required);
  bool number(const Json& v, const std::string& path, uint64_t max, uint64_t* out);

  std::string file_;
  std::string error_;
  std::vector<std::string> warnings_;
  size_t warningCount_ = 0;
};

}  // namespace zemta
