/*
 * Serves bare git repositories over HTTP by running git-http-backend as a CGI program for each
 * request with the right credentials. The server's handler passes a request to State::handle,
 * which records it, checks the credentials, starts the backend and returns; the reply is sent
 * later from the process's signals, so the event loop has to run. The repository helpers work on
 * the same root folder directly with the git command and do not go through the server.
 */
#include "QuillmarCore/tests/support/LoopbackGitHost.h"

#include "QuillmarCore/Http/HttpServer.h"

#include <QDir>
#include <QProcess>
#include <QUrl>

namespace quillmar::testing {

namespace {

constexpr auto kBackend = "/usr/lib/git-core/git-http-backend";

// The reply of the CGI program's output: its headers up to the blank line, "Status" as the
// status, the rest as the body.
http::HttpReply cgiReply(const QByteArray& output)
{
    // Whichever blank line comes first ends the headers. A body may hold the other form: with "\n"
    // headers, a "\r\n\r\n" inside binary pack data comes later and must not be taken for the
    // split. If neither is found, split stays -1 and the reply is a 502.
    qsizetype split = output.indexOf("\r\n\r\n");
    qsizetype skip = 4;
    const qsizetype bare = output.indexOf("\n\n");
    if (split < 0 || (bare >= 0 && bare < split)) {
        split = bare;
        skip = 2;
    }
    if (split < 0)
        return http::HttpReply{502, {}, "git-http-backend gave no headers\n"};
    // 200 stands unless a Status header says otherwise, as CGI has it: "Status: 404 Not Found"
    // gives 404 from its first three characters and is not passed on as a header.
    http::HttpReply reply{200, {}, output.mid(split + skip)};
    for (QByteArray line : output.left(split).split('\n')) {
        line = line.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name.compare("status", Qt::CaseInsensitive) == 0)
            reply.status = value.left(3).toInt();
        else
            reply.headers.append(http::HttpHeader{name, value});
    }
    return reply;
}

} // namespace

// Owned by the host through a shared_ptr. It holds the server together with what its handler
// needs, so the two live equally long.
class LoopbackGitHost::State : public std::enable_shared_from_this<State> {
public:
    State(QString root, QString token)
        : root(std::move(root)), token(std::move(token)), server(http::HttpServerSettings{}, SystemClock::shared())
    {
    }

    void handle(const http::HttpRequest& request, const http::HttpResponder& responder)
    {
        // Recorded before the credentials are checked, so requests() also shows the attempts
        // answered with 401.
        records.append(RecordedRequest{request.method, request.target, request.headers, request.body, false});
        const QByteArray expected = "Basic " + QByteArray("x-access-token:" + token.toUtf8()).toBase64();
        // A missing header differs from the expected value too. The 401 names the Basic scheme,
        // which is what makes git send its credentials in a further request.
        if (request.header("authorization") != expected) {
            responder.reply(http::HttpReply{401, {{"WWW-Authenticate", "Basic realm=\"git\""}}, "Credentials required\n"});
            return;
        }
        // "/a/b.git/info/refs?service=git-upload-pack" gives the path "/a/b.git/info/refs" and the
        // query "service=git-upload-pack". CGI wants the path decoded and the query as it came.
        const qsizetype question = request.target.indexOf('?');
        const QByteArray path = question < 0 ? request.target : request.target.left(question);
        const QByteArray query = question < 0 ? QByteArray() : request.target.mid(question + 1);

        // Starts empty, so nothing of the test's environment reaches the backend. HOME and
        // GIT_CONFIG_NOSYSTEM keep the user's and the machine's git settings out.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("GIT_PROJECT_ROOT"), root);
        // Without this the backend serves only repositories that hold a git-daemon-export-ok file.
        environment.insert(QStringLiteral("GIT_HTTP_EXPORT_ALL"), QStringLiteral("1"));
        environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
        environment.insert(QStringLiteral("HOME"), root);
        environment.insert(QStringLiteral("REQUEST_METHOD"), QString::fromLatin1(request.method));
        environment.insert(QStringLiteral("PATH_INFO"), QUrl::fromPercentEncoding(path));
        environment.insert(QStringLiteral("QUERY_STRING"), QString::fromLatin1(query));
        // By default the backend accepts a push only from an authenticated user, and it takes this
        // variable as the sign of one.
        environment.insert(QStringLiteral("REMOTE_USER"), QStringLiteral("x-access-token"));
        environment.insert(QStringLiteral("REMOTE_ADDR"), QStringLiteral("127.0.0.1"));
        environment.insert(QStringLiteral("CONTENT_LENGTH"), QString::number(request.body.size()));
        if (const auto type = request.header("content-type"))
            environment.insert(QStringLiteral("CONTENT_TYPE"), QString::fromLatin1(*type));
        // Git may gzip a request body; the backend unpacks it only when told of the encoding.
        if (const auto encoding = request.header("content-encoding"))
            environment.insert(QStringLiteral("HTTP_CONTENT_ENCODING"), QString::fromLatin1(*encoding));
        if (const auto protocol = request.header("git-protocol"))
            environment.insert(QStringLiteral("GIT_PROTOCOL"), QString::fromLatin1(*protocol));

        // Has no parent, so one of the two handlers below must delete it. Both use deleteLater,
        // because they run inside a signal of the process itself.
        auto* process = new QProcess;
        process->setProcessEnvironment(environment);
        QObject::connect(process, &QProcess::finished, process, [process, responder](int, QProcess::ExitStatus) {
            responder.reply(cgiReply(process->readAllStandardOutput()));
            process->deleteLater();
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, responder](QProcess::ProcessError error) {
            // Other errors, such as a crash, are followed by finished(), which replies; answering
            // here as well would reply twice. After a failed start finished() does not come.
            if (error != QProcess::FailedToStart)
                return;
            responder.reply(http::HttpReply{502, {}, "git-http-backend did not start\n"});
            process->deleteLater();
        });
        // Started only after both connections are made, since a failed start can be reported from
        // within start(). The deferred deletion keeps the object valid for the two calls below.
        process->start(QString::fromLatin1(kBackend), {});
        process->write(request.body);
        process->closeWriteChannel();
    }

