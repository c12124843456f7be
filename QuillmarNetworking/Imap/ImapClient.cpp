#include "QuillmarNetworking/Imap/ImapClient.h"
#include "QuillmarNetworking/LineClient/LineClientTls.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/Wakeup.h"
#include "QuillmarNetworking/Imap/ImapResponse.h"

#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>

#include <coroutine>
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace quillmar::imap {

namespace {

using lineclient::environmentAuthorities;
using lineclient::tlsFailureText;

constexpr qint64 kMaxUid = std::numeric_limits<quint32>::max();
constexpr auto kLogoutTimeout = std::chrono::seconds(5);
// Untagged responses kept for one command: far more than any mailbox's STATUS or SELECT gives.
constexpr qsizetype kMaxUntagged = 10'000;

std::optional<quint32> uidNumber(const ImapValue& value)
{
    const std::optional<qint64> number = value.number();
    if (!number || *number < 1 || *number > kMaxUid)
        return std::nullopt;
    return quint32(*number);
}

std::optional<quint32> codeNumber(const QByteArray& argument)
{
    bool ok = false;
    const qint64 number = argument.trimmed().toLongLong(&ok);
    if (!ok || number < 1 || number > kMaxUid)
        throw ImapError::protocol(QStringLiteral("a UID out of range"));
    return quint32(number);
}

bool isSetNumber(QStringView text)
{
    if (text == u"*")
        return true;
    if (text.isEmpty() || text.size() > 10 || text.front() == u'0')
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return text.toLongLong() <= kMaxUid;
}

// One argument of a command: sent as it is, or as a literal.
struct Piece {
    QByteArray bytes;
    bool literal = false;
};

Piece astring(const QByteArray& bytes)
{
    if (bytes.contains('\0'))
        throw ImapError::invalidArgument(QStringLiteral("an argument holds a NUL character, which IMAP cannot carry"));
    if (const std::optional<QByteArray> text = ImapClient::quoted(bytes))
        return Piece{*text, false};
    return Piece{bytes, true};
}

} // namespace

std::optional<UidSet> UidSet::parse(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const QStringView range : QStringView(text).split(u',')) {
        const QList<QStringView> ends = range.split(u':');
        if (ends.size() > 2)
            return std::nullopt;
        for (const QStringView end : ends) {
            if (!isSetNumber(end))
                return std::nullopt;
        }
    }
    UidSet set;
    set.m_text = text.toLatin1();
    return set;
}

// The connection and its reader; the coroutines resume from the event loop, never inside a
// signal of the socket or a timer.
class ImapClientState : public std::enable_shared_from_this<ImapClientState> {
public:
    ImapClientState(ImapSettings settings, const Clock& clock, async::CancellationToken cancellation)
        : m_settings(std::move(settings)), m_cancellation(std::move(cancellation)), m_context(new QObject),
          m_reader(m_settings.maxMessageBytes), m_idle(clock)
    {
    }

    ~ImapClientState()
    {
        m_cancelWatch.reset();
        m_idle.stop();
        if (m_socket) {
            QObject::disconnect(m_socket, nullptr, m_context, nullptr);
            m_socket->abort();
            m_socket->deleteLater();
        }
        m_context->deleteLater();
    }

    ImapClientState(const ImapClientState&) = delete;
    ImapClientState& operator=(const ImapClientState&) = delete;

    [[nodiscard]] async::Wakeup::Wait changed() const { return m_wakeup.changed(); }

