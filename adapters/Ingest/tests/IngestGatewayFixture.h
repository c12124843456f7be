/*
 * Lets gateway tests talk to a live gateway over a real port and inspect both sides of the talk.
 * SetUp hooks the gateway's callbacks to the fixture's lists and then starts it. Test requests go
 * out as raw bytes through send and come back split by replyOf into status, body and JSON.
 * registerWorker gives the worker ID that attach and handleOf take and the session token that
 * postFrames takes.
 */
#pragma once
// A started ingest gateway on 127.0.0.1 with recording callbacks and a manual clock, raw
// requests to it, and a downstream that records the server frames a worker would receive.

#include "adapters/Framework/WorkerEventStream.h"
#include "adapters/Ingest/ExternalRuntimeGateway.h"

#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "models/Foundation/Clock.h"

#include <qcoro/qcorotask.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace quillmar::ingest::fixture {

inline const QString kGatewayToken = QStringLiteral("gateway-token-0123456789");

// Keeps frames in arrival order and counts closes instead of setting a flag, so a test can tell
// one close from two.
class RecordingDownstream final : public IngestDownstream {
public:
    QList<IngestServerFrame> frames;
    int closes = 0;

    void send(const IngestServerFrame& frame) override { frames.append(frame); }
    void close() override { ++closes; }

    // Picks out the decisions in arrival order; get_if gives null for a frame holding another
    // kind, which is skipped.
    [[nodiscard]] QList<IngestServerFrame::Decision> decisions() const
    {
        QList<IngestServerFrame::Decision> out;
        for (const auto& frame : frames) {
            if (const auto* decision = std::get_if<IngestServerFrame::Decision>(&frame.value))
                out.append(*decision);
        }
        return out;
    }
};

// A status of 0 means that no full status line was received.
struct Reply {
    int status = 0;
    // The status line's phrase: "Bad Request", "OK", …
    QByteArray reason;
    QByteArray body;
    QJsonObject json;
};

struct Registration {
    Reply reply;
    WorkerID workerID;
    QString sessionToken;
};

// Splits raw response bytes without failing on a cut or empty response: parts that did not arrive
// keep their defaults.
inline Reply replyOf(const QByteArray& received)
{
    Reply reply;
    const qsizetype lineEnd = received.indexOf("\r\n");
    // Without a CRLF, indexOf gives -1 and max turns it into 0. Splitting the empty slice then
    // gives a single empty word, so the check below fails and status stays 0.
    const QList<QByteArray> words = received.first(std::max<qsizetype>(lineEnd, 0)).split(' ');
    if (words.size() >= 3) {
        reply.status = words[1].toInt();
        // The phrase may hold spaces, so it is cut by offset and not taken from words. For
        // "HTTP/1.1 400 Bad Request" the offset is 8 + 3 + 2 = 13, which leaves "Bad Request".
        reply.reason = received.first(lineEnd).sliced(words[0].size() + words[1].size() + 2);
    }
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd >= 0)
        reply.body = received.sliced(headEnd + 4);
    // A body that is not a JSON object gives an empty object, so later lookups yield empty
    // strings.
    reply.json = QJsonDocument::fromJson(reply.body).object();
    return reply;
}

// The JSON text of one worker frame.
inline QByteArray frameText(IngestClientFrame::Value frame)
{
    return encodeJson(IngestClientFrame{std::move(frame)});
}

inline QByteArray batchText(const QList<QByteArray>& frames)
{
    return "[" + frames.join(',') + "]";
}

inline RuntimeManifest testManifest(qint64 sdkVersion = 3)
{
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("com.example.box");
    manifest.name = QStringLiteral("Box runtime");
    manifest.provider = AgentProvider::external;
    manifest.sdkVersion = sdkVersion;
    return manifest;
}

// Takes what is queued now and returns; a second call sees only events that came after the first.
inline QList<WorkerEvent> drain(adapters::WorkerEventStream& stream)
{
    QList<WorkerEvent> events;
    while (stream.waiting() > 0) {
        // The stream is a parameter and not a capture, because a coroutine's frame keeps its
        // parameters but not the closure that holds captures.
        const auto next = [](adapters::WorkerEventStream& from) -> QCoro::Task<std::optional<WorkerEvent>> {
            co_return co_await from.next();
        };
        if (auto event = QCoro::waitFor(next(stream)))
            events.append(*event);
    }
    return events;
}

