// A worker for the ingest gateway's tests: registers, posts its frames and reads its server
// frames over the event stream or a WebSocket, following a script, and prints a transcript.
//
//   quillmar_ingest_worker <port> <token> <stream|ws> <name> <step,step,…>
//
// Steps: "event" (an idle event), "approval" (a request with a fixed ID), "await:<type>"
// (waits up to 10 s for the next server frame of that type), "detach". The transcript has a
// line for each step: "registered", "sent event", "sent requestApproval", "received decision
// approve", "received prompt <text>", "sent detach". Exit status 0 when every step ran, 1
// otherwise (the failing step's line starts with "failed").

#include "protocol/IngestFrames/IngestClientFrame.h"

#include "models/Coding/Coding.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextStream>
#include <QWebSocket>

#include <functional>

using namespace quillmar;

namespace {

// One constant for all "approval" steps, so a script with two of them asks twice under the same
// ID.
const QUuid kApprovalID = QUuid::fromString(QStringLiteral("{6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f}"));

// Runs the event loop between checks, because the sockets and replies being waited for make
// progress only while events are handled. `done` is tested before the first pass, so a condition
// that already holds returns at once. False means the limit passed, 60 s unless the caller gives
// another.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 60'000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// One worker over either transport. Both feed parsed server frames into `m_received`, the
// WebSocket from its message signal and the event stream from its read handler, so `await` need
// not know which is in use. `registerAs` has to succeed before `send`, since it fills in the
// worker ID and the session that later frames carry.
class Worker {
public:
    Worker(quint16 port, QByteArray token, bool webSocket)
        : m_port(port), m_token(std::move(token)), m_webSocket(webSocket)
    {
        // Connected before the socket is opened, so that no message can arrive unheard.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket,
                         [this](const QString& text) { m_received.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
    }

    // Over the WebSocket the answer is the first message received; over HTTP it is the body of the
    // reply to the post.
    bool registerAs(const QString& name)
    {
        RuntimeManifest manifest;
        manifest.id = QStringLiteral("com.example.worker");
        manifest.name = QStringLiteral("Test worker");
        manifest.provider = AgentProvider::external;
        manifest.sdkVersion = 3;
        const QByteArray frame = encodeJson(IngestClientFrame{IngestClientFrame::Register{name, manifest}});
        QJsonObject answer;
        if (m_webSocket) {
            QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/ingest/ws").arg(m_port)));
            request.setRawHeader("Authorization", "Bearer " + m_token);
            m_socket.open(request);
            if (!waitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }))
                return false;
            m_socket.sendTextMessage(QString::fromUtf8(frame));
            if (!waitFor([this] { return !m_received.isEmpty(); }))
                return false;
            answer = m_received.takeFirst();
        } else {
            answer = QJsonDocument::fromJson(post("/v1/ingest/register", frame)).object();
        }
        // A refused or unparsable answer becomes an empty object, whose type is the empty string,
        // so it ends here too.
        if (answer.value(u"type").toString() != u"registered")
            return false;
        m_workerID = *WorkerID::fromString(answer.value(u"workerID").toString());
        m_session = answer.value(u"sessionToken").toString().toUtf8();
        // The event stream's address contains the session token, so it can be opened only after
        // the answer is read. The WebSocket already carries both directions.
        return m_webSocket || openStream();
    }

    // Over HTTP this returns once the post has finished or its wait has run out, and the reply is
    // not looked at. "sent" in the transcript therefore says that the frame went out, not that it
    // was accepted.
    void send(const IngestClientFrame& frame)
    {
        const QByteArray text = encodeJson(frame);
        if (m_webSocket) {
            m_socket.sendTextMessage(QString::fromUtf8(text));
            m_socket.flush();
        } else {
            post("/v1/ingest/frames?session=" + m_session, text);
        }
    }

