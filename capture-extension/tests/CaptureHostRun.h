#pragma once
// QuillmarCapture started as a child, as a browser starts a native-messaging host: the given
// writes to its standard input, one after another, and its framed replies read back from its
// standard output. The child gets the environment given, or this process's (the data home with
// it). Header-only.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QThread>

#include <cstdint>
#include <cstring>

namespace quillmar::capturehost::tests {

inline QByteArray lengthPrefix(std::uint32_t length)
{
    QByteArray out(sizeof length, '\0');
    std::memcpy(out.data(), &length, sizeof length);
    return out;
}

// One message as the browser frames it: its length in the machine's byte order, then it.
inline QByteArray frame(const QByteArray& message)
{
    return lengthPrefix(static_cast<std::uint32_t>(message.size())) + message;
}

struct HostRun {
    // -1: it did not end in time, or a signal ended it.
    int exitCode = -1;
    QList<QJsonObject> replies;
    // The length each reply's frame declared.
    QList<qsizetype> replySizes;
    // Bytes after the last whole frame, or a frame that is no JSON object (from it on).
    QByteArray rest;
    QString errors;
};

enum class InputEnd { closed, keptOpen };

inline HostRun runHost(const QList<QByteArray>& writes, InputEnd end = InputEnd::closed,
                       const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    HostRun run;
    QProcess host;
    host.setProcessEnvironment(environment);
    // A Chromium-family browser names the extension's origin.
    host.start(QStringLiteral(QUILLMAR_CAPTURE_PROGRAM), {QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop/")});
    EXPECT_TRUE(host.waitForStarted(60000));
    for (const QByteArray& bytes : writes) {
        host.write(bytes);
        while (host.bytesToWrite() > 0 && host.waitForBytesWritten(30000)) {
        }
        // A pause between writes, so the program meets each on its own.
        if (writes.size() > 1)
            QThread::msleep(5);
    }
    if (end == InputEnd::closed)
        host.closeWriteChannel();
    const bool ended = host.waitForFinished(60000);
    EXPECT_TRUE(ended) << "QuillmarCapture did not end";
    if (!ended) {
        host.kill();
        host.waitForFinished(5000);
    }
    QByteArray output = host.readAllStandardOutput();
    run.errors = QString::fromUtf8(host.readAllStandardError());
    if (ended && host.exitStatus() == QProcess::NormalExit)
        run.exitCode = host.exitCode();
    while (output.size() >= 4) {
        std::uint32_t length = 0;
        std::memcpy(&length, output.constData(), sizeof length);
        if (output.size() - 4 < qsizetype(length))
            break;
        const QJsonDocument reply = QJsonDocument::fromJson(output.sliced(4, length));
        if (!reply.isObject())
            break;
        run.replies.append(reply.object());
        run.replySizes.append(length);
        output.remove(0, 4 + length);
    }
    run.rest = output;
    return run;
}

} // namespace quillmar::capturehost::tests
