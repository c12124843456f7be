#pragma once
// Newly opened pull requests and issues of one GitHub repository as automation events
// ("github.pr.opened", "github.issue.opened"): the newest open items of each kind on every
// poll, with the list's entity tag and a creation-time cursor kept per kind.
//
// The token ("GITHUB_TOKEN") goes only into the Authorization header, and only to an https
// base or to this computer; it never appears in a status line.

#include "QuillmarCompanion/AutomationSources/PollingWatcher.h"

#include "models/Foundation/Date.h"

#include <QMap>
#include <QUrl>

namespace quillmar::automationsources {

class GitHubWatcher final : public PollingWatcher {
public:
    enum class Kind { pr, issue };

    static constexpr qsizetype kMaxReplyBytes = 4 * 1024 * 1024;

    [[nodiscard]] static QUrl defaultBaseURL();
    [[nodiscard]] static QString rawValue(Kind kind);

    // `baseURL` must be https or on this computer; any other base is refused before a request
    // is made.
    GitHubWatcher(QString owner, QString repo, QList<Kind> kinds, CredentialLookup credential, EmitEvent emit,
                  OnStatus onStatus, const Clock& clock, QUrl baseURL = defaultBaseURL(), UnitRandom random = {});

    [[nodiscard]] std::optional<Date> cursor(Kind kind) const;
    [[nodiscard]] std::optional<QByteArray> etag(Kind kind) const;

    // One poll, as the task runs it; public for the owner's tests.
    QCoro::Task<> pollOnce(async::CancellationToken cancellation = {}) { return poll(std::move(cancellation)); }
    QCoro::Task<> primeOnce() { return prime(); }

protected:
    QCoro::Task<> prime() override;
    QCoro::Task<> poll(async::CancellationToken cancellation) override;

private:
    QCoro::Task<> pollKind(Kind kind, QString token, async::CancellationToken cancellation);
    [[nodiscard]] QString slug() const;

    QString m_owner;
    QString m_repo;
    QList<Kind> m_kinds;
    CredentialLookup m_credential;
    QUrl m_baseURL;
    bool m_baseAllowed;
    QMap<Kind, Date> m_cursor;
    QMap<Kind, QByteArray> m_etag;
};

} // namespace quillmar::automationsources
