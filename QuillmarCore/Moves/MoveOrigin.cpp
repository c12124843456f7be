/*
 * Creates the repository a case publishes to and derives its two addresses. `mint` checks the
 * token, asks the host for a repository named by `slug`, then builds one URL with the encoded
 * token as credentials and one without. A missing token or a failing host comes back as a
 * `Failure` value.
 */
#include "QuillmarCore/Moves/MoveOrigin.h"

#include "QuillmarCore/Workspaces/MoveOriginHost.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/Logging.h"

#include <QChar>
#include <QUuid>

#include <exception>

namespace quillmar::moves {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcMoveOrigin, QUILLMAR_LOG_CORE, "moves")

bool isOriginTokenSafe(char32_t codePoint)
{
    // Letters, digits and marks of any script pass unescaped, while punctuation such as "_" does
    // not: "a_b" becomes "a%5Fb".
    return QChar::isLetterOrNumber(codePoint) || QChar::isMark(codePoint);
}

// Works on UTF-8 bytes, so one character can give several escapes: U+20AC becomes "%E2%82%AC". The
// unsigned cast keeps bytes above 0x7F from turning into negative table indexes.
void appendOriginPercentEncoded(QString& out, char32_t codePoint)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const QByteArray utf8 = QString::fromUcs4(&codePoint, 1).toUtf8();
    for (const char byte : utf8) {
        const auto value = static_cast<unsigned char>(byte);
        out += u'%';
        out += QLatin1Char(kHexDigits[value >> 4]);
        out += QLatin1Char(kHexDigits[value & 0xF]);
    }
}

// Every character outside letters, marks and digits becomes "%XX" per UTF-8 byte. A lone
// surrogate has no UTF-8 form: it is encoded as U+FFFD rather than passing the token through
// unchanged, which would let an "@" or "/" in it change the URL's host.
QString percentEncodedOriginToken(const QString& token)
{
    QString out;
    out.reserve(token.size() * 3);
    for (qsizetype i = 0; i < token.size(); ++i) {
        const QChar unit = token.at(i);
        char32_t codePoint = unit.unicode();
        // A valid pair is joined into one code point and its second half skipped. A lone half ends
        // up as "%EF%BF%BD".
        if (unit.isHighSurrogate() && i + 1 < token.size() && token.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(unit, token.at(i + 1));
            ++i;
        } else if (unit.isSurrogate()) {
            codePoint = QChar::ReplacementCharacter;
        }
        if (isOriginTokenSafe(codePoint))
            out += QString::fromUcs4(&codePoint, 1);
        else
            appendOriginPercentEncoded(out, codePoint);
    }
    return out;
}

} // namespace

namespace MoveOriginMint {

QString Failure::explanation() const
{
    switch (m_kind) {
    case Kind::noToken:
        break;
    case Kind::hostRefused:
        return u"Couldn't create a private repository for this case's work: " + m_message + u". Nothing has been stopped.";
    }
    return QStringLiteral("Moving a case off a box needs somewhere to publish its work, and Quillmar uses your own "
                          "GitHub account for that. Add a GitHub token in Settings \u203A Automation sources, then try "
                          "the move again. Nothing has been stopped.");
}

QString slug(const WorkSessionID& session)
{
    // The name depends only on the session, so a repeated move asks for the same repository name.
    // The UUID's hyphens come through the loop unchanged.
    QString name = u"quillmar-case-" + session.rawValue().toString(QUuid::WithoutBraces).toLower();
    for (QChar& character : name) {
        if (!character.isLetterOrNumber())
            character = u'-';
    }
    return name;
}

QString pushURL(const QString& fullName, const QString& token, QStringView webBase)
{
    const qsizetype scheme = webBase.indexOf(u"://");
    const qsizetype authority = scheme < 0 ? 0 : scheme + 3;
    return webBase.left(authority) + u"x-access-token:" + percentEncodedOriginToken(token) + u'@'
        + webBase.mid(authority) + u'/' + fullName + u".git";
}

QString displayURL(const QString& fullName, QStringView webBase)
{
    return webBase + u'/' + fullName + u".git";
}

QCoro::Task<Outcome> mint(WorkSessionID session, std::optional<QString> token, workspaces::MoveOriginHost& host)
{
    if (!token || token->isEmpty()) {
        qCInfo(lcMoveOrigin) << "move origin: no GitHub token to create the case's repository with";
        co_return Failure::noToken();
    }
    QString fullName;
    // Any exception type is caught and kept, then turned into a message after the handler, so a
    // host failure reaches the caller as an outcome.
    std::exception_ptr refused;
    try {
        fullName = co_await host.createRepository(slug(session));
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        const QString message = describeFailure(refused);
        qCWarning(lcMoveOrigin).noquote() << "move origin: the repository host refused:" << message;
        co_return Failure::hostRefused(message);
    }
    // Read after the repository exists; an empty answer selects the default base for both URLs.
    const QString named = host.webBase();
    const QString webBase = named.isEmpty() ? kDefaultWebBase.toString() : named;
    MoveOrigin origin{pushURL(fullName, *token, webBase), displayURL(fullName, webBase), fullName};
    // Only the display form may be logged, since `origin.pushURL` contains the token.
    qCInfo(lcMoveOrigin).noquote() << "move origin ready:" << origin.displayURL;
    co_return origin;
}

} // namespace MoveOriginMint

} // namespace quillmar::moves
