// SPDX-License-Identifier: Apache-2.0
// zemta packet send: a frame given in hex, or every frame of a capture file,
// out of a port as it is or into the pipeline as if it had arrived there.
#include <pcap/pcap.h>

#include <cctype>

#include "parse.h"
#include "zemta.h"

namespace zemta::cli {
namespace {

// Frames of a capture go in calls of this many, so a large file costs
// memory for one such slice only.
constexpr size_t kSlice = 4096;

// Hex digits, in one word or several, with ':', '-' or '.' between bytes
// allowed: "ffffffffffff 020000000001 0800..." or "ff:ff:ff:ff:ff:ff".
bool parseHex(const Args& words, size_t from, std::vector<uint8_t>* out, std::string* err) {
  std::string digits;
  for (size_t i = from; i < words.size(); ++i)
    for (char c : words[i]) {
      if (isxdigit(static_cast<unsigned char>(c))) digits += c;
      else if (c != ':' && c != '-' && c != '.') return *err = fmt::format("\"{}\" is not hex", words[i]), false;
    }
  if (digits.empty()) return *err = "no frame given", false;
  if (digits.size() % 2) return *err = "an odd number of hex digits", false;
  out->clear();
  for (size_t i = 0; i < digits.size(); i += 2)
    out->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

std::string where(uint32_t port, uint32_t flags) {
  return fmt::format("{} port {}", flags & ZEMTA_PACKET_SEND_PIPELINE ? "into the pipeline at" : "out of", port);
}

int sendCapture(const std::string& path, uint32_t port, uint32_t flags) {
  char err[PCAP_ERRBUF_SIZE] = "";
  pcap_t* p = pcap_open_offline(path.c_str(), err);
  if (!p) {
    fmt::print(stderr, "zemta: packet send: {}\n", err);
    return kExitUsage;
  }
  if (pcap_datalink(p) != DLT_EN10MB) {
    fmt::print(stderr, "zemta: packet send: {}: not an Ethernet capture (link type {})\n", path,
               pcap_datalink(p));
    pcap_close(p);
    return kExitUsage;
  }
  std::vector<std::vector<uint8_t>> frames;
  std::vector<zemtaBuffDesc_t> descs;
  uint64_t total = 0, cut = 0;
  int rc = kExitOk;
  auto sendSlice = [&]() {
    descs.clear();
    for (auto& f : frames) descs.push_back({static_cast<uint32_t>(f.size()), reinterpret_cast<char*>(f.data())});
    uint32_t sent = 0;
    int32_t status = zemtaPacketSendBatch(port, flags, descs.data(), static_cast<uint32_t>(descs.size()), &sent);
    total += sent;
    frames.clear();
    if (status != ZEMTA_E_NONE)
      return callFailed("zemtaPacketSendBatch", status, fmt::format("frame {} of {}", total + 1, path));
    return kExitOk;
  };
  pcap_pkthdr* h;
  const u_char* data;
  int got;
  while ((got = pcap_next_ex(p, &h, &data)) == 1) {
    // A frame the capture cut short is not the frame that was seen.
    if (h->caplen < h->len) {
      ++cut;
      continue;
    }
    frames.emplace_back(data, data + h->caplen);
    if (frames.size() == kSlice && (rc = sendSlice()) != kExitOk) break;
  }
  if (got == PCAP_ERROR) {
    fmt::print(stderr, "zemta: packet send: {}: {}\n", path, pcap_geterr(p));
    rc = kExitUsage;
  }
  pcap_close(p);
  if (rc == kExitOk && !frames.empty()) rc = sendSlice();
  fmt::print("{} {} sent {}", total, total == 1 ? "frame" : "frames", where(port, flags));
  if (cut) fmt::print(" ({} cut short by the capture left out)", cut);
  fmt::print("\n");
  return rc;
}

}  // namespace

int packetCommand(const Options& o, const Args& args) {
  const char* form = "packet send PORT [pipeline] HEX... | packet send PORT [pipeline] --pcap FILE";
  if (args.empty() || args[0] != "send")
    return usage(fmt::format("{}: {}", args.empty() ? "no verb" : "unknown verb \"packet " + args[0] + "\"", form));
  uint64_t number = 0;
  if (args.size() < 2 || !parseNumber(args[1], 0xffffffffu, &number))
    return usage(fmt::format("give a port: {}", form));
  uint32_t port = static_cast<uint32_t>(number);
  size_t at = 2;
  uint32_t flags = 0;
  if (args.size() > at && args[at] == "pipeline") {
    flags |= ZEMTA_PACKET_SEND_PIPELINE;
    ++at;
  }
  std::vector<uint8_t> frame;
  if (o.pcap.empty()) {
    std::string err;
    if (!parseHex(args, at, &frame, &err)) return usage(fmt::format("packet send: {}: {}", err, form));
  } else if (args.size() > at) {
    return usage("packet send: frames come from the capture or from the command line, not both");
  }
  if (bindPackets() != ZEMTA_E_NONE) return kExitFailed;
  if (!o.pcap.empty()) return sendCapture(o.pcap, port, flags);
  int32_t rc = zemtaPacketSend(port, flags, frame.data(), static_cast<uint32_t>(frame.size()));
  if (rc != ZEMTA_E_NONE) return callFailed("zemtaPacketSend", rc, where(port, flags));
  fmt::print("1 frame sent {}\n", where(port, flags));
  return kExitOk;
}

}  // namespace zemta::cli
