#pragma once
// Cuts a byte stream of newline-delimited JSON, arriving in pieces of any size, into whole
// text lines, and bounds how large one unfinished line may grow. Lines are not parsed here.
//
// Each reader owns its buffer and uses it from one thread at a time (no locking).

#include "models/Foundation/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

class NDJSONLineBuffer {
public:
    // The most bytes an unfinished line may hold; exactly this many are still accepted.
    static constexpr qsizetype maxPendingBytes = qsizetype(4) * 1024 * 1024;

    enum class FailureCode { lineTooLong };

    class Failure : public ErrorWithCode<FailureCode> {
    public:
        // The unfinished rest grew past the limit; `bytes` is its length.
        [[nodiscard]] static Failure lineTooLong(qsizetype bytes);
        [[nodiscard]] qsizetype bytes() const noexcept { return m_bytes; }
        friend bool operator==(const Failure& a, const Failure& b) { return a.code() == b.code() && a.m_bytes == b.m_bytes; }

    private:
        Failure(FailureCode code, QString message, qsizetype bytes);
        qsizetype m_bytes;
    };

    // The lines these bytes finished, in order: cut at each line feed, one carriage return
    // before it dropped, decoded as UTF-8 (invalid sequences replaced), kept as they are
    // unless they hold nothing but spaces and tabs. Throws `Failure` when the unfinished rest
    // is then longer than `maxPendingBytes`: the lines of this call are dropped and the rest
    // stays pending.
    QStringList append(QByteArrayView bytes);
    // The unfinished rest as one more line, trimmed of white space and line breaks; none when
    // it is blank. Empties the buffer either way. Called once the stream has ended.
    std::optional<QString> finish();

    // The received bytes that do not yet end in a line feed.
    [[nodiscard]] const QByteArray& pending() const noexcept { return m_pending; }

private:
    QByteArray m_pending;
};

} // namespace quillmar
