// SPDX-License-Identifier: Apache-2.0
// Table-change events, the shell with its output returned, and state files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "client.h"

using zemta::client::fillBuffer;
using zemta::client::Payload;
using zemta::wire::Op;

namespace {

// Writes a whole file next to its final name, then renames it into place.
int32_t writeFileAtomically(const char* path, const std::string& text) {
  std::string tmp = std::string(path) + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EACCES || errno == EPERM ? ZEMTA_E_DENIED : ZEMTA_E_PARAM;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size() && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path) != 0) {
    unlink(tmp.c_str());
    return ZEMTA_E_MEMORY;
  }
  return ZEMTA_E_NONE;
}

}  // namespace

ZEMTA_EXPORT int32_t zemtaTableEventSubscribe(uint32_t enable) {
  ZEMTA_GUARD(return zemta::client::subscribeTableEvents(enable != 0);)
}

ZEMTA_EXPORT int32_t zemtaTableEventNextGet(zemtaTableEvent_t* event) {
  if (event == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload reply;
    int32_t rc = zemta::client::call(Op::TableEventNextGet, Payload{}, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    if (reply.size() != sizeof *event) return ZEMTA_E_PROTOCOL;
    memcpy(event, reply.data(), sizeof *event);
    event->clientName[ZEMTA_CLIENT_NAME_MAX - 1] = '\0';
    return ZEMTA_E_NONE;
  })
}

ZEMTA_EXPORT int32_t zemtaNeshCommandOutput(zemtaBuffDesc_t command, zemtaBuffDesc_t* output,
                                            int32_t* commandStatus) {
  if (command.pstart == nullptr || output == nullptr || output->pstart == nullptr ||
      output->size == 0)
    return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    size_t len = strnlen(command.pstart, command.size);
    if (len > zemta::wire::kMaxShellCommand) return ZEMTA_E_PARAM;
    Payload req, reply;
    zemta::wire::Writer(&req).text(std::string_view(command.pstart, len));
    int32_t rc = zemta::client::call(Op::NeshCommandOutput, req, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    zemta::wire::Reader in(reply.data(), reply.size());
    int32_t status = in.i32();
    std::string text;
    if (!in.text(&text, zemta::wire::kMaxShellOutput) || !in.done()) return ZEMTA_E_PROTOCOL;
    if (commandStatus) *commandStatus = status;
    return fillBuffer(text, output);
  })
}

ZEMTA_EXPORT int32_t zemtaStateSave(const char* path, zemtaBuffDesc_t* buffer) {
  if (path == nullptr && (buffer == nullptr || buffer->pstart == nullptr || buffer->size == 0))
    return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    // The server takes its snapshot at offset 0 and hands it out in pieces.
    std::string text;
    uint64_t total = 0;
    do {
      Payload req, reply;
      uint64_t offset = text.size();
      zemta::wire::Writer(&req).bytes(&offset, sizeof offset);
      int32_t rc = zemta::client::call(Op::StateSave, req, &reply);
      if (rc != ZEMTA_E_NONE) return rc;
      zemta::wire::Reader in(reply.data(), reply.size());
      in.bytes(&total, sizeof total);
      std::string piece;
      if (!in.text(&piece, zemta::wire::kStateChunk) || !in.done() || total > zemta::wire::kMaxStateText ||
          (piece.empty() && text.size() < total))
        return ZEMTA_E_PROTOCOL;
      text += piece;
    } while (text.size() < total);
    if (text.size() != total) return ZEMTA_E_PROTOCOL;
    if (path) return writeFileAtomically(path, text);
    return fillBuffer(text, buffer);
  })
}

ZEMTA_EXPORT int32_t zemtaStateApply(const char* text, size_t length, zemtaBuffDesc_t* error) {
  if (text == nullptr || length > zemta::wire::kMaxStateText) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    size_t sent = 0;
    do {
      size_t n = length - sent < zemta::wire::kStateChunk ? length - sent : zemta::wire::kStateChunk;
      Payload req, reply;
      zemta::wire::Writer w(&req);
      w.u32(sent == 0 ? 1u : 0u);                // first piece: start a new text
      w.u32(sent + n == length ? 1u : 0u);       // last piece: apply it
      w.text(std::string_view(text + sent, n));
      int32_t rc = zemta::client::call(Op::StateApply, req, &reply);
      if (rc != ZEMTA_E_NONE) return rc;
      sent += n;
      if (sent < length) continue;
      // The verdict comes as data, so that the loader's reason reaches the caller.
      zemta::wire::Reader in(reply.data(), reply.size());
      int32_t status = in.i32();
      std::string why;
      if (!in.text(&why, zemta::wire::kMaxPayload) || !in.done()) return ZEMTA_E_PROTOCOL;
      if (status != ZEMTA_E_NONE && error && error->pstart && error->size) fillBuffer(why, error);
      return status;
    } while (true);
  })
}
