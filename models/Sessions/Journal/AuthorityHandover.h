#pragma once
// One wait for a worker to confirm that it pinned the tenure granted to another machine.
// Until it confirms nothing is released; the attempt moves once, from awaiting to pinned or
// failed, and stays there. Pure state: the holder arms the timer and acts on the outcome.
// Also the ordered steps of giving a session's authority away and of taking it.
//
// Thread: a plain value, kept on its holder's own serial executor.

#include <QList>
#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>

namespace quillmar {

class AuthorityHandoverAttempt {
public:
    class Failure {
    public:
        enum class Kind { acknowledgedAnotherTenure, refused, notAcknowledged, channelLost };

        [[nodiscard]] static Failure acknowledgedAnotherTenure(const QUuid& granted, const QUuid& acknowledged);
        // `reason` is already a sentence for the user.
        [[nodiscard]] static Failure refused(QString reason);
        [[nodiscard]] static Failure notAcknowledged() { return Failure(Kind::notAcknowledged); }
        [[nodiscard]] static Failure channelLost() { return Failure(Kind::channelLost); }

        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] const QUuid& granted() const { return m_granted; }
        [[nodiscard]] const QUuid& acknowledged() const { return m_acknowledged; }
        [[nodiscard]] const QString& reason() const { return m_reason; }
        // The sentence shown to the user; identifiers in lower case.
        [[nodiscard]] QString explanation() const;

        friend bool operator==(const Failure&, const Failure&) = default;

    private:
        explicit Failure(Kind kind) : m_kind(kind) {}
        Kind m_kind;
        QUuid m_granted;
        QUuid m_acknowledged;
        QString m_reason;
    };

    class Phase {
    public:
        enum class Kind { failed, awaiting, pinned };

        [[nodiscard]] static Phase failed(Failure failure) { return Phase(Kind::failed, std::move(failure)); }
        [[nodiscard]] static Phase awaiting() { return Phase(Kind::awaiting, std::nullopt); }
        [[nodiscard]] static Phase pinned() { return Phase(Kind::pinned, std::nullopt); }

        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] const std::optional<Failure>& failure() const { return m_failure; }

        friend bool operator==(const Phase&, const Phase&) = default;

    private:
        Phase(Kind kind, std::optional<Failure> failure) : m_kind(kind), m_failure(std::move(failure)) {}
        Kind m_kind;
        std::optional<Failure> m_failure;
    };

    // The time a worker has to confirm a grant, in seconds.
    static constexpr double acknowledgementWindow = 30.0;

    // `sentAt` is the continuous clock's reading (Clock::continuousNow) when the grant went
    // out, so neither a suspended machine nor a wall-clock jump moves the deadline.
    AuthorityHandoverAttempt(const QUuid& tenure, const QUuid& targetMachineID, std::chrono::nanoseconds sentAt)
        : m_tenure(tenure), m_targetMachineID(targetMachineID), m_sentAt(sentAt)
    {
    }

    [[nodiscard]] const QUuid& tenure() const { return m_tenure; }
    [[nodiscard]] const QUuid& targetMachineID() const { return m_targetMachineID; }
    [[nodiscard]] std::chrono::nanoseconds sentAt() const { return m_sentAt; }
    [[nodiscard]] const Phase& phase() const { return m_phase; }

    // The worker reports `pinnedTenure`; true when that made the attempt pinned. A late or
    // repeated confirmation changes nothing; another tenure fails the attempt.
    bool acknowledge(const QUuid& pinnedTenure);
    // Fails an awaiting attempt; the first failure is the one kept, a pinned one stays pinned.
    void fail(Failure failure);
    // Whether an awaiting attempt is due: `now` (the continuous clock's reading) at least
    // `timeoutSeconds` after `sentAt`.
    [[nodiscard]] bool hasTimedOut(std::chrono::nanoseconds now, double timeoutSeconds) const;
    [[nodiscard]] bool isPinned() const { return m_phase.kind() == Phase::Kind::pinned; }
    [[nodiscard]] std::optional<Failure> failure() const { return m_phase.failure(); }

    friend bool operator==(const AuthorityHandoverAttempt&, const AuthorityHandoverAttempt&) = default;

private:
    QUuid m_tenure;
    QUuid m_targetMachineID;
    std::chrono::nanoseconds m_sentAt;
    Phase m_phase = Phase::awaiting();
};

// The steps of giving a session's authority away, in their order.
enum class AuthorityHandOutStep { sealOutgoingTenure = 0, releaseLease = 1, recordAuthority = 2, requestCredentialReseal = 3, snapshot = 4 };
// The steps of taking a session's authority, in their order.
enum class AuthorityHandInStep { openTenure = 0, journalAdoption = 1, takeLease = 2, recordAuthority = 3, snapshot = 4 };

[[nodiscard]] std::optional<AuthorityHandOutStep> authorityHandOutStep(int rawValue);
[[nodiscard]] std::optional<AuthorityHandInStep> authorityHandInStep(int rawValue);
[[nodiscard]] QList<AuthorityHandOutStep> allAuthorityHandOutSteps();
[[nodiscard]] QList<AuthorityHandInStep> allAuthorityHandInSteps();

} // namespace quillmar
