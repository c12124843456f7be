#pragma once
// Wrapping a sealed frame for the relay and sorting what the relay sends on a worker channel.
// Stateless; any thread.

#include "protocol/WorkerChannel/SealedWorkerFrame.h"
#include "protocol/WorkerChannel/WorkerChannelFrames.h"

#include "models/Foundation/Clock.h"

#include <variant>

namespace quillmar::WorkerChannelCodec {

// What one text from the relay is: a frame, a status report, or nothing readable.
struct Unreadable {
    bool operator==(const Unreadable&) const = default;
};
using Inbound = std::variant<SealedWorkerFrame, WorkerChannelStatusFrame, Unreadable>;

// (now + ttl) × 1000 as milliseconds since 1970, halves rounded away from zero. Throws
// quillmar::Error ("The relay frame's lifetime is out of range.") for a ttl that is not finite
// or an expiry outside the signed 64-bit range.
[[nodiscard]] qint64 expiresAt(Date now, double timeToLiveSeconds);

// The wire frame of `frame`: base64 of its JSON, expiring `timeToLiveSeconds` after `now`.
// Throws as `expiresAt`, or the encoder's error.
[[nodiscard]] WorkerChannelWireFrame wrap(const SealedWorkerFrame& frame, double timeToLiveSeconds, Date now);

// A status frame when the text is one whose "control" is "status"; else a frame when it is a
// wire frame whose "envelope" is strict standard base64 of a sealed frame's JSON; else
// unreadable. Never throws; "expiresAt" is not examined.
[[nodiscard]] Inbound decodeInbound(QStringView text);

} // namespace quillmar::WorkerChannelCodec
