#pragma once
// How the bridge asks the companion's approval gateway: a blocking decision call with a hard
// deadline, and fire-and-forget events. Every failure of a decision is a denial with its own
// reason; the token goes only to an "http" origin on this computer (127.0.0.1, localhost or
// [::1]), so a wrong origin cannot carry it elsewhere.
//
// HTTP/1.1 over a POSIX socket, one request per connection, waits bounded by `poll`. Events
// run on detached threads, at most 8 at once and 60 s each; more are dropped with a line on
// standard error.
//
// Thread: any, at once; the client holds no mutable state but its atomic count of events.

#include "bridge/BridgeMessages.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace quillmar::bridge {

// A pending decision given up from another thread: the agent cancelled the call. The
// exchange ends at once and its connection closes.
class BridgeWithdrawal {
public:
    BridgeWithdrawal();
    ~BridgeWithdrawal();
    BridgeWithdrawal(const BridgeWithdrawal&) = delete;
    BridgeWithdrawal& operator=(const BridgeWithdrawal&) = delete;
    void withdraw();
    [[nodiscard]] bool isWithdrawn() const;
    // Readable once withdrawn, for `poll`.
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::atomic<bool> m_withdrawn{false};
};

class BridgeGatewayClient {
public:
    virtual ~BridgeGatewayClient() = default;
    // Never fails: every failure is a denial, a withdrawal too (with `kWithdrawnText`).
    [[nodiscard]] virtual BridgeDecision requestDecision(const BridgeToolCallQuery& query,
                                                         const BridgeWithdrawal* withdrawal = nullptr) = 0;
    virtual void postEvent(const BridgeEvent& event) = 0;
};

class HTTPBridgeGatewayClient final : public BridgeGatewayClient {
public:
    static inline const QString kURLInvalidText = QStringLiteral("Quillmar gateway URL invalid; denying (fail-closed).");
    static inline const QString kNoAnswerText =
        QStringLiteral("Quillmar gateway did not answer in time; denying (fail-closed).");
    static inline const QString kTimedOutText =
        QStringLiteral("Quillmar approval timed out; denying by policy (fail-closed).");
    static inline const QString kWithdrawnText = QStringLiteral("The agent cancelled the call; denying (fail-closed).");

    // For a deadline that is not a finite number.
    static constexpr double kDefaultDeadlineSeconds = 240.0;
    static constexpr qsizetype kReplyBytes = 1024 * 1024;
    static constexpr int kEventsAtOnce = 8;
    static constexpr double kEventSeconds = 60.0;

    // A deadline of zero or less times every decision out at once.
    HTTPBridgeGatewayClient(const QString& baseURL, std::optional<QString> token, double deadlineSeconds);

    [[nodiscard]] BridgeDecision requestDecision(const BridgeToolCallQuery& query,
                                                 const BridgeWithdrawal* withdrawal = nullptr) override;
    void postEvent(const BridgeEvent& event) override;

    struct Origin {
        QByteArray address;
        int family = 0;
        quint16 port = 0;
        // The Host header's value.
        QByteArray host;
    };

private:
    [[nodiscard]] QByteArray request(const QByteArray& path, const QByteArray& body) const;

    std::optional<Origin> m_origin;
    std::optional<QByteArray> m_token;
    double m_deadlineSeconds;
    std::shared_ptr<std::atomic<int>> m_eventsInFlight = std::make_shared<std::atomic<int>>(0);
};

} // namespace quillmar::bridge
