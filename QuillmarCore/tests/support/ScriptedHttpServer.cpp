#include "ScriptedHttpServer.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "RawHttpClient.h"

#include "models/Coding/Coding.h"

#include <QHash>

#include <deque>

namespace quillmar::testing {

using http::HttpHeader;
using http::HttpReply;
using http::HttpRequest;
using http::HttpResponder;
using http::HttpStream;

ScriptedReply ScriptedReply::json(int status, const QJsonObject& body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = canonicalJson(body);
    return reply;
}

ScriptedReply ScriptedReply::text(int status, QByteArray body, QByteArray contentType)
{
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", std::move(contentType)}};
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::sse(QList<ScriptedPiece> pieces)
{
    ScriptedReply reply;
    reply.kind = Kind::pieces;
    reply.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    reply.pieces = std::move(pieces);
    return reply;
}

ScriptedReply ScriptedReply::cut(int status, QByteArray body, qsizetype sentBeforeCut)
{
    ScriptedReply reply;
    reply.kind = Kind::cut;
    reply.status = status;
    reply.body = std::move(body);
    reply.sentBeforeCut = std::clamp<qsizetype>(sentBeforeCut, 0, reply.body.size());
    return reply;
}

ScriptedReply ScriptedReply::never()
{
    ScriptedReply reply;
    reply.kind = Kind::never;
    return reply;
}

std::optional<QByteArray> RecordedRequest::header(QByteArrayView name) const
{
    for (const auto& h : headers) {
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return h.value;
    }
    return std::nullopt;
}

class ScriptedHttpServer::State : public std::enable_shared_from_this<State> {
public:
    explicit State(const Clock& clock) : clock(clock), server(http::HttpServerSettings{}, clock) {}

    // One reply in progress (pieces with pauses, or a request never answered).
    struct Playback {
        HttpResponder responder;
        HttpStream stream;
        QList<ScriptedPiece> pieces;
        qsizetype next = 0;
        std::unique_ptr<async::ClockTimer> timer;
        async::CancellationRegistration closedWatch;
    };

    void handle(const HttpRequest& request, const HttpResponder& responder)
    {
        const qsizetype index = records.size();
        records.push_back(RecordedRequest{request.method, request.target, request.headers, request.body, false});
        auto& queue = replies[request.method + ' ' + request.target];
        const ScriptedReply reply = queue.size() > 1 ? queue.takeFirst() : queue.value(0);

        auto playback = std::make_shared<Playback>();
        playback->responder = responder;
        std::weak_ptr<State> weak = weak_from_this();
        playback->closedWatch = responder.clientClosed().onCancelled([weak, index] {
            if (auto state = weak.lock())
                state->records[index].clientClosed = true;
        });

        switch (reply.kind) {
        case ScriptedReply::Kind::whole:
            responder.reply(HttpReply{reply.status, reply.headers, reply.body});
            return;
        case ScriptedReply::Kind::cut: {
            auto headers = reply.headers;
            headers.push_back({"Content-Length", QByteArray::number(reply.body.size())});
            const HttpStream stream = responder.stream(reply.status, headers);
            stream.write(reply.body.left(reply.sentBeforeCut));
            stream.abort();
            return;
        }
        case ScriptedReply::Kind::never:
            playbacks.push_back(playback);
            return;
        case ScriptedReply::Kind::pieces:
            playback->stream = responder.stream(reply.status, reply.headers);
            playback->pieces = reply.pieces;
            playback->timer = std::make_unique<async::ClockTimer>(clock);
            playbacks.push_back(playback);
            writeNext(playback);
            return;
        }
    }

    void writeNext(const std::shared_ptr<Playback>& playback)
    {
        if (playback->next >= playback->pieces.size() || !playback->stream.isOpen()) {
            playback->stream.end();
            std::erase(playbacks, playback);
            return;
        }
        const ScriptedPiece& piece = playback->pieces[playback->next];
        std::weak_ptr<State> weakState = weak_from_this();
        std::weak_ptr<Playback> weak = playback;
        playback->timer->start(piece.pauseBefore, [weakState, weak] {
            auto state = weakState.lock();
            auto alive = weak.lock();
            if (!state || !alive)
                return;
            alive->stream.write(alive->pieces[alive->next++].bytes);
            state->writeNext(alive);
        });
    }

    const Clock& clock;
    http::HttpServer server;
    QHash<QByteArray, QList<ScriptedReply>> replies;
    QList<RecordedRequest> records;
    std::vector<std::shared_ptr<Playback>> playbacks;
};

ScriptedHttpServer::ScriptedHttpServer(const Clock& clock) : m_state(std::make_shared<State>(clock))
{
    std::weak_ptr<State> weak = m_state;
    m_state->server.handleAll([weak](const HttpRequest& request, const HttpResponder& responder) {
        auto state = weak.lock();
        if (!state)
            return;
        if (!state->replies.contains(request.method + ' ' + request.target)) {
            state->records.push_back(RecordedRequest{request.method, request.target, request.headers, request.body, false});
            responder.reply(HttpReply::refusal(http::HttpRefusal::unknownRoute));
            return;
        }
        state->handle(request, responder);
    });
}

ScriptedHttpServer::~ScriptedHttpServer() = default;

quint16 ScriptedHttpServer::start()
{
    return m_state->server.listen(0);
}

QUrl ScriptedHttpServer::url(const QString& target) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_state->server.port().value_or(0)).arg(target));
}

void ScriptedHttpServer::script(const QByteArray& method, const QByteArray& target, ScriptedReply reply)
{
    m_state->replies[method + ' ' + target].push_back(std::move(reply));
}

QList<RecordedRequest> ScriptedHttpServer::requests() const
{
    return m_state->records;
}

QStringList ScriptedHttpServer::requestLines() const
{
    QStringList lines;
    for (const RecordedRequest& request : requests())
        lines.append(QString::fromUtf8(request.method + ' ' + request.target));
    return lines;
}

bool ScriptedHttpServer::waitForRequests(int count, int timeoutMs) const
{
    return waitUntil([this, count] { return m_state->records.size() >= count; }, timeoutMs);
}

} // namespace quillmar::testing
