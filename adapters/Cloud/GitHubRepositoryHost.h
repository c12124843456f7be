#pragma once
// The GitHub account a moved case's origin is made on: creates a private repository of the
// given name on the token's account, or, when the account already has one of that name (an
// earlier move of the same case made it), finds it again; either way answers its full name,
// "login/name". At most three requests, one after another: create; after a 422, the account
// and the existing repository. Nothing is retried, stored or logged.
//
// The token goes only into the Authorization header, and the HTTP client sends it only over
// https or to this computer (a base URL other than the default is for tests on loopback). A
// login from GitHub's reply is put into a request path only when it is a plain GitHub login
// (letters, digits and hyphens); a repository name with more than letters, digits, ".", "_"
// and "-" is not put into one at all.
//
// An immutable value: it may be used from any thread.

#include "QuillmarCore/Workspaces/MoveOriginHost.h"
#include "models/Foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::cloud {

enum class GitHubRepositoryHostFailureCode { http, malformedResponse, noName };

// The host's own failure; its message is the user text.
class GitHubRepositoryHostFailure : public ErrorWithCode<GitHubRepositoryHostFailureCode> {
public:
    // `status`: 0 for a reply that was not an HTTP reply; `message`: GitHub's, maybe empty.
    [[nodiscard]] static GitHubRepositoryHostFailure http(int status, QString message);
    [[nodiscard]] static GitHubRepositoryHostFailure malformedResponse();
    [[nodiscard]] static GitHubRepositoryHostFailure noName();

    [[nodiscard]] int status() const noexcept { return m_status; }
    [[nodiscard]] const QString& detail() const noexcept { return m_detail; }

    friend bool operator==(const GitHubRepositoryHostFailure& a, const GitHubRepositoryHostFailure& b)
    {
        return a.code() == b.code() && a.m_status == b.m_status && a.m_detail == b.m_detail;
    }

private:
    GitHubRepositoryHostFailure(GitHubRepositoryHostFailureCode code, QString message, int status, QString detail);
    int m_status = 0;
    QString m_detail;
};

class GitHubRepositoryHost final : public workspaces::MoveOriginHost {
public:
    using Failure = GitHubRepositoryHostFailure;

    // The setting that points the host at another REST API base (empty or missing: GitHub's).
    static constexpr QStringView kBaseURLKey = u"companion.githubAPIBase";
    // The setting that points pushes and fetches at another git host's web base.
    static constexpr QStringView kWebBaseKey = u"companion.githubWebBase";
    // Each request's time-out, in seconds.
    static constexpr int kRequestTimeout = 60;

    // "https://api.github.com".
    [[nodiscard]] static QUrl defaultBaseURL();
    // The base from the setting, the default when it is blank or not an http(s) URL.
    [[nodiscard]] static QUrl baseURL(const UserDefaults& defaults);

    // "https://github.com".
    [[nodiscard]] static QString defaultWebBase();
    // The web base from the setting: an https URL, or http to this computer only, with no
    // credentials, query or fragment (a closing "/" dropped); otherwise the default, with one
    // log line when the setting named something else.
    [[nodiscard]] static QString webBase(const UserDefaults& defaults);

    explicit GitHubRepositoryHost(QString token, QUrl baseURL = defaultBaseURL(), QString webBase = defaultWebBase());

    // Throws `GitHubRepositoryHostFailure`, or the HTTP client's own error (no connection,
    // time-out, cancellation) unchanged. A blank name is refused with `noName` before anything
    // is sent.
    [[nodiscard]] QCoro::Task<QString> createRepository(QString name) override;

    [[nodiscard]] const QUrl& base() const noexcept { return m_baseURL; }
    [[nodiscard]] QString webBase() const override { return m_webBase; }

    // The "message" text of a failure reply's body; empty when there is none.
    [[nodiscard]] static QString errorMessage(const QByteArray& body);

private:
    QString m_token;
    QUrl m_baseURL;
    QString m_webBase;
};

} // namespace quillmar::cloud