    // Frames of other types that come before the match are taken out and dropped, while those
    // after it stay queued. With a decision and then a prompt waiting,
    // "await:decision,await:prompt" finds both; in the reverse order the first step would discard
    // the decision.
    std::optional<QJsonObject> await(const QString& type)
    {
        std::optional<QJsonObject> found;
        waitFor([&] {
            while (!m_received.isEmpty()) {
                const QJsonObject next = m_received.takeFirst();
                if (next.value(u"type").toString() == type) {
                    found = next;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    [[nodiscard]] const WorkerID& workerID() const { return m_workerID; }

private:
    // Blocks in `waitFor`, whose event loop also goes on reading the event stream, so server
    // frames can be queued during a post. Only the body is returned, not the status.
    QByteArray post(const QByteArray& target, const QByteArray& body)
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port) + QString::fromUtf8(target)));
        request.setRawHeader("Authorization", "Bearer " + m_token);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = m_network.post(request, body);
        waitFor([reply] { return reply->isFinished(); });
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        return answer;
    }

    // The reply stays open for as long as events come, so this waits for its headers rather than
    // for its end, and then checks the status.
    bool openStream()
    {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1/v1/ingest/stream?session=").arg(m_port) + QString::fromUtf8(m_session)));
        request.setRawHeader("Authorization", "Bearer " + m_token);
        m_stream = m_network.get(request);
        bool open = false;
        QObject::connect(m_stream, &QNetworkReply::metaDataChanged, m_stream, [&open] { open = true; });
        // A read can end in the middle of an event, so bytes gather in `m_pending` and are cut at
        // blank lines. Of "data: {}\n\ndata: {" the first event is queued and the last seven bytes
        // wait for more.
        QObject::connect(m_stream, &QNetworkReply::readyRead, m_stream, [this] {
            m_pending += m_stream->readAll();
            qsizetype end = 0;
            while ((end = m_pending.indexOf("\n\n")) >= 0) {
                const QByteArray event = m_pending.first(end);
                m_pending.remove(0, end + 2);
                // The prefix is six bytes long; an event that starts in any other way is dropped.
                if (event.startsWith("data: "))
                    m_received.append(QJsonDocument::fromJson(event.sliced(6)).object());
            }
        });
        return waitFor([&open] { return open; }) && m_stream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    }

    const quint16 m_port;
    const QByteArray m_token;
    const bool m_webSocket;
    QNetworkAccessManager m_network;
    // A child of `m_network`, as replies are by default, so it is not deleted here.
    QNetworkReply* m_stream = nullptr;
    QWebSocket m_socket;
    QByteArray m_pending;
    QList<QJsonObject> m_received;
    WorkerID m_workerID;
    QByteArray m_session;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList arguments = app.arguments();
    // The program's own name and five arguments. A wrong count exits with 2, apart from the 1 of a
    // failed step.
    if (arguments.size() != 6) {
        out << "usage: quillmar_ingest_worker <port> <token> <stream|ws> <name> <steps>\n";
        return 2;
    }
    // Any word other than "ws" selects the event stream.
    Worker worker(arguments[1].toUShort(), arguments[2].toUtf8(), arguments[3] == u"ws");
    if (!worker.registerAs(arguments[4])) {
        out << "failed register\n";
        return 1;
    }
    out << "registered\n";
    for (const QString& step : arguments[5].split(u',')) {
        if (step == u"event") {
            worker.send(IngestClientFrame{IngestClientFrame::Event{
                worker.workerID(), IngestEventBody{WorkerEventKind::idle(), std::nullopt, std::nullopt}}});
            out << "sent event\n";
        } else if (step == u"approval") {
            worker.send(IngestClientFrame{IngestClientFrame::RequestApproval{
                worker.workerID(), kApprovalID, QStringLiteral("Run the tests"), QStringLiteral("make check"),
                RiskLevel::caution, std::nullopt}});
            out << "sent requestApproval\n";
        } else if (step == u"detach") {
            worker.send(IngestClientFrame{IngestClientFrame::Detach{worker.workerID()}});
            out << "sent detach\n";
        } else if (step.startsWith(u"await:")) {
            const QString type = step.sliced(6);
            const std::optional<QJsonObject> frame = worker.await(type);
            if (!frame) {
                out << "failed " << step << '\n';
                return 1;
            }
            out << "received " << type;
            if (type == u"decision")
                out << ' ' << frame->value(u"verdict").toString();
            else if (type == u"prompt")
                out << ' ' << frame->value(u"text").toString();
            out << '\n';
        } else {
            out << "failed " << step << '\n';
            return 1;
        }
        // Each step's line is written out before the next step starts, so a reader of the pipe can
        // follow a script that is still waiting.
        out.flush();
    }
    // What was sent last reaches the gateway before the end.
    waitFor([] { return false; }, 100);
    return 0;
}
