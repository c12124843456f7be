// relay_worker_probe: a worker's end of a relay worker channel, for tests. It reads the two
// variables a relay worker is started with (QUILLMAR_RELAY_URL, QUILLMAR_RELAY_IDENTITY),
// joins the channel in the role "worker" and follows the script on its command line, one step
// per argument, writing a transcript line per step to standard output:
//   manifest=<name>      names the runtime the next `register` sends → "manifest <name>"
//                        (by default "Relay probe")
//   register=<name>      sends `register`, waits for `registered`   → "registered <workerID>"
//   event=idle           sends an idle event                        → "sent event idle"
//   event=started:<t>    sends a started-task event titled t        → "sent event startedTask"
//   event=finished:<s>   sends a successful finished-task event     → "sent event finishedTask"
//                        with the summary s
//   event=failed:<k>[:<h>] sends a failed finished-task event of    → "sent event finishedTask"
//                        failure kind k, with the reset hint h
//   signal=<label>       sends an event of kind `unknown` with the  → "sent signal"
//                        label (a hand-off acknowledgement line)
//   chat=<text>          sends a chat text                          → "sent chat"
//   approval=<title>     sends `requestApproval`                    → "asked <requestID>"
//   decision             waits for `decision`                       → "decision <verdict>"
//   pin                  waits for `authorityGrant`, answers `authorityPinned` with its
//                        tenure (nothing is checked or re-pinned)   → "pinned <tenure>"
//   prompt               waits for `prompt`                         → "prompt <text>" (its line
//                                                                      breaks as spaces)
//   swap                 waits for `swapRuntime`                    → "swap <runtime> <env>" (the
//                                                                      variables as compact JSON)
//   detach               sends `detach`                             → "sent detach"
// The holder's frames are read as signed by the role "mac", or by "supervisor" when
// QUILLMAR_RELAY_HOLDER_ROLE says so.
// Frames that come while it waits for another are written "got <type>" (an `error` with its
// code). It gives up after 60 s in all (exit 3), on a channel that ends (exit 2) or on a bad
// argument or identity (exit 64). Nothing it writes holds its own keys or the token; a swap's
// variables are written as they came, for a test to compare.

#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/IngestFrames/IngestClientFrame.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/WorkerChannel/RelayIdentity.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include "models/Foundation/Clock.h"
#include "models/Workers/RuntimeManifest.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <optional>

using namespace quillmar;