    QString root;
    QString token;
    http::HttpServer server;
    QList<RecordedRequest> records;
};

LoopbackGitHost::LoopbackGitHost(QString root, QString token)
    : m_state(std::make_shared<State>(std::move(root), std::move(token)))
{
    // The server belongs to the State and keeps this handler, so a shared_ptr here would form a
    // cycle and the State would never be freed.
    std::weak_ptr<State> weak = m_state;
    http::HttpRouteOptions options;
    // 64 << 20 is 67108864 bytes (64 MiB), the room for a request body such as a pushed pack.
    options.bodyBytes = qint64(64) << 20;
    m_state->server.handleAll(
        [weak](const http::HttpRequest& request, const http::HttpResponder& responder) {
            if (auto state = weak.lock())
                state->handle(request, responder);
        },
        options);
}

LoopbackGitHost::~LoopbackGitHost() = default;

quint16 LoopbackGitHost::start() { return m_state->server.listen(); }

QString LoopbackGitHost::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_state->server.port().value_or(0));
}

QString LoopbackGitHost::url(const QString& fullName) const { return base() + u'/' + fullName + u".git"; }

// The token is encoded because a character like "@" or "/" would otherwise end the user part
// early: "a@b" is written as "a%40b".
QString LoopbackGitHost::pushURL(const QString& fullName) const
{
    // Joined, not formatted: the encoded token holds "%" escapes.
    return u"http://x-access-token:" + QString::fromLatin1(QUrl::toPercentEncoding(m_state->token)) + u"@127.0.0.1:"
        + QString::number(m_state->server.port().value_or(0)) + u'/' + fullName + u".git";
}

// Blocks until git ends. The branch name is given so that HEAD does not depend on the user's
// init.defaultBranch. False also when git cannot be started.
bool LoopbackGitHost::createRepository(const QString& fullName) const
{
    const QString path = QDir(m_state->root).filePath(fullName + u".git");
    QProcess git;
    git.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("--quiet"), QStringLiteral("--bare"),
                                      QStringLiteral("--initial-branch=main"), path});
    return git.waitForFinished(30000) && git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0;
}

// The full "refs/heads/" name keeps a tag of the same name from being found. For a missing branch,
// --verify with --quiet fails without output, which gives the empty text.
QString LoopbackGitHost::branchTip(const QString& fullName, const QString& branch) const
{
    QProcess git;
    git.start(QStringLiteral("git"), {QStringLiteral("--git-dir=") + QDir(m_state->root).filePath(fullName + u".git"),
                                      QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                                      QStringLiteral("refs/heads/") + branch});
    if (!git.waitForFinished(30000) || git.exitCode() != 0)
        return {};
    return QString::fromLatin1(git.readAllStandardOutput()).trimmed();
}

QList<RecordedRequest> LoopbackGitHost::requests() const { return m_state->records; }

} // namespace quillmar::testing
