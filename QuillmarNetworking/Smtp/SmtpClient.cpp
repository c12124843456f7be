/*
 * Signs in to a mail server and sends plain-text messages over a TLS connection, one command at a
 * time. SmtpClient holds a shared SmtpClientState, whose write starts the step timer and whose
 * nextReply gathers a whole reply and stops it. The order is connect, login, send, disconnect;
 * signIn runs a sign-in check without sending. Transport and protocol failures mark the session
 * broken and abort the line, while a refused message is followed by RSET so that the session can
 * go on. The free functions at the top build the header, body and quoted error text.
 */
#include "QuillmarNetworking/Smtp/SmtpClient.h"

#include "QuillmarNetworking/LineClient/LineConnection.h"

#include <QLocale>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <utility>

namespace quillmar::smtp {

namespace {

// Caps the step time-out for QUIT, so that a silent server can't hold up a disconnect for the full
// time-out.
constexpr auto kQuitTimeout = std::chrono::seconds(5);
// A reply line far longer than the 512 octets SMTP allows, and more lines than any EHLO gives.
constexpr qsizetype kMaxReplyLine = 64 * 1024;
// Bounds one reply made of endless continuation lines, each short enough to pass the line limit.
constexpr qsizetype kMaxReplyLines = 1000;
// What of a server's words an error quotes.
constexpr qsizetype kMaxQuoted = 300;
// Header lines are folded at 78 octets (RFC 5322 §2.1.1); a line holding an encoded word holds
// at most 76 (RFC 2047 §2).
constexpr qsizetype kFoldAt = 78;
constexpr qsizetype kEncodedWordLine = 76;
// An address stands alone on a header line, which may hold 998 octets: "From: " and the address.
constexpr qsizetype kMaxAddressOctets = 998 - 6;

// A reply may span several lines that share one code. Code 0 means that no line has been read yet;
// `lines` holds the text after the code and its separator, so "250-SIZE 100" is kept as "SIZE
// 100".
struct Reply {
    int code = 0;
    QList<QByteArray> lines;

