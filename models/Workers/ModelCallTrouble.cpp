/*
 * Turns what an agent prints about a failed model call into a short reason, a refused-key flag and
 * a failure kind. The classifying happens in read, which looks for an HTTP status first and for
 * known phrases second, then takes most of its wording from reason. The two line parsers,
 * retryAnnouncement and claudeDebugRetry, cut the failure's words out of a log line, pass them to
 * read and build the message with retrying. The prefix of that message is what isRetry tests, so
 * the two must change together.
 */
#include "models/Workers/ModelCallTrouble.h"

#include <QRegularExpression>

#include <algorithm>

namespace quillmar::ModelCallTrouble {

namespace {

// Has to stay the exact beginning of kKeyRefused: retrying cuts this many characters off that text
// to get its tail, and read compares reasons with it to set keyRefused.
constexpr QStringView kRefusedReason = u"the key was refused";

bool isErrorStatus(int status)
{
    return status >= 400 && status <= 599;
}

// The HTTP status the text names, where it names one as a status and not as any number.
std::optional<int> statusIn(QStringView text)
{
    // A bare number counts only at the very start of the text; elsewhere it needs a marker before
    // it. "status 503" gives 503 and "waited 500 ms" gives nothing, while the closing \b keeps
    // "5000" from reading as 500.
    static const QRegularExpression named(
        QStringLiteral(R"((?:^|API Error: |HTTP[/ 0-9.]*|status(?:Code)?"?\s*[:=]?\s*|"code"\s*:\s*)([45][0-9]{2})\b)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = named.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;
    return match.capturedView(1).toInt();
}

bool containsAny(QStringView text, std::initializer_list<QStringView> phrases)
{
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](QStringView phrase) { return text.contains(phrase, Qt::CaseInsensitive); });
}

bool saysUnreachable(QStringView text)
{
    return containsAny(text, {u"fetch failed", u"FETCH_FAILED", u"Connection error", u"ECONNREFUSED", u"ECONNRESET",
                              u"socket hang up", u"Unable to connect", u"Cannot connect", u"connection refused", u"other side closed",
                              u"EPIPE", u"ETIMEDOUT"});
}

std::optional<QString> failureKindOf(std::optional<int> status, QStringView kind)
{
    // Tested before the 5xx range, so that 529 counts as capacity and not as a server error.
    if (status == 429 || status == 529 || kind == u"rate_limit")
        return QStringLiteral("capacity");
    if ((status && *status >= 500 && *status <= 599) || kind == u"server_error")
        return QStringLiteral("provider-server-error");
    return std::nullopt;
}

} // namespace

QString reason(std::optional<int> httpStatus, const QString& kind)
{
    // Comes before the test for a missing status, because read can find a refused key by words
    // alone; with no status it would otherwise be worded as a server out of reach.
    if (kind == u"authentication_failed" || httpStatus == 401 || httpStatus == 403)
        return kRefusedReason.toString();
    if (!httpStatus)
        return QStringLiteral("can't reach the model server");
    if (kind == u"rate_limit" || *httpStatus == 429)
        return QStringLiteral("the model server is limiting requests");
    if (kind == u"billing_error")
        return QStringLiteral("the account has no credit left");
    if (*httpStatus == 529)
        return QStringLiteral("the model server is overloaded");
    if (*httpStatus >= 500 && *httpStatus <= 599)
        return u"the model server failed (HTTP " + QString::number(*httpStatus) + u')';
    return u"the model server answered HTTP " + QString::number(*httpStatus);
}

bool isRetry(const QString& message)
{
    return message.startsWith(u"retrying: ");
}

QString retrying(const QString& reason, std::optional<int> attempt, std::optional<int> of)
{
    QString line = u"retrying: " + reason;
    if (attempt && of)
        line += u" (" + QString::number(*attempt) + u'/' + QString::number(*of) + u')';
    if (reason == kRefusedReason)
        line += kKeyRefused.mid(kRefusedReason.size());
    return line;
}

