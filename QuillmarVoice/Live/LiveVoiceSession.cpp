/*
 * Runs one live conversation over a WebSocket and turns what the server sends into a stream of
 * LiveEvents. start() opens the socket, queues the start message and waits on a one-value reply
 * stream, which a Started event, an error or the time-out settles. Outgoing events pass through
 * send(), which holds them until the socket is connected; incoming messages go from receive()
 * through handle() to yieldEvent(). Endings meet in teardown(), which takes effect once and sets
 * m_finished, after which nothing more is sent or reported. A session is therefore good for one
 * conversation.
 */
#include "QuillmarVoice/Live/LiveVoiceSession.h"

#include "QuillmarVoice/Live/GPTLiveServerEvent.h"
#include "QuillmarVoice/Live/GPTLiveWire.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "models/Foundation/Logging.h"

#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QWebSocket>

namespace quillmar::voice {

QUILLMAR_LOGGING_CATEGORY(lcLiveVoice, QUILLMAR_LOG_COMPANION, "live-voice")

namespace {

// How long a socket let go at the end may take over its closing handshake before it is cut.
constexpr std::chrono::seconds kClosingHandshakeLimit{5};

const QString kDropped = QStringLiteral("The connection to OpenAI dropped: ");
const QString kNotSent = QStringLiteral("Couldn't send to OpenAI: ");

// Estimates the memory an unread event holds: a flat 64 bytes plus its audio or text. QString
// counts UTF-16 units of two bytes, so a delta of 10 units counts as 84. The remaining kinds count
// as the flat amount alone.
qsizetype unreadSize(const LiveEvent& event)
{
    constexpr qsizetype kEventBytes = 64;
    if (const auto* audio = std::get_if<LiveEvent::OutputAudio>(&event.event))
        return kEventBytes + audio->audio.size();
    if (const auto* input = std::get_if<LiveEvent::InputTranscript>(&event.event))
        return kEventBytes + 2 * input->delta.size();
    if (const auto* output = std::get_if<LiveEvent::OutputTranscript>(&event.event))
        return kEventBytes + 2 * output->delta.size();
    if (const auto* error = std::get_if<LiveEvent::Error>(&event.event))
        return kEventBytes + 2 * (error->code.size() + error->message.size());
    return kEventBytes;
}

// The socket's own description of its last error, without the name of the Qt function that
// found it.
QString socketError(const QWebSocket& socket)
{
    QString text = socket.errorString();
    static const QString kInternal = QStringLiteral("QWebSocketPrivate::");
    if (text.startsWith(kInternal)) {
        // Looking for a colon with a space after it steps over the "::" of the function name, so
        // "QWebSocketPrivate::f: Refused" becomes "Refused".
        const qsizetype colon = text.indexOf(QStringLiteral(": "));
        if (colon > 0)
            text = text.mid(colon + 2);
    }
    return text;
}

// Lets the socket finish its closing handshake on its own, then deletes it.
void release(QWebSocket* socket)
{
    // Without a parent the socket outlives the session, whose destructor would otherwise delete it
    // in the middle of the handshake.
    socket->setParent(nullptr);
    // A socket that isn't connected has no closing handshake to wait for.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // The socket is the timer's context, so the call is dropped if the socket has already been
    // deleted. Both ways out are in place before close() is called.
    QTimer::singleShot(kClosingHandshakeLimit, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->close(QWebSocketProtocol::CloseCodeNormal);
}

} // namespace

LiveVoiceSession::LiveVoiceSession(QUrl endpoint, const Clock& clock, std::chrono::nanoseconds startTimeout,
                                   QObject* parent)
    : LiveVoiceSession(async::Stream<LiveEvent>::make(), std::move(endpoint), clock, startTimeout, parent)
{
}

// Takes the stream and its writer as one pair, so that both members come from the same make()
// call.
LiveVoiceSession::LiveVoiceSession(std::pair<async::Stream<LiveEvent>, async::StreamWriter<LiveEvent>> events,
                                   QUrl endpoint, const Clock& clock, std::chrono::nanoseconds startTimeout,
                                   QObject* parent)
    : QObject(parent),
      m_endpoint(std::move(endpoint)),
      m_startTimeout(startTimeout),
      m_events(std::move(events.first)),
      m_sink(std::move(events.second)),
      m_startTimer(clock),
      m_graceTimer(clock)
{
}

LiveVoiceSession::~LiveVoiceSession()
{
    // A waiting start has to be failed before teardown(), which doesn't settle the reply itself.
    failStart(LiveSessionError::closedBeforeStart(GPTLiveWire::describeClose(QStringLiteral("close_requested"))));
    teardown();
}

QCoro::Task<QString> LiveVoiceSession::start(LiveSessionConfig config)
{
    // Tested before m_opened, so a session that has run and ended reports that it is closed, not
    // that it is still running.
    if (m_finished)
        throw LiveSessionError::closedBeforeStart(GPTLiveWire::describeClose(QStringLiteral("close_requested")));
    if (m_opened)
        throw LiveSessionError::alreadyStarted();

    // The key travels in the clear over plain ws, so that is only for this computer.
    const QString scheme = m_endpoint.scheme().toLower();
    const bool secure = scheme == u"wss" && !m_endpoint.host().isEmpty();
    const bool local = scheme == u"ws" && http::isLoopbackHost(m_endpoint.host());
    if (!m_endpoint.isValid() || (!secure && !local)) {
        qCWarning(lcLiveVoice) << "start: refused an address of scheme" << scheme
                               << "(only wss, or ws to this computer, carries the key)";
        // Refusing the address uses the session up: its event stream ends here, and a later
        // start() finds it finished.
        teardown();
        throw LiveSessionError::rejected(
            QStringLiteral("The live voice address must be a secure WebSocket (wss://) address."));
    }

    m_opened = true;
    // Kept so that redacted() can find the key in text from the server or the socket.
    m_apiKey = config.apiKey;
    auto [reply, replyWriter] = async::Stream<QString>::make();
    // As long as this holds a writer, a start is waiting. It is set before open(), so that a
    // failure reported during opening can already settle it.
    m_startReply.emplace(std::move(replyWriter));
    open(config.apiKey);
    // open() has set m_socket, which send() requires. The socket isn't connected yet, so this
    // message is first in the outbox and goes out ahead of whatever the caller sends next.
    send(GPTLiveClientEvent::sessionStart(config.voice, config.instructions, config.history, GPTLiveWire::sampleRate),
         QStringLiteral("start"));
    // The start may have been settled already, and then there is nothing left to time.
    if (m_startReply)
        m_startTimer.start(m_startTimeout, [this] { onStartTimeout(); });

    // Only the reply is touched from here on: the session may be gone.
    const std::optional<QString> sessionID = co_await reply.next();
    if (!sessionID)
        throw LiveSessionError::closedBeforeStart(GPTLiveWire::describeClose(QStringLiteral("close_requested")));
    co_return *sessionID;
}

void LiveVoiceSession::open(const QString& apiKey)
{
    QNetworkRequest request(m_endpoint);
    request.setTransferTimeout(60'000);
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.setRawHeader("User-Agent", "Quillmar iOS");

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(kMaxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(kMaxMessageBytes));
    connect(socket, &QWebSocket::connected, this, &LiveVoiceSession::onConnected);
    // Text messages are turned back into UTF-8, so that both kinds of message share one path.
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) { receive(message.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, &LiveVoiceSession::receive);
    // QWebSocket::error names both a getter and a signal; the overload picks the signal.
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &LiveVoiceSession::onSocketError);
    connect(socket, &QWebSocket::disconnected, this, &LiveVoiceSession::onDisconnected);
    // Set before opening, because the slots ignore signals while m_socket is null.
    m_socket = socket;
    socket->open(request);
}

void LiveVoiceSession::sendAudio(const QByteArray& audio)
{
    if (!audio.isEmpty())
        send(GPTLiveClientEvent::inputAudio(audio));
}

void LiveVoiceSession::appendCommentary(const QString& text, const std::optional<QString>& delegationID)
{
    send(GPTLiveClientEvent::commentary(text, delegationID));
}

void LiveVoiceSession::appendThinking(const QString& text, const std::optional<QString>& delegationID)
{
    send(GPTLiveClientEvent::thinking(text, delegationID));
}

void LiveVoiceSession::appendInstructions(const QString& text)
{
    send(GPTLiveClientEvent::instructions(text));
}

void LiveVoiceSession::close()
{
    if (!m_socket || m_finished)
        return;
    // The session stays up after asking, so late events and the server's Closed, with its reason,
    // still reach the consumer. handle() then ends the session, or the grace timer does if no
    // Closed comes.
    send(GPTLiveClientEvent::close());
    // A second close arms the grace anew.
    m_graceTimer.start(kCloseGrace, [this] { teardown(); });
}

void LiveVoiceSession::send(const GPTLiveClientEvent& event, const std::optional<QString>& eventID)
{
    if (!m_socket || m_finished)
        return;
    QByteArray bytes;
    // An event that can't be encoded is dropped and the session goes on. The log names only its
    // type, not its content.
    try {
        bytes = event.encoded(eventID);
    } catch (const std::exception&) {
        qCWarning(lcLiveVoice) << "send: couldn't code an event of type" << event.type();
        return;
    }
    // The socket's text call takes a QString, so the encoded bytes are decoded again; bytes that
    // aren't valid UTF-8 are not sent.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return;
    if (!m_connected) {
        m_outbox.append(text);
        return;
    }
    transmit(text);
}

void LiveVoiceSession::transmit(const QString& text)
{
    // sendTextMessage() returns a count of bytes, so the comparison needs the UTF-8 size: "é" is
    // one QChar but two bytes.
    const qint64 expected = text.toUtf8().size();
    if (m_socket->sendTextMessage(text) >= expected)
        return;
    // Reported from the event loop, never inside the caller's send.
    const QString sentence = kNotSent + socketError(*m_socket);
    // The sentence is built now, since the socket may be gone when the call runs. With the session
    // as context, the call is dropped if the session is deleted first.
    QMetaObject::invokeMethod(this, [this, sentence] { fail(sentence); }, Qt::QueuedConnection);
}

void LiveVoiceSession::onConnected()
{
    m_connected = true;
    const QStringList queued = std::exchange(m_outbox, {});
    for (const QString& text : queued) {
        // Tested on each round, because a failed write can signal an error that tears the session
        // down, and transmit() uses m_socket unchecked.
        if (!m_socket || m_finished)
            return;
        transmit(text);
    }
}

void LiveVoiceSession::onSocketError()
{
    if (m_finished || !m_socket)
        return;
    fail(kDropped + socketError(*m_socket));
}

void LiveVoiceSession::onDisconnected()
{
    if (m_finished || !m_socket)
        return;
    const auto code = m_socket->closeCode();
    QString description;
    // These two codes explain nothing by themselves, so the socket's own error text is used for
    // them. Another code is shown with its reason: 1011 with "busy" gives "the connection was
    // closed with code 1011: busy."
    if (code != QWebSocketProtocol::CloseCodeNormal && code != QWebSocketProtocol::CloseCodeAbnormalDisconnection) {
        description = QStringLiteral("the connection was closed with code %1").arg(int(code));
        const QString reason = m_socket->closeReason();
        if (!reason.isEmpty())
            description += QStringLiteral(": ") + reason;
        if (!description.endsWith(u'.'))
            description += u'.';
    } else {
        description = socketError(*m_socket);
        if (description.isEmpty() || description == u"Unknown error")
            description = QStringLiteral("the connection was closed.");
    }
    // Even a normal close counts as a drop here: when the server announces the end with Closed,
    // teardown() has already disconnected this slot.
    fail(kDropped + description);
}

void LiveVoiceSession::receive(const QByteArray& message)
{
    if (m_finished)
        return;
    const std::optional<GPTLiveServerEvent> event = GPTLiveServerEvent::fromData(message);
    // An unreadable message doesn't end the session, and only its size is logged.
    if (!event) {
        qCInfo(lcLiveVoice) << "receive: dropped a message of" << message.size()
                            << "bytes that is no JSON object with a string type";
        return;
    }
    handle(*event);
}

void LiveVoiceSession::handle(const GPTLiveServerEvent& server)
{
    using Server = GPTLiveServerEvent;
    if (const auto* started = std::get_if<Server::Started>(&server.event)) {
        // The start is answered before the event is queued, since yieldEvent() can end the session
        // and would then fail a start that had in fact succeeded. A repeated Started leaves the
        // reply alone but is still passed on.
        completeStart(started->sessionID);
        yieldEvent({LiveEvent::Started{started->sessionID}});
    } else if (const auto* audio = std::get_if<Server::OutputAudio>(&server.event)) {
        // Dropping these keeps the promise of LiveEvent that output audio is never empty.
        if (audio->audio.isEmpty()) {
            qCInfo(lcLiveVoice) << "receive: dropped an audio delta that is empty or not Base64";
            return;
        }
        yieldEvent({*audio});
    } else if (const auto* input = std::get_if<Server::InputTranscript>(&server.event)) {
        yieldEvent({*input});
    } else if (const auto* output = std::get_if<Server::OutputTranscript>(&server.event)) {
        yieldEvent({*output});
    } else if (const auto* delegation = std::get_if<Server::DelegationCreated>(&server.event)) {
        // Only delegations to this client are ours to answer.
        if (delegation->target == u"client" && !delegation->id.isEmpty())
            yieldEvent({LiveEvent::Delegation{delegation->id}});
    } else if (const auto* usage = std::get_if<Server::UsageUpdated>(&server.event)) {
        yieldEvent({LiveEvent::Usage{usage->seconds}});
    } else if (const auto* closed = std::get_if<Server::Closed>(&server.event)) {
        const QString reason = redacted(closed->reason);
        // Queued before teardown(), which finishes the stream. failStart() does nothing unless a
        // start is still waiting.
        yieldEvent({LiveEvent::Closed{reason, closed->seconds}});
        failStart(LiveSessionError::closedBeforeStart(GPTLiveWire::describeClose(reason)));
        teardown();
    } else if (const auto* error = std::get_if<Server::Error>(&server.event)) {
        const bool fatal = server.isFatalError();
        const QString message = redacted(error->message);
        yieldEvent({LiveEvent::Error{redacted(error->code), message, fatal}});
        // While a start is waiting, any error counts as a rejection, fatal or not; afterwards only
        // a fatal one ends the session.
        if (m_startReply) {
            failStart(LiveSessionError::rejected(message));
            teardown();
        } else if (fatal) {
            teardown();
        }
    }
    // Notices, acknowledgements and unknown types need nothing.
}

void LiveVoiceSession::yieldEvent(LiveEvent event)
{
    if (m_finished)
        return;
    // The stream hands values out oldest first, so the ones still buffered are the newest.
    while (static_cast<qsizetype>(m_unread.size()) > m_sink.buffered()) {
        // m_unread holds the sizes of queued events, oldest first, and is brought into line with
        // the stream only here. With sizes 84, 64 and 164 and one event still buffered, the first
        // two are removed and 164 bytes remain.
        m_unreadBytes -= m_unread.front();
        m_unread.pop_front();
    }
    const qsizetype size = unreadSize(event);
    // Tested with the new event included, so the one that would pass a limit is not queued, and
    // the consumer gets eventsUnread as the end of the stream.
    if (static_cast<qsizetype>(m_unread.size()) >= kMaxUnreadEvents || m_unreadBytes + size > kMaxUnreadBytes) {
        qCWarning(lcLiveVoice) << "events:" << m_unread.size() << "events of" << m_unreadBytes
                               << "bytes left unread; ending the session";
        failStart(LiveSessionError::eventsUnread());
        teardown(std::make_exception_ptr(LiveSessionError::eventsUnread()));
        return;
    }
    // Only an event the stream accepted is counted, or the sizes would no longer match its buffer.
    if (m_sink.yield(std::move(event))) {
        m_unread.push_back(size);
        m_unreadBytes += size;
    }
}

void LiveVoiceSession::fail(const QString& sentence)
{
    if (m_finished)
        return;
    const QString shown = redacted(sentence);
    // The event goes first, as nothing can be queued after teardown(). If queuing it ends the
    // session, the two calls below find nothing left to do.
    yieldEvent({LiveEvent::TransportFailed{shown}});
    failStart(LiveSessionError::rejected(shown));
    teardown();
}

void LiveVoiceSession::completeStart(const QString& sessionID)
{
    if (!m_startReply)
        return;
    // The writer is moved out and the member cleared before replying, so code woken by the reply
    // sees no start waiting and can't settle it twice.
    async::StreamWriter<QString> reply = std::move(*m_startReply);
    m_startReply.reset();
    reply.yield(sessionID);
    reply.finish();
}

void LiveVoiceSession::failStart(const LiveSessionError& error)
{
    if (!m_startReply)
        return;
    async::StreamWriter<QString> reply = std::move(*m_startReply);
    m_startReply.reset();
    reply.fail(error);
}

void LiveVoiceSession::onStartTimeout()
{
    if (!m_startReply)
        return;
    // This can also run after teardown(), when the grace ran out during the start; then only the
    // reply is left to settle.
    failStart(LiveSessionError::startTimedOut());
    teardown();
}

void LiveVoiceSession::teardown(std::exception_ptr streamFailure)
{
    if (m_finished)
        return;
    // Set before anything else, so that a call coming back in from the steps below returns at
    // once.
    m_finished = true;
    m_graceTimer.stop();
    // A start still waiting (a close asked for during the start) fails at its time-out.
    if (!m_startReply)
        m_startTimer.stop();
    m_outbox.clear();
    if (QWebSocket* socket = m_socket) {
        // Cleared and disconnected before the release, or the socket's own closing would come back
        // through onDisconnected().
        m_socket = nullptr;
        QObject::disconnect(socket, nullptr, this, nullptr);
        release(socket);
    }
    if (streamFailure)
        m_sink.fail(std::move(streamFailure));
    else
        m_sink.finish();
}

QString LiveVoiceSession::redacted(QString text) const
{
    // QString::replace() matches an empty string at every position, so without this test an unset
    // key would scatter the marker through the text. With the key "abc", "Bad key abc" becomes
    // "Bad key [key]".
    if (!m_apiKey.isEmpty())
        text.replace(m_apiKey, QStringLiteral("[key]"));
    return text;
}

} // namespace quillmar::voice
