#pragma once
// One curl run against a loopback server, started at once and read once it has ended: the
// answer's status and body. An Authorization header goes through a file of the run's own
// (readable by its owner alone), so no token is ever on a command line; a body is written to
// curl's input and sent as JSON without waiting for a "100 Continue".

#include "EventWait.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <ostream>

namespace quillmar::tests {

struct CurlCall {
    QByteArray method = "POST";
    QByteArray path;
    // None: no Authorization header.
    std::optional<QByteArray> authorization;
    std::optional<QByteArray> body;
};

struct CurlAnswer {
    int status = 0;
    QByteArray body;
    friend bool operator==(const CurlAnswer&, const CurlAnswer&) = default;
    friend void PrintTo(const CurlAnswer& answer, std::ostream* out)
    {
        *out << answer.status << ' ' << answer.body.left(200).toStdString();
    }
};

class LoopbackCurl {
public:
    LoopbackCurl(quint16 port, const CurlCall& call)
    {
        QStringList arguments{QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--noproxy"),
                              QStringLiteral("*"), QStringLiteral("--max-time"), QStringLiteral("60"),
                              QStringLiteral("--output"), QStringLiteral("-"), QStringLiteral("--write-out"),
                              QStringLiteral("\n%{http_code}"), QStringLiteral("--request"),
                              QString::fromLatin1(call.method), QStringLiteral("--header"), QStringLiteral("Expect:")};
        if (call.authorization) {
            EXPECT_TRUE(m_scratch.isValid());
            QFile header(m_scratch.filePath(QStringLiteral("authorization")));
            EXPECT_TRUE(header.open(QIODevice::WriteOnly | QIODevice::Truncate));
            header.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            header.write("Authorization: " + *call.authorization + '\n');
            header.close();
            arguments << QStringLiteral("--header") << QStringLiteral("@") + header.fileName();
        }
        if (call.body)
            arguments << QStringLiteral("--header") << QStringLiteral("Content-Type: application/json")
                      << QStringLiteral("--data-binary") << QStringLiteral("@-");
        arguments << QStringLiteral("http://127.0.0.1:%1").arg(port) + QString::fromLatin1(call.path);
        m_process.start(QStringLiteral("curl"), arguments);
        EXPECT_TRUE(m_process.waitForStarted(60000));
        if (call.body)
            m_process.write(*call.body);
        m_process.closeWriteChannel();
    }
    LoopbackCurl(const LoopbackCurl&) = delete;
    LoopbackCurl& operator=(const LoopbackCurl&) = delete;
    ~LoopbackCurl()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    [[nodiscard]] bool finished() const { return m_process.state() == QProcess::NotRunning; }

    CurlAnswer answer()
    {
        EXPECT_TRUE(waitUntil([this] { return finished(); }, 60000)) << "curl did not end";
        const QByteArray out = m_process.readAllStandardOutput();
        const qsizetype lastLine = out.lastIndexOf('\n');
        if (lastLine < 0) {
            ADD_FAILURE() << "curl: " << m_process.readAllStandardError().toStdString();
            return {};
        }
        return CurlAnswer{out.sliced(lastLine + 1).toInt(), out.first(lastLine)};
    }

private:
    QTemporaryDir m_scratch;
    QProcess m_process;
};

inline CurlAnswer curlOnce(quint16 port, const CurlCall& call)
{
    LoopbackCurl run(port, call);
    return run.answer();
}

} // namespace quillmar::tests