class IngestGatewayTest : public ::testing::Test {
protected:
    // Declared ahead of the gateway that runs on it, so it is destroyed after the fixture's
    // pointer to that gateway.
    ManualClock clock;
    std::shared_ptr<ExternalRuntimeGateway> gateway;
    quint16 port = 0;

    // Shared ownership keeps a handle readable after its session has ended, so tests can still
    // check that its event stream finished.
    QList<std::shared_ptr<ExternalWorkerHandle>> registered;
    QList<ApprovalRequest> approvals;
    QList<ChatMessage> chats;
    // Names the runtime knows, with their worker IDs.
    QHash<QString, WorkerID> known;

    void SetUp() override
    {
        // Callbacks are set before start, so that no request can arrive while one is still unset.
        gateway = ExternalRuntimeGateway::create(kGatewayToken, std::chrono::seconds(300), clock);
        gateway->setOnRuntimeRegistered([this](std::shared_ptr<ExternalWorkerHandle> handle, const QString&) {
            registered.append(std::move(handle));
        });
        // Looks into `known` at the time of the call, so a test may fill it after SetUp.
        gateway->setResolveWorkerID([this](const QString& name) -> std::optional<WorkerID> {
            const auto found = known.constFind(name);
            return found == known.constEnd() ? std::nullopt : std::optional<WorkerID>(*found);
        });
        gateway->setOnApprovalRequest(
            [this](const ApprovalRequest& request, std::shared_ptr<ExternalWorkerHandle>) { approvals.append(request); });
        gateway->setOnChat([this](const ChatMessage& message, std::shared_ptr<ExternalWorkerHandle>) { chats.append(message); });
        port = gateway->start(std::nullopt, ExternalRuntimeGateway::BindHost::loopback());
    }

    Reply send(const QByteArray& request, testing::AfterSending after = testing::AfterSending::keepOpen)
    {
        return replyOf(testing::exchangeRaw(port, request, after).received);
    }

    // Passing nullopt as the token leaves the Authorization header out. Content-Length is written
    // even for an empty body, and extraHeaders must end each of its lines with CRLF.
    Reply request(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                  const std::optional<QString>& token = kGatewayToken, const QByteArray& extraHeaders = {})
    {
        QByteArray head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (token)
            head += "Authorization: Bearer " + token->toUtf8() + "\r\n";
        head += extraHeaders;
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        return send(head + body);
    }

    Reply post(const QByteArray& target, const QByteArray& body, const std::optional<QString>& token = kGatewayToken)
    {
        return request("POST", target, body, token);
    }

    // The ID and session token are filled only from a "registered" answer. After a refusal they
    // keep their defaults and the reason is in reply.
    Registration registerWorker(const QString& name, const std::optional<QString>& token = kGatewayToken,
                                qint64 sdkVersion = 3)
    {
        Registration out;
        out.reply = post("/v1/ingest/register", frameText(IngestClientFrame::Register{name, testManifest(sdkVersion)}), token);
        if (out.reply.json.value(QStringLiteral("type")).toString() == u"registered") {
            out.workerID = *WorkerID::fromString(out.reply.json.value(QStringLiteral("workerID")).toString());
            out.sessionToken = out.reply.json.value(QStringLiteral("sessionToken")).toString();
        }
        return out;
    }

    // The session goes in the query and the token in the header, so a test can vary one without
    // the other.
    Reply postFrames(const QString& sessionToken, const QByteArray& body, const std::optional<QString>& token = kGatewayToken)
    {
        return post("/v1/ingest/frames?session=" + sessionToken.toUtf8(), body, token);
    }

    std::shared_ptr<RecordingDownstream> attach(const WorkerID& workerID)
    {
        auto downstream = std::make_shared<RecordingDownstream>();
        // EXPECT and not ASSERT, since gtest's ASSERT macros need a function returning void.
        EXPECT_TRUE(gateway->attachDownstream(workerID, downstream));
        return downstream;
    }

    // Searches from the newest, so if an ID was registered twice the latest handle is returned;
    // null if there is none.
    [[nodiscard]] std::shared_ptr<ExternalWorkerHandle> handleOf(const WorkerID& workerID) const
    {
        for (auto it = registered.crbegin(); it != registered.crend(); ++it) {
            if ((*it)->workerID() == workerID)
                return *it;
        }
        return nullptr;
    }

    [[nodiscard]] static QString errorCode(const Reply& reply) { return reply.json.value(QStringLiteral("code")).toString(); }
    [[nodiscard]] static QString errorMessage(const Reply& reply)
    {
        return reply.json.value(QStringLiteral("message")).toString();
    }
};

} // namespace quillmar::ingest::fixture
