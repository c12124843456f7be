// The GitHub origin of moved cases against a loopback fake of the REST calls it makes: the
// create request and its headers, the adoption after a 422, and every failure reply.

#include "adapters/Cloud/GitHubRepositoryHost.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/Http/HttpClient.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <initializer_list>
#include <utility>

using namespace quillmar;
using namespace quillmar::cloud;
using namespace quillmar::testing;

namespace {

// Distinctive, so a search for it in targets, bodies and messages cannot match by chance.
const QString kGitHubToken = QStringLiteral("ghp-test-token-51c2");
const QString kRepoName = QStringLiteral("quillmar-case-3f2a");

// A loopback GitHub. host() and script() both add the "/api" prefix, so the tests script bare REST
// paths while the log shows them with it, which also checks that the path of the base URL is kept.
class GitHubFake {
public:
    // Started here, so the server is running before host() takes an address from it.
    GitHubFake() { m_server.start(); }

    // The host comes back by value and knows no more than the address, so the fake has to stay
    // alive while the host's requests run.
    [[nodiscard]] GitHubRepositoryHost host() const { return GitHubRepositoryHost(kGitHubToken, m_server.url(QStringLiteral("/api"))); }
    void script(const QByteArray& method, const QByteArray& path, ScriptedReply reply)
    {
        m_server.script(method, "/api" + path, std::move(reply));
    }
    [[nodiscard]] QList<RecordedRequest> requests() const { return m_server.requests(); }
    [[nodiscard]] QStringList log() const { return m_server.requestLines(); }

private:
    ScriptedHttpServer m_server;
};

// Pairs of name and JSON value, so text, numbers and booleans can stand in one list. A name given
// twice keeps its last value.
QJsonObject gitHubFields(std::initializer_list<std::pair<QString, QJsonValue>> members)
{
    QJsonObject object;
    for (const auto& [key, value] : members)
        object.insert(key, value);
    return object;
}

// The failure thrown, or an empty `http(-1)` when none (or another error) was thrown.
GitHubRepositoryHostFailure gitHubFailureOf(GitHubRepositoryHost host, const QString& name = kRepoName)
{
    try {
        (void)tests::runWithin(host.createRepository(name));
    } catch (const GitHubRepositoryHostFailure& failure) {
        return failure;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
    // No HTTP reply has status -1, so the caller's comparisons fail as well and show that nothing
    // usable was thrown.
    return GitHubRepositoryHostFailure::http(-1, QStringLiteral("(none thrown)"));
}

} // namespace

TEST(GitHubRepositoryHost, CreatesAPrivateRepositoryWithTheTokenInTheHeaderOnly)
{
    GitHubFake fake;
    // After a 201 the result is the full_name of the reply itself; one request is enough.
    fake.script("POST", "/user/repos",
                ScriptedReply::json(201, gitHubFields({{QStringLiteral("full_name"), QString(QStringLiteral("octo/") + kRepoName)}})));
    EXPECT_EQ(tests::runWithin(fake.host().createRepository(kRepoName)), QStringLiteral("octo/") + kRepoName);

    // Fatal on a mismatch, because the next line takes the first request and there must be one.
    ASSERT_EQ(fake.log(), QStringList{QStringLiteral("POST /api/user/repos")});
    const RecordedRequest request = fake.requests().first();
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer ") + kGitHubToken.toUtf8());
    EXPECT_EQ(request.header("Accept"), QByteArray("application/vnd.github+json"));
    EXPECT_EQ(request.header("X-GitHub-Api-Version"), QByteArray("2022-11-28"));
    EXPECT_EQ(request.header("User-Agent"), QByteArray("Quillmar"));
    // The body is JSON, yet no Content-Type is set: std::nullopt means the header is absent, not
    // empty.
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
    EXPECT_FALSE(request.target.contains(kGitHubToken.toUtf8()));
    EXPECT_FALSE(request.body.contains(kGitHubToken.toUtf8()));
    // Compares parsed objects, so the order of the fields is free but an extra or missing one
    // fails. With auto_init false GitHub makes no first commit, so a later push meets an empty
    // repository.
    EXPECT_EQ(QJsonDocument::fromJson(request.body).object(),
              gitHubFields({{QStringLiteral("name"), kRepoName},
                            {QStringLiteral("private"), true},
                            {QStringLiteral("description"),
                             QStringLiteral("Quillmar: work tree for a moved case. Created automatically when a "
                                            "session moved between machines.")},
                            {QStringLiteral("auto_init"), false}}));
    // The JSON is sent in its compact form, on one line.
    EXPECT_FALSE(request.body.contains('\n'));
}

TEST(GitHubRepositoryHost, A422AdoptsTheRepositoryOnTheTokensAccount)
{
    GitHubFake fake;
    // The message is not what leads to the adoption: the failure table scripts a 422 with an empty
    // object, and the host still goes on to ask for the account.
    fake.script("POST", "/user/repos",
                ScriptedReply::json(422, gitHubFields({{QStringLiteral("message"), QStringLiteral("name already exists")}})));
    // The login from this reply becomes part of the next request's path, so "octo" here leads to
    // /repos/octo/quillmar-case-3f2a.
    fake.script("GET", "/user", ScriptedReply::json(200, gitHubFields({{QStringLiteral("login"), QStringLiteral("octo")}})));
    // The full name is made of the login and the name, whatever the reply says.
    fake.script("GET", "/repos/octo/" + kRepoName.toUtf8(),
                ScriptedReply::json(200, gitHubFields({{QStringLiteral("full_name"), QStringLiteral("someone/else")}})));
    // "someone/else" from the last reply must not come through; that reply just confirms that the
    // repository exists and can be reached with this token.
    EXPECT_EQ(tests::runWithin(fake.host().createRepository(kRepoName)), QStringLiteral("octo/") + kRepoName);

    // The order is forced by the data: the 422 says the name is taken, the account gives the
    // login, and the login completes the path of the last request.
    ASSERT_EQ(fake.log(), (QStringList{QStringLiteral("POST /api/user/repos"), QStringLiteral("GET /api/user"),
                                       u"GET /api/repos/octo/" + kRepoName}));
    const QList<RecordedRequest> requests = fake.requests();
    // Starts at 1 because request 0 is the create. The two reads carry the same token, Accept and
    // User-Agent, but no X-GitHub-Api-Version, which the create does send.
    for (qsizetype i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header("Authorization"), QByteArray("Bearer ") + kGitHubToken.toUtf8());
        EXPECT_EQ(requests[i].header("Accept"), QByteArray("application/vnd.github+json"));
        EXPECT_EQ(requests[i].header("User-Agent"), QByteArray("Quillmar"));
        EXPECT_EQ(requests[i].header("X-GitHub-Api-Version"), std::nullopt) << requests[i].target.toStdString();
    }
}

