#pragma once
// How callers use a live voice conversation: start it, feed it audio and written material,
// read one stream of events, close it. `LiveVoiceSession` is its implementation.

#include "QuillmarVoice/Live/LiveEvent.h"
#include "QuillmarVoice/Live/LiveSessionConfig.h"

#include "QuillmarCore/Async/Stream.h"

#include <qcorotask.h>

#include <optional>

namespace quillmar::voice {

class LiveVoiceTransport {
public:
    virtual ~LiveVoiceTransport() = default;

    // Every event in the order it happened; ends when the session ends. Handed to one consumer.
    [[nodiscard]] virtual async::Stream<LiveEvent> events() = 0;
    // The server's session id; throws `LiveSessionError`.
    [[nodiscard]] virtual QCoro::Task<QString> start(LiveSessionConfig config) = 0;
    virtual void sendAudio(const QByteArray& audio) = 0;
    virtual void appendCommentary(const QString& text, const std::optional<QString>& delegationID) = 0;
    virtual void appendThinking(const QString& text, const std::optional<QString>& delegationID) = 0;
    virtual void appendInstructions(const QString& text) = 0;
    virtual void close() = 0;
};

} // namespace quillmar::voice
