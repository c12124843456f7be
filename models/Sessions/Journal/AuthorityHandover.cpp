/*
 * Tracks one wait for a worker's confirmation and maps stored numbers to handover steps.
 * acknowledge and fail change the phase only while it is awaiting, so whichever settles the
 * attempt first decides it. hasTimedOut merely answers; the caller has to turn a true result into
 * a call of fail.
 */
#include "models/Sessions/Journal/AuthorityHandover.h"

#include "models/Coding/Uuid.h"


namespace quillmar {

AuthorityHandoverAttempt::Failure AuthorityHandoverAttempt::Failure::acknowledgedAnotherTenure(const QUuid& granted,
                                                                                               const QUuid& acknowledged)
{
    // Only this kind fills in the two tenures, and only a refusal fills in the reason; the other
    // kinds leave those fields at their defaults.
    Failure failure(Kind::acknowledgedAnotherTenure);
    failure.m_granted = granted;
    failure.m_acknowledged = acknowledged;
    return failure;
}

AuthorityHandoverAttempt::Failure AuthorityHandoverAttempt::Failure::refused(QString reason)
{
    Failure failure(Kind::refused);
    failure.m_reason = std::move(reason);
    return failure;
}

QString AuthorityHandoverAttempt::Failure::explanation() const
{
    switch (m_kind) {
    case Kind::acknowledgedAnotherTenure:
        return QStringLiteral("The worker confirmed tenure ") + lowerCaseUuidText(m_acknowledged) + QStringLiteral(" but ")
               + lowerCaseUuidText(m_granted) + QStringLiteral(" was granted \u2014 authority did not move.");
    case Kind::refused:
        return m_reason;
    case Kind::notAcknowledged:
        return QStringLiteral("The worker never confirmed the handover, so authority did not move. It is still held "
                              "where it was, and nothing was released.");
    case Kind::channelLost:
        return QStringLiteral("The worker's channel closed before it confirmed, so authority did not move.");
    }
    // The switch covers each kind and has no default, which lets a compiler warn when a new kind
    // lacks its sentence.
    return {};
}

bool AuthorityHandoverAttempt::acknowledge(const QUuid& pinnedTenure)
{
    // False here does not mean failure: a repeated confirmation of an already pinned attempt also
    // returns false, so callers should look at the phase.
    if (m_phase.kind() != Phase::Kind::awaiting)
        return false;
    if (pinnedTenure == m_tenure) {
        m_phase = Phase::pinned();
        return true;
    }
    // The granted tenure goes first; both arguments have the same type, and swapping them would
    // reverse the sentence shown to the user.
    m_phase = Phase::failed(Failure::acknowledgedAnotherTenure(m_tenure, pinnedTenure));
    return false;
}

void AuthorityHandoverAttempt::fail(Failure failure)
{
    if (m_phase.kind() == Phase::Kind::awaiting)
        m_phase = Phase::failed(std::move(failure));
}

bool AuthorityHandoverAttempt::hasTimedOut(std::chrono::nanoseconds now, double timeoutSeconds) const
{
    // A settled attempt is never due, so a timer that fires late finds nothing to fail.
    if (m_phase.kind() != Phase::Kind::awaiting)
        return false;
    // A NaN timeout is never reached; an attempt is due at exactly sentAt + timeout.
    const double elapsed = std::chrono::duration<double>(now - m_sentAt).count();
    // With a timeout of 30 seconds and a grant sent at 10, a reading of 39.9 is not yet due and 40
    // is.
    return elapsed >= timeoutSeconds;
}

std::optional<AuthorityHandOutStep> authorityHandOutStep(int rawValue)
{
    // The bound is the value of the last step, so -1 and 5 give none. A step added to the enum
    // needs a higher bound here and a place in the list below.
    if (rawValue < 0 || rawValue > 4)
        return std::nullopt;
    return static_cast<AuthorityHandOutStep>(rawValue);
}

std::optional<AuthorityHandInStep> authorityHandInStep(int rawValue)
{
    if (rawValue < 0 || rawValue > 4)
        return std::nullopt;
    return static_cast<AuthorityHandInStep>(rawValue);
}

QList<AuthorityHandOutStep> allAuthorityHandOutSteps()
{
    // Written out by hand in the order of the enum values, which is the order of the steps.
    return {AuthorityHandOutStep::sealOutgoingTenure, AuthorityHandOutStep::releaseLease, AuthorityHandOutStep::recordAuthority,
            AuthorityHandOutStep::requestCredentialReseal, AuthorityHandOutStep::snapshot};
}

QList<AuthorityHandInStep> allAuthorityHandInSteps()
{
    return {AuthorityHandInStep::openTenure, AuthorityHandInStep::journalAdoption, AuthorityHandInStep::takeLease,
            AuthorityHandInStep::recordAuthority, AuthorityHandInStep::snapshot};
}

} // namespace quillmar
