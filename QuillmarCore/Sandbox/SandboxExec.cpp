/*
 * Turns the text of a server-sent event stream into events, folds them into an outcome and words
 * that outcome for the user. events() cuts the text into blocks and hands each named one to
 * sandboxExecDispatch, which decodes Base64 output and reads JSON payloads through the public
 * integerField and stringField. outcome() folds what events() returns, and failureSentence() works
 * on that result. workspaceFilePath stands apart from the stream: it checks and encodes a path.
 * Input that can't be read gives an empty optional or no event, so callers have no exception or
 * error code to handle.
 */
#include "QuillmarCore/Sandbox/SandboxExec.h"

#include "models/Coding/Text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <cmath>
#include <limits>
#include <utility>

namespace quillmar::sandboxrules::SandboxExec {

namespace {

// Counted as sandboxExecTail counts, where a surrogate pair is one character.
constexpr qsizetype kSandboxExecStderrTail = 300;

std::optional<QJsonValue> sandboxExecMember(QByteArrayView json, QStringView member)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray());
    // Broken JSON leaves a null document, so it ends here together with a top-level array.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto found = object.constFind(member);
    // A member that is present but null is still returned; the callers turn it away by its type.
    if (found == object.constEnd())
        return std::nullopt;
    return found.value();
}

// An optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<qint64> sandboxExecDecimal(const QString& text)
{
    qsizetype start = 0;
    if (text.startsWith(u'+') || text.startsWith(u'-'))
        start = 1;
    // Stops both an empty text and a lone sign.
    if (start >= text.size())
        return std::nullopt;
    // toLongLong would let surrounding whitespace pass, so each character is checked first: "-12"
    // goes through, " 7" and "1.5" don't.
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // Digits alone may still overflow: for "9223372036854775808" ok becomes false.
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QByteArray> sandboxExecBase64(const QString& data)
{
    // Anything outside Latin-1 becomes "?", which is no Base64 either.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

// Appends at most one event. An unknown name, output that isn't Base64 and an exit without a
// usable code add nothing, but an error event counts even when its JSON can't be read, with the
// stock sentence as its message.
void sandboxExecDispatch(const QString& name, const QStringList& dataLines, std::vector<Event>& out)
{
    const QString data = dataLines.join(u'\n');
    if (name == u"stdout" || name == u"stderr") {
        std::optional<QByteArray> chunk = sandboxExecBase64(data);
        if (!chunk)
            return;
        out.push_back(name == u"stdout" ? Event::standardOutput(std::move(*chunk))
                                        : Event::standardError(std::move(*chunk)));
    } else if (name == u"exit") {
        const std::optional<qint64> code = integerField(data.toUtf8(), u"exit_code");
        // A status outside the 32-bit range fits no exit event: the run then reported none.
        if (!code || *code < std::numeric_limits<qint32>::min() || *code > std::numeric_limits<qint32>::max())
            return;
        out.push_back(Event::exited(static_cast<qint32>(*code)));
    } else if (name == u"error") {
        const QByteArray json = data.toUtf8();
        out.push_back(Event::failed(stringField(json, u"error").value_or(QStringLiteral("The remote run reported an error.")),
                                    stringField(json, u"code")));
    }
}

// Standard error is outside text shown to the user: no control characters but line feed and tab.
QString sandboxExecCleanedStderr(const QString& text)
{
    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\t' || !text::isControl(c))
            cleaned.append(c);
    }
    return cleaned;
}

// The last `count` characters, never splitting a surrogate pair.
QString sandboxExecTail(const QString& text, qsizetype count)
{
    qsizetype start = text.size();
    // With count 2, "a", a surrogate pair and "b" give the pair and "b": the first step takes one
    // unit, the second takes two.
    for (qsizetype taken = 0; taken < count && start > 0; ++taken) {
        --start;
        if (start > 0 && text.at(start).isLowSurrogate() && text.at(start - 1).isHighSurrogate())
            --start;
    }
    return text.mid(start);
}

} // namespace

// The factories set only the fields of their kind. The defaulted operator== compares every field,
// so a stray value in an unused one would make two like events unequal.
Event Event::standardOutput(QByteArray chunk)
{
    Event event;
    event.kind = Kind::stdout;
    event.bytes = std::move(chunk);
    return event;
}

Event Event::standardError(QByteArray chunk)
{
    Event event;
    event.kind = Kind::stderr;
    event.bytes = std::move(chunk);
    return event;
}

Event Event::exited(qint32 exitCode)
{
    Event event;
    event.kind = Kind::exit;
    event.code = exitCode;
    return event;
}

Event Event::failed(QString message, std::optional<QString> code)
{
    Event event;
    event.kind = Kind::failure;
    event.message = std::move(message);
    event.failureCode = std::move(code);
    return event;
}

bool Outcome::succeeded() const
{
    // An empty exitCode doesn't equal 0, so a stream that stopped before its exit event is no
    // success.
    return !failure && exitCode == 0;
}