    [[nodiscard]] bool positive() const { return code >= 200 && code < 400; }
};

// A server's words as an error may quote them: control characters made blanks, cut short.
QString quotedText(const Reply& reply)
{
    QString text = QString::number(reply.code);
    for (const QByteArray& line : reply.lines) {
        const QString words = QString::fromUtf8(line).trimmed();
        if (!words.isEmpty())
            text += u' ' + words;
    }
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text.size() > kMaxQuoted ? text.left(kMaxQuoted) + u'\u2026' : text;
}

// Swaps each control character for one blank, so the length stays the same. A CR or LF left in the
// subject or greeting name would start a new header or command line.
QString withoutControls(QString text)
{
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

// For example, the equals sign 0x3D gives "=3D": the high half 3 picks the first digit, the low
// half 13 the second.
QByteArray hexByte(uchar c)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QByteArray out(3, '=');
    out[1] = kDigits[c >> 4];
    out[2] = kDigits[c & 0xF];
    return out;
}

QByteArray quotedPrintableLine(const QByteArray& line)
{
    QByteArray out;
    qsizetype column = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto c = uchar(line.at(i));
        const bool last = i + 1 == line.size();
        // A blank or tab stands as itself except at the end of a line, where mail systems may
        // strip it; there it becomes =20 or =09. The equals sign is always encoded, as it starts
        // an escape.
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
        const QByteArray piece = literal ? QByteArray(1, char(c)) : hexByte(c);
        // Breaks at 75 to leave room for the "=" of the soft line break, 76 characters in all. The
        // check is made on a whole piece, so an escape such as =C3 is never split. For 76 letters
        // "a", the first line gets 75 and "=", the second gets one.
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out;
}

// Encodes line by line, so the body's own line breaks stay real ones, whether they came as LF or
// CR LF. The output ends in CR LF even for an empty body, which send relies on when it adds the
// closing dot.
QByteArray quotedPrintable(const QString& body)
{
    QList<QByteArray> lines = body.toUtf8().split('\n');
    QByteArray out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        out += quotedPrintableLine(line);
        out += "\r\n";
    }
    return out;
}

bool isAscii(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// A header line's text as RFC 5322 §2.1.1 would have it: the words of `text` after "Name: ",
// folded before a blank so that no line passes 78 octets. A word that would pass 78 alone on
// its line stands alone; the callers keep every word within 998.
QByteArray foldedWords(const QByteArray& name, const QList<QByteArray>& words, const QByteArray& separator)
{
    QByteArray out = name + ": ";
    qsizetype column = out.size();
    for (qsizetype i = 0; i < words.size(); ++i) {
        // The separator belongs to the word before it, so that a fold falls after a comma and the
        // comma is counted in the width. The last word gets none.
        const QByteArray word = words.at(i) + (i + 1 < words.size() ? separator : QByteArray());
        if (i > 0 && column + 1 + word.size() > kFoldAt) {
            out += "\r\n";
            column = 0;
        }
        if (i > 0) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

// The subject as it may go in a header: plain text folded at its blanks when it is printable
// ASCII whose every word fits a folded line, else RFC 2047 encoded words, each line holding one
// within the 76 characters RFC 2047 §2 allows and no UTF-8 sequence split between two.
QByteArray subjectLine(const QString& subject)
{
    const QString oneLine = withoutControls(subject);
    const bool printable = std::all_of(oneLine.cbegin(), oneLine.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
    // Text that holds "=?" is encoded even if it is plain ASCII, since a mail reader could take it
    // for an encoded word and decode it.
    if (printable && !oneLine.contains(u"=?")) {
        // Folds go at a blank between two words; other blanks stay inside the word they lead.
        QList<QByteArray> words;
        // A run of blanks can't be a folding point. "a b" gives the words "a" and "b", but "a  b"
        // splits into "a", "" and "b" and is joined again to the single word "a  b", so no blank
        // is lost.
        for (const QByteArray& word : oneLine.toLatin1().split(' ')) {
            if (words.isEmpty() || (!word.isEmpty() && !words.last().isEmpty() && !words.last().endsWith(' ')))
                words.append(word);
            else
                words.last() += ' ' + word;
        }
        // Each word must fit a line after "Subject: "; a longer one goes encoded.
        if (std::all_of(words.cbegin(), words.cend(), [](const QByteArray& word) { return word.size() <= kFoldAt - 9; }))
            return foldedWords("Subject", words, "");
    }
    const QByteArray bytes = oneLine.toUtf8();
    QByteArray out = "Subject:";
    qsizetype start = 0;
    bool first = true;
    while (start < bytes.size() || first) {
        // "Subject: " leads the first line, one blank every other; 12 characters frame the base64.
        const qsizetype room = kEncodedWordLine - (first ? 9 : 1) - 12;
        // Base64 turns 3 bytes into 4 characters, so the room is rounded down to whole groups.
        // First line: 76 - 9 - 12 = 55, or 13 groups, 39 bytes. Later lines: 76 - 1 - 12 = 63, or
        // 15 groups, 45 bytes. Either way the line comes to 73 characters.
        qsizetype end = std::min(start + room / 4 * 3, bytes.size());
        // Never inside a character: back up past continuation bytes.
        while (end < bytes.size() && end > start && (uchar(bytes.at(end)) & 0xC0) == 0x80)
            --end;
        if (!first)
            out += "\r\n";
        out += " =?UTF-8?B?" + bytes.mid(start, end - start).toBase64() + "?=";
        start = end;
        first = false;
    }
    return out;
}

// Doubles a dot at the start of a line, since a line with a lone dot ends the message in SMTP; the
// server takes the extra dot off again. The very first character counts as a line start.
QByteArray dotStuffed(const QByteArray& data)
{
    QByteArray out;
    out.reserve(data.size() + data.size() / 64);
    bool lineStart = true;
    for (const char c : data) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

// Gives the right-hand side of the Message-ID. An address without "@", with nothing after it, or
// with a domain beyond ASCII letters, digits, dots and hyphens yields "localhost", so the header
// stays ASCII.
QByteArray mailDomain(const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    const QString domain = at < 0 ? QString() : address.mid(at + 1);
    const bool usable = !domain.isEmpty() && std::all_of(domain.cbegin(), domain.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
    });
    return usable ? domain.toLatin1() : QByteArrayLiteral("localhost");
}

} // namespace

// The connection's reader and the session's state; the coroutines resume from the event loop,
// never inside a signal of the socket or a timer.
class SmtpClientState : public std::enable_shared_from_this<SmtpClientState> {
public:
    SmtpClientState(SmtpSettings settings, const Clock& clock, async::CancellationToken cancellation)
        : m_settings(std::move(settings)),
          m_line(std::make_shared<lineclient::LineConnection>(
              lineclient::LineConnectionSettings{m_settings.host, m_settings.port, m_settings.authorities,
                                                 QSsl::TlsV1_2OrLater, m_settings.stepTimeout},
              clock, std::move(cancellation)))
    {
    }

    // The port alone decides: on the implicit TLS port the handshake comes first, on any other the
    // session starts in the clear and must go through STARTTLS.
    [[nodiscard]] bool implicitTls() const { return m_settings.port == m_settings.implicitTlsPort; }

    // Until the connection is up (`encrypted`: and its TLS verified), within the step's time-out.
    QCoro::Task<> awaitConnected(bool encrypted)
    {
        // Holds the state alive while the coroutine is suspended, even if the SmtpClient is
        // destroyed meanwhile. The other coroutines here do the same.
        const std::shared_ptr<SmtpClientState> self = shared_from_this();
        if (encrypted)
            m_line->startTimer();
        switch (co_await m_line->waitConnected(encrypted)) {
        case lineclient::LineConnection::Outcome::ready:
            break;
        case lineclient::LineConnection::Outcome::timedOut:
            fail();
            throw SmtpError::timedOut(encrypted ? QStringLiteral("the TLS handshake") : QStringLiteral("the connection"));
        case lineclient::LineConnection::Outcome::failed:
            fail();
            throw SmtpError::connectFailed(m_line->failureText().value_or(QStringLiteral("the connection closed")));
        }
        if (encrypted)
            m_line->stopTimer();
    }

    // Takes one line out of m_buffer without its line end, or returns nothing and leaves a partial
    // line there until more bytes come.
    std::optional<QByteArray> takeLine()
    {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0) {
            // Checked on the partial line too, or a server that never sends a line end could grow
            // the buffer without limit.
            if (m_buffer.size() > kMaxReplyLine)
                throw protocolFailure(QStringLiteral("a reply line too long"));
            return std::nullopt;
        }
        QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > kMaxReplyLine)
            throw protocolFailure(QStringLiteral("a reply line too long"));
        return line;
    }

    // The next whole reply, within the step's time-out.
    QCoro::Task<Reply> nextReply(QString step)
    {
        const std::shared_ptr<SmtpClientState> self = shared_from_this();
        Reply reply;
        for (;;) {
            // Each pass parses what has arrived before it looks at the time-out and the close, so
            // a whole reply that came just ahead of either still counts.
            m_line->checkCancelled();
            if (m_line->hasArrived())
                m_buffer += m_line->takeArrived();
            while (std::optional<QByteArray> line = takeLine()) {
                // After the three digits comes a blank on the last line, a hyphen on the others,
                // or nothing at all.
                if (line->size() < 3 || (line->size() > 3 && line->at(3) != ' ' && line->at(3) != '-'))
                    throw protocolFailure(QStringLiteral("a reply without a code"));
                bool ok = false;
                const int code = line->left(3).toInt(&ok);
                // All lines of a reply must carry the code of the first; "250-" followed by "550 "
                // is a protocol failure. Codes below 200 are refused as well.
                if (!ok || code < 200 || code > 599 || (reply.code != 0 && code != reply.code))
                    throw protocolFailure(QStringLiteral("a reply without a code"));
                reply.code = code;
                reply.lines.append(line->mid(4));
                if (reply.lines.size() > kMaxReplyLines)
                    throw protocolFailure(QStringLiteral("a reply of too many lines"));
                // The last line ends the reply. Bytes after it stay in m_buffer for the next call,
                // which is why connect looks there before the handshake.
                if (line->size() == 3 || line->at(3) == ' ') {
                    m_line->stopTimer();
                    co_return reply;
                }
            }
            if (m_line->timedOut()) {
                fail();
                throw SmtpError::timedOut(step);
            }
            if (m_line->isClosed()) {
                fail();
                throw SmtpError::closed(QStringLiteral("The mail server closed the connection."));
            }
            co_await m_line->changed();
        }
    }

    // Starts the step timer that nextReply stops once the reply is whole, so every write must be
    // followed by a nextReply.
    void write(const QByteArray& bytes)
    {
        if (m_broken || !m_line->isConnected())
            throw SmtpError::closed(QStringLiteral("The connection to the mail server is not open."));
        m_line->startTimer();
        m_line->write(bytes);
    }

    // Sends one command line and reads its reply.
    QCoro::Task<Reply> command(QByteArray line, QString step)
    {
        const std::shared_ptr<SmtpClientState> self = shared_from_this();
        write(line + "\r\n");
        co_return co_await nextReply(std::move(step));
    }

    QCoro::Task<> hello()
    {
        const std::shared_ptr<SmtpClientState> self = shared_from_this();
        const Reply reply = co_await command("EHLO " + withoutControls(m_settings.greetingName).toUtf8(), QStringLiteral("EHLO"));
        if (reply.code != 250) {
            fail();
            throw SmtpError::refused(QStringLiteral("EHLO"), quotedText(reply));
        }
        // Replaces the earlier list, as the EHLO sent after STARTTLS may get other extensions than
        // the one in the clear. The first reply line is the server's greeting, so reading starts
        // at the second; capitals let offers and mechanisms compare directly.
        m_extensions.clear();
        for (qsizetype i = 1; i < reply.lines.size(); ++i)
            m_extensions.append(reply.lines.at(i).trimmed().toUpper());
    }

    // Matches a whole keyword, given in capitals: "SIZE" matches "SIZE" and "SIZE 1000" but not
    // "SIZES".
    [[nodiscard]] bool offers(QByteArrayView keyword) const
    {
        return std::any_of(m_extensions.cbegin(), m_extensions.cend(), [keyword](const QByteArray& line) {
            return line == keyword || (line.startsWith(keyword) && line.size() > keyword.size() && line.at(keyword.size()) == ' ');
        });
    }

    // Uses the first AUTH line and accepts the "AUTH=" spelling as well. "AUTH PLAIN LOGIN" gives
    // PLAIN and LOGIN; without such a line the list is empty and login refuses.
    [[nodiscard]] QList<QByteArray> mechanisms() const
    {
        for (const QByteArray& line : m_extensions) {
            if (line.startsWith("AUTH ") || line.startsWith("AUTH="))
                return line.mid(5).simplified().split(' ');
        }
        return {};
    }

    // Puts the session back to its start after a refused message; a failure here breaks it.
    QCoro::Task<> reset()
    {
        const std::shared_ptr<SmtpClientState> self = shared_from_this();
        // Nothing is thrown from here, so the caller can still report why the message was refused.
        // A failed reset shows up in m_broken and stops the next send.
        try {
            const Reply reply = co_await command("RSET", QStringLiteral("RSET"));
            if (reply.code != 250)
                fail();
        } catch (...) {
            fail();
        }
    }

    // Final for this session: m_broken is never cleared, and write refuses from then on.
    void fail()
    {
        m_broken = true;
        m_line->abort();
    }

    // Breaks the session and returns the error; the caller has to throw it.
    SmtpError protocolFailure(const QString& why)
    {
        fail();
        return SmtpError::protocol(why);
    }

    SmtpSettings m_settings;
    std::shared_ptr<lineclient::LineConnection> m_line;
    // Bytes received but not yet taken as lines; they outlive a single nextReply.
    QByteArray m_buffer;
    QList<QByteArray> m_extensions;
    // Set once connect has run to its end, TLS and the last EHLO included. It stays set after a
    // failure, so it is checked together with m_broken.
    bool m_ready = false;
    // After a failure the connection is no longer in step with the server.
    bool m_broken = false;
};

SmtpClient::SmtpClient(SmtpSettings settings, const Clock& clock, async::CancellationToken cancellation)
    : m_state(std::make_shared<SmtpClientState>(std::move(settings), clock, std::move(cancellation)))
{
}

SmtpClient::~SmtpClient() = default;

// With implicit TLS the order is handshake, greeting, EHLO. Otherwise it is greeting, EHLO,
// STARTTLS, handshake and a second EHLO; a server that doesn't offer STARTTLS is given up rather
// than used in the clear.
QCoro::Task<> SmtpClient::connect()
{
    // A copy of the pointer, so that the state outlives the client while this coroutine waits.
    const std::shared_ptr<SmtpClientState> state = m_state;
    if (state->m_line->isOpened())
        throw SmtpError::invalidArgument(QStringLiteral("The client is connected already."));
    state->m_line->open(state->implicitTls());
    co_await state->awaitConnected(state->implicitTls());
    const Reply greeting = co_await state->nextReply(QStringLiteral("the greeting"));
    if (greeting.code != 220) {
        state->fail();
        throw SmtpError::connectFailed(quotedText(greeting));
    }
    co_await state->hello();
    if (!state->implicitTls()) {
        if (!state->offers("STARTTLS")) {
            state->fail();
            throw SmtpError::noStartTls();
        }
        const Reply ready = co_await state->command("STARTTLS", QStringLiteral("STARTTLS"));
        if (ready.code != 220) {
            state->fail();
            throw SmtpError::connectFailed(quotedText(ready));
        }
        // Nothing that came before the handshake may be read as if it came over TLS.
        if (!state->m_buffer.isEmpty() || state->m_line->hasArrived())
            throw state->protocolFailure(QStringLiteral("data before the TLS handshake"));
        state->m_line->startEncryption();
        co_await state->awaitConnected(true);
        // What the server said before the handshake no longer counts, so the extensions, AUTH
        // among them, are asked for again.
        co_await state->hello();
    }
    state->m_ready = true;
}

QCoro::Task<> SmtpClient::login(QString user, QString password)
{
    const std::shared_ptr<SmtpClientState> state = m_state;
    // The credentials go only over the verified TLS connection.
    if (!state->m_ready || !state->m_line->isEncrypted() || state->m_broken)
        throw SmtpError::closed(QStringLiteral("The connection to the mail server is not open."));
    const QList<QByteArray> mechanisms = state->mechanisms();
    const QString step = QStringLiteral("the sign-in");
    // PLAIN comes first as it needs a single exchange. A refused sign-in leaves the connection in
    // step, so disconnect can still send QUIT.
    if (mechanisms.contains("PLAIN")) {
        // The token is an empty authorisation name, the user and the password, split by NUL bytes.
        // User "a" with password "b" gives the bytes 0, a, 0, b, in base64 "AGEAYg==".
        QByteArray plain(1, '\0');
        plain += user.toUtf8();
        plain += '\0';
        plain += password.toUtf8();
        const QByteArray token = plain.toBase64();
        const Reply reply = co_await state->command("AUTH PLAIN " + token, step);
        if (reply.code != 235)
            throw SmtpError::signInFailed(quotedText(reply));
        co_return;
    }
    if (mechanisms.contains("LOGIN")) {
        // Sent in turn, each after a 334: the command, the user, the password. 235 ends the
        // exchange at any point and any other code is a refusal. A 334 after the password leaves
        // nothing to answer, which the line after the loop treats as a protocol failure.
        const QList<QByteArray> answers{QByteArrayLiteral("AUTH LOGIN"), user.toUtf8().toBase64(),
                                        password.toUtf8().toBase64()};
        for (const QByteArray& answer : answers) {
            const Reply reply = co_await state->command(answer, step);
            if (reply.code == 235)
                co_return;
            if (reply.code != 334)
                throw SmtpError::signInFailed(quotedText(reply));
        }
        throw state->protocolFailure(QStringLiteral("the sign-in never ended"));
    }
    throw SmtpError::signInFailed(QStringLiteral("it offers neither PLAIN nor LOGIN."));
}

QCoro::Task<> SmtpClient::send(SmtpMessage message)
{
    const std::shared_ptr<SmtpClientState> state = m_state;
    if (message.to.isEmpty())
        throw SmtpError::invalidArgument(QStringLiteral("The message has no recipient."));
    const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@' + mailDomain(message.from);
    // Built before the first command, so that an address messageData rejects throws while the
    // server has seen nothing of the message.
    const QByteArray data = messageData(message, QDateTime::currentDateTimeUtc(), id);
    if (!state->m_ready || state->m_broken)
        throw SmtpError::closed(QStringLiteral("The connection to the mail server is not open."));
    // An address beyond ASCII goes only to a server that takes it (RFC 6531); to any other,
    // nothing of the message is sent.
    const bool international = !isAscii(message.from)
        || std::any_of(message.to.cbegin(), message.to.cend(), [](const QString& to) { return !isAscii(to); });
    // One wide address, sender or recipient, is enough to need SMTPUTF8. The error quotes the
    // first such address, looking at the sender before the recipients.
    if (international && !state->offers("SMTPUTF8")) {
        QStringList addresses{message.from};
        addresses += message.to;
        const auto wide = std::find_if(addresses.cbegin(), addresses.cend(), [](const QString& a) { return !isAscii(a); });
        throw SmtpError::invalidArgument(u"The mail server doesn't take addresses beyond plain ASCII (it doesn't offer "
                                         u"SMTPUTF8), so the message to or from \u201c"
                                         + withoutControls(*wide) + u"\u201d wasn't sent.");
    }

    const auto refused = [](const QString& command, const Reply& reply) { return SmtpError::refused(command, quotedText(reply)); };
    // Keeps the first refusal; the steps after it are skipped, and RSET is sent once before it is
    // thrown.
    std::optional<SmtpError> failure;
    Reply reply = co_await state->command("MAIL FROM:<" + message.from.toUtf8() + '>'
                                              + (international ? QByteArrayLiteral(" SMTPUTF8") : QByteArray()),
                                          QStringLiteral("MAIL FROM"));
    if (reply.code != 250)
        failure = refused(QStringLiteral("the sender"), reply);
    // The first refused recipient stops the whole message, so it goes to all of them or to none.
    // 251 counts as accepted: the server will forward.
    for (qsizetype i = 0; !failure && i < message.to.size(); ++i) {
        reply = co_await state->command("RCPT TO:<" + message.to.at(i).toUtf8() + '>', QStringLiteral("RCPT TO"));
        if (reply.code != 250 && reply.code != 251)
            failure = refused(QStringLiteral("the recipient %1").arg(withoutControls(message.to.at(i))), reply);
    }
    if (!failure) {
        reply = co_await state->command("DATA", QStringLiteral("DATA"));
        if (reply.code != 354)
            failure = refused(QStringLiteral("the message"), reply);
    }
    if (failure) {
        co_await state->reset();
        throw *failure;
    }
    // The data ends in CR LF, so this dot stands alone on its line. It is added after dotStuffed
    // has run, as it would be doubled otherwise.
    state->write(data + ".\r\n");
    reply = co_await state->nextReply(QStringLiteral("the message"));
    // No RSET here: the final reply ends the mail transaction whether the message was taken or
    // not.
    if (reply.code != 250)
        throw refused(QStringLiteral("the message"), reply);
}

// Says QUIT only when the session is in step, connected and not cancelled, and aborts the line in
// every case. Without an opened connection it does nothing; errors from QUIT are dropped, as the
// line is closed anyway.
QCoro::Task<> SmtpClient::disconnect()
{
    const std::shared_ptr<SmtpClientState> state = m_state;
    if (!state->m_line->isOpened())
        co_return;
    const bool inStep = !state->m_broken && !state->m_line->isCancelled() && state->m_line->isConnected();
    if (inStep) {
        state->m_line->setTimeout(std::min<std::chrono::milliseconds>(state->m_line->timeout(), kQuitTimeout));
        try {
            co_await state->command("QUIT", QStringLiteral("QUIT"));
        } catch (...) {
        }
    }
    state->fail();
}

QCoro::Task<> SmtpClient::signIn(SmtpSettings settings, QString user, QString password, const Clock& clock,
                                 async::CancellationToken cancellation)
{
    SmtpClient client(std::move(settings), clock, std::move(cancellation));
    // co_await isn't allowed inside a catch handler, so the error is kept here, the connection is
    // closed first, and the error is thrown on afterwards.
    std::exception_ptr failure;
    try {
        co_await client.connect();
        co_await client.login(std::move(user), std::move(password));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await client.disconnect();
    if (failure)
        std::rethrow_exception(failure);
}

// The limit counts UTF-8 octets, not characters: 992 for the address, so that even "From: " and
// the address fit one line that can't be folded.
bool SmtpClient::isSendableAddress(const QString& address)
{
    if (address.isEmpty() || address.toUtf8().size() > kMaxAddressOctets)
        return false;
    // Angle brackets would end the address early in MAIL FROM and RCPT TO, and a line break would
    // start another command or header.
    return std::none_of(address.cbegin(), address.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
               || c == u'<' || c == u'>';
    });
}

// Returns the message ready to be sent after DATA, already dot-stuffed but without the closing
// dot. The date and the id come from the caller, so the same input gives the same bytes. All
// addresses are checked before anything is built.
QByteArray SmtpClient::messageData(const SmtpMessage& message, const QDateTime& date, const QByteArray& messageID)
{
    if (!isSendableAddress(message.from))
        throw SmtpError::invalidArgument(QStringLiteral("The sender address can't be used."));
    for (const QString& recipient : message.to) {
        if (!isSendableAddress(recipient))
            throw SmtpError::invalidArgument(QStringLiteral("A recipient address can't be used."));
    }
    // The C locale keeps day and month names English whatever the system's language. The time is
    // turned into UTC first, so the fixed +0000 is right: 03:04:05 at +01:00 on 2 January 2025
    // becomes "Thu, 02 Jan 2025 02:04:05 +0000".
    const QString when = QLocale::c().toString(date.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + u" +0000";
    QByteArray out;
    out += "Date: " + when.toLatin1() + "\r\n";
    out += "From: " + message.from.toUtf8() + "\r\n";
    QList<QByteArray> recipients;
    for (const QString& recipient : message.to)
        recipients.append(recipient.toUtf8());
    // Each address is one word, so a long list folds between recipients and never inside one.
    out += foldedWords("To", recipients, ",") + "\r\n";
    out += subjectLine(message.subject) + "\r\n";
    out += "Message-ID: <" + messageID + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: quoted-printable\r\n";
    out += "\r\n";
    out += quotedPrintable(message.body);
    // Stuffing runs over header and body together and comes last, since the quoted-printable step
    // leaves dots as they are and its soft breaks can put one at the start of a line.
    return dotStuffed(out);
}

} // namespace quillmar::smtp
