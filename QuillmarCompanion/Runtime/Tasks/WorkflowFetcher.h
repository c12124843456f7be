#pragma once
// The download of an automation file to import, over HTTPS from exactly two hosts: GitHub's
// raw-file host and n8n's public API host. The address must be written with the scheme
// "https" (in lower case), name one of those hosts exactly, carry no user name or password
// and no port but 443. One GET is sent, no redirect is followed, and the answer counts only
// when its status is 200 and its body is at most 2 MiB, all within 15 s on the clock.
//
// Main thread (the network manager of the thread that fetches). Nothing is logged here.

#include "QuillmarCompanion/Runtime/Ports/IWorkflowFetcher.h"

#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

class WorkflowFetcher final : public IWorkflowFetcher {
public:
    static constexpr qsizetype kMaxBodyBytes = 2 * 1024 * 1024;
    static constexpr std::chrono::seconds kTimeLimit{15};

    // For tests: requests for an allowed host go to "localhost" at this port instead, still
    // over TLS, so the certificate checked is the test's own for "localhost".
    struct LoopbackRoute {
        quint16 port = 0;
    };

    explicit WorkflowFetcher(const Clock& clock, std::optional<LoopbackRoute> route = std::nullopt);

    // "raw.githubusercontent.com", "api.n8n.io".
    [[nodiscard]] static const QStringList& sourceHosts();
    // The parsed address when it may be fetched; none otherwise.
    [[nodiscard]] static std::optional<QUrl> allowedSource(const QString& rawURL);

    QCoro::Task<WorkflowFetch> fetch(QString rawURL) override;

private:
    const Clock& m_clock;
    std::optional<LoopbackRoute> m_route;
};

} // namespace quillmar::runtime