    void open()
    {
        std::weak_ptr<ImapClientState> weak = weak_from_this();
        m_cancelWatch = m_cancellation.onCancelled([weak] {
            auto alive = weak.lock();
            if (!alive)
                return;
            QMetaObject::invokeMethod(
                alive->m_context,
                [weak] {
                    if (auto state = weak.lock()) {
                        state->m_cancelled = true;
                        if (state->m_socket)
                            state->m_socket->abort();
                        state->wake();
                    }
                },
                Qt::QueuedConnection);
        });

        m_socket = new QSslSocket;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        if (!m_settings.authorities.isEmpty())
            configuration.setCaCertificates(m_settings.authorities);
        else if (std::optional<QList<QSslCertificate>> environment = environmentAuthorities())
            configuration.setCaCertificates(*environment);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_socket->setSslConfiguration(configuration);
        m_socket->setPeerVerifyName(m_settings.host);

        const auto poke = [weak] {
            if (auto alive = weak.lock())
                alive->wake();
        };
        QObject::connect(m_socket, &QSslSocket::encrypted, m_context, [weak] {
            if (auto alive = weak.lock()) {
                alive->m_encrypted = true;
                alive->wake();
            }
        });
        QObject::connect(m_socket, &QSslSocket::readyRead, m_context, poke);
        QObject::connect(m_socket, &QSslSocket::disconnected, m_context, [weak] {
            if (auto alive = weak.lock()) {
                alive->m_closed = true;
                alive->wake();
            }
        });
        QObject::connect(m_socket, &QSslSocket::errorOccurred, m_context, [weak](QAbstractSocket::SocketError) {
            if (auto alive = weak.lock()) {
                if (!alive->m_failure)
                    alive->m_failure = alive->m_socket->errorString();
                alive->m_closed = true;
                alive->wake();
            }
        });
        QObject::connect(m_socket, &QSslSocket::sslErrors, m_context, [weak](const QList<QSslError>& errors) {
            // Not ignored: the socket refuses the handshake and closes.
            if (auto alive = weak.lock()) {
                if (!errors.isEmpty())
                    alive->m_failure = tlsFailureText(errors);
                alive->wake();
            }
        });
        startTimer();
        m_socket->connectToHostEncrypted(m_settings.host, m_settings.port);
    }

    void checkCancelled() const
    {
        if (m_cancelled || m_cancellation.isCancelled())
            throw async::AsyncError::cancelled();
    }

    QCoro::Task<> awaitEncrypted()
    {
        const std::shared_ptr<ImapClientState> self = shared_from_this();
        for (;;) {
            checkCancelled();
            if (m_encrypted && m_socket->isEncrypted())
                break;
            if (m_timedOut) {
                m_socket->abort();
                throw ImapError::connectFailed(QStringLiteral("no TLS connection within %1 seconds")
                                                   .arg(std::chrono::duration_cast<std::chrono::seconds>(m_settings.commandTimeout).count()));
            }
            if (m_closed || m_failure)
                throw ImapError::connectFailed(m_failure.value_or(QStringLiteral("the connection closed")));
            co_await changed();
        }
        m_idle.stop();
    }

    // The next whole response, within the command's time-out.
    QCoro::Task<ImapResponse> nextResponse(const QString& command)
    {
        const std::shared_ptr<ImapClientState> self = shared_from_this();
        for (;;) {
            checkCancelled();
            if (m_socket->bytesAvailable() > 0) {
                m_reader.feed(m_socket->readAll());
                startTimer();
            }
            try {
                if (std::optional<ImapResponseUnit> unit = m_reader.next())
                    co_return ImapResponse(std::move(*unit));
            } catch (const ImapError&) {
                m_broken = true;
                m_socket->abort();
                throw;
            }
            if (m_timedOut) {
                m_broken = true;
                m_socket->abort();
                throw ImapError::timedOut(command);
            }
            if (m_closed || m_socket->state() != QAbstractSocket::ConnectedState) {
                m_broken = true;
                throw ImapError::closed(m_reader.inResponse() ? QStringLiteral("the connection closed in the middle of a reply")
                                                              : QStringLiteral("the server closed the connection"));
            }
            co_await changed();
        }
    }

    void write(const QByteArray& bytes)
    {
        if (!m_socket || !m_socket->isEncrypted())
            throw ImapError::closed(QStringLiteral("the connection is not open"));
        m_socket->write(bytes);
    }

    QByteArray newTag() { return "Q" + QByteArray::number(++m_tags); }

