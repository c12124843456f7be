/*
 * Creates a private GitHub repository for the token's account, or settles on the one of that name
 * already there, and reads the settings that say which API and web addresses to use. Requests go
 * through `sendToGitHub`, which returns status and body without judging them; `createRepository`
 * then branches on the status and picks single fields out of the JSON. The JSON helpers turn
 * unusable replies into none or an empty text, and the caller decides which failure that becomes.
 * An address setting that doesn't pass its checks falls back to GitHub's public one.
 */
#include "adapters/Cloud/GitHubRepositoryHost.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <chrono>
#include <optional>

QUILLMAR_LOGGING_CATEGORY(lcGitHubHost, QUILLMAR_LOG_COMPANION, "moves")

namespace quillmar::cloud {

namespace {

// More than any reply the host reads.
constexpr qsizetype kGitHubReplyCap = 1024 * 1024;

struct GitHubReply {
    int status = 0;
    QByteArray body;
};

// The body as a JSON object; none when it is not one.
std::optional<QJsonObject> gitHubObject(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // An empty body fails to parse, and a valid array is not an object, so both give none.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A non-empty text member; none otherwise.
std::optional<QString> gitHubText(const QByteArray& body, QStringView key)
{
    const std::optional<QJsonObject> object = gitHubObject(body);
    if (!object)
        return std::nullopt;
    const QJsonValue value = object->value(key);
    // A missing member, one of another type and an empty text all end the same way, which leaves
    // callers a single case to handle.
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

bool gitHubSuccess(const GitHubReply& reply)
{
    // Redirects count as failures here, like any other status outside the 2xx range.
    return reply.status >= 200 && reply.status <= 299;
}

// Only letters, digits and the given marks: a piece that stays one segment of a path.
bool gitHubPathPiece(const QString& text, QStringView marks)
{
    // "." and ".." need their own test, because the dot can be among the allowed marks and these
    // two would change which path is addressed.
    if (text.isEmpty() || text == u"." || text == u"..")
        return false;
    for (const QChar c : text) {
        // Only ASCII letters and digits pass, so "/", "?", "#" and "%" are refused unless given as
        // marks, and no text that passes needs escaping.
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!plain && !marks.contains(c))
            return false;
    }
    return true;
}

// Parameters are taken by value because the coroutine goes on using them after it suspends, when
// the caller's temporaries may be gone.
QCoro::Task<GitHubReply> sendToGitHub(QUrl base, QString token, QByteArray method, QString path, QByteArray body,
                                      bool withAPIVersion)
{
    http::HttpClientRequest request;
    request.method = std::move(method);
    QString text = base.toString();
    // Every `path` starts with a slash, so a base ending in one would otherwise give "//user".
    while (text.endsWith(u'/'))
        text.chop(1);
    // Strict mode refuses a malformed address instead of repairing it, and the throw below comes
    // before the token is put into any header.
    request.url = QUrl(text + path, QUrl::StrictMode);
    if (!request.url.isValid())
        throw http::HttpClientError::invalidURL();
    request.transferTimeout = std::chrono::seconds(GitHubRepositoryHost::kRequestTimeout);
    request.headers.append(http::HttpHeader{"Authorization", "Bearer " + token.toUtf8()});
    request.headers.append(http::HttpHeader{"Accept", "application/vnd.github+json"});
    if (withAPIVersion)
        request.headers.append(http::HttpHeader{"X-GitHub-Api-Version", "2022-11-28"});
    request.headers.append(http::HttpHeader{"User-Agent", "Quillmar"});
    request.body = std::move(body);
    http::HttpResponse response = co_await http::HttpClient::open(std::move(request));
    GitHubReply reply;
    reply.status = response.status();
    // The status is known once the request is open; the body is read separately, up to the cap.
    reply.body = co_await response.readAll(kGitHubReplyCap);
    co_return reply;
}

} // namespace

GitHubRepositoryHostFailure::GitHubRepositoryHostFailure(GitHubRepositoryHostFailureCode code, QString message,
                                                         int status, QString detail)
    : ErrorWithCode(code, std::move(message)), m_status(status), m_detail(std::move(detail))
{
}

GitHubRepositoryHostFailure GitHubRepositoryHostFailure::http(int status, QString message)
{
    const QString text = message.isEmpty() ? u"GitHub returned " + QString::number(status) + u'.' : message;
    return GitHubRepositoryHostFailure(GitHubRepositoryHostFailureCode::http, text, status, std::move(message));
}

GitHubRepositoryHostFailure GitHubRepositoryHostFailure::malformedResponse()
{
    // The status is 0 because this failure is about a reply's contents, not its HTTP status.
    return GitHubRepositoryHostFailure(GitHubRepositoryHostFailureCode::malformedResponse,
                                       QStringLiteral("GitHub's reply wasn't in a shape Quillmar could read."), 0, {});
}

GitHubRepositoryHostFailure GitHubRepositoryHostFailure::noName()
{
    return GitHubRepositoryHostFailure(GitHubRepositoryHostFailureCode::noName,
                                       QStringLiteral("GitHub created the repository but didn't say what it was called."),
                                       0, {});
}

QUrl GitHubRepositoryHost::defaultBaseURL()
{
    return QUrl(QStringLiteral("https://api.github.com"));
}

QUrl GitHubRepositoryHost::baseURL(const UserDefaults& defaults)
{
    const QString text = defaults.stringValue(kBaseURLKey.toString()).trimmed();
    const QUrl url(text, QUrl::StrictMode);
    // An unset or blank setting, a malformed address, another scheme and a missing host all lead
    // to the default. Trailing slashes may stay, since `sendToGitHub` removes them.
    if (text.isEmpty() || !url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty())
        return defaultBaseURL();
    return url;
}

QString GitHubRepositoryHost::defaultWebBase() { return QStringLiteral("https://github.com"); }

QString GitHubRepositoryHost::webBase(const UserDefaults& defaults)
{
    QString text = defaults.stringValue(kWebBaseKey.toString()).trimmed();
    if (text.isEmpty())
        return defaultWebBase();
    // Done before the checks, so the returned base has no trailing slash and a path can be
    // appended to it directly.
    while (text.endsWith(u'/'))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    const QString host = url.host();
    // QUrl gives an IPv6 host without its brackets, so an address written with [::1] matches the
    // bare form here.
    const bool loopback = host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
    // Plain http is accepted for this computer only. The search for "@" in the raw text goes
    // further than the user info test: it also refuses an empty user part before the host and an
    // "@" within the path.
    const bool fit = url.isValid() && !host.isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() &&
                     !url.hasFragment() && (url.scheme() == u"https" || (url.scheme() == u"http" && loopback)) &&
                     !text.contains(u'@');
    if (!fit) {
        // The warning names the setting but not its value, which may have been refused for
        // carrying a user name or password.
        qCWarning(lcGitHubHost).noquote() << u"the setting " + kWebBaseKey
                                                 + u" is not an https URL (or http to this computer); "
                                                   u"using https://github.com";
        return defaultWebBase();
    }
    return url.toString(QUrl::FullyEncoded);
}

GitHubRepositoryHost::GitHubRepositoryHost(QString token, QUrl baseURL, QString webBase)
    : m_token(std::move(token)), m_baseURL(std::move(baseURL)), m_webBase(std::move(webBase))
{
}

// Empty when the body is not an object or its message is not a text;
// `GitHubRepositoryHostFailure::http` then words the failure from the status alone.
QString GitHubRepositoryHost::errorMessage(const QByteArray& body)
{
    const std::optional<QJsonObject> object = gitHubObject(body);
    if (!object)
        return {};
    const QJsonValue message = object->value(u"message");
    return message.isString() ? message.toString() : QString();
}

// Gives the "owner/name" form. If the first request answers 201, that is the reply's full_name; if
// it answers 422 for "notes" and the account's login is "octo", the result is "octo/notes", once a
// third request has found that repository.
QCoro::Task<QString> GitHubRepositoryHost::createRepository(QString name)
{
    // Copies: the value may be gone before the replies come.
    const QUrl base = m_baseURL;
    const QString token = m_token;
    if (name.trimmed().isEmpty())
        throw GitHubRepositoryHostFailure::noName();

    // Without auto_init the new repository has no commits, so a first push meets no unrelated
    // history.
    const QJsonObject create{
        {QStringLiteral("name"), name},
        {QStringLiteral("private"), true},
        {QStringLiteral("description"),
         QStringLiteral("Quillmar: work tree for a moved case. Created automatically when a session moved between "
                        "machines.")},
        {QStringLiteral("auto_init"), false},
    };
    const GitHubReply created = co_await sendToGitHub(base, token, "POST", QStringLiteral("/user/repos"),
                                                      QJsonDocument(create).toJson(QJsonDocument::Compact), true);
    if (gitHubSuccess(created)) {
        // The name is taken from the reply because GitHub may store it in a changed form, such as
        // a hyphen for a space. A success without it is reported as malformed, not as a failed
        // request.
        if (const std::optional<QString> fullName = gitHubText(created.body, u"full_name"))
            co_return *fullName;
        throw GitHubRepositoryHostFailure::malformedResponse();
    }
    // GitHub answers 422 for any input it rejects, a taken name being one case, so the lookup
    // below has to confirm that the repository exists.
    if (created.status != 422)
        throw GitHubRepositoryHostFailure::http(created.status, errorMessage(created.body));

    // The account already holds a repository of that name: find it on the token's account.
    const GitHubReply account = co_await sendToGitHub(base, token, "GET", QStringLiteral("/user"), {}, false);
    const std::optional<QString> login = gitHubSuccess(account) ? gitHubText(account.body, u"login") : std::nullopt;
    if (!login || !gitHubPathPiece(*login, u"-"))
        throw GitHubRepositoryHostFailure::http(account.status, errorMessage(account.body));
    // The name was harmless inside the JSON of the first request, but here it becomes part of a
    // path, where "a/b" would address something else. It is refused before the request is sent.
    if (!gitHubPathPiece(name, u"._-"))
        throw http::HttpClientError::invalidURL();
    const GitHubReply existing =
        co_await sendToGitHub(base, token, "GET", u"/repos/" + *login + u'/' + name, {}, false);
    // Only the status matters here: a 404 means that the 422 had another cause, and it is reported
    // with GitHub's message.
    if (!gitHubSuccess(existing))
        throw GitHubRepositoryHostFailure::http(existing.status, errorMessage(existing.body));
    co_return *login + u'/' + name;
}

} // namespace quillmar::cloud
