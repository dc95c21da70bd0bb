// SPDX-License-Identifier: Apache-2.0
// zemta oam at work: the state of each MEP and remote MP, OAM events for
// zemta monitor, and zemta oam ping.
#include <time.h>

#include <cstring>
#include <optional>

#include "parse.h"
#include "record_fields.h"
#include "zemta.h"

namespace zemta::cli {
namespace {

// Ties one defect bit to a short word and a longer text.
struct DefectName {
  uint32_t bit;
  const char* word;  // for lists and JSON
  const char* text;  // for event lines
};
const DefectName kDefects[] = {
    {ZEMTA_OAM_DEFECT_LOC, "loc", "loss of continuity"},
    {ZEMTA_OAM_DEFECT_RDI, "rdi", "remote defect"},
    {ZEMTA_OAM_DEFECT_XCON_MAID, "xcon-maid", "cross-connect (wrong MAID)"},
    {ZEMTA_OAM_DEFECT_XCON_LEVEL, "xcon-level", "cross-connect (wrong level)"},
    {ZEMTA_OAM_DEFECT_UNKNOWN_MEP, "unknown-mep", "unknown MEP ID"},
    {ZEMTA_OAM_DEFECT_INTERVAL, "interval", "wrong interval"},
};

// Matches one exact bit value, so a defect field with no bit or several bits set finds none;
// callers then print "other" or "defect".
const DefectName* defectOf(uint32_t bit) {
  for (const auto& d : kDefects)
    if (d.bit == bit) return &d;
  return nullptr;
}

void sleepMs(uint32_t ms) {
  // Milliseconds are split into seconds and nanoseconds: 1500 gives {1, 500000000}. The remaining
  // time nanosleep can report is ignored, so a signal may cut the sleep short.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace

// oam mep|rmp status [KEY]: what the engine reports of each MEP or remote
// MEP, apart from show so that show's lines stay what add takes back.
int oamStatus(const Options& o, const Args& args) {
  namespace rf = zemta::records;
  // args[0] is the table and args[1] the verb; keys start at args[2].
  bool mep = args[0] == "mep";
  if (!mep && args[0] != "rmp") return usage("oam status: only for mep and rmp");
  const rf::Record& r = mep ? rf::kMepState : rf::kRemoteMpState;
  std::optional<uint32_t> only;
  // A key may be given as KEY=N or bare N, both within 32 bits; a second key is a usage error.
  for (size_t i = 2; i < args.size(); ++i) {
    std::string_view w = args[i];
    if (w.starts_with(r.key) && w.size() > strlen(r.key) && w[strlen(r.key)] == '=') w.remove_prefix(strlen(r.key) + 1);
    uint64_t n;
    if (only || !parseNumber(w, 0xffffffffu, &n))
      return usage(fmt::format("oam {} status: give {}=N or nothing", r.table, r.key));
    only = static_cast<uint32_t>(n);
  }
  // Both record kinds are read into one byte buffer of r.size bytes, and the record's field list
  // decodes it, so one printer serves both.
  auto get = [&](uint32_t key, uint8_t* rec) -> int32_t {
    return mep ? zemtaOamMepStateGet(key, reinterpret_cast<zemtaOamMepState_t*>(rec))
               : zemtaOamRemoteMpStateGet(key, reinterpret_cast<zemtaOamRemoteMpState_t*>(rec));
  };
  auto next = [&](uint32_t key, uint32_t* out) -> int32_t {
    return mep ? zemtaOamMepNextGet(key, out) : zemtaOamRemoteMpNextGet(key, out);
  };
  Out out;
  if (o.json) out.print("{{\"status\":{{\"{}\":[", r.collection);
  bool first = true;
  std::vector<uint8_t> rec(r.size);
  // Prints one record; first decides whether a JSON comma comes before it. A failed get prints
  // nothing and returns the status.
  auto emit = [&](uint32_t key) -> int32_t {
    int32_t rc = get(key, rec.data());
    if (rc != ZEMTA_E_NONE) return rc;
    if (o.json) out.print("{}{{\"{}\":{}", first ? "\n" : ",\n", r.key, key);
    else out.print("oam {} {}={}", r.table, r.key, key);
    for (size_t i = 0; i < r.fieldCount; ++i) {
      const rf::Field& f = r.fields[i];
      if (o.json) out.print(",\"{}\":{}", f.name, rf::json(f, rec.data()));
      else out.print(" {}={}", f.name, rf::text(f, rec.data()));
    }
    out.print("{}", o.json ? "}" : "\n");
    first = false;
    return ZEMTA_E_NONE;
  };
  int status = kExitOk;
  if (only) {
    int32_t rc = emit(*only);
    if (rc != ZEMTA_E_NONE) {
      // Flushed so the printed output stays ahead of the error on stderr.
      out.flush();
      if (rc == ZEMTA_E_NOT_FOUND)
        fmt::print(stderr, "zemta: oam {} {}={} does not exist\n", r.table, r.key, *only);
      else
        callFailed(mep ? "zemtaOamMepStateGet" : "zemtaOamRemoteMpStateGet", rc, fmt::format("{} {}", r.table, *only));
      status = kExitFailed;
    }
  } else {
    uint32_t key = 0;
    // Key 0 is tried first because next only gives keys after the one passed; its failure, and
    // whatever ends the walk, is not reported, so listing all keys always exits kExitOk.
    emit(0);
    while (next(key, &key) == ZEMTA_E_NONE) emit(key);
  }
  // The newline before ']' comes only when a record was printed; with none the JSON ends with an
  // empty list.
  if (o.json) out.print("{}]}}}}\n", first ? "" : "\n");
  return status;
}

void printOamEvent(const Options& o, const zemtaOamEvent_t& ev) {
  const DefectName* d = defectOf(ev.defect);
  // A switch event reports an MLP moving from one MEP to another and carries no defect.
  if (ev.kind == ZEMTA_OAM_EVENT_SWITCH) {
    if (o.json)
      fmt::print("{{\"event\":\"oam\",\"kind\":\"switch\",\"mlpIndex\":{},\"lmepId\":{},\"previousLmepId\":{},"
                 "\"timeMs\":{}}}\n",
                 ev.mlpIndex, ev.lmepId, ev.previousLmepId, ev.timeMs);
    else
      fmt::print("oam switch mlp {}: mep {} -> mep {}\n", ev.mlpIndex, ev.previousLmepId, ev.lmepId);
    return;
  }
  // Any kind other than RAISED prints as cleared.
  const char* kind = ev.kind == ZEMTA_OAM_EVENT_RAISED ? "raised" : "cleared";
  if (o.json) {
    fmt::print("{{\"event\":\"oam\",\"kind\":\"{}\",\"defect\":\"{}\",\"lmepId\":{},\"rmpId\":{},"
               "\"remoteMepId\":{},\"timeMs\":{}}}\n",
               kind, d ? d->word : "other", ev.lmepId, ev.rmpId, ev.remoteMepId, ev.timeMs);
    return;
  }
  // A zero rmpId marks a defect of the local MEP alone, printed without the remote part.
  if (ev.rmpId)
    fmt::print("oam {} {} mep {} rmp {} (MEP ID {})\n", kind, d ? d->text : "defect", ev.lmepId, ev.rmpId,
               ev.remoteMepId);
  else
    fmt::print("oam {} {} mep {}\n", kind, d ? d->text : "defect", ev.lmepId);
}

// oam ping LMEP_ID MAC [count=N] [interval=MS] [timeout=MS]
int oamPing(const Args& args) {
  // Defaults: three messages, 1000 ms apart, each waited for up to 1000 ms.
  uint64_t mep = 0, count = 3, interval = 1000, timeout = 1000;
  uint8_t mac[6];
  bool ok = args.size() >= 3 && parseNumber(args[1], 0xffffffffu, &mep) && parseMac(args[2], mac);
  for (size_t i = 3; ok && i < args.size(); ++i) {
    std::string_view w = args[i];
    size_t eq = w.find('=');
    std::string_view k = w.substr(0, eq), v = eq == std::string_view::npos ? "" : w.substr(eq + 1);
    // count runs from 1 to 1000000, interval from 0 and timeout from 1, both up to an hour in ms;
    // any other key, or a word without '=', fails.
    if (k == "count") ok = parseNumber(v, 1000000, &count) && count > 0;
    else if (k == "interval") ok = parseNumber(v, 3600000, &interval);
    else if (k == "timeout") ok = parseNumber(v, 3600000, &timeout) && timeout > 0;
    else ok = false;
  }
  if (!ok) return usage("oam ping LMEP_ID TARGET-MAC [count=N] [interval=MS] [timeout=MS]");
  uint32_t replies = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // The interval lies between sends, not before the first.
    if (i) sleepMs(static_cast<uint32_t>(interval));
    uint32_t id = 0;
    int32_t rc = zemtaOamLoopbackSend(static_cast<uint32_t>(mep), mac, &id);
    if (rc != ZEMTA_E_NONE) return callFailed("zemtaOamLoopbackSend", rc, fmt::format("mep {}", mep));
    uint32_t rtt = 0;
    uint64_t waited = 0;
    // Polls once a millisecond and counts polls as milliseconds, so time spent in the call itself
    // is not counted: with timeout 1000, up to 1000 polls answering ZEMTA_E_EMPTY come before "no
    // reply".
    while ((rc = zemtaOamLoopbackReplyGet(static_cast<uint32_t>(mep), id, &rtt)) == ZEMTA_E_EMPTY &&
           waited < timeout) {
      sleepMs(1);
      ++waited;
    }
    if (rc == ZEMTA_E_NONE) {
      ++replies;
      // rtt divided by 1000 prints in ms with three decimals, e.g. 1234 shows as 1.234 ms.
      fmt::print("reply from {}: transaction {} time {:.3f} ms\n", macText(mac), id, rtt / 1000.0);
    } else if (rc == ZEMTA_E_EMPTY) {
      fmt::print("no reply from {}: transaction {} (timeout {} ms)\n", macText(mac), id, timeout);
    } else {
      return callFailed("zemtaOamLoopbackReplyGet", rc, fmt::format("mep {}", mep));
    }
    // Flushed so each line shows as it happens, also through a pipe.
    fflush(stdout);
  }
  fmt::print("{} loopback messages sent, {} replies\n", count, replies);
  // The exit is a failure only when no message got a reply.
  return replies ? kExitOk : kExitFailed;
}

}  // namespace zemta::cli
