/*
 * Asks GitHub for the open pull requests or issues of one repository and turns each item created
 * after a per-kind cursor into an event. The base class calls `prime` once, which sets the
 * cursors, and then `poll` at intervals; `poll` looks up the token and awaits `pollKind` for one
 * kind after the other. `pollKind` sends the stored entity tag, filters the reply through
 * `readItem` and the cursor, emits the oldest item first and moves the cursor on. Error statuses
 * become status lines keyed by status and kind, while a request that throws or a reply that isn't
 * a list passes without a line.
 */
#include "QuillmarCompanion/AutomationSources/GitHubWatcher.h"

#include "QuillmarCompanion/AutomationSources/SourceRequests.h"
#include "QuillmarCore/Http/HttpClient.h"
#include "models/Foundation/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace quillmar::automationsources {

namespace {

// One entry of the list reply, cut down to what an event needs. `login` is unset when the entry
// has no user, and the event then carries an empty author.
struct GitHubItem {
    double number = 0;
    QString title;
    Date createdAt;
    QString htmlURL;
    std::optional<QString> login;
    bool isPullRequest = false;
};

// An item the watcher cannot read in full is left out; the rest of the list still counts.
std::optional<GitHubItem> readItem(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue number = object.value(u"number");
    const QJsonValue title = object.value(u"title");
    const QJsonValue created = object.value(u"created_at");
    const QJsonValue url = object.value(u"html_url");
    // JSON numbers arrive as doubles, so a whole number is checked by hand: 12 passes, 12.5 drops
    // the item.
    if (!number.isDouble() || std::trunc(number.toDouble()) != number.toDouble() || !title.isString()
        || !created.isString() || !url.isString())
        return std::nullopt;
    const std::optional<Date> createdAt = dates::parseIso8601(created.toString());
    if (!createdAt)
        return std::nullopt;
    GitHubItem item{number.toDouble(), title.toString(), *createdAt, url.toString(), std::nullopt, false};
    const QJsonValue user = object.value(u"user");
    // A missing or null user is accepted, but a user that is there without a text login makes the
    // whole item unreadable.
    if (!user.isUndefined() && !user.isNull()) {
        const QJsonValue login = user.toObject().value(u"login");
        if (!user.isObject() || !login.isString())
            return std::nullopt;
        item.login = login.toString();
    }
    // GitHub's issues list also holds pull requests, marked by this member. `pollKind` uses the
    // flag to keep them out of the issue events.
    const QJsonValue pullRequest = object.value(u"pull_request");
    item.isPullRequest = !pullRequest.isUndefined() && !pullRequest.isNull();
    return item;
}

QString pathSegment(GitHubWatcher::Kind kind)
{
    return kind == GitHubWatcher::Kind::pr ? QStringLiteral("pulls") : QStringLiteral("issues");
}

QString eventType(GitHubWatcher::Kind kind)
{
    return kind == GitHubWatcher::Kind::pr ? QStringLiteral("github.pr.opened") : QStringLiteral("github.issue.opened");
}

} // namespace

QUrl GitHubWatcher::defaultBaseURL()
{
    return QUrl(QStringLiteral("https://api.github.com"));
}

QString GitHubWatcher::rawValue(Kind kind)
{
    return kind == Kind::pr ? QStringLiteral("pr") : QStringLiteral("issue");
}

// `m_baseAllowed` is worked out from the member because the parameter has been moved from by then.
// Members are initialised in the order they are declared, so `m_baseURL` has to stay declared
// before `m_baseAllowed`.
GitHubWatcher::GitHubWatcher(QString owner, QString repo, QList<Kind> kinds, CredentialLookup credential,
                             EmitEvent emit, OnStatus onStatus, const Clock& clock, QUrl baseURL, UnitRandom random)
    : PollingWatcher(std::move(emit), std::move(onStatus), clock, std::move(random)), m_owner(std::move(owner)),
      m_repo(std::move(repo)), m_kinds(std::move(kinds)), m_credential(std::move(credential)),
      m_baseURL(std::move(baseURL)), m_baseAllowed(detail::baseAllowsCredential(m_baseURL))
{
}

std::optional<Date> GitHubWatcher::cursor(Kind kind) const
{
    const auto it = m_cursor.constFind(kind);
    return it == m_cursor.constEnd() ? std::nullopt : std::optional<Date>(*it);
}

std::optional<QByteArray> GitHubWatcher::etag(Kind kind) const
{
    const auto it = m_etag.constFind(kind);
    return it == m_etag.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
}

QString GitHubWatcher::slug() const
{
    return m_owner + u'/' + m_repo;
}

// Sets every kind's cursor to the same moment, so items opened before the watcher started don't
// fire. Without this step `pollKind` falls back to the distant past and each readable item of the
// right kind in the first reply counts as new.
QCoro::Task<> GitHubWatcher::prime()
{
    const Date now = clock().now();
    for (const Kind kind : std::as_const(m_kinds))
        m_cursor.insert(kind, now);
    co_return;
}

QCoro::Task<> GitHubWatcher::poll(async::CancellationToken cancellation)
{
    std::optional<QString> token;
    // The look-up is made on every poll, so a token set later can be picked up without a restart.
    // With no look-up function the token stays unset and is treated like an empty one.
    if (m_credential)
        token = co_await m_credential(QStringLiteral("GITHUB_TOKEN"));
    if (!token || token->isEmpty()) {
        reportFailure(QStringLiteral("gh.notoken"),
                      QStringLiteral("Add a GitHub token in Settings to watch %1.").arg(slug()));
        co_return;
    }
    // Forgetting the key here means that a token which goes missing again later is told again.
    clearFailure(QStringLiteral("gh.notoken"));
    const QList<Kind> kinds = m_kinds;
    for (const Kind kind : kinds) {
        // `stop` can come while the previous kind's request is awaited; the kinds left over then
        // send nothing.
        if (cancellation.isCancelled())
            co_return;
        co_await pollKind(kind, *token, cancellation);
    }
}