std::optional<QString> Outcome::failureSentence() const
{
    // A reported failure comes before the exit status, even when that status is 0.
    if (failure)
        return *failure;
    if (!exitCode)
        return QStringLiteral("The remote run ended without reporting a result.");
    if (*exitCode == 0)
        return std::nullopt;
    const QString code = QString::number(*exitCode);
    // Cleaning comes before trimming, because a removed control character can uncover blanks at an
    // end. The tail is cut last, so trailing blank lines use up none of its length.
    const QString trimmed = sandboxExecCleanedStderr(stderr).trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("The remote run failed (exit ") + code + QStringLiteral(").");
    return QStringLiteral("The remote run failed (exit ") + code + QStringLiteral("): ")
           + sandboxExecTail(trimmed, kSandboxExecStderrTail);
}

std::vector<Event> events(QStringView stream)
{
    QString text = stream.toString();
    // After this a line ends at a line feed alone, and a blank line is an empty string.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(u'\n');

    std::vector<Event> out;
    std::optional<QString> name;
    QStringList dataLines;
    // Ends a block. Data without an event name is dropped, and both variables are cleared so that
    // nothing leaks into the next block.
    const auto dispatch = [&] {
        if (name)
            sandboxExecDispatch(*name, dataLines, out);
        name.reset();
        dataLines.clear();
    };
    const auto fieldValue = [](QStringView line, qsizetype prefix) {
        QStringView rest = line.mid(prefix);
        // Only one space belongs to the separator: "data:  a" gives " a".
        if (rest.startsWith(u' '))
            rest = rest.mid(1);
        return rest.toString();
    };
    for (QStringView line : lines) {
        // Text that stops between carriage return and line feed keeps a carriage return that the
        // replacement above can't match.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            dispatch();
        else if (line.startsWith(u':'))
            continue;
        else if (line.startsWith(u"event:"))
            name = fieldValue(line, 6);
        else if (line.startsWith(u"data:"))
            dataLines.append(fieldValue(line, 5));
    }
    // Delivers a last block that no blank line closed; without a pending name it adds nothing.
    dispatch();
    return out;
}

Outcome outcome(QStringView stream)
{
    // A chunk may end inside a character: 0xC3 in one and 0xA9 in the next are a single "é", which
    // decoding chunk by chunk would spoil.
    QByteArray standardOutput;
    QByteArray standardError;
    Outcome result;
    for (const Event& event : events(stream)) {
        switch (event.kind) {
        case Event::Kind::stdout:
            standardOutput.append(event.bytes);
            break;
        case Event::Kind::stderr:
            standardError.append(event.bytes);
            break;
        case Event::Kind::exit:
            result.exitCode = event.code;
            break;
        // Only the message is carried over; the failure code stays in the event.
        case Event::Kind::failure:
            if (!result.failure)
                result.failure = event.message;
            break;
        }
    }
    result.stdout = text::fromUtf8Lossy(standardOutput);
    result.stderr = text::fromUtf8Lossy(standardError);
    return result;
}

std::optional<qint64> integerField(QByteArrayView json, QStringView member)
{
    const std::optional<QJsonValue> value = sandboxExecMember(json, member);
    if (!value)
        return std::nullopt;
    if (value->isBool())
        return value->toBool() ? 1 : 0;
    // Stricter than for a number: the string "3.5" is refused, the number 3.5 gives 3.
    if (value->isString())
        return sandboxExecDecimal(value->toString());
    if (!value->isDouble())
        return std::nullopt;
    // Exact first, so a large integer keeps every digit.
    constexpr qint64 kNoInteger = std::numeric_limits<qint64>::min();
    // The marker is itself a valid value. If the JSON holds exactly that minimum, the code goes on
    // to the double below, which represents it exactly and returns it all the same.
    const qint64 exact = value->toInteger(kNoInteger);
    if (exact != kNoInteger)
        return exact;
    const double number = value->toDouble();
    // Cutting a value outside the 64-bit range would be undefined.
    if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(number));
}

std::optional<QString> stringField(QByteArrayView json, QStringView member)
{
    const std::optional<QJsonValue> value = sandboxExecMember(json, member);
    // An empty string counts as absent, so a fallback such as the one in sandboxExecDispatch
    // applies to it too.
    if (!value || !value->isString() || value->toString().isEmpty())
        return std::nullopt;
    return value->toString();
}

// Expects a path that isn't encoded yet: " src//a b.txt " gives "src/a%20b.txt", while "a%20b"
// would become "a%2520b".
std::optional<QString> workspaceFilePath(QStringView path)
{
    while (!path.isEmpty() && (path.front() == u' ' || path.front() == u'\t'))
        path = path.mid(1);
    while (!path.isEmpty() && (path.back() == u' ' || path.back() == u'\t'))
        path.chop(1);
    // The search for ".." ignores component borders, so a name like "a..b" is refused as well.
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u".."))
        return std::nullopt;
    // A control character or a backslash is never part of a name this side means.
    for (const QChar c : path) {
        if (c == u'\\' || text::isControl(c))
            return std::nullopt;
    }
    QStringList pieces;
    for (QStringView piece : path.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == u".")
            return std::nullopt;
        pieces.append(piece.toString());
    }
    if (pieces.isEmpty())
        return std::nullopt;
    // The characters a URL path keeps as they are: unreserved, sub-delimiters, ":", "@" and "/".
    const QByteArray encoded = QUrl::toPercentEncoding(pieces.join(u'/'), QByteArrayLiteral("!$&'()*+,;=:@/"));
    return QString::fromLatin1(encoded);
}

} // namespace quillmar::sandboxrules::SandboxExec
