#pragma once
// What the terminal frame fuzzers do with one input, shared by the seeded program (bench/)
// and the libFuzzer target: the bytes as one frame line. Nothing may throw but the
// decoder's own failure, a failure's start is at most 200 characters, the line's bytes
// decode as its text does (the same frame or the same failure), and a frame decoded from a
// line decodes the same from that line padded with spaces. A broken rule aborts, so either
// driver stops on it.

#include "adapters/Corrandel/CorrandelTerminal.h"

#include <QByteArrayView>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace quillmar::corrandel::fuzz {

[[noreturn]] inline void frameRuleBroken(const char* rule)
{
    std::fprintf(stderr, "terminal frame fuzz: %s\n", rule);
    std::abort();
}

// The frame of one line, or the description of its failure; none when it carries none.
inline std::optional<CorrandelTerminalFrame> readFrameLine(QByteArrayView bytes, QString* failure = nullptr)
{
    const QString line = QString::fromUtf8(bytes);
    std::optional<CorrandelTerminalFrame> fromBytes;
    std::optional<CorrandelTerminalStream::DecodeFailure> bytesFailure;
    try {
        fromBytes = CorrandelTerminalStream::decode(bytes);
    } catch (const CorrandelTerminalStream::DecodeFailure& error) {
        bytesFailure = error;
    } catch (...) {
        frameRuleBroken("decode of the bytes threw something other than its failure");
    }
    std::optional<CorrandelTerminalFrame> frame;
    try {
        frame = CorrandelTerminalStream::decode(QStringView(line));
    } catch (const CorrandelTerminalStream::DecodeFailure& error) {
        if (error.code() == CorrandelTerminalStream::DecodeFailureCode::notJSON && error.text().size() > 200)
            frameRuleBroken("a notJSON failure carries more than 200 characters");
        if (bytesFailure != error)
            frameRuleBroken("the line's bytes decoded otherwise than its text");
        if (failure)
            *failure = error.description();
        return std::nullopt;
    } catch (...) {
        frameRuleBroken("decode threw something other than its failure");
    }
    if (bytesFailure || fromBytes != frame)
        frameRuleBroken("the line's bytes decoded otherwise than its text");
    if (frame) {
        const QString padded = QStringLiteral(" \t") + line + QStringLiteral("\t ");
        std::optional<CorrandelTerminalFrame> again;
        try {
            again = CorrandelTerminalStream::decode(QStringView(padded));
        } catch (...) {
            frameRuleBroken("a line that decoded failed once padded");
        }
        if (again != frame)
            frameRuleBroken("a padded line decoded to another frame");
    }
    return frame;
}

} // namespace quillmar::corrandel::fuzz