    // Sends one command; literals wait for the server's go-ahead. Returns the tag.
    QCoro::Task<QByteArray> send(const QString& command, const QList<Piece>& pieces)
    {
        const std::shared_ptr<ImapClientState> self = shared_from_this();
        if (m_broken)
            throw ImapError::closed(QStringLiteral("the connection is not usable"));
        const QByteArray tag = newTag();
        startTimer();
        QByteArray line = tag;
        for (const Piece& piece : pieces) {
            line += ' ';
            if (!piece.literal) {
                line += piece.bytes;
                continue;
            }
            line += '{' + QByteArray::number(piece.bytes.size()) + "}\r\n";
            write(line);
            line.clear();
            for (;;) {
                const ImapResponse response = co_await nextResponse(command);
                if (response.kind() == ImapResponse::Kind::continuation)
                    break;
                if (response.kind() == ImapResponse::Kind::tagged) {
                    if (response.tag() != tag)
                        throw protocolFailure(QStringLiteral("an answer to a command never sent"));
                    throw ImapError::refused(command, response.statusText());
                }
                if (response.name() == "BYE")
                    throw byeFailure(response);
            }
            line = piece.bytes;
        }
        line += "\r\n";
        write(line);
        co_return tag;
    }

    // Runs one command to its tagged answer and returns the untagged responses before it.
    QCoro::Task<QList<ImapResponse>> run(const QString& command, const QList<Piece>& pieces)
    {
        const std::shared_ptr<ImapClientState> self = shared_from_this();
        const QByteArray tag = co_await send(command, pieces);
        QList<ImapResponse> untagged;
        for (;;) {
            ImapResponse response = co_await nextResponse(command);
            if (response.kind() == ImapResponse::Kind::continuation)
                throw protocolFailure(QStringLiteral("a go-ahead nobody asked for"));
            if (response.kind() == ImapResponse::Kind::tagged) {
                if (response.tag() != tag)
                    throw protocolFailure(QStringLiteral("an answer to a command never sent"));
                m_idle.stop();
                if (response.name() != "OK")
                    throw ImapError::refused(command, response.statusText());
                co_return untagged;
            }
            if (response.name() == "BYE" && command != u"LOGOUT")
                throw byeFailure(response);
            if (untagged.size() >= kMaxUntagged)
                throw protocolFailure(QStringLiteral("more than %1 replies to one command").arg(kMaxUntagged));
            untagged.append(std::move(response));
        }
    }

    ImapError protocolFailure(const QString& why)
    {
        m_broken = true;
        if (m_socket)
            m_socket->abort();
        return ImapError::protocol(why);
    }

    ImapError byeFailure(const ImapResponse& response)
    {
        m_broken = true;
        return ImapError::closed(QStringLiteral("the server ended the session: ") + response.statusText());
    }

    void startTimer()
    {
        m_timedOut = false;
        std::weak_ptr<ImapClientState> weak = weak_from_this();
        m_idle.start(m_settings.commandTimeout, [weak] {
            if (auto alive = weak.lock()) {
                alive->m_timedOut = true;
                alive->wake();
            }
        });
    }

    void wake() { m_wakeup.wake(); }

    ImapSettings m_settings;
    async::CancellationToken m_cancellation;
    async::CancellationRegistration m_cancelWatch;
    QObject* m_context;
    async::Wakeup m_wakeup{m_context};
    QSslSocket* m_socket = nullptr;
    ImapResponseReader m_reader;
    async::ClockTimer m_idle;
    std::optional<QString> m_failure;
    quint64 m_tags = 0;
    QByteArray m_fetchTag;
    bool m_fetching = false;
    bool m_preauthenticated = false;
    bool m_encrypted = false;
    bool m_closed = false;
    bool m_timedOut = false;
    bool m_cancelled = false;
    // After a failure the connection is no longer in step with the server.
    bool m_broken = false;
};

ImapClient::ImapClient(ImapSettings settings, const Clock& clock, async::CancellationToken cancellation)
    : m_state(std::make_shared<ImapClientState>(std::move(settings), clock, std::move(cancellation)))
{
}

ImapClient::~ImapClient() = default;

