#pragma once
// Cuts the bulk connection's bytes into frames: a four-byte big-endian length, then that many
// bytes of content. The receiver reads no more than `wanted` at a time, so the buffer holds at
// most one frame and nothing after it; `append` takes any amount all the same. The buffer
// keeps its room from frame to frame, so a transfer takes it once and reads every frame
// straight into it. One per transfer, on its receiver's thread.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

class QIODevice;

namespace quillmar::bulk {

class FrameReader {
public:
    void append(QByteArrayView bytes);
    // Reads from `device` what the next frame still needs, as much of it as the device has.
    // Returns the bytes read (0 when it had none, or the next frame is whole already) or -1
    // when the device fails.
    qint64 readFrom(QIODevice& device);
    // The bytes that complete the next length or frame: never more than the frame limit
    // allows, and 0 only when a whole frame is buffered.
    [[nodiscard]] qint64 wanted() const;
    // The next frame's content (empty for the end frame), or none while it is incomplete.
    // The bytes stay valid until the next call of `append`, `readFrom` or `nextFrame`, which
    // takes them off the buffer. Throws P2PBulkError(frameTooLarge) as soon as a length
    // above the limit is read, before any of its content.
    [[nodiscard]] std::optional<QByteArrayView> nextFrame();
    [[nodiscard]] qsizetype buffered() const { return m_buffer.size() - m_taken; }

private:
    [[nodiscard]] std::optional<qint64> announcedLength() const;
    // Takes the frame last handed out off the buffer.
    void dropTaken();
    // Makes room for the rest of the frame whose length is buffered, once.
    void reserveFrame(qint64 adding);

    QByteArray m_buffer;
    // The bytes at the front of the buffer that the last frame handed out still covers.
    qsizetype m_taken = 0;
};

} // namespace quillmar::bulk
