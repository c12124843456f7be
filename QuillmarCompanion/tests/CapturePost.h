#pragma once
// One POST to a capture server through curl, its Authorization header read from a 0600 file
// in `scratch` so that the token is on no command line. This process's event loop runs while
// curl does (a capture server of its own answers from it). The status (0 when curl gave none)
// and the body.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>

#include <utility>

namespace quillmar::companion::tests {

inline std::pair<int, QByteArray> postCapture(const QString& url, const QByteArray& token, const QByteArray& body,
                                              const QString& scratch)
{
    QFile header(scratch + u"/authorization");
    if (!header.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {0, {}};
    header.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    header.write("Authorization: Bearer " + token + '\n');
    header.close();
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("--silent"), QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("--max-time"),
                QStringLiteral("60"), QStringLiteral("--output"), QStringLiteral("-"), QStringLiteral("--write-out"),
                QStringLiteral("\n%{http_code}"), QStringLiteral("--header"), u'@' + header.fileName(),
                QStringLiteral("--header"), QStringLiteral("Content-Type: application/json"),
                QStringLiteral("--data-binary"), QStringLiteral("@-"), url});
    if (curl.waitForStarted(5000)) {
        curl.write(body);
        curl.closeWriteChannel();
        QElapsedTimer waited;
        waited.start();
        while (!curl.waitForFinished(20) && curl.state() != QProcess::NotRunning && waited.elapsed() < 65000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (curl.state() != QProcess::NotRunning) {
        curl.kill();
        curl.waitForFinished(5000);
    }
    QFile::remove(header.fileName());
    const QByteArray out = curl.readAllStandardOutput();
    const qsizetype last = out.lastIndexOf('\n');
    if (last < 0)
        return {0, {}};
    return {out.sliced(last + 1).toInt(), out.first(last)};
}

} // namespace quillmar::companion::tests
