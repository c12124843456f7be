/*
 * Speaks the client side of IMAP over one TLS connection, in coroutines. The client's methods turn
 * their arguments into pieces; the shared state sends them under a new tag and reads responses
 * until the answer with that tag arrives. A fetch is split in two: one call sends the command, and
 * repeated calls then take one message each until none is left, and no other command may run in
 * between because all read from the same stream. A refused command leaves the session usable,
 * while a reply out of step, a time-out or a lost connection marks it broken, and nothing more is
 * sent.
 */
#include "QuillmarNetworking/Imap/ImapClient.h"

#include "QuillmarNetworking/Imap/ImapResponse.h"
#include "QuillmarNetworking/LineClient/LineConnection.h"

#include <QStringList>

#include <coroutine>
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace quillmar::imap {

namespace {

constexpr qint64 kMaxUid = std::numeric_limits<quint32>::max();
// The longest wait for the answer to LOGOUT; a shorter command time-out still wins.
constexpr auto kLogoutTimeout = std::chrono::seconds(5);
// Untagged responses kept for one command: far more than any mailbox's STATUS or SELECT gives.
constexpr qsizetype kMaxUntagged = 10'000;

// IMAP UIDs run from 1 to 4294967295. Anything else gives none, which the callers turn into a
// protocol failure.
std::optional<quint32> uidNumber(const ImapValue& value)
{
    const std::optional<qint64> number = value.number();
    if (!number || *number < 1 || *number > kMaxUid)
        return std::nullopt;
    return quint32(*number);
}

// Reads the number in a response code such as [UIDNEXT 4392]; a missing argument fails like a bad
// one. The throw does not mark the session broken, since the tagged answer to SELECT has been read
// by then.
std::optional<quint32> codeNumber(const QByteArray& argument)
{
    bool ok = false;
    const qint64 number = argument.trimmed().toLongLong(&ok);
    if (!ok || number < 1 || number > kMaxUid)
        throw ImapError::protocol(QStringLiteral("a UID out of range"));
    return quint32(number);
}

// At most ten digits are let through, so the conversion cannot overflow: 4294967295 passes, while
// 4294967296, also ten digits long, fails at the last comparison. Zero and leading zeros are
// refused.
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
    // Checked before quoting, because `quoted` gives none for a NUL as well and the bytes would
    // then go out as a literal.
    if (bytes.contains('\0'))
        throw ImapError::invalidArgument(QStringLiteral("an argument holds a NUL character, which IMAP cannot carry"));
    if (const std::optional<QByteArray> text = ImapClient::quoted(bytes))
        return Piece{*text, false};
    return Piece{bytes, true};
}

} // namespace

// Accepts sets such as 1:5,9,20:*, and refuses 1:2:3 for its three ends and 1,,2 for its empty
// one. What passes consists only of digits, commas, colons and stars, so it converts to Latin-1
// without loss and can go into a command unquoted. The ends of a range may come in either order.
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

// The connection's reader and the session's state; the coroutines resume from the event loop,
// never inside a signal of the socket or a timer.
class ImapClientState : public std::enable_shared_from_this<ImapClientState> {
public:
    ImapClientState(ImapSettings settings, const Clock& clock, async::CancellationToken cancellation)
        : m_settings(std::move(settings)),
          m_line(std::make_shared<lineclient::LineConnection>(
              lineclient::LineConnectionSettings{m_settings.host, m_settings.port, m_settings.authorities, std::nullopt,
                                                 m_settings.commandTimeout},
              clock, std::move(cancellation))),
          m_reader(m_settings.maxMessageBytes)
    {
    }

    QCoro::Task<> awaitEncrypted()
    {
        // Kept in the coroutine's frame, so the state lives on if the client is destroyed while
        // this is suspended. The other coroutines here hold it in the same way.
        const std::shared_ptr<ImapClientState> self = shared_from_this();
        switch (co_await m_line->waitConnected(true)) {
        case lineclient::LineConnection::Outcome::ready:
            break;
        case lineclient::LineConnection::Outcome::timedOut:
            m_line->abort();
            throw ImapError::connectFailed(QStringLiteral("no TLS connection within %1 seconds")
                                               .arg(std::chrono::duration_cast<std::chrono::seconds>(m_line->timeout()).count()));
        case lineclient::LineConnection::Outcome::failed:
            throw ImapError::connectFailed(m_line->failureText().value_or(QStringLiteral("the connection closed")));
        }
        m_line->stopTimer();
    }