std::optional<Trouble> read(QStringView text, std::optional<int> code)
{
    // An agent that gives every failure one code (Gemini CLI's 500 for a fetch that failed) is
    // read by its words first.
    std::optional<int> status = statusIn(text);
    // With the text "fetch failed" and code 500, status stays empty, no phrase below sets a kind,
    // and the reason becomes "can't reach the model server".
    if (!status && code && isErrorStatus(*code) && !saysUnreachable(text))
        status = code;
    QString kind;
    if (!status) {
        if (containsAny(text, {u"authentication_failed", u"UNAUTHENTICATED", u"invalid api key", u"invalid x-api-key",
                               u"API key not valid", u"Incorrect API key", u"ProviderAuthError"}))
            kind = QStringLiteral("authentication_failed");
        else if (containsAny(text, {u"QUOTA_EXCEEDED", u"RESOURCE_EXHAUSTED", u"rate limit", u"rate_limit",
                                    u"Too Many Requests"}))
            kind = QStringLiteral("rate_limit");
        else if (containsAny(text, {u"SERVER_ERROR", u"Internal Server Error"}))
            kind = QStringLiteral("server_error");
        else if (!saysUnreachable(text))
            return std::nullopt;
    }
    Trouble trouble;
    // The status is still empty when a phrase set the kind, and reason would take that for an
    // unreachable server. A rate limit therefore borrows 429 for its wording, and a server error
    // gets a text without a number.
    if (kind == u"rate_limit")
        trouble.reason = reason(429);
    else if (kind == u"server_error")
        trouble.reason = QStringLiteral("the model server failed");
    else
        trouble.reason = reason(status, kind);
    trouble.keyRefused = trouble.reason == kRefusedReason;
    trouble.failureKind = failureKindOf(status, kind);
    return trouble;
}

QString failedTurn(const Trouble& trouble)
{
    return trouble.keyRefused ? kKeyRefused.toString() : trouble.reason;
}

std::optional<QString> retryAnnouncement(QStringView line)
{
    // The lazy group leaves out one full stop before "Retrying in", and the dot option lets the
    // failure's words run over several lines. "[Retry 2/3] SERVER_ERROR. Retrying in 5s" ends as
    // "retrying: the model server failed (2/3)".
    static const QRegularExpression announced(QStringLiteral(R"(^\s*\[Retry (\d+)/(\d+)\]\s*(.*?)\.? Retrying in )"),
                                              QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = announced.match(line.toString());
    if (!match.hasMatch())
        return std::nullopt;
    const std::optional<Trouble> trouble = read(match.capturedView(3));
    const QString why = trouble ? trouble->reason : QStringLiteral("the model call failed");
    return retrying(why, match.capturedView(1).toInt(), match.capturedView(2).toInt());
}

std::optional<QString> claudeDebugRetry(QStringView line)
{
    static const QRegularExpression failed(QStringLiteral(R"(\[ERROR\] API error \(attempt (\d+)/(\d+)\): (.*)$)"));
    const QRegularExpressionMatch match = failed.match(line.toString());
    if (!match.hasMatch())
        return std::nullopt;
    const int attempt = match.capturedView(1).toInt();
    const int attempts = match.capturedView(2).toInt();
    // Of 11 attempts, 1 to 10 go on and 11 is dropped. A number too large for int reads as 0,
    // which this test drops as well.
    if (attempt < 1 || attempt >= attempts)
        return std::nullopt;
    const QStringView said = match.capturedView(3);
    const std::optional<int> status = statusIn(said);
    // A failure that names no status passes, as connection errors do. The captured words begin
    // right after the colon, so a leading "429" is found by the start-of-text branch of statusIn.
    if (status && *status != 401 && *status != 408 && *status != 409 && *status != 429 && *status < 500)
        return std::nullopt;
    const std::optional<Trouble> trouble = read(said);
    return retrying(trouble ? trouble->reason : QStringLiteral("the model call failed"), attempt, attempts - 1);
}

} // namespace quillmar::ModelCallTrouble
