/*
 * Drives Node scripts as the other side of protocol tests: a WebSocket client fed with framing
 * cases, and an OAuth server that lives as long as its object. Both are child processes that speak
 * JSON over their standard channels. Waiting goes through waitUntil where this thread's event loop
 * must keep turning.
 */
#include "QuillmarCore/tests/support/ProtocolPeers.h"

#include "QuillmarCore/tests/support/RawHttpClient.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quillmar::testing {

QString protocolPeersFolder()
{
    return QStringLiteral(QUILLMAR_PROTOCOL_PEERS);
}

// Gives nullopt when node does not start, runs past the limit, exits with an error or prints
// something other than a JSON array. The channels stay separate so that a warning on stderr cannot
// spoil the JSON.
std::optional<QJsonArray> runWsClient(const QUrl& url, const QByteArray& token, const QJsonArray& cases, int timeoutMs)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList arguments{protocolPeersFolder() + u"/ws-framing.mjs", url.toString()};
    if (!token.isEmpty())
        arguments.append(QString::fromUtf8(token));
    client.start(QStringLiteral("node"), arguments);
    if (!client.waitForStarted(30'000))
        return std::nullopt;
    client.write(QJsonDocument(cases).toJson(QJsonDocument::Compact));
    // Closing the channel marks the end of the cases for the script.
    client.closeWriteChannel();
    // The servers under test answer on this thread's event loop while the client runs.
    if (!waitUntil([&] { return client.state() == QProcess::NotRunning; }, timeoutMs)) {
        client.kill();
        client.waitForFinished(5'000);
        return std::nullopt;
    }
    const QJsonDocument answer = QJsonDocument::fromJson(client.readAllStandardOutput());
    if (client.exitCode() != 0 || !answer.isArray()) {
        qWarning().noquote() << "ws client:" << QString::fromUtf8(client.readAllStandardError());
        return std::nullopt;
    }
    return answer.array();
}

QJsonArray wsClientCases(const QList<FramingCase>& cases)
{
    QJsonArray out;
    for (const FramingCase& c : cases) {
        // Frames travel as hex because JSON text cannot carry arbitrary bytes: 0x81 0x00 becomes
        // "8100". A case without an answer has the client close by itself, which wsCloseCode
        // matches with 1000.
        out.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(c.name)},
                               {QStringLiteral("frames"), QString::fromLatin1(c.bytes.toHex())},
                               {QStringLiteral("thenClose"), !c.answer.has_value()}});
    }
    return out;
}

int wsCloseCode(const FramingCase& framingCase)
{
    if (!framingCase.answer)
        return 1000;
    if (framingCase.answer->size() < 2)
        return 1005;
    // The code is two bytes, high one first: 0x03 0xEA gives 768 + 234 = 1002. Without the quint8
    // casts a signed char like 0xEA would turn negative and spoil the sum.
    return (quint8(framingCase.answer->at(0)) << 8) | quint8(framingCase.answer->at(1));
}

OAuthMockServer::OAuthMockServer() : m_process(std::make_unique<QProcess>())
{
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(m_process.get(), &QProcess::readyRead, m_process.get(),
                     [this] { m_output += m_process->readAll(); });
    m_process->start(QStringLiteral("node"), {protocolPeersFolder() + u"/oauth-server.mjs"});
    if (!m_process->waitForStarted(30'000))
        return;
    (void)waitUntil([this] { return m_output.contains("\n") || m_process->state() == QProcess::NotRunning; }, 60'000);
    // The first line is the ready message with the issuer. If the process ended without one,
    // nothing parses and the issuer stays empty.
    const QJsonObject ready = QJsonDocument::fromJson(m_output.left(m_output.indexOf('\n'))).object();
    m_issuer = QUrl(ready.value(u"issuer").toString());
    if (m_issuer.isEmpty())
        qWarning().noquote() << "oauth2-mock-server:" << QString::fromUtf8(m_output);
}

OAuthMockServer::~OAuthMockServer()
{
    // The process can still emit readyRead while it is waited for; its lambda must not touch this
    // object as it goes away.
    QObject::disconnect(m_process.get(), nullptr, nullptr, nullptr);
    if (m_process->state() != QProcess::NotRunning) {
        // It ends when its input closes; killed should it not.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(5'000)) {
            m_process->kill();
            m_process->waitForFinished(5'000);
        }
    }
}

// m_output grows only while events are processed, so a grant shows up after the loop has run.
// Lines that are not complete JSON are skipped; order and repeats are kept.
QList<QByteArray> OAuthMockServer::grants() const
{
    QList<QByteArray> found;
    for (const QByteArray& line : m_output.split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.contains(u"grant"))
            found.append(entry.value(u"grant").toString().toUtf8());
    }
    return found;
}

} // namespace quillmar::testing