    // The next whole response, within the command's time-out.
    QCoro::Task<ImapResponse> nextResponse(const QString& command)
    {
        const std::shared_ptr<ImapClientState> self = shared_from_this();
        // The order of the checks matters. Bytes that have arrived are fed and tried first, so a
        // whole response already received is returned even if the time has run out or the server
        // has closed; those count only when no response is complete. One read may bring several
        // responses, and the rest wait in the reader for the next call.
        for (;;) {
            m_line->checkCancelled();
            if (m_line->hasArrived())
                m_reader.feed(m_line->takeArrived());
            try {
                if (std::optional<ImapResponseUnit> unit = m_reader.next())
                    co_return ImapResponse(std::move(*unit));
            } catch (const ImapError&) {
                m_broken = true;
                m_line->abort();
                throw;
            }
            if (m_line->timedOut()) {
                m_broken = true;
                m_line->abort();
                throw ImapError::timedOut(command);
            }
            if (m_line->isClosed()) {
                m_broken = true;
                throw ImapError::closed(m_reader.inResponse() ? QStringLiteral("the connection closed in the middle of a reply")
                                                              : QStringLiteral("the server closed the connection"));
            }
            co_await m_line->changed();
        }
    }

    void write(const QByteArray& bytes)
    {
        // Checked at the single place where bytes leave, so no command can go out before TLS is
        // up.
        if (!m_line->isEncrypted() || !m_line->write(bytes))
            throw ImapError::closed(QStringLiteral("the connection is not open"));
    }

    // Gives Q1, Q2 and so on, never repeated on a connection, so that an answer can be matched to
    // its command.
    QByteArray newTag() { return "Q" + QByteArray::number(++m_tags); }

