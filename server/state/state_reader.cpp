// SPDX-License-Identifier: Apache-2.0
#include "state/state_reader.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "parse.h"

namespace zemta {
namespace {

// Returns 0 to 15 for a hex digit of either case ('B' gives 11) and -1 for anything else.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only the first failure is kept; later ones are dropped. The result is always false, so callers
// can write `return fail(...)`.
bool StateReader::fail(const std::string& path, const std::string& why) {
  if (error_.empty()) error_ = file_ + ": " + path + ": " + why;
  return false;
}

void StateReader::warn(const std::string& path, const std::string& why) {
  // The count grows for every warning but only the first kMaxWarnings texts are stored.
  // loadStateText reports the difference as "more warnings not shown".
  if (++warningCount_ <= kMaxWarnings) warnings_.push_back(file_ + ": " + path + ": " + why);
}

bool StateReader::object(const Json& j, const std::string& path,
                         std::initializer_list<std::string_view> keys) {
  // Copying the list into a vector lets both overloads share one check.
  return object(j, path, std::vector<std::string_view>(keys));
}

bool StateReader::object(const Json& j, const std::string& path,
                         const std::vector<std::string_view>& keys) {
  // Once an error is recorded, this and every field read return false or null without touching
  // their output.
  if (!ok()) return false;
  if (!j.is_object()) return fail(path, "expected an object");
  for (const auto& [k, v] : j.items()) {
    bool known = false;
    // Any key not in the list refuses the whole object, e.g. a port entry with "prot" gives
    // "$.ports[0].prot: unknown key".
    for (auto key : keys) known = known || k == key;
    if (!known) return fail(at(path, k), "unknown key");
  }
  return true;
}

bool StateReader::array(const Json& j, const std::string& path) {
  if (!ok()) return false;
  if (!j.is_array()) return fail(path, "expected an array");
  return true;
}

// Null means absent or an earlier error; only a required absent key records "missing".
const Json* StateReader::field(const Json& obj, const std::string& path, const char* key,
                               bool required) {
  if (!ok()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) fail(at(path, key), "missing");
    return nullptr;
  }
  return &*it;
}

bool StateReader::number(const Json& v, const std::string& path, uint64_t max, uint64_t* out) {
  uint64_t n = 0;
  // nlohmann::json stores non-negative integers as unsigned and also reports them as integers. The
  // second branch is therefore reached only by negative numbers.
  if (v.is_number_unsigned()) {
    n = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    return fail(path, "must not be negative");
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    char* end = nullptr;
    errno = 0;
    // strtoull would skip blanks and take a sign (" -1" is its maximum);
    // the text must start with a digit and be nothing but the number.
    bool digitFirst = !s.empty() && s[0] >= '0' && s[0] <= '9';
    // Base 0 takes "0x1f" as hex, "017" as octal and "17" as decimal. A leftover character
    // ("12abc") or ERANGE on overflow refuses the text.
    if (digitFirst) n = strtoull(s.c_str(), &end, 0);
    if (!digitFirst || errno || *end)
      return fail(path, "expected a number, got \"" + s + "\"");
  } else {
    return fail(path, "expected a number");
  }
  // The range check covers both forms, e.g. "0x10000" with max 0xffff fails with "out of range (at
  // most 65535)".
  if (n > max) return fail(path, "out of range (at most " + std::to_string(max) + ")");
  *out = n;
  return true;
}

bool StateReader::u32(const Json& obj, const std::string& path, const char* key, uint32_t* out,
                      uint64_t max, bool required) {
  const Json* v = field(obj, path, key, required);
  uint64_t n;
  // Returning ok() makes an absent optional key a success with *out untouched, while a failed read
  // returns false.
  if (!v || !number(*v, at(path, key), max, &n)) return ok();
  *out = static_cast<uint32_t>(n);
  return true;
}

bool StateReader::u16(const Json& obj, const std::string& path, const char* key, uint16_t* out,
                      bool required) {
  // Seeding v with *out keeps the caller's value when the key is absent, since u32 then leaves v
  // alone.
  uint32_t v = *out;
  if (!u32(obj, path, key, &v, 0xffff, required)) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

bool StateReader::u8(const Json& obj, const std::string& path, const char* key, uint8_t* out,
                     bool required) {
  uint32_t v = *out;
  if (!u32(obj, path, key, &v, 0xff, required)) return false;
  *out = static_cast<uint8_t>(v);
  return true;
}

bool StateReader::u64(const Json& obj, const std::string& path, const char* key, uint64_t* out,
                      bool required) {
  const Json* v = field(obj, path, key, required);
  if (!v) return ok();
  // The limit is the full 64-bit range, so only type and sign errors can refuse the value.
  return number(*v, at(path, key), ~0ull, out);
}

bool StateReader::i32(const Json& obj, const std::string& path, const char* key, int32_t* out,
                      int64_t min, int64_t max, bool required) {
  const Json* v = field(obj, path, key, required);
  if (!v) return ok();
  if (!v->is_number_integer()) return fail(at(path, key), "expected an integer");
  // Unsigned values above INT64_MAX are clamped so the range check refuses them instead of
  // wrapping negative. Fractional numbers already failed is_number_integer.
  int64_t n = v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX ? INT64_MAX : v->get<int64_t>();
  if (n < min || n > max)
    return fail(at(path, key),
                "out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
  *out = static_cast<int32_t>(n);
  return true;
}

bool StateReader::boolean(const Json& obj, const std::string& path, const char* key, bool* out,
                          bool required) {
  const Json* v = field(obj, path, key, required);
  if (!v) return ok();
  if (!v->is_boolean()) return fail(at(path, key), "expected true or false");
  *out = v->get<bool>();
  return true;
}

bool StateReader::string(const Json& obj, const std::string& path, const char* key,
                         std::string* out, size_t maxLen, bool required) {
  const Json* v = field(obj, path, key, required);
  if (!v) return ok();
  if (!v->is_string()) return fail(at(path, key), "expected a string");
  const std::string& s = v->get_ref<const std::string&>();
  // The length counts bytes, so a multibyte UTF-8 character counts as more than one.
  if (s.size() > maxLen)
    return fail(at(path, key), "longer than " + std::to_string(maxLen) + " characters");
  *out = s;
  return true;
}

bool StateReader::mac(const Json& obj, const std::string& path, const char* key, uint8_t out[6],
                      bool required) {
  const Json* v = field(obj, path, key, required);
  if (!v) return ok();
  uint8_t b[6];
  if (!v->is_string() || !parseMac(v->get_ref<const std::string&>(), b))
    return fail(at(path, key), "expected a MAC address like \"00:11:22:aa:bb:cc\"");
  // Parsing into a local buffer leaves `out` unchanged when the text is refused.
  memcpy(out, b, sizeof b);
  return true;
}

bool StateReader::ipv4(const Json& obj, const std::string& path, const char* key, uint32_t* out,
                       bool required) {
  const Json* v = field(obj, path, key, required);
  if (!v) return ok();
  in_addr a;
  if (!v->is_string() || inet_pton(AF_INET, v->get_ref<const std::string&>().c_str(), &a) != 1)
    return fail(at(path, key), "expected an IPv4 address like \"192.0.2.1\"");
  *out = ntohl(a.s_addr);
  return true;
}

bool StateReader::hexBytes(const Json& obj, const std::string& path, const char* key, uint8_t* out,
                           size_t n, bool required) {
  const Json* v = field(obj, path, key, required);
  if (!v) return ok();
  if (!v->is_string()) return fail(at(path, key), "expected a string of hex bytes");
  const std::string& s = v->get_ref<const std::string&>();
  size_t count = 0;
  int high = -1;
  for (char c : s) {
    // Blanks and colons may only sit between whole bytes: "aa:bb cc" is read as three bytes, while
    // "a b" is refused.
    if (c == ' ' || c == ':') {
      if (high >= 0) return fail(at(path, key), "odd number of hex digits in a byte");
      continue;
    }
    int d = hexDigit(c);
    if (d < 0) return fail(at(path, key), "not a hex digit");
    if (high < 0) {
      high = d;
      continue;
    }
    // The bound is checked before the write, so at most n bytes are ever stored.
    if (count == n) return fail(at(path, key), "more than " + std::to_string(n) + " bytes");
    out[count++] = static_cast<uint8_t>(high << 4 | d);
    high = -1;
  }
  if (high >= 0) return fail(at(path, key), "odd number of hex digits");
  // The bytes not given are zeroed, so an empty string yields n zero bytes.
  for (size_t i = count; i < n; ++i) out[i] = 0;
  return true;
}

}  // namespace zemta