QCoro::Task<> ImapClient::connect()
{
    const std::shared_ptr<ImapClientState> state = m_state;
    if (state->m_socket)
        throw ImapError::invalidArgument(QStringLiteral("the client is connected already"));
    state->open();
    co_await state->awaitEncrypted();
    state->startTimer();
    const ImapResponse greeting = co_await state->nextResponse(QStringLiteral("the greeting"));
    state->m_idle.stop();
    if (greeting.kind() == ImapResponse::Kind::untagged && greeting.name() == "OK")
        co_return;
    if (greeting.kind() == ImapResponse::Kind::untagged && greeting.name() == "PREAUTH") {
        state->m_preauthenticated = true;
        co_return;
    }
    state->m_broken = true;
    state->m_socket->abort();
    if (greeting.kind() == ImapResponse::Kind::untagged && greeting.name() == "BYE")
        throw ImapError::connectFailed(QStringLiteral("the server refused the connection: ") + greeting.statusText());
    throw ImapError::protocol(QStringLiteral("no greeting"));
}

QCoro::Task<> ImapClient::login(const QString& user, const QString& password)
{
    const std::shared_ptr<ImapClientState> state = m_state;
    // The credentials go only over the verified TLS connection.
    if (!state->m_socket || !state->m_encrypted || !state->m_socket->isEncrypted())
        throw ImapError::closed(QStringLiteral("the connection is not open"));
    if (state->m_preauthenticated)
        co_return;
    const QList<Piece> pieces{Piece{"LOGIN", false}, astring(user.toUtf8()), astring(password.toUtf8())};
    co_await state->run(QStringLiteral("LOGIN"), pieces);
}

QCoro::Task<MailboxStatus> ImapClient::status(const QString& mailbox)
{
    const std::shared_ptr<ImapClientState> state = m_state;
    const QList<Piece> pieces{Piece{"STATUS", false}, astring(encodeMailboxName(mailbox)),
                              Piece{"(UIDNEXT UIDVALIDITY)", false}};
    const QList<ImapResponse> untagged = co_await state->run(QStringLiteral("STATUS"), pieces);
    MailboxStatus status;
    for (const ImapResponse& response : untagged) {
        if (response.name() != "STATUS")
            continue;
        const QList<ImapValue> values = response.values();
        if (values.size() != 2 || values.at(1).kind != ImapValue::Kind::list || values.at(1).items.size() % 2 != 0)
            throw state->protocolFailure(QStringLiteral("a malformed STATUS reply"));
        const QList<ImapValue>& items = values.at(1).items;
        for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
            const QByteArray key = items.at(i).text.toUpper();
            if (key != "UIDNEXT" && key != "UIDVALIDITY")
                continue;
            const std::optional<quint32> number = uidNumber(items.at(i + 1));
            if (!number)
                throw state->protocolFailure(QStringLiteral("a %1 out of range").arg(QString::fromLatin1(key)));
            (key == "UIDNEXT" ? status.uidNext : status.uidValidity) = number;
        }
        break;
    }
    co_return status;
}

QCoro::Task<SelectedMailbox> ImapClient::select(const QString& mailbox)
{
    const std::shared_ptr<ImapClientState> state = m_state;
    const QList<Piece> pieces{Piece{"SELECT", false}, astring(encodeMailboxName(mailbox))};
    const QList<ImapResponse> untagged = co_await state->run(QStringLiteral("SELECT"), pieces);
    SelectedMailbox selected;
    for (const ImapResponse& response : untagged) {
        if (response.name() == "EXISTS" && response.number()) {
            selected.exists = response.number();
        } else if (response.name() == "OK" && response.code() == "UIDVALIDITY") {
            selected.uidValidity = codeNumber(response.codeArgument());
        } else if (response.name() == "OK" && response.code() == "UIDNEXT") {
            selected.uidNext = codeNumber(response.codeArgument());
        }
    }
    co_return selected;
}

QCoro::Task<> ImapClient::startUidFetch(const UidSet& set)
{
    const std::shared_ptr<ImapClientState> state = m_state;
    const QList<Piece> pieces{Piece{"UID FETCH", false}, Piece{set.text(), false},
                              Piece{"(UID RFC822.SIZE BODY.PEEK[])", false}};
    state->m_fetchTag = co_await state->send(QStringLiteral("UID FETCH"), pieces);
    state->m_fetching = true;
}