    // Sends one command; literals wait for the server's go-ahead. Returns the tag.
    QCoro::Task<QByteArray> send(const QString& command, const QList<Piece>& pieces)
    {
        const std::shared_ptr<ImapClientState> self = shared_from_this();
        if (m_broken)
            throw ImapError::closed(QStringLiteral("the connection is not usable"));
        const QByteArray tag = newTag();
        // The timer runs on after the command is sent; whoever reads the tagged answer stops it,
        // either `run` or `nextFetched`.
        m_line->startTimer();
        QByteArray line = tag;
        for (const Piece& piece : pieces) {
            line += ' ';
            if (!piece.literal) {
                line += piece.bytes;
                continue;
            }
            // The size counts bytes, not characters. For the three-byte user ü1, LOGIN goes out as
            // Q1 LOGIN {3} with a line end, and after the go-ahead the three bytes begin the next
            // line, followed by the remaining arguments.
            line += '{' + QByteArray::number(piece.bytes.size()) + "}\r\n";
            write(line);
            line.clear();
            // Untagged responses that come before the go-ahead are dropped here and do not reach
            // the caller of `run`, apart from BYE, which ends the session.
            for (;;) {
                const ImapResponse response = co_await nextResponse(command);
                if (response.kind() == ImapResponse::Kind::continuation)
                    break;
                if (response.kind() == ImapResponse::Kind::tagged) {
                    if (response.tag() != tag)
                        throw protocolFailure(QStringLiteral("an answer to a command never sent"));
                    // The server turned the literal down before any of its bytes were sent, so
                    // both sides are still in step.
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
                // Stopped before the status is looked at, since NO and BAD complete the command
                // just as OK does.
                m_line->stopTimer();
                if (response.name() != "OK")
                    throw ImapError::refused(command, response.statusText());
                co_return untagged;
            }
            // A server answers LOGOUT with an untagged BYE before the tagged OK, so only there is
            // BYE part of a normal exchange.
            if (response.name() == "BYE" && command != u"LOGOUT")
                throw byeFailure(response);
            // Keeps memory bounded when replies keep coming and the tagged answer does not.
            if (untagged.size() >= kMaxUntagged)
                throw protocolFailure(QStringLiteral("more than %1 replies to one command").arg(kMaxUntagged));
            untagged.append(std::move(response));
        }
    }

    // Ends the session and returns the error for the caller to throw. Reading on after a reply out
    // of step could match later answers to the wrong command.
    ImapError protocolFailure(const QString& why)
    {
        m_broken = true;
        m_line->abort();
        return ImapError::protocol(why);
    }

    // Does not abort the connection, as a server closes it itself after BYE.
    ImapError byeFailure(const ImapResponse& response)
    {
        m_broken = true;
        return ImapError::closed(QStringLiteral("the server ended the session: ") + response.statusText());
    }

    // Declared before the line and the reader, which are built from it: members are initialised in
    // the order of their declaration.
    ImapSettings m_settings;
    std::shared_ptr<lineclient::LineConnection> m_line;
    ImapResponseReader m_reader;
    quint64 m_tags = 0;
    // The tag of the running UID FETCH, which `nextFetched` compares with the tagged answer;
    // meaningful only while m_fetching is set.
    QByteArray m_fetchTag;
    bool m_fetching = false;
    bool m_preauthenticated = false;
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
    if (state->m_line->isOpened())
        throw ImapError::invalidArgument(QStringLiteral("the client is connected already"));
    state->m_line->open(true);
    co_await state->awaitEncrypted();
    // The wait for the greeting gets a time-out of its own, apart from the one for connecting.
    state->m_line->startTimer();
    const ImapResponse greeting = co_await state->nextResponse(QStringLiteral("the greeting"));
    state->m_line->stopTimer();
    if (greeting.kind() == ImapResponse::Kind::untagged && greeting.name() == "OK")
        co_return;
    if (greeting.kind() == ImapResponse::Kind::untagged && greeting.name() == "PREAUTH") {
        // The session counts as logged in from the start, and LOGIN is not allowed in that state,
        // so `login` returns without sending the credentials.
        state->m_preauthenticated = true;
        co_return;
    }
    state->m_broken = true;
    state->m_line->abort();
    if (greeting.kind() == ImapResponse::Kind::untagged && greeting.name() == "BYE")
        throw ImapError::connectFailed(QStringLiteral("the server refused the connection: ") + greeting.statusText());
    throw ImapError::protocol(QStringLiteral("no greeting"));
}

QCoro::Task<> ImapClient::login(const QString& user, const QString& password)
{
    const std::shared_ptr<ImapClientState> state = m_state;
    // The credentials go only over the verified TLS connection.
    if (!state->m_line->isEncrypted())
        throw ImapError::closed(QStringLiteral("the connection is not open"));
    if (state->m_preauthenticated)
        co_return;
    const QList<Piece> pieces{Piece{"LOGIN", false}, astring(user.toUtf8()), astring(password.toUtf8())};
    co_await state->run(QStringLiteral("LOGIN"), pieces);
}

// A number the server leaves out stays unset in the result; only one that is present but out of
// range is a failure. The first STATUS response is the one used.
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
        // Expects the mailbox name and one list of key and value pairs: "INBOX" (UIDNEXT 44
        // UIDVALIDITY 7) gives two values, the second a list of four items.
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
    // The message count comes as a numbered EXISTS response, the two UID values as codes of
    // untagged OK responses. Others, such as FLAGS, are passed over, and a repeated one replaces
    // the earlier value.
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
    // BODY.PEEK[] fetches the whole message without setting its \Seen flag, which BODY[] would do.
    // The set needs no quoting, as `UidSet::parse` lets no other characters through.
    const QList<Piece> pieces{Piece{"UID FETCH", false}, Piece{set.text(), false},
                              Piece{"(UID RFC822.SIZE BODY.PEEK[])", false}};
    state->m_fetchTag = co_await state->send(QStringLiteral("UID FETCH"), pieces);
    // Set only once the command is out: if sending throws, `nextFetched` finds no fetch and
    // returns none at once.
    state->m_fetching = true;
}

