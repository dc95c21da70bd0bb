// SPDX-License-Identifier: Apache-2.0
#include "state/json_text.h"

#include <set>
#include <vector>

namespace zemta {
namespace {

using Json = nlohmann::json;

// Builds the value through the library's own DOM builder and follows where
// in the document each event falls, so that a key given twice can be named
// by its path.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Builder(Json& out, JsonTextError* err) : dom_(out, false), err_(err) {}

  bool null() { return value() && dom_.null(); }
  bool boolean(bool v) { return value() && dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return value() && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) {
    return value() && dom_.number_float(v, s);
  }
  bool string(string_t& v) { return value() && dom_.string(v); }
  bool binary(binary_t& v) { return value() && dom_.binary(v); }
  bool start_object(std::size_t n) {
    if (!value()) return false;
    frames_.push_back(Frame{true, {}, 0, {}});
    return dom_.start_object(n);
  }
  bool start_array(std::size_t n) {
    if (!value()) return false;
    frames_.push_back(Frame{false, {}, 0, {}});
    return dom_.start_array(n);
  }
  bool end_object() {
    frames_.pop_back();
    return dom_.end_object();
  }
  bool end_array() {
    frames_.pop_back();
    return dom_.end_array();
  }
  bool key(string_t& k) {
    Frame& f = frames_.back();
    f.key = k;
    if (!f.keys.insert(k).second) {
      err_->where = path();
      err_->why = "key given twice in one object";
      return false;
    }
    return dom_.key(k);
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    // The library's text is "[json.exception...] parse error at line L,
    // column C: reason"; its line and column count as an editor does.
    std::string what = ex.what();
    size_t at = what.find("line ");
    size_t colon = what.find(": ", at == std::string::npos ? 0 : at);
    if (at != std::string::npos && colon != std::string::npos) {
      err_->where = what.substr(at, colon - at);
      err_->why = "not valid JSON: " + what.substr(colon + 2);
    } else {
      err_->where = "$";
      err_->why = "not valid JSON: " + what;
    }
    return false;
  }

 private:
  struct Frame {
    bool object;
    std::string key;   // objects: the key whose value comes next
    size_t count;      // arrays: the elements begun so far
    std::set<std::string> keys;
  };

  // Every value that begins inside an array takes the next index.
  bool value() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().count;
    return true;
  }
  std::string path() const {
    std::string p = "$";
    for (const Frame& f : frames_)
      p += f.object ? "." + f.key : "[" + std::to_string(f.count - 1) + "]";
    return p;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  JsonTextError* err_;
  std::vector<Frame> frames_;
};

}  // namespace

bool parseJsonText(const std::string& text, Json* out, JsonTextError* err) {
  try {
    Json doc;
    Builder builder(doc, err);
    if (!Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/true))
      return false;
    *out = std::move(doc);
    return true;
  } catch (const std::exception& e) {
    // Only a value too large to build gets here.
    err->where = "$";
    err->why = std::string("not valid JSON: ") + e.what();
    return false;
  }
}

}  // namespace zemta
