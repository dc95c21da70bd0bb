// SPDX-License-Identifier: Apache-2.0
// zemta oam at work: the state beside each MEP and remote MP, OAM events
// for zemta monitor, and zemta oam ping.
#include <time.h>

#include "parse.h"
#include "zemta.h"

namespace zemta::cli {
namespace {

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

std::string defectList(uint32_t defects, bool json) {
  std::string s;
  for (const auto& d : kDefects) {
    if (!(defects & d.bit)) continue;
    if (!s.empty()) s += ',';
    s += json ? fmt::format("\"{}\"", d.word) : d.word;
  }
  if (json) return "[" + s + "]";
  return s.empty() ? "none" : s;
}

const DefectName* defectOf(uint32_t bit) {
  for (const auto& d : kDefects)
    if (d.bit == bit) return &d;
  return nullptr;
}

const char* rmpStateName(uint32_t state) {
  switch (state) {
    case ZEMTA_OAM_RMP_UP: return "up";
    case ZEMTA_OAM_RMP_LOST: return "lost";
    default: return "waiting";
  }
}

void sleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace

std::string oamStateText(const std::string& table, uint32_t key, bool json) {
  if (table == "mep") {
    zemtaOamMepState_t st;
    if (zemtaOamMepStateGet(key, &st) != ZEMTA_E_NONE) return {};
    const char* health = st.defects ? "defect" : "ok";
    if (json)
      return fmt::format(
          ",\"state\":{{\"health\":\"{}\",\"defects\":{},\"sending\":{},\"rdi\":{},\"ccmsSent\":{},"
          "\"ccmsReceived\":{},\"sequenceErrors\":{},\"crossConnectCcms\":{},\"errorCcms\":{},"
          "\"lbrsSent\":{},\"lbrsReceived\":{}}}",
          health, defectList(st.defects, true), (st.flags & ZEMTA_OAM_MEP_SENDING) != 0,
          (st.flags & ZEMTA_OAM_MEP_RDI) != 0, st.ccmsSent, st.ccmsReceived, st.sequenceErrors,
          st.crossConnectCcms, st.errorCcms, st.lbrsSent, st.lbrsReceived);
    return fmt::format(" state={} defects={} rdi={} ccmsSent={} ccmsReceived={} sequenceErrors={}", health,
                       defectList(st.defects, false), (st.flags & ZEMTA_OAM_MEP_RDI) ? "on" : "off",
                       st.ccmsSent, st.ccmsReceived, st.sequenceErrors);
  }
  if (table == "rmp") {
    zemtaOamRemoteMpState_t st;
    if (zemtaOamRemoteMpStateGet(key, &st) != ZEMTA_E_NONE) return {};
    bool heard = st.lastHeardMs != 0;
    uint64_t ago = heard && st.nowMs > st.lastHeardMs ? st.nowMs - st.lastHeardMs : 0;
    if (json)
      return fmt::format(
          ",\"state\":{{\"state\":\"{}\",\"rdi\":{},\"lastHeardMs\":{},\"lastHeardMsAgo\":{},"
          "\"ccmsReceived\":{},\"sequenceErrors\":{},\"lastSequence\":{},\"heardFrom\":\"{}\"}}",
          rmpStateName(st.state), st.rdi != 0, heard ? std::to_string(st.lastHeardMs) : "null",
          heard ? std::to_string(ago) : "null", st.ccmsReceived,
          st.sequenceErrors, st.lastSequence, macText(st.macAddr));
    return fmt::format(" state={} rdi={} lastHeard={} ccmsReceived={} sequenceErrors={}", rmpStateName(st.state),
                       st.rdi ? "on" : "off", heard ? fmt::format("{}ms", ago) : std::string("never"),
                       st.ccmsReceived, st.sequenceErrors);
  }
  return {};
}

void printOamEvent(const Options& o, const zemtaOamEvent_t& ev) {
  const DefectName* d = defectOf(ev.defect);
  if (ev.kind == ZEMTA_OAM_EVENT_SWITCH) {
    if (o.json)
      fmt::print("{{\"event\":\"oam\",\"kind\":\"switch\",\"mlpIndex\":{},\"lmepId\":{},\"previousLmepId\":{},"
                 "\"timeMs\":{}}}\n",
                 ev.mlpIndex, ev.lmepId, ev.previousLmepId, ev.timeMs);
    else
      fmt::print("oam switch mlp {}: mep {} -> mep {}\n", ev.mlpIndex, ev.previousLmepId, ev.lmepId);
    return;
  }
  const char* kind = ev.kind == ZEMTA_OAM_EVENT_RAISED ? "raised" : "cleared";
  if (o.json) {
    fmt::print("{{\"event\":\"oam\",\"kind\":\"{}\",\"defect\":\"{}\",\"lmepId\":{},\"rmpId\":{},"
               "\"remoteMepId\":{},\"timeMs\":{}}}\n",
               kind, d ? d->word : "other", ev.lmepId, ev.rmpId, ev.remoteMepId, ev.timeMs);
    return;
  }
  if (ev.rmpId)
    fmt::print("oam {} {} mep {} rmp {} (MEP ID {})\n", kind, d ? d->text : "defect", ev.lmepId, ev.rmpId,
               ev.remoteMepId);
  else
    fmt::print("oam {} {} mep {}\n", kind, d ? d->text : "defect", ev.lmepId);
}

// oam ping LMEP_ID MAC [count=N] [interval=MS] [timeout=MS]
int oamPing(const Args& args) {
  uint64_t mep = 0, count = 3, interval = 1000, timeout = 1000;
  uint8_t mac[6];
  bool ok = args.size() >= 3 && parseNumber(args[1], 0xffffffffu, &mep) && parseMac(args[2], mac);
  for (size_t i = 3; ok && i < args.size(); ++i) {
    std::string_view w = args[i];
    size_t eq = w.find('=');
    std::string_view k = w.substr(0, eq), v = eq == std::string_view::npos ? "" : w.substr(eq + 1);
    if (k == "count") ok = parseNumber(v, 1000000, &count) && count > 0;
    else if (k == "interval") ok = parseNumber(v, 3600000, &interval);
    else if (k == "timeout") ok = parseNumber(v, 3600000, &timeout) && timeout > 0;
    else ok = false;
  }
  if (!ok) return usage("oam ping LMEP_ID TARGET-MAC [count=N] [interval=MS] [timeout=MS]");
  uint32_t replies = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (i) sleepMs(static_cast<uint32_t>(interval));
    uint32_t id = 0;
    int32_t rc = zemtaOamLoopbackSend(static_cast<uint32_t>(mep), mac, &id);
    if (rc != ZEMTA_E_NONE) return callFailed("zemtaOamLoopbackSend", rc, fmt::format("mep {}", mep));
    uint32_t rtt = 0;
    uint64_t waited = 0;
    while ((rc = zemtaOamLoopbackReplyGet(static_cast<uint32_t>(mep), id, &rtt)) == ZEMTA_E_EMPTY &&
           waited < timeout) {
      sleepMs(1);
      ++waited;
    }
    if (rc == ZEMTA_E_NONE) {
      ++replies;
      fmt::print("reply from {}: transaction {} time {:.3f} ms\n", macText(mac), id, rtt / 1000.0);
    } else if (rc == ZEMTA_E_EMPTY) {
      fmt::print("no reply from {}: transaction {} (timeout {} ms)\n", macText(mac), id, timeout);
    } else {
      return callFailed("zemtaOamLoopbackReplyGet", rc, fmt::format("mep {}", mep));
    }
    fflush(stdout);
  }
  fmt::print("{} loopback messages sent, {} replies\n", count, replies);
  return replies ? kExitOk : kExitFailed;
}

}  // namespace zemta::cli