// `token` and `cancellation` are taken by value so that they live in the coroutine's own frame
// across each `co_await`.
QCoro::Task<> GitHubWatcher::pollKind(Kind kind, QString token, async::CancellationToken cancellation)
{
    // The token never leaves for a base that is neither https nor this computer.
    if (!m_baseAllowed)
        co_return;
    QString base = m_baseURL.toString(QUrl::FullyEncoded);
    while (base.endsWith(u'/'))
        base.chop(1);
    const QString text = base + u"/repos/" + detail::encodePathPiece(m_owner) + u'/' + detail::encodePathPiece(m_repo)
                         + u'/' + pathSegment(kind) + u"?state=open&sort=created&direction=desc&per_page=10";
    // Strict mode turns a malformed address into an invalid URL instead of repairing it, and the
    // kind is then skipped for this poll.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        co_return;

    http::HttpClientRequest request;
    request.url = url;
    request.transferTimeout = std::chrono::seconds(60);
    request.headers = {
        {QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8()},
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/vnd.github+json")},
        {QByteArrayLiteral("X-GitHub-Api-Version"), QByteArrayLiteral("2022-11-28")},
        {QByteArrayLiteral("User-Agent"), QByteArrayLiteral("Quillmar-Automation")},
    };
    // With the tag of the last 200 reply GitHub can answer 304 and no body while the list is
    // unchanged. The first request of a kind has no tag and gets the full list.
    if (const auto tag = m_etag.constFind(kind); tag != m_etag.constEnd())
        request.headers.append({QByteArrayLiteral("If-None-Match"), *tag});

    std::optional<http::HttpResponse> response;
    try {
        response.emplace(co_await http::HttpClient::open(std::move(request), cancellation, clock()));
    } catch (...) {
        // Nothing has been stored yet at this point, so the next poll repeats the same request
        // with the same tag and cursor.
        co_return;
    }
    const int status = response->status();
    const QString kindText = rawValue(kind);
    switch (status) {
    case 200: {
        clearAllFailures();
        if (const std::optional<QByteArray> tag = response->header("ETag"))
            m_etag.insert(kind, *tag);
        QByteArray body;
        try {
            body = co_await response->readAll(kMaxReplyBytes);
        } catch (...) {
            co_return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(body);
        if (!document.isArray())
            co_return;
        const auto since = m_cursor.value(kind, Date::distantPast());
        QList<GitHubItem> items;
        for (const QJsonValue& value : document.array()) {
            std::optional<GitHubItem> item = readItem(value);
            // The comparison is strict, so the item that set the cursor doesn't fire twice. With
            // the cursor at 10:00 and items created at 10:05, 10:02 and 10:00, the first two are
            // kept.
            if (!item || (kind == Kind::issue && item->isPullRequest) || !(item->createdAt > since))
                continue;
            items.append(std::move(*item));
        }
        // The reply comes newest first. Sorting puts 10:02 before 10:05, so events leave in order
        // of creation and the last item is the one the cursor needs.
        std::stable_sort(items.begin(), items.end(),
                         [](const GitHubItem& a, const GitHubItem& b) { return a.createdAt < b.createdAt; });
        for (const GitHubItem& item : std::as_const(items)) {
            const QString author = item.login.value_or(QString());
            JSONValue::Object data;
            data.insert(QStringLiteral("number"), JSONValue(item.number));
            data.insert(QStringLiteral("title"), JSONValue(item.title));
            data.insert(QStringLiteral("author"), JSONValue(author));
            data.insert(QStringLiteral("url"), JSONValue(item.htmlURL));
            data.insert(QStringLiteral("repo"), JSONValue(slug()));
            AutomationEvent event;
            event.id = detail::newEventID();
            event.source = u"github://" + slug();
            event.type = eventType(kind);
            // This is the time of the poll that saw the item, not the time it was opened.
            event.time = clock().now();
            event.subject = item.title;
            event.data = JSONValue(std::move(data));
            event.metadata.insert(QStringLiteral("repo"), slug());
            event.metadata.insert(QStringLiteral("author"), author);
            emitEvent(std::move(event));
        }
        // Every kept item is newer than the old cursor, so this can only move it forward. An empty
        // list leaves it alone.
        if (!items.isEmpty())
            m_cursor.insert(kind, items.last().createdAt);
        co_return;
    }
    // An unchanged list proves that the token and the repository work, so it clears the failures
    // just as a 200 does.
    case 304:
        clearAllFailures();
        co_return;
    case 401:
        reportFailure(u"gh.401." + kindText,
                      QStringLiteral("GitHub rejected the token for %1 (401). Check GITHUB_TOKEN.").arg(slug()));
        co_return;
    case 403:
        reportFailure(u"gh.403." + kindText,
                      QStringLiteral("GitHub denied access to %1 (403). The token may lack scope or be rate limited.")
                          .arg(slug()));
        co_return;
    case 404:
        reportFailure(u"gh.404." + kindText,
                      QStringLiteral("Couldn't find %1 on GitHub (404). Check the owner and repo.").arg(slug()));
        co_return;
    default:
        // The status is part of the key, so repeated 500 replies give one line, and a 502 after
        // them gives a line of its own.
        reportFailure(QStringLiteral("gh.%1.%2").arg(status).arg(kindText),
                      QStringLiteral("GitHub returned status %1 for %2.").arg(status).arg(slug()));
        co_return;
    }
}

} // namespace quillmar::automationsources
