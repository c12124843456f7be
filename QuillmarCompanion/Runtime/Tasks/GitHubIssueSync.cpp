/*
 * Turns GitHub's REST answers about issues into TrackerIssue values, with conditional requests so
 * unchanged data costs no body. fetchIssues() and listIssues() check the slug, build URLs and
 * await get() one request at a time; get() reduces each answer to a body, "not modified" or a
 * failure sentence, and reportedIssue() decodes the bodies. Across calls the object keeps the
 * ETags by URL, the fingerprint they were gathered under and the time the rate limit ends. A
 * failure ends the loop but keeps the issues already decoded. Neither fetch consults the block
 * itself, so a caller reads blockedUntil() beforehand.
 */
#include "QuillmarCompanion/Runtime/Tasks/GitHubIssueSync.h"

#include "QuillmarCore/Http/HttpClient.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <charconv>
#include <cmath>

QUILLMAR_LOGGING_CATEGORY(lcTrackerSync, QUILLMAR_LOG_COMPANION, "tracker-sync")

namespace quillmar::runtime {

namespace {

const QString kBadURL = QStringLiteral("Bad tracker URL.");
const QString kUnreachable = QStringLiteral("Couldn't reach GitHub.");
const QString kNoResponse = QStringLiteral("No response from GitHub.");
const QString kRejectedToken = QStringLiteral("GitHub rejected the token (401). Update GITHUB_TOKEN in Settings.");
const QString kNotFound = QStringLiteral("Couldn't find that repository on GitHub, or the token can't see it.");
constexpr double kDefaultBlockSeconds = 60.0;
// The most seconds a wait may name: what a signed 64-bit count holds.
constexpr double kLongestWaitSeconds = 9.2e18;

// A header's whole value as a decimal number in the C locale; none for anything else, a value
// that is not finite, or one too large for a 64-bit count of seconds.
std::optional<double> headerNumber(const QList<http::HttpHeader>& headers, QByteArrayView name)
{
    for (const http::HttpHeader& header : headers) {
        if (header.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray& text = header.value;
        double value = 0;
        const auto [end, error] = std::from_chars(text.constData(), text.constData() + text.size(), value);
        if (text.isEmpty() || error != std::errc{} || end != text.constData() + text.size() || !std::isfinite(value)
            || std::fabs(value) > kLongestWaitSeconds)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<QByteArray> headerValue(const QList<http::HttpHeader>& headers, QByteArrayView name)
{
    for (const http::HttpHeader& header : headers) {
        if (header.name.compare(name, Qt::CaseInsensitive) == 0)
            return header.value;
    }
    return std::nullopt;
}

// One issue object as reported; none for an object that does not decode or is a pull request.
std::optional<tasks::TrackerIssue> reportedIssue(const QJsonValue& value, const QString& slug)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue number = object.value(u"number");
    const QJsonValue title = object.value(u"title");
    const QJsonValue state = object.value(u"state");
    const QJsonValue reason = object.value(u"state_reason");
    if (!number.isDouble() || !title.isString() || !state.isString())
        return std::nullopt;
    const double whole = number.toDouble();
    // JSON numbers arrive as doubles. 9.0e15 lies just under 2^53, so whatever passes is an exact
    // integer and the cast to qint64 below loses nothing; 12.5 is turned away.
    if (whole != std::trunc(whole) || std::fabs(whole) > 9.0e15)
        return std::nullopt;
    // A missing or null state_reason is normal and leaves stateReason unset; another type rejects
    // the whole object.
    if (!reason.isUndefined() && !reason.isNull() && !reason.isString())
        return std::nullopt;
    // GitHub's issue endpoints return pull requests too, marked by this key.
    const QJsonValue pullRequest = object.value(u"pull_request");
    if (!pullRequest.isUndefined() && !pullRequest.isNull())
        return std::nullopt;
    tasks::TrackerIssue issue;
    issue.ref = slug + u'#' + QString::number(static_cast<qint64>(whole));
    issue.title = title.toString();
    issue.isClosed = state.toString().toLower() == u"closed";
    if (reason.isString())
        issue.stateReason = reason.toString();
    return issue;
}

// A parse error gives a null document, for which isObject() and isArray() are both false, so
// callers need no separate error path. The empty body get() returns for an oversized answer ends
// up here as well.
QJsonDocument parsed(const QByteArray& body)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError ? document : QJsonDocument();
}

// Pieces are joined into the URL unescaped, so a character such as "?", "#" or "%" would change
// which resource is asked for, and "." or ".." would change the path. The ranges are ASCII on
// purpose: QChar::isLetter() would let other scripts through.
bool plainPiece(QStringView piece)
{
    if (piece.isEmpty() || piece == u"." || piece == u"..")
        return false;
    for (const QChar c : piece) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!plain && c != u'.' && c != u'_' && c != u'-')
            return false;
    }
    return true;
}

// Hands over the issues decoded before the failure, so a caller can still use a partial result.
// notModified is false because a failed run says nothing about whether the rest changed.
IssueFetch failed(QList<tasks::TrackerIssue> issues, QString sentence)
{
    return IssueFetch{.issues = std::move(issues), .failure = std::move(sentence), .notModified = false};
}

} // namespace

