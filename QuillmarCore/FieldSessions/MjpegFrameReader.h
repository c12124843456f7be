#pragma once
// Splits a Motion-JPEG byte stream (JPEG images back to back, as a decoder child writes them
// to its output) into whole images and keeps only the newest. An image ends at its end-of-image
// marker, found by walking its segments by their lengths and its scan data by its markers, so
// bytes inside a segment never end it early. Bytes before a start-of-image marker are skipped;
// an image whose markers are malformed is skipped from its start. Memory is bounded: an image
// over the limit, or as many bytes without an image end, is dropped.
//
// A value; not thread-safe.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace quillmar::field_sessions {

class MjpegFrameReader {
public:
    static constexpr qsizetype kMaxFrameBytes = qsizetype(8) * 1024 * 1024;

    explicit MjpegFrameReader(qsizetype maxFrameBytes = kMaxFrameBytes);

    // Reads more of the stream; the number of images dropped for their size.
    int append(QByteArrayView bytes);
    // The newest whole image read since the last take; none when there is none.
    [[nodiscard]] std::optional<QByteArray> takeNewest();

private:
    // Where the walk of the image at the buffer's start stands.
    struct Scan {
        qsizetype position = 2;
        bool inScanData = false;
    };
    // The length of the whole image at the buffer's start, 0 while it is incomplete, -1 when
    // its markers are malformed.
    [[nodiscard]] qsizetype imageEnd();

    qsizetype m_maxFrameBytes;
    QByteArray m_buffer;
    Scan m_scan;
    std::optional<QByteArray> m_newest;
};

} // namespace quillmar::field_sessions
