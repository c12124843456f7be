#pragma once
// The pinned opencode program served on 127.0.0.1 for a test, in an `AgentRun`'s folder and
// environment, with a server password; and requests to it with or without the password.

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace quillmar::tests {

struct Fetched {
    int status = 0;
    QByteArray body;
};

// GET `url`, Basic auth user "opencode" when a password is given; bounded by `timeoutMs`.
inline Fetched fetchFrom(const QUrl& url, const QString& password = {}, int timeoutMs = 20000)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    if (!password.isEmpty())
        request.setRawHeader("Authorization", "Basic " + QByteArray(QByteArray("opencode:") + password.toUtf8()).toBase64());
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    testing::waitUntil([&reply] { return reply->isFinished(); }, timeoutMs + 1000);
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

class OpenCodeServe {
public:
    // Starts "opencode serve" on a port of its choice; `port()` is 0 when it did not come up
    // within `timeoutMs`.
    OpenCodeServe(const testing::AgentRun& run, const QString& password, int timeoutMs = 90000)
    {
        QProcessEnvironment environment = run.environment();
        environment.insert(QStringLiteral("OPENCODE_SERVER_PASSWORD"), password);
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(run.workFolder());
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(testing::agentProgramPath(testing::AgentProgram::openCode),
                        {QStringLiteral("serve"), QStringLiteral("--port"), QStringLiteral("0"),
                         QStringLiteral("--hostname"), QStringLiteral("127.0.0.1")});
        static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        testing::waitUntil(
            [this] {
                m_output += m_process.readAllStandardOutput();
                const auto match = listening.match(QString::fromUtf8(m_output));
                if (match.hasMatch())
                    m_port = quint16(match.captured(1).toUInt());
                return m_port != 0 || m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
    }
    ~OpenCodeServe()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }
    [[nodiscard]] QByteArray output() { return m_output + m_process.readAllStandardError(); }

private:
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

} // namespace quillmar::tests
