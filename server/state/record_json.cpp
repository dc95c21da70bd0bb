// SPDX-License-Identifier: Apache-2.0
#include "state/record_json.h"

#include <cctype>

namespace zemta {
namespace {

namespace rf = records;

// JsonSource lets rf::fill read one JSON object as a record: fill asks has() and read() per field
// and calls fail() for refusals. Every error goes to the shared StateReader, which keeps only the
// first.
class JsonSource final : public rf::Source {
 public:
  JsonSource(const Json& j, const std::string& path, StateReader& r) : j_(j), path_(path), r_(r) {}

  bool has(const rf::Field& f) override { return key(f) != nullptr; }

  bool read(const rf::Field& f, uint8_t* rec) override {
    const char* k = key(f);
    switch (f.kind) {
      case rf::Kind::Mac: return r_.mac(j_, path_, k, rec + f.offset);
      case rf::Kind::Ip4: {
        uint32_t v = 0;
        if (!r_.ipv4(j_, path_, k, &v)) return false;
        rf::setNumber(f, v, rec);
        return true;
      }
      case rf::Kind::Hex48: return r_.hexBytes(j_, path_, k, rec + f.offset, 48);
      case rf::Kind::Bool16: {
        bool v = false;
        if (!r_.boolean(j_, path_, k, &v)) return false;
        rf::setNumber(f, v, rec);
        return true;
      }
      default: break;
    }
    // Any other kind takes either one of the field's value names or a number. A string that names
    // no value but starts with a digit falls through to u32, which accepts "0x..." and decimal
    // text.
    const Json& v = j_.at(k);
    if (v.is_string() && f.names) {
      for (const rf::ValueName* n = f.names; n->name; ++n)
        if (v == n->name) {
          rf::setNumber(f, n->value, rec);
          return true;
        }
      const std::string& text = v.get_ref<const std::string&>();
      // Example: a field named "drop" or "forward" given "flood" is refused with: expected "drop"
      // or "forward" or a number.
      if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) {
        std::string known;
        for (const rf::ValueName* n = f.names; n->name; ++n)
          known += std::string(known.empty() ? "" : " or ") + "\"" + n->name + "\"";
        return r_.fail(StateReader::at(path_, k), "expected " + known + " or a number");
      }
    }
    uint32_t n = 0;
    // rf::maxOf bounds the number to what the field can hold, so an oversized value is refused
    // instead of truncated.
    if (!r_.u32(j_, path_, k, &n, rf::maxOf(f))) return false;
    rf::setNumber(f, n, rec);
    return true;
  }

  bool fail(const rf::Field& f, const std::string& why) override {
    const char* k = key(f);
    return r_.fail(StateReader::at(path_, k ? k : f.name), why);
  }

 private:
  // The field's own name wins over its alias when both are present. A null result from neither
  // being present makes fail() fall back to f.name for the message path.
  const char* key(const rf::Field& f) const {
    if (j_.contains(f.name)) return f.name;
    if (f.alias && j_.contains(f.alias)) return f.alias;
    return nullptr;
  }
  const Json& j_;
  const std::string& path_;
  StateReader& r_;
};

}  // namespace

// Order: the record key, the member list, each field's name followed by its alias, then `extra`.
// The result suits the allowed-key list of StateReader::object.
std::vector<std::string_view> recordKeys(const rf::Record& r, std::initializer_list<std::string_view> extra) {
  std::vector<std::string_view> keys{r.key};
  if (r.members) keys.push_back(r.members);
  for (size_t i = 0; i < r.fieldCount; ++i) {
    keys.push_back(r.fields[i].name);
    if (r.fields[i].alias) keys.push_back(r.fields[i].alias);
  }
  keys.insert(keys.end(), extra.begin(), extra.end());
  return keys;
}

bool readRecord(const Json& j, const std::string& path, StateReader& reader, const rf::Record& r,
                uint8_t* rec) {
  JsonSource source(j, path, reader);
  // The reader's first recorded error also refuses the record, whatever fill itself returns.
  return rf::fill(r, source, rec, true) && reader.ok();
}

void writeRecord(const rf::Record& r, const uint8_t* rec, Json& out) {
  for (size_t i = 0; i < r.fieldCount; ++i) {
    const rf::Field& f = r.fields[i];
    // A field that rf::shown rejects gets no member in `out` at all.
    if (!rf::shown(f, rec)) continue;
    switch (f.kind) {
      case rf::Kind::Mac:
      case rf::Kind::Ip4:
      case rf::Kind::Hex48: out[f.name] = rf::text(f, rec); break;
      // Bool16 is written as JSON true/false, the form read() accepts through boolean().
      case rf::Kind::Bool16: out[f.name] = rf::number(f, rec) != 0; break;
      default: out[f.name] = rf::number(f, rec); break;
    }
  }
}

}  // namespace zemta
