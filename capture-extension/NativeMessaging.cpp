/*
 * Moves messages over raw descriptors as a 32-bit length in the machine's own byte order followed
 * by that many bytes. readFrame() fetches the prefix and then the body through readExactly() and
 * reports every outcome as a kind of frame; writeFrame() sends both parts through writeAll(). The
 * two helpers loop because a single read or write may move fewer bytes than asked.
 */
#include "NativeMessaging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace quillmar::capturehost {

namespace {

enum class ReadResult { complete, ended, failed };

// Reads exactly `size` bytes into `out`.
ReadResult readExactly(int descriptor, char* out, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got = ::read(descriptor, out + done, static_cast<size_t>(size - done));
        if (got > 0) {
            done += got;
        } else if (got == 0) {
            // Input that ends partway through counts as ended too, so a frame cut off in its body
            // is reported like a close between frames.
            return ReadResult::ended;
        } else if (errno != EINTR) {
            // EINTR means a signal came before any byte was moved, so the loop simply tries again.
            return ReadResult::failed;
        }
    }
    return ReadResult::complete;
}

bool writeAll(int descriptor, const char* bytes, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(descriptor, bytes + done, static_cast<size_t>(size - done));
        if (wrote > 0)
            done += wrote;
        else if (wrote < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// What a read that did not complete makes of the frame.
IncomingFrame::Kind unfinished(ReadResult result)
{
    return result == ReadResult::ended ? IncomingFrame::Kind::endOfInput : IncomingFrame::Kind::readFailed;
}

IncomingFrame frameOf(IncomingFrame::Kind kind, std::uint32_t length = 0, QByteArray bytes = {})
{
    IncomingFrame frame;
    frame.kind = kind;
    frame.length = length;
    frame.bytes = std::move(bytes);
    return frame;
}

} // namespace

IncomingFrame readFrame(int descriptor)
{
    char prefix[sizeof(std::uint32_t)];
    if (const ReadResult read = readExactly(descriptor, prefix, sizeof prefix); read != ReadResult::complete)
        return frameOf(unfinished(read));
    std::uint32_t length = 0;
    // Copied rather than cast, as the char array need not be aligned for a 32-bit integer.
    std::memcpy(&length, prefix, sizeof length);
    // Checked before memory is taken for the body. The body stays unread in the descriptor, so the
    // next read would start inside it and not at a prefix.
    if (length > kMaxIncomingMessage)
        return frameOf(IncomingFrame::Kind::tooLong, length);

    // Grown as the bytes come rather than taken at the declared length at once.
    constexpr qsizetype kChunk = 1024 * 1024;
    QByteArray bytes;
    // A length of 2.5 MiB is read in steps of 1, 1 and 0.5 MiB. A length of zero skips the loop
    // and gives an empty message.
    while (bytes.size() < qsizetype(length)) {
        const qsizetype start = bytes.size();
        const qsizetype step = std::min(kChunk, qsizetype(length) - start);
        bytes.resize(start + step);
        if (const ReadResult read = readExactly(descriptor, bytes.data() + start, step); read != ReadResult::complete)
            return frameOf(unfinished(read));
    }
    return frameOf(IncomingFrame::Kind::message, length, std::move(bytes));
}

bool writeFrame(int descriptor, QByteArrayView message)
{
    const auto length = static_cast<std::uint32_t>(message.size());
    char prefix[sizeof length];
    std::memcpy(prefix, &length, sizeof length);
    // The body is not attempted once the prefix has failed.
    return writeAll(descriptor, prefix, sizeof prefix) && writeAll(descriptor, message.data(), message.size());
}

} // namespace quillmar::capturehost