GitHubIssueSync::GitHubIssueSync(Deps deps) : m_deps(std::move(deps)) {}

Date GitHubIssueSync::now() const { return (m_deps.clock ? *m_deps.clock : SystemClock::shared()).now(); }

// Callers append "/repos/…", so trailing slashes are cut to avoid a double one: a base ending in
// "/v3//" ends in "/v3".
QString GitHubIssueSync::base() const
{
    QString text = (m_deps.baseURL ? m_deps.baseURL() : QUrl(QStringLiteral("https://api.github.com"))).toString();
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// split() keeps empty pieces: "a/b/c" fails on the count of three, while "a/" gives two pieces and
// fails because the second is empty.
bool GitHubIssueSync::isPlainSlug(const QString& slug)
{
    const QStringList pieces = slug.split(u'/');
    return pieces.size() == 2 && plainPiece(pieces.first()) && plainPiece(pieces.last());
}

void GitHubIssueSync::useTokenFingerprint(const QString& fingerprint)
{
    if (m_tokenFingerprint == fingerprint)
        return;
    // An ETag vouches for what the earlier token was shown. Kept under a new token, it could bring
    // a 304 for data this token's caller has not received. The rate-limit block is left as it is;
    // clearBlock() drops that.
    m_etags.clear();
    m_tokenFingerprint = fingerprint;
}

// Both strings are taken by value because the coroutine suspends: url is needed again after the
// awaits as the key for the new ETag.
QCoro::Task<GitHubIssueSync::RequestOutcome> GitHubIssueSync::get(QString url, QString token)
{
    http::HttpClientRequest request;
    request.url = QUrl(url, QUrl::StrictMode);
    if (!request.url.isValid() || request.url.host().isEmpty())
        co_return Failure{kBadURL};
    request.transferTimeout = std::chrono::seconds(kRequestTimeoutSeconds);
    request.headers = {
        {"Authorization", "Bearer " + token.toUtf8()},
        {"Accept", "application/vnd.github+json"},
        {"X-GitHub-Api-Version", "2022-11-28"},
        {"User-Agent", "Quillmar"},
    };
    if (const auto cached = m_etags.constFind(url); cached != m_etags.constEnd())
        request.headers.append({"If-None-Match", cached.value().toUtf8()});

    // Held in an optional so that it can be built inside the try and still be used after it.
    std::optional<http::HttpResponse> response;
    try {
        response.emplace(co_await http::HttpClient::open(std::move(request)));
    } catch (const http::HttpClientError& error) {
        co_return Failure{error.code() == http::HttpClientErrorCode::invalidURL ? kBadURL : kUnreachable};
    } catch (const std::exception&) {
        co_return Failure{kUnreachable};
    }
    const int status = response->status();
    switch (status) {
    case 200: {
        QByteArray body;
        try {
            body = co_await response->readAll(kBodyCap);
        } catch (const http::HttpClientError& error) {
            if (error.code() != http::HttpClientErrorCode::tooLarge)
                co_return Failure{kUnreachable};
            // Past the cap: passed over as undecodable, and no ETag that would hide it next time.
            co_return QByteArray();
        } catch (const std::exception&) {
            co_return Failure{kUnreachable};
        }
        // Stored once the body has been read in full. Stored earlier, a read that broke off would
        // leave an ETag behind, and the next request would get a 304 for a body nobody received.
        if (const std::optional<QByteArray> etag = response->header("ETag"))
            m_etags.insert(url, QString::fromUtf8(*etag));
        co_return body;
    }
    case 304:
        co_return NotModified{};
    case 401:
        co_return Failure{kRejectedToken};
    case 403:
    case 429:
        // The block must be set first, since rateLimitMessage() works out its seconds from it.
        noteRateLimit(response->headers());
        co_return Failure{rateLimitMessage()};
    case 404:
        co_return Failure{kNotFound};
    default:
        if (status <= 0)
            co_return Failure{kNoResponse};
        co_return Failure{u"GitHub returned " + QString::number(status) + u'.'};
    }
}

void GitHubIssueSync::noteRateLimit(const QList<http::HttpHeader>& headers)
{
    // Retry-After is a span counted from now, whereas X-RateLimit-Reset below is a point in time
    // in Unix seconds. With 30 here the block ends 30 seconds from now, whatever the other headers
    // say.
    if (const std::optional<double> retryAfter = headerNumber(headers, "Retry-After")) {
        m_blockedUntil = now().addingSeconds(*retryAfter);
        return;
    }
    // The text must be exactly "0". A missing header is an empty optional, which compares unequal,
    // and falls through to the default wait.
    if (headerValue(headers, "X-RateLimit-Remaining") == QByteArray("0")) {
        if (const std::optional<double> reset = headerNumber(headers, "X-RateLimit-Reset")) {
            m_blockedUntil = Date::fromUnixSeconds(*reset);
            return;
        }
    }
    m_blockedUntil = now().addingSeconds(kDefaultBlockSeconds);
}

QString GitHubIssueSync::rateLimitMessage() const
{
    if (!m_blockedUntil)
        return QStringLiteral("GitHub is rate limiting this token.");
    // Rounded up so the sentence does not promise too early a retry: 59.3 seconds left reads as
    // 60. A block already past gives a negative number and reads as 1, and the min() keeps the
    // cast within qint64.
    const double left = std::ceil(m_blockedUntil->secondsSince(now()));
    const qint64 seconds = left < 1 ? 1 : static_cast<qint64>(std::min(left, kLongestWaitSeconds));
    return u"GitHub is rate limiting this token \u2014 retrying in " + QString::number(seconds) + u"s.";
}

QCoro::Task<IssueFetch> GitHubIssueSync::fetchIssues(QString repository, QList<qint64> numbers, QString token)
{
    // notModified starts true and is cleared by the first 200 answer, even one whose body does not
    // decode. An empty list of numbers therefore reports "not modified" without a request, and
    // before the slug is looked at.
    IssueFetch outcome{.issues = {}, .failure = std::nullopt, .notModified = true};
    if (numbers.isEmpty())
        co_return outcome;
    if (!isPlainSlug(repository))
        co_return failed({}, kBadURL);
    const QString prefix = base() + u"/repos/" + repository + u"/issues/";
    for (const qint64 number : numbers) {
        const RequestOutcome answer = co_await get(prefix + QString::number(number), token);
        if (const auto* failure = std::get_if<Failure>(&answer))
            co_return failed(std::move(outcome.issues), failure->sentence);
        const auto* body = std::get_if<QByteArray>(&answer);
        // A 304 carries no body, so that issue is missing from the result; the caller has to keep
        // what it already knows of it.
        if (!body)
            continue;
        outcome.notModified = false;
        const QJsonDocument document = parsed(*body);
        if (!document.isObject())
            continue;
        if (std::optional<tasks::TrackerIssue> issue = reportedIssue(document.object(), repository))
            outcome.issues.append(std::move(*issue));
    }
    co_return outcome;
}

QCoro::Task<IssueFetch> GitHubIssueSync::listIssues(QString repository, QSet<qint64> wanted,
                                                    std::optional<Date> since, QString token)
{
    IssueFetch outcome{.issues = {}, .failure = std::nullopt, .notModified = true};
    if (!isPlainSlug(repository))
        co_return failed({}, kBadURL);
    // Oldest update first, so an issue updated while paging moves towards the end of the list
    // rather than onto a page already read.
    QString query = u"?state=all&sort=updated&direction=asc&per_page=" + QString::number(kPageSize);
    // UTC makes the ISO text end in "Z". A local offset would bring a "+", which a query string
    // can read as a space. A different since also makes a different URL, and so finds no cached
    // ETag.
    if (since)
        query += u"&since=" + since->toDateTime().toUTC().toString(Qt::ISODate);
    const QString prefix = base() + u"/repos/" + repository + u"/issues" + query + u"&page=";
    for (int page = 1;; ++page) {
        const RequestOutcome answer = co_await get(prefix + QString::number(page), token);
        if (const auto* failure = std::get_if<Failure>(&answer))
            co_return failed(std::move(outcome.issues), failure->sentence);
        if (const auto* body = std::get_if<QByteArray>(&answer)) {
            outcome.notModified = false;
            const QJsonDocument document = parsed(*body);
            if (document.isArray()) {
                const QJsonArray items = document.array();
                for (const QJsonValue& item : items) {
                    std::optional<tasks::TrackerIssue> issue = reportedIssue(item, repository);
                    // reportedIssue() has already proved the number whole and in range, so
                    // toInteger() cannot fall back to its default here.
                    if (issue && wanted.contains(item.toObject().value(u"number").toInteger()))
                        outcome.issues.append(std::move(*issue));
                }
                // Counts the raw items, pull requests and unwanted issues included, since those
                // fill a page too. 37 items end the list; exactly 100 ask for one more page. A 304
                // gives no count, so paging goes on.
                if (items.size() < kPageSize)
                    break;
            }
        }
        // Reaching the ceiling is no failure: the issues gathered so far are returned and the log
        // line is the one trace of it.
        if (page == kPageCeiling) {
            qCInfo(lcTrackerSync).noquote() << u"tracker sync: hit the page ceiling for " + repository;
            break;
        }
    }
    co_return outcome;
}

} // namespace quillmar::runtime
