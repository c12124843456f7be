/*
 * Bytes gather in one buffer, and append walks the image at its front marker by marker, cutting
 * off each finished image and keeping the last one that fits the limit. The place of the walk
 * survives between calls, so a chunk that ends inside an image resumes there instead of walking it
 * again. That place is an offset from the buffer's front, so it returns to 2, just past the start
 * marker, whenever bytes the walk has covered are cut off.
 */
#include "QuillmarCore/FieldSessions/MjpegFrameReader.h"

#include <utility>

namespace quillmar::field_sessions {

namespace {

constexpr uchar kMarker = 0xFF;
constexpr uchar kStartOfImage = 0xD8;
constexpr uchar kEndOfImage = 0xD9;
constexpr uchar kStartOfScan = 0xDA;
constexpr uchar kTemporary = 0x01;

[[nodiscard]] bool isRestart(uchar code) { return code >= 0xD0 && code <= 0xD7; }

} // namespace

MjpegFrameReader::MjpegFrameReader(qsizetype maxFrameBytes) : m_maxFrameBytes(maxFrameBytes) {}

qsizetype MjpegFrameReader::imageEnd()
{
    const auto* bytes = reinterpret_cast<const uchar*>(m_buffer.constData());
    const qsizetype size = m_buffer.size();
    Scan& scan = m_scan;
    while (true) {
        if (scan.inScanData) {
            // Entropy-coded data: a marker byte is followed by 0 (a stuffed byte), a restart
            // marker or more fill; anything else is the next marker.
            while (scan.position + 1 < size) {
                if (bytes[scan.position] != kMarker) {
                    ++scan.position;
                    continue;
                }
                const uchar code = bytes[scan.position + 1];
                if (code == 0x00 || isRestart(code)) {
                    scan.position += 2;
                    continue;
                }
                if (code == kMarker) {
                    ++scan.position;
                    continue;
                }
                // The position stays on the marker's first byte, so the segment walk below reads
                // this marker itself.
                scan.inScanData = false;
                break;
            }
            if (scan.inScanData)
                return 0;
        }
        if (scan.position + 1 >= size)
            return 0;
        if (bytes[scan.position] != kMarker)
            return -1;
        const uchar code = bytes[scan.position + 1];
        if (code == kMarker) {
            ++scan.position;
            continue;
        }
        if (code == kEndOfImage)
            return scan.position + 2;
        if (code == kTemporary || isRestart(code)) {
            scan.position += 2;
            continue;
        }
        if (code == kStartOfImage || code == 0x00)
            return -1;
        if (scan.position + 3 >= size)
            return 0;
        // The big-endian length counts its own two bytes but not the marker: FF E0 00 10 gives 16,
        // and the walk moves on by 2 + 16 = 18. A length under 2 could not cover itself.
        const qsizetype length = (qsizetype(bytes[scan.position + 2]) << 8) | bytes[scan.position + 3];
        if (length < 2)
            return -1;
        if (scan.position + 2 + length > size)
            return 0;
        scan.position += 2 + length;
        scan.inScanData = code == kStartOfScan;
    }
}

int MjpegFrameReader::append(QByteArrayView bytes)
{
    m_buffer.append(bytes);
    int dropped = 0;
    while (!m_buffer.isEmpty()) {
        // Position 2 outside scan data means no marker has been passed yet, so the front may still
        // be stray bytes. Once the walk has moved on, the front is known to be a start marker.
        if (m_scan.position == 2 && !m_scan.inScanData) {
            const qsizetype start = m_buffer.indexOf(QByteArrayView("\xFF\xD8", 2));
            if (start < 0) {
                // Nothing of an image yet; a last marker byte may begin the next one.
                m_buffer = m_buffer.endsWith('\xFF') ? QByteArray(1, '\xFF') : QByteArray();
                break;
            }
            m_buffer.remove(0, start);
        }
        const qsizetype end = imageEnd();
        if (end == 0) {
            // An unfinished image needs at least one more byte, so reaching the limit already
            // rules it out, whereas a whole image of exactly the limit is kept below.
            if (m_buffer.size() >= m_maxFrameBytes) {
                ++dropped;
                m_buffer.clear();
                m_scan = Scan{};
            }
            break;
        }
        m_scan = Scan{};
        if (end < 0) {
            // Dropping the start marker lets the next search find a later one; leaving it would
            // match the same malformed image forever.
            m_buffer.remove(0, 2);
            continue;
        }
        if (end > m_maxFrameBytes)
            ++dropped;
        else
            m_newest = m_buffer.first(end);
        m_buffer.remove(0, end);
    }
    return dropped;
}

std::optional<QByteArray> MjpegFrameReader::takeNewest() { return std::exchange(m_newest, std::nullopt); }

} // namespace quillmar::field_sessions
