#pragma once
// Cuts the bulk connection's bytes into frames: a four-byte big-endian length, then that many
// bytes of content. The receiver reads no more than `wanted` at a time, so the buffer holds at
// most one frame and nothing after it; `append` takes any amount all the same. One per
// transfer, on its receiver's thread.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace quillmar::bulk {

class FrameReader {
public:
    void append(QByteArrayView bytes);
    // The bytes that complete the next length or frame: never more than the frame limit
    // allows, and 0 only when a whole frame is buffered.
    [[nodiscard]] qint64 wanted() const;
    // The next frame's content (empty for the end frame) with its bytes taken off the
    // buffer, or none while it is incomplete. Throws P2PBulkError(frameTooLarge) as soon as
    // a length above the limit is read, before any of its content.
    [[nodiscard]] std::optional<QByteArray> nextFrame();
    [[nodiscard]] qsizetype buffered() const { return m_buffer.size(); }

private:
    [[nodiscard]] std::optional<qint64> announcedLength() const;

    QByteArray m_buffer;
};

} // namespace quillmar::bulk