// Two kinds of failure are told apart. A 201 that does not yield a usable name is
// malformedResponse with status 0, and the rest are http failures that carry the status of the
// reply which ended the attempt.
TEST(GitHubRepositoryHost, FailureReplies)
{
    const QByteArray repoPath = "/repos/octo/" + kRepoName.toUtf8();
    const QJsonObject login = gitHubFields({{QStringLiteral("login"), QStringLiteral("octo")}});
    const QString malformed = QStringLiteral("GitHub's reply wasn't in a shape Quillmar could read.");
    // `replies` scripts a fresh fake, and the other members are what the failure must then report.
    // One row's function refers to the locals above by reference; they live until the test ends.
    const struct {
        const char* what;
        std::function<void(GitHubFake&)> replies;
        GitHubRepositoryHostFailureCode code;
        int status;
        QString text;
    } cases[] = {
        {"201 with an empty full_name",
         [](GitHubFake& f) { f.script("POST", "/user/repos", ScriptedReply::json(201, gitHubFields({{QStringLiteral("full_name"), QString()}}))); },
         GitHubRepositoryHostFailureCode::malformedResponse, 0, malformed},
        {"201 with a number for full_name",
         [](GitHubFake& f) { f.script("POST", "/user/repos", ScriptedReply::json(201, gitHubFields({{QStringLiteral("full_name"), 7}}))); },
         GitHubRepositoryHostFailureCode::malformedResponse, 0, malformed},
        {"201 without full_name",
         [](GitHubFake& f) { f.script("POST", "/user/repos", ScriptedReply::json(201, QJsonObject())); },
         GitHubRepositoryHostFailureCode::malformedResponse, 0, malformed},
        {"201 that is not JSON",
         [](GitHubFake& f) { f.script("POST", "/user/repos", ScriptedReply::text(201, "created!")); },
         GitHubRepositoryHostFailureCode::malformedResponse, 0, malformed},
        {"401 with a message",
         [](GitHubFake& f) { f.script("POST", "/user/repos", ScriptedReply::json(401, gitHubFields({{QStringLiteral("message"), QStringLiteral("Bad credentials")}}))); },
         GitHubRepositoryHostFailureCode::http, 401, QStringLiteral("Bad credentials")},
        {"500 with an empty body",
         [](GitHubFake& f) { f.script("POST", "/user/repos", ScriptedReply::text(500, "")); },
         GitHubRepositoryHostFailureCode::http, 500, QStringLiteral("GitHub returned 500.")},
        {"422 then an account without login",
         [](GitHubFake& f) {
             f.script("POST", "/user/repos", ScriptedReply::json(422, QJsonObject()));
             // The status reported is that of the reply that broke the chain. The account was
             // answered with 200 but has no login, so the failure says 200 and not 422.
             f.script("GET", "/user", ScriptedReply::json(200, gitHubFields({{QStringLiteral("id"), 1}})));
         },
         GitHubRepositoryHostFailureCode::http, 200, QStringLiteral("GitHub returned 200.")},
        {"422 then a login that is not a plain login",
         [](GitHubFake& f) {
             f.script("POST", "/user/repos", ScriptedReply::json(422, QJsonObject()));
             // A login becomes part of a request path, and "../admin" would turn
             // /repos/../admin/... into another route. It is therefore treated like a missing
             // login.
             f.script("GET", "/user", ScriptedReply::json(200, gitHubFields({{QStringLiteral("login"), QStringLiteral("../admin")}})));
         },
         GitHubRepositoryHostFailureCode::http, 200, QStringLiteral("GitHub returned 200.")},
        {"422 then 404 for the existing repository",
         [&](GitHubFake& f) {
             f.script("POST", "/user/repos", ScriptedReply::json(422, QJsonObject()));
             f.script("GET", "/user", ScriptedReply::json(200, login));
             // The login was fine, so the third request is made, and its own status and message
             // replace those of the 422.
             f.script("GET", repoPath, ScriptedReply::json(404, gitHubFields({{QStringLiteral("message"), QStringLiteral("Not Found")}})));
         },
         GitHubRepositoryHostFailureCode::http, 404, QStringLiteral("Not Found")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake for each row, so no scripted reply is left over from the row before.
        GitHubFake fake;
        c.replies(fake);
        const GitHubRepositoryHostFailure failure = gitHubFailureOf(fake.host());
        EXPECT_EQ(failure.code(), c.code);
        EXPECT_EQ(failure.status(), c.status);
        EXPECT_EQ(failure.message(), c.text);
        // These messages can reach a person or a log, so the token must not be in them.
        EXPECT_FALSE(failure.message().contains(kGitHubToken));
    }
}

TEST(GitHubRepositoryHost, ABlankNameSendsNothingAndALostConnectionIsTheClientsError)
{
    GitHubFake fake;
    // Two spaces count as blank. The name is checked before anything is sent, which the empty
    // request list below confirms.
    const GitHubRepositoryHostFailure blank = gitHubFailureOf(fake.host(), QStringLiteral("  "));
    EXPECT_EQ(blank.code(), GitHubRepositoryHostFailureCode::noName);
    EXPECT_EQ(blank.message(), QStringLiteral("GitHub created the repository but didn't say what it was called."));
    EXPECT_TRUE(fake.requests().isEmpty());

    // A reply that breaks off is no GitHubRepositoryHostFailure: the HTTP client's own error
    // passes through unchanged. A 201 that arrives whole but unreadable is malformedResponse
    // instead.
    fake.script("POST", "/user/repos", ScriptedReply::cut(201, R"({"full_name":"octo/x"})", 3));
    EXPECT_THROW((void)tests::runWithin(fake.host().createRepository(kRepoName)), http::HttpClientError);
}

TEST(GitHubRepositoryHost, TheBaseURLIsASetting)
{
    QTemporaryDir folder;
    // The settings live in a temporary folder, so the real ones of whoever runs the tests are
    // neither read nor changed. `folder` is declared first and so is removed after `defaults` is
    // gone.
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    EXPECT_EQ(GitHubRepositoryHost::baseURL(defaults), QUrl(QStringLiteral("https://api.github.com")));
    // The path of the address belongs to the setting and is kept, here /api/v3.
    defaults.setString(GitHubRepositoryHost::kBaseURLKey.toString(), QStringLiteral("https://github.example.com/api/v3"));
    EXPECT_EQ(GitHubRepositoryHost::baseURL(defaults), QUrl(QStringLiteral("https://github.example.com/api/v3")));
    defaults.setString(GitHubRepositoryHost::kBaseURLKey.toString(), QStringLiteral("not a url"));
    // A value that is no usable address falls back to the default without an error.
    EXPECT_EQ(GitHubRepositoryHost::baseURL(defaults), GitHubRepositoryHost::defaultBaseURL());
}

TEST(GitHubRepositoryHost, TheWebBaseIsASettingForHttpsOrThisComputer)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    EXPECT_EQ(GitHubRepositoryHost::webBase(defaults), QStringLiteral("https://github.com"));
    // The first three rows are accepted: https anywhere, and plain http for this computer, by
    // address or by name. A closing "/" is dropped, so a path can be appended. Plain http to
    // another machine, a user and password, a query or another scheme gives the default, not a
    // repaired form of the setting.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("https://git.example.com/"), QStringLiteral("https://git.example.com")},
        {QStringLiteral("http://127.0.0.1:8123"), QStringLiteral("http://127.0.0.1:8123")},
        {QStringLiteral("http://localhost:9"), QStringLiteral("http://localhost:9")},
        {QStringLiteral("http://git.example.com"), QStringLiteral("https://github.com")},
        {QStringLiteral("https://me:pw@git.example.com"), QStringLiteral("https://github.com")},
        {QStringLiteral("https://git.example.com?x=1"), QStringLiteral("https://github.com")},
        {QStringLiteral("ssh://git.example.com"), QStringLiteral("https://github.com")},
        {QStringLiteral("not a url"), QStringLiteral("https://github.com")},
    };
    for (const auto& [setting, expected] : cases) {
        // Each setting replaces the one before, so a refused value must give the default and not
        // the last address that was accepted.
        defaults.setString(GitHubRepositoryHost::kWebBaseKey.toString(), setting);
        EXPECT_EQ(GitHubRepositoryHost::webBase(defaults), expected) << setting.toStdString();
    }
    // The base can also be handed to the constructor, and the member webBase() then returns it
    // without looking at any settings.
    EXPECT_EQ(GitHubRepositoryHost(QStringLiteral("t"), GitHubRepositoryHost::defaultBaseURL(),
                                   QStringLiteral("http://127.0.0.1:8123"))
                  .webBase(),
              QStringLiteral("http://127.0.0.1:8123"));
}
