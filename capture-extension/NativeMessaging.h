#pragma once
// The framing a browser speaks with a native-messaging host over the host's standard input
// and output: each message a 32-bit length in the machine's byte order, then that many bytes
// of UTF-8 JSON. Blocking reads and writes on plain descriptors; one thread.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace quillmar::capturehost {

// The most a Chromium-family browser sends a host in one message; a longer length cannot be
// a browser's, and its body is never read.
inline constexpr std::uint32_t kMaxIncomingMessage = 64u * 1024u * 1024u;
// The most a browser takes from a host in one message.
inline constexpr qsizetype kMaxReply = 1024 * 1024;

struct IncomingFrame {
    enum class Kind {
        message,
        // Input ended, between messages or inside one (a message cut short is no message).
        endOfInput,
        // The length is over `kMaxIncomingMessage`; nothing after it was read.
        tooLong,
        readFailed,
    };
    Kind kind = Kind::endOfInput;
    // The message's bytes (`message`).
    QByteArray bytes;
    // The length the frame declared (`message`, `tooLong`).
    std::uint32_t length = 0;
};

// The next frame from `descriptor`, reading only as far as its end.
[[nodiscard]] IncomingFrame readFrame(int descriptor);

// Writes `message` as one frame: its length, then its bytes, all of it or failing.
[[nodiscard]] bool writeFrame(int descriptor, QByteArrayView message);

} // namespace quillmar::capturehost