// Gives the next message, or none at the end or when no fetch is running. Call it until it returns
// none: only the call that reads the tagged answer stops the timer and frees the connection for
// another command.
QCoro::Task<std::optional<ImapMessage>> ImapClient::nextFetched()
{
    const std::shared_ptr<ImapClientState> state = m_state;
    const QString command = QStringLiteral("UID FETCH");
    while (state->m_fetching) {
        const ImapResponse response = co_await state->nextResponse(command);
        if (response.kind() == ImapResponse::Kind::tagged) {
            if (response.tag() != state->m_fetchTag)
                throw state->protocolFailure(QStringLiteral("an answer to a command never sent"));
            // Cleared before the status check, so the client can send its next command after a
            // refused fetch too.
            state->m_fetching = false;
            state->m_line->stopTimer();
            if (response.name() != "OK")
                throw ImapError::refused(command, response.statusText());
            co_return std::nullopt;
        }
        if (response.kind() == ImapResponse::Kind::continuation)
            throw state->protocolFailure(QStringLiteral("a go-ahead nobody asked for"));
        if (response.name() == "BYE")
            throw state->byeFailure(response);
        // A server may send other untagged responses, such as EXISTS, in the middle of a fetch.
        if (response.name() != "FETCH")
            continue;
        const QList<ImapValue> values = response.values();
        // One list of pairs is expected: (UID 7 RFC822.SIZE 1200 BODY[] ...) holds six items.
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
                // The command asks for BODY.PEEK[], but the server names the item BODY[] in its
                // reply.
                body = value;
            }
        }
        // Flag updates and other unasked FETCH replies carry no message.
        if (!body)
            continue;
        // Either sign is enough: the body was dropped, or the stated size is over the limit, as
        // 1200 is with a limit of 1000. Such a message is still returned, with its UID but without
        // content, and the fetch goes on. A NIL body leaves the content unset as well, without
        // counting as too large.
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
    if (!state->m_line->isOpened())
        co_return;
    // LOGOUT is sent only if its answer can be read in step. During a fetch the remaining message
    // data would come first.
    const bool idle = !state->m_broken && !state->m_fetching && !state->m_line->isCancelled()
                      && state->m_line->isEncrypted() && state->m_line->isConnected();
    if (idle) {
        state->m_line->setTimeout(std::min<std::chrono::milliseconds>(state->m_line->timeout(), kLogoutTimeout));
        // A failed LOGOUT is ignored, because the connection is aborted below in either case.
        try {
            const QList<Piece> pieces{Piece{QByteArrayLiteral("LOGOUT"), false}};
            co_await state->run(QStringLiteral("LOGOUT"), pieces);
        } catch (...) {
        }
    }
    // Set after a successful LOGOUT as well, so a later command fails in `send` before anything is
    // written.
    state->m_broken = true;
    state->m_line->abort();
}

// Encodes a name in IMAP's modified UTF-7. Printable ASCII stands for itself, & becomes &-, and a
// run of other characters becomes the Base64 of its UTF-16 units between & and -. In Entwürfe, ü
// is the unit 00FC, whose two bytes give APw, so the result is Entw&APw-rfe.
QByteArray ImapClient::encodeMailboxName(const QString& name)
{
    QByteArray out;
    QString pending;
    const auto flush = [&] {
        if (pending.isEmpty())
            return;
        QByteArray utf16;
        // The high byte goes first, as the encoding requires. A character outside the BMP is two
        // units, which land next to each other in the same run.
        for (const QChar c : pending) {
            utf16.append(char(c.unicode() >> 8));
            utf16.append(char(c.unicode() & 0xff));
        }
        QByteArray encoded = utf16.toBase64(QByteArray::OmitTrailingEquals);
        // Modified Base64 uses a comma here, since a slash is a common hierarchy separator in
        // mailbox names.
        encoded.replace('/', ',');
        out += '&' + encoded + '-';
        pending.clear();
    };
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        if (unit >= 0x20 && unit <= 0x7e) {
            // The waiting run has to be written before this character, or the two would change
            // places.
            flush();
            out += unit == u'&' ? QByteArray("&-") : QByteArray(1, char(unit));
        } else {
            pending.append(c);
        }
    }
    // Writes the run that a name ending in non-ASCII characters leaves behind.
    flush();
    return out;
}

// Gives none for bytes a quoted string is not to carry, and `astring` then sends a literal. Quotes
// and backslashes get a backslash in front, so a"b becomes "a\"b". Empty input gives a pair of
// quotes, which is still an argument.
std::optional<QByteArray> ImapClient::quoted(const QByteArray& bytes)
{
    QByteArray out = "\"";
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and the range test below
        // would miss them.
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
