#pragma once
// Where a field session's live video is published by the glasses, and where this computer
// reads it back (the local media server only; absent for a LiveKit room).

#include <QString>

#include <optional>

namespace quillmar::field_sessions {

struct MentraIngestEndpoint {
    // The WHIP publish address (the default) and the RTMP one (the fallback).
    QString whip;
    QString rtmp;
    std::optional<QString> rtspRead;
    std::optional<QString> hlsRead;
    // The stream path on the media server; for LiveKit, the room name.
    QString path;

    friend bool operator==(const MentraIngestEndpoint&, const MentraIngestEndpoint&) = default;
};

} // namespace quillmar::field_sessions