QCoro::Task<std::optional<ImapMessage>> ImapClient::nextFetched()
{
    const std::shared_ptr<ImapClientState> state = m_state;
    const QString command = QStringLiteral("UID FETCH");
    while (state->m_fetching) {
        const ImapResponse response = co_await state->nextResponse(command);
        if (response.kind() == ImapResponse::Kind::tagged) {
            if (response.tag() != state->m_fetchTag)
                throw state->protocolFailure(QStringLiteral("an answer to a command never sent"));
            state->m_fetching = false;
            state->m_idle.stop();
            if (response.name() != "OK")
                throw ImapError::refused(command, response.statusText());
            co_return std::nullopt;
        }
        if (response.kind() == ImapResponse::Kind::continuation)
            throw state->protocolFailure(QStringLiteral("a go-ahead nobody asked for"));
        if (response.name() == "BYE")
            throw state->byeFailure(response);
        if (response.name() != "FETCH")
            continue;
        const QList<ImapValue> values = response.values();
        if (values.size() != 1 || values.first().kind != ImapValue::Kind::list || values.first().items.size() % 2 != 0)
            throw state->protocolFailure(QStringLiteral("a malformed FETCH reply"));
        ImapMessage message;
        std::optional<ImapValue> body;
        const QList<ImapValue>& items = values.first().items;
        for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
            const QByteArray key = items.at(i).text.toUpper();
            const ImapValue& value = items.at(i + 1);
            if (key == "UID") {
                message.uid = uidNumber(value);
                if (!message.uid)
                    throw state->protocolFailure(QStringLiteral("a UID out of range"));
            } else if (key == "RFC822.SIZE") {
                message.size = value.number();
            } else if (key.startsWith("BODY[]")) {
                body = value;
            }
        }
        // Flag updates and other unasked FETCH replies carry no message.
        if (!body)
            continue;
        message.tooLarge = body->dropped || (message.size && *message.size > state->m_settings.maxMessageBytes);
        if (!message.tooLarge && body->kind != ImapValue::Kind::nil)
            message.mime = MimeMessage::parse(body->text);
        co_return message;
    }
    co_return std::nullopt;
}

QCoro::Task<> ImapClient::disconnect()
{
    const std::shared_ptr<ImapClientState> state = m_state;
    if (!state->m_socket)
        co_return;
    const bool idle = !state->m_broken && !state->m_fetching && !state->m_cancelled && state->m_encrypted
                      && state->m_socket->state() == QAbstractSocket::ConnectedState;
    if (idle) {
        state->m_settings.commandTimeout = std::min<std::chrono::milliseconds>(state->m_settings.commandTimeout, kLogoutTimeout);
        try {
            const QList<Piece> pieces{Piece{QByteArrayLiteral("LOGOUT"), false}};
            co_await state->run(QStringLiteral("LOGOUT"), pieces);
        } catch (...) {
        }
    }
    state->m_broken = true;
    state->m_idle.stop();
    state->m_socket->abort();
}

QByteArray ImapClient::encodeMailboxName(const QString& name)
{
    QByteArray out;
    QString pending;
    const auto flush = [&] {
        if (pending.isEmpty())
            return;
        QByteArray utf16;
        for (const QChar c : pending) {
            utf16.append(char(c.unicode() >> 8));
            utf16.append(char(c.unicode() & 0xff));
        }
        QByteArray encoded = utf16.toBase64(QByteArray::OmitTrailingEquals);
        encoded.replace('/', ',');
        out += '&' + encoded + '-';
        pending.clear();
    };
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        if (unit >= 0x20 && unit <= 0x7e) {
            flush();
            out += unit == u'&' ? QByteArray("&-") : QByteArray(1, char(unit));
        } else {
            pending.append(c);
        }
    }
    flush();
    return out;
}

std::optional<QByteArray> ImapClient::quoted(const QByteArray& bytes)
{
    QByteArray out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte == '\r' || byte == '\n' || byte >= 0x80)
            return std::nullopt;
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace quillmar::imap
