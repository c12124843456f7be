#pragma once
// The runtime's GitHub issue client for tracker syncs, one for the hub's life: single issues
// by number, or a repository's issue list page by page (at most 10 pages of 100), each request
// conditional on the ETag cached for its exact URL, and the block GitHub's rate limit set on
// the token.
//
// - The repository slug is "owner/repo", each piece of letters, digits, ".", "_" and "-"
//   (neither "." nor ".."); any other gives "Bad tracker URL." and nothing is sent.
// - The token goes only in the Authorization header, and the HTTP client sends it only over
//   https or to this computer; neither it nor its fingerprint is logged.
// - A body is read whole up to 8 MiB; a larger one is passed over as undecodable, and its
//   ETag is not kept.
//
// Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IIssueSync.h"

#include "QuillmarCore/Http/HttpMessage.h"

#include <QByteArray>
#include <QHash>
#include <QUrl>

#include <functional>
#include <variant>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

class GitHubIssueSync final : public IIssueSync {
public:
    static constexpr int kRequestTimeoutSeconds = 20;
    static constexpr int kPageSize = 100;
    static constexpr int kPageCeiling = 10;
    static constexpr qsizetype kBodyCap = 8 * 1024 * 1024;

    // What one request gave: its body, "not modified", or the failure's sentence.
    struct NotModified {
        friend bool operator==(NotModified, NotModified) = default;
    };
    struct Failure {
        QString sentence;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    using RequestOutcome = std::variant<QByteArray, NotModified, Failure>;

    struct Deps {
        const Clock* clock = nullptr;
        // The REST API base; GitHub's own when unset.
        std::function<QUrl()> baseURL = {};
    };

    explicit GitHubIssueSync(Deps deps);

    void useTokenFingerprint(const QString& fingerprint) override;
    [[nodiscard]] std::optional<Date> blockedUntil() const override { return m_blockedUntil; }
    void clearBlock() override { m_blockedUntil.reset(); }

    QCoro::Task<IssueFetch> fetchIssues(QString repository, QList<qint64> numbers, QString token) override;
    QCoro::Task<IssueFetch> listIssues(QString repository, QSet<qint64> wanted, std::optional<Date> since,
                                       QString token) override;

    // One GET of `url` with the token and, when one is cached for exactly this URL, its ETag.
    [[nodiscard]] QCoro::Task<RequestOutcome> get(QString url, QString token);
    // Sets the block from a rate-limited answer's headers: Retry-After, else an exhausted
    // X-RateLimit-Remaining with its X-RateLimit-Reset, else 60 seconds from now.
    void noteRateLimit(const QList<http::HttpHeader>& headers);
    // "GitHub is rate limiting this token", with the whole seconds left (at least 1) when blocked.
    [[nodiscard]] QString rateLimitMessage() const;

    [[nodiscard]] const QHash<QString, QString>& etags() const { return m_etags; }
    [[nodiscard]] const std::optional<QString>& tokenFingerprint() const { return m_tokenFingerprint; }

    // "owner/repo" whose two pieces may stand in a request path.
    [[nodiscard]] static bool isPlainSlug(const QString& slug);

private:
    [[nodiscard]] Date now() const;
    [[nodiscard]] QString base() const;

    Deps m_deps;
    QHash<QString, QString> m_etags;
    std::optional<QString> m_tokenFingerprint;
    std::optional<Date> m_blockedUntil;
};

} // namespace quillmar::runtime
