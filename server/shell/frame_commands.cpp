// SPDX-License-Identifier: Apache-2.0
// Shell commands that put frames through the pipeline: trace (the same code
// as forwarding, nothing sent and nothing counted) and traffic (a frame
// arriving at a port, forwarded and counted like any other).
#include <cctype>
#include <cstdio>
#include <string>

#include "actions.h"
#include "dataplane/forwarder.h"
#include "dataplane/frame_builder.h"
#include "decode.h"
#include "frame_text.h"
#include "shell/shell.h"

namespace zemta::dp {
namespace {

// Caps count= for the traffic command; readFrame refuses anything above it, and refuses 0.
constexpr uint32_t kMaxFrames = 1000000;

// Hex digits, with ':' allowed between bytes; a length a port could carry.
bool parseHexFrame(const std::string& text, std::vector<uint8_t>* out) {
  // Keeps only the hex digits. A ':' may stand anywhere and is skipped, and any other character
  // rejects the whole text. For example, "0a:1b" gives the digits "0a1b", which become two bytes.
  std::string digits;
  for (char c : text) {
    if (isxdigit(static_cast<unsigned char>(c))) digits += c;
    else if (c != ':') return false;
  }
  // An odd number of digits would leave half a byte. The byte count (digits / 2) must lie from
  // kMinFrame to kMaxFrame. *out is cleared only after every check passes, so a rejected text
  // leaves the caller's vector as it was.
  if (digits.size() % 2 || digits.size() / 2 < kMinFrame || digits.size() / 2 > kMaxFrame) return false;
  out->clear();
  // Each pair of digits becomes one byte. stoul cannot fail here, because every pair holds exactly
  // two hex digits.
  for (size_t i = 0; i < digits.size(); i += 2)
    out->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// The frame as it stands, in the words zemta monitor packets uses too.
std::string describe(const Packet& p) {
  // Room for the largest frame plus four bytes for each of up to kMaxTags VLAN tags, which is what
  // serialize() writes into. The text is copied out before returning.
  static uint8_t bytes[kMaxFrame + 4 * kMaxTags];
  // serialize() rebuilds the wire bytes from the packet's current headers, so rewrites by earlier
  // actions show up. The summary then reads those bytes the way a received frame is read.
  uint32_t len = p.serialize(bytes);
  FrameSummary s;
  summarizeFrame(bytes, len, &s);
  return describeFrame(s);
}

// ZEMTA_ACTION_NONE is named without a lookup. A type that actionByType does not know prints as
// "unknown" instead of failing.
const char* actionName(uint16_t type) {
  if (type == ZEMTA_ACTION_NONE) return "none";
  const ActionName* n = actionByType(type);
  return n ? n->trace : "unknown";
}

// One object serves as both callbacks that Pipeline::run takes. The Tracer side reports each
// decision: hit, miss, action, group, output, drop and learning. The PacketSink side receives the
// copies that would leave. Together they turn one run into shell output lines.
class ShellTracer final : public Tracer, public PacketSink {
 public:
  ShellTracer(Context& ctx, Shell& shell) : ctx_(ctx), shell_(shell) {}
  // Prints the matched entry decoded to text, next to the table's id and its defined name.
  void tableHit(uint32_t tableId, const FlowSlot& flow) override {
    char text[700];
    decodeFlow(flow.entry, text, sizeof text);
    shell_.out(ctx_, "table %u (%s): hit: %s", tableId, tableName(tableId), text);
  }
  void tableMiss(uint32_t tableId, const char* rule) override {
    shell_.out(ctx_, "table %u (%s): miss: %s", tableId, tableName(tableId), rule);
  }
  void action(const zemtaFlowAction_t& a, const Packet& after) override {
    shell_.out(ctx_, "  action %s (%u, 0x%x): %s", actionName(a.type), a.arg32, a.arg16,
               describe(after).c_str());
  }
  void group(uint32_t groupId, const char* what) override {
    char text[256];
    decodeGroup(groupId, text, sizeof text);
    shell_.out(ctx_, "group %s%s", text, what);
  }
  // The Tracer's output decision. A port whose link is down is still reported, with a note that
  // the frame would be dropped there.
  void output(uint32_t port, bool untagged) override {
    shell_.out(ctx_, "output: port %u%s%s", port, untagged ? " untagged" : "",
               ctx_.tables.ports.isUp(port) ? "" : " (link down: would be dropped)");
  }
  void drop(const char* why) override { shell_.out(ctx_, "dropped: %s", why); }
  // The PacketSink side gets the copy itself and shows it as it would leave, with its outer VLAN
  // tag removed when the port sends untagged.
  void output(uint32_t, const Packet& pkt, bool untag) override {
    Packet leaving = pkt;  // shares the payload; only the header differs
    if (untag) leaving.popVlan();
    shell_.out(ctx_, "  leaves as: %s", describe(leaving).c_str());
  }
  // Only the table and the reason are printed. ZEMTA_PACKET_IN_MISS reads as "miss", and any other
  // reason as "action".
  void toCpu(const Packet&, uint32_t tableId, uint32_t reason) override {
    shell_.out(ctx_, "  copy to CPU from table %u (reason %s)", tableId,
               reason == ZEMTA_PACKET_IN_MISS ? "miss" : "action");
  }
  void learn(const char* what) override { shell_.out(ctx_, "  bridge: %s", what); }

 private:
  // A table id with no definition prints as "?".
  const char* tableName(uint32_t id) {
    const FlowTableDef* t = ctx_.tables.flows.table(id);
    return t ? t->name.c_str() : "?";
  }
  Context& ctx_;
  Shell& shell_;
};

// "PORT FIELD=VALUE..." into a port and a frame; a status after saying why.
int32_t readFrame(Context& ctx, Shell& shell, const ShellArgs& args, const char* usage,
               uint32_t* port, std::vector<uint8_t>* frame, uint32_t* count) {
  // count= words are taken out first, wherever they stand, but only when the caller passes count.
  // traffic passes it; trace passes null, so there a count= word stays an ordinary field. For
  // example, "traffic 3 count=5 a=b" gives the fields {a=b} and *count 5.
  std::vector<std::string> fields;
  for (size_t i = 2; i < args.size(); ++i) {
    if (count && args[i].rfind("count=", 0) == 0) {
      // Zero and values above kMaxFrames are refused. A repeated count= overwrites the earlier
      // one.
      if (!parseU32(args[i].substr(6), count) || *count == 0 || *count > kMaxFrames) {
        shell.out(ctx, "bad count \"%s\" (1 to %u)", args[i].c_str(), kMaxFrames);
        return ZEMTA_E_PARAM;
      }
      continue;
    }
    fields.push_back(args[i]);
  }
  FrameShape shape;
  std::string err;
  // Checked after the count= loop, so a bad count is reported before a missing port number.
  // Without a number at args[1], the usage and the field help are printed.
  if (args.size() < 2 || !parseU32(args[1], port)) {
    shell.out(ctx, "usage: %s", usage);
    shell.out(ctx, "fields: %s", kFrameShapeHelp);
    return ZEMTA_E_PARAM;
  }
  // Only the port's existence is checked. A port with its link down is still accepted by both
  // commands.
  if (!ctx.tables.ports.exists(*port)) {
    shell.out(ctx, "no port %u", *port);
    return ZEMTA_E_NOT_FOUND;
  }
  // frame=HEX gives the whole frame, as zemta packet send takes it, so
  // that the two can be compared.
  if (fields.size() == 1 && fields[0].rfind("frame=", 0) == 0) {
    // Reached only when frame= is the sole field left after count= is removed. Mixed with other
    // fields, frame= goes to parseFrameShape like any other field.
    if (!parseHexFrame(fields[0].substr(6), frame)) {
      shell.out(ctx, "frame=: an even number of hex digits, %zu to %zu bytes", kMinFrame, kMaxFrame);
      return ZEMTA_E_PARAM;
    }
    return ZEMTA_E_NONE;
  }
  // parseFrameShape puts its reason in err, and that reason is printed before the field help.
  if (!parseFrameShape(fields, &shape, &err)) {
    shell.out(ctx, "%s; fields: %s (or frame=HEX alone)", err.c_str(), kFrameShapeHelp);
    return ZEMTA_E_PARAM;
  }
  *frame = buildFrame(shape);
  return ZEMTA_E_NONE;
}

int32_t trace(Context& ctx, Shell& shell, const ShellArgs& args) {
  uint32_t port = 0;
  std::vector<uint8_t> frame;
  if (int32_t rc = readFrame(ctx, shell, args, "trace <port> [field=value]... | <port> frame=HEX", &port, &frame,
                             nullptr))
    return rc;
  Packet pkt;
  // Decodes the bytes as a frame received on port, the same first step a forwarded frame takes.
  parsePacket(frame.data(), static_cast<uint32_t>(frame.size()), port, &pkt);
  shell.out(ctx, "trace: port %u: %s, %zu bytes", port, describe(pkt).c_str(), frame.size());
  // A down link is only reported. The pipeline still runs, to show what the tables would do with
  // the frame.
  if (!ctx.tables.ports.isUp(port)) shell.out(ctx, "port %u link down: the frame would be dropped", port);
  ShellTracer tracer(ctx, shell);
  // With no forwarder in the context, a Pipeline over the same tables is built on the stack, so
  // trace works before any frame has been forwarded. Otherwise the forwarder's own pipeline is
  // used.
  Pipeline local(ctx.tables);
  Pipeline& pipeline = ctx.forwarder ? ctx.forwarder->pipeline() : local;
  // The tracer is both observer and sink, so every copy that run counts is also printed by the
  // tracer's output callback.
  uint32_t copies = pipeline.run(pkt, tracer, ctx.clock.nowMs(), &tracer);
  shell.out(ctx, "result: %u %s", copies, copies == 1 ? "copy" : "copies");
  return ZEMTA_E_NONE;
}

// Chooses the form by the third word. Without '=' it is taken as the MAC of the older form, e.g.
// "traffic 10 aa:bb:cc:dd:ee:ff 3". With '=' it is a frame field or count=.
int32_t traffic(Context& ctx, Shell& shell, const ShellArgs& args) {
  // The older form "traffic VLAN MAC [packets]" hits flows without a frame.
  if (args.size() >= 3 && args[2].find('=') == std::string::npos)
    return simulatedTraffic(ctx, shell, args);
  uint32_t port = 0, count = 1;
  std::vector<uint8_t> frame;
  if (int32_t rc = readFrame(ctx, shell, args, "traffic <port> [field=value]... [count=N]", &port,
                             &frame, &count))
    return rc;
  // The same fallback as trace: a Forwarder on the stack when the context holds none.
  Forwarder local(ctx);
  Forwarder& fwd = ctx.forwarder ? *ctx.forwarder : local;
  // 64-bit, since up to kMaxFrames frames may each leave as several copies.
  uint64_t copies = 0;
  // Sized once; the copy assignment in each round then reuses this storage.
  std::vector<uint8_t> rx(frame.size());
  for (uint32_t i = 0; i < count; ++i) {
    // The pipeline rewrites frames in place (TTL): each one starts afresh.
    rx = frame;
    copies += fwd.inject(port, rx.data(), static_cast<uint32_t>(rx.size()));
  }
  shell.out(ctx, "traffic: %u frames of %zu bytes in at port %u, %llu copies out", count,
            frame.size(), port, static_cast<unsigned long long>(copies));
  return ZEMTA_E_NONE;
}

// Reports the pipeline counters of the context's forwarder. Any extra word is a usage error.
int32_t pipelineCounters(Context& ctx, Shell& shell, const ShellArgs& args) {
  if (args.size() != 1) {
    shell.out(ctx, "usage: pipeline");
    return ZEMTA_E_PARAM;
  }
  // With no forwarder there are no counters to read, so the command says so and still succeeds.
  if (!ctx.forwarder) {
    shell.out(ctx, "pipeline: no frames forwarded");
    return ZEMTA_E_NONE;
  }
  const PipelineCounters& c = ctx.forwarder->pipeline().counters();
  shell.out(ctx,
            "pipeline: %llu frames; dropped: %llu on a table miss, %llu by a drop action, %llu "
            "TTL expired, %llu without group or output, %llu group errors; %llu copies to CPU "
            "(%llu by a table's miss); %llu flooded by their VLAN; %llu sources queued for "
            "learning, %llu found the queue full",
            static_cast<unsigned long long>(c.frames), static_cast<unsigned long long>(c.missDrops),
            static_cast<unsigned long long>(c.actionDrops),
            static_cast<unsigned long long>(c.ttlDrops), static_cast<unsigned long long>(c.noOutput),
            static_cast<unsigned long long>(c.groupErrors), static_cast<unsigned long long>(c.toCpu),
            static_cast<unsigned long long>(c.missToCpu), static_cast<unsigned long long>(c.flooded),
            static_cast<unsigned long long>(c.learnQueued),
            static_cast<unsigned long long>(c.learnQueueFull));
  return ZEMTA_E_NONE;
}

}  // namespace
}  // namespace zemta::dp

namespace zemta {

// trace and traffic share readFrame for their port and frame arguments. pipeline takes no
// arguments.
void addFrameShellCommands(Shell& shell) {
  shell.add({"trace", "<port> [field=value]... | <port> frame=HEX",
             "show the way a frame built from the fields (or given whole) takes through the pipeline",
             dp::trace});
  shell.add({"traffic", "<port> [field=value]... [count=N] | <vlan> <mac> [packets]",
             "send frames in at a port; the older form hits matching flows directly",
             dp::traffic});
  shell.add({"pipeline", "", "why frames went nowhere: drops by cause since the start",
             dp::pipelineCounters});
}

}  // namespace zemta