namespace {

void say(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

RuntimeManifest probeManifest(const QString& name)
{
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("com.example.relay-probe");
    manifest.name = name;
    manifest.provider = AgentProvider::external;
    return manifest;
}

constexpr double kTimeToLive = 600;

class Probe {
public:
    Probe(RelayIdentity identity, QUrl relayURL, WorkerChannelRole holder)
        : m_identity(std::move(identity)),
          m_holder(holder),
          m_sealer(m_identity.channelSealer()),
          m_key(crypto::Ed25519PrivateKey::fromRaw(m_identity.workerSigningKey.view())),
          m_client(std::move(relayURL), m_identity.channel, WorkerChannelRole::worker)
    {
    }

    // The exit code.
    QCoro::Task<int> run(QStringList steps)
    {
        m_client.connect();
        for (const QString& step : steps) {
            const qsizetype equals = step.indexOf(u'=');
            const QString verb = equals < 0 ? step : step.left(equals);
            const QString value = equals < 0 ? QString() : step.mid(equals + 1);
            if (verb == u"manifest") {
                m_runtimeName = value;
                say(u"manifest " + value);
            } else if (verb == u"register") {
                const IngestClientFrame frame{IngestClientFrame::Register{value, probeManifest(m_runtimeName)}};
                co_await send(frame);
                const QString awaited = QStringLiteral("registered");
                const std::optional<QJsonObject> registered = co_await waitFor(awaited);
                if (!registered)
                    co_return 2;
                m_workerID = WorkerID(QUuid::fromString(registered->value(u"workerID").toString()));
                say(u"registered " + m_workerID.description());
            } else if (verb == u"event") {
                const bool started = value.startsWith(u"started:");
                const bool finished = value.startsWith(u"finished:");
                const bool failed = value.startsWith(u"failed:");
                const WorkerEventKind kind = started    ? WorkerEventKind::startedTask(value.mid(8))
                                             : finished ? WorkerEventKind::finishedTask(true, value.mid(9))
                                             : failed   ? failedTurn(value.mid(7))
                                                        : WorkerEventKind::idle();
                const IngestClientFrame frame{
                    IngestClientFrame::Event{m_workerID, IngestEventBody{kind, std::nullopt, std::nullopt}}};
                co_await send(frame);
                say(started                ? QStringLiteral("sent event startedTask")
                    : finished || failed ? QStringLiteral("sent event finishedTask")
                                         : QStringLiteral("sent event idle"));
            } else if (verb == u"signal") {
                const IngestClientFrame frame{IngestClientFrame::Event{
                    m_workerID, IngestEventBody{WorkerEventKind::unknown(value), std::nullopt, std::nullopt}}};
                co_await send(frame);
                say(QStringLiteral("sent signal"));
            } else if (verb == u"chat") {
                IngestChatBody body;
                body.text = value;
                const IngestClientFrame frame{IngestClientFrame::Chat{m_workerID, body, std::nullopt}};
                co_await send(frame);
                say(QStringLiteral("sent chat"));
            } else if (verb == u"approval") {
                IngestClientFrame::RequestApproval request;
                request.workerID = m_workerID;
                request.requestID = QUuid::createUuid();
                request.title = value;
                request.detail = value;
                const IngestClientFrame frame{request};
                co_await send(frame);
                say(u"asked " + request.requestID.toString(QUuid::WithoutBraces).toUpper());
            } else if (verb == u"decision") {
                const QString awaited = QStringLiteral("decision");
                const std::optional<QJsonObject> decision = co_await waitFor(awaited);
                if (!decision)
                    co_return 2;
                say(u"decision " + decision->value(u"verdict").toString());
            } else if (verb == u"pin") {
                const QString awaited = QStringLiteral("authorityGrant");
                const std::optional<QJsonObject> grant = co_await waitFor(awaited);
                if (!grant)
                    co_return 2;
                const QUuid tenure = QUuid::fromString(grant->value(u"tenure").toString());
                const IngestClientFrame frame{IngestClientFrame::AuthorityPinned{m_workerID, tenure}};
                co_await send(frame);
                say(u"pinned " + tenure.toString(QUuid::WithoutBraces));
            } else if (verb == u"prompt") {
                const QString awaited = QStringLiteral("prompt");
                const std::optional<QJsonObject> prompt = co_await waitFor(awaited);
                if (!prompt)
                    co_return 2;
                QString text = prompt->value(u"text").toString();
                text.replace(u'\n', u' ');
                say(u"prompt " + text);
            } else if (verb == u"swap") {
                const QString awaited = QStringLiteral("swapRuntime");
                const std::optional<QJsonObject> swap = co_await waitFor(awaited);
                if (!swap)
                    co_return 2;
                const QByteArray environment =
                    QJsonDocument(swap->value(u"env").toObject()).toJson(QJsonDocument::Compact);
                say(u"swap " + swap->value(u"runtime").toString() + u' ' + QString::fromUtf8(environment));
            } else if (verb == u"detach") {
                const IngestClientFrame frame{IngestClientFrame::Detach{m_workerID}};
                co_await send(frame);
                say(QStringLiteral("sent detach"));
            } else {
                say(u"unknown step " + verb);
                co_return 64;
            }
        }
        m_client.disconnect();
        co_return 0;
    }

private:
    // "<kind>[:<hint>]": a turn that failed with that kind and reset hint.
    static WorkerEventKind failedTurn(const QString& value)
    {
        const qsizetype colon = value.indexOf(u':');
        const QString kind = colon < 0 ? value : value.left(colon);
        const std::optional<QString> hint = colon < 0 ? std::nullopt : std::optional<QString>(value.mid(colon + 1));
        return WorkerEventKind::finishedTask(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, kind, hint);
    }

    QCoro::Task<void> send(IngestClientFrame frame)
    {
        const QByteArray payload = encodeJson(frame);
        const SealedWorkerFrame sealed = WorkerChannelCodec::seal(payload, m_identity.channel, WorkerChannelRole::worker,
                                                                  ++m_sequence, SystemClock::shared().now(), m_sealer,
                                                                  m_key);
        co_await m_client.send(sealed, kTimeToLive);
    }

    // The next opened frame of that type; the others on the way are written down.
    QCoro::Task<std::optional<QJsonObject>> waitFor(QString type)
    {
        for (;;) {
            std::optional<relay::WorkerChannelClient::Inbound> inbound = co_await m_client.nextInbound();
            if (!inbound) {
                say(QStringLiteral("channel ended"));
                co_return std::nullopt;
            }
            const auto* frame = std::get_if<SealedWorkerFrame>(&*inbound);
            if (!frame)
                continue;
            const WorkerChannelCodec::Opened opened = WorkerChannelCodec::open(
                *frame, m_sealer, m_identity.macSigningKey, m_holder, m_identity.channel, m_lastFromHolder);
            if (const auto* rejection = std::get_if<WorkerFrameRejection>(&opened)) {
                say(u"refused " + workerFrameRejectionName(*rejection));
                continue;
            }
            m_lastFromHolder = frame->sequence;
            const QJsonObject object = QJsonDocument::fromJson(std::get<QByteArray>(opened)).object();
            const QString got = object.value(u"type").toString();
            if (got == type)
                co_return object;
            if (got == u"error")
                say(u"got error " + object.value(u"code").toString());
            else
                say(u"got " + got);
        }
    }

    RelayIdentity m_identity;
    WorkerChannelRole m_holder;
    link::PayloadSealer m_sealer;
    crypto::Ed25519PrivateKey m_key;
    relay::WorkerChannelClient m_client;
    WorkerID m_workerID;
    QString m_runtimeName = QStringLiteral("Relay probe");
    quint64 m_sequence = 0;
    quint64 m_lastFromHolder = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString url = qEnvironmentVariable("QUILLMAR_RELAY_URL");
    std::optional<RelayIdentity> identity;
    try {
        identity = RelayIdentity::read(qEnvironmentVariable("QUILLMAR_RELAY_IDENTITY"));
    } catch (const std::exception&) {
        say(QStringLiteral("the relay identity cannot be read"));
        return 64;
    }
    if (url.isEmpty()) {
        say(QStringLiteral("no relay URL"));
        return 64;
    }
    const WorkerChannelRole holder = qEnvironmentVariable("QUILLMAR_RELAY_HOLDER_ROLE") == u"supervisor"
                                         ? WorkerChannelRole::supervisor
                                         : WorkerChannelRole::mac;
    Probe probe(std::move(*identity), QUrl(url), holder);
    QTimer::singleShot(60'000, &app, [] {
        say(QStringLiteral("gave up"));
        QCoreApplication::exit(3);
    });
    auto script = [](Probe& probe, QStringList steps) -> QCoro::Task<void> {
        int code = 2;
        try {
            code = co_await probe.run(std::move(steps));
        } catch (const std::exception&) {
            say(QStringLiteral("a frame could not be sent"));
        }
        QCoreApplication::exit(code);
    };
    auto running = script(probe, app.arguments().mid(1));
    Q_UNUSED(running);
    return app.exec();
}
