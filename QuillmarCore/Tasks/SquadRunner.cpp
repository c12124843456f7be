/*
 * Takes a crew from its verdict to started members: it asks for approval, starts the members one
 * after another, then logs what waits and what was left out. Approval and starts go through
 * runnerAnswer(), which races the dispatch's answer against cancellation so that a slow dispatch
 * cannot hold up a cancelled run. The two sides meet in a shared RunnerRace, filled by
 * runnerSettle() and waited on through RunnerRaceWait. The race has no locking, so its steps rely
 * on their order.
 */
#include "QuillmarCore/Tasks/SquadRunner.h"

#include "QuillmarCore/Tasks/SquadBriefing.h"
#include "QuillmarCore/Tasks/SquadDispatch.h"
#include "QuillmarCore/Tasks/SquadPlanReview.h"

#include "models/Foundation/Error.h"

#include <algorithm>
#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

namespace quillmar::tasks::SquadRunner {
namespace {

// One dispatch answer raced against the run's cancellation: the answer lands here whenever
// it comes, and the run resumes on whichever comes first.
template <typename T>
struct RunnerRace {
    std::optional<T> value;
    std::exception_ptr error;
    bool settled = false;
    bool cancelled = false;
    std::coroutine_handle<> waiter;

    void wakeWaiter()
    {
        // The handle is taken out before it is resumed, so when both an answer and a cancellation
        // arrive, only the first resumes the run and the second finds nothing to wake.
        if (std::coroutine_handle<> waiting = std::exchange(waiter, {}))
            waiting.resume();
    }
};

// Not awaited by anyone: it lives until the dispatch answers, however late.
template <typename T>
QCoro::Task<void> runnerSettle(QCoro::Task<T> task, std::shared_ptr<RunnerRace<T>> race)
{
    // Nobody awaits this coroutine, so an exception that left it would reach no one. It is stored
    // for runnerAnswer() to rethrow.
    try {
        race->value.emplace(co_await std::move(task));
    } catch (...) {
        race->error = std::current_exception();
    }
    // Has to be set before the wake-up: the resumed run reads it straight away to tell an answer
    // from a cancellation.
    race->settled = true;
    race->wakeWaiter();
}

template <typename T>
class RunnerRaceWait {
public:
    RunnerRaceWait(std::shared_ptr<RunnerRace<T>> race, const async::CancellationToken& token)
        : m_race(std::move(race)), m_token(token)
    {
    }

    [[nodiscard]] bool await_ready() const { return m_race->settled || m_token.isCancelled(); }
    bool await_suspend(std::coroutine_handle<> waiter)
    {
        // The callback holds the shared race, not this awaiter, so what it touches stays alive for
        // as long as the callback does.
        std::shared_ptr<RunnerRace<T>> race = m_race;
        m_registration = m_token.onCancelled([race] {
            race->cancelled = true;
            race->wakeWaiter();
        });
        // Cancelled while registering (the callback ran at once) or answered meanwhile.
        if (m_race->cancelled || m_race->settled)
            return false;
        // Stored last on purpose. A callback that runs during registration finds no handle and
        // resumes nothing; the test above then returns false and the coroutine simply carries on.
        m_race->waiter = waiter;
        return true;
    }
    void await_resume() { m_race->waiter = {}; }

private:
    std::shared_ptr<RunnerRace<T>> m_race;
    // A reference is enough because the awaiter lives in the frame of runnerAnswer(), which holds
    // its own copy of the token.
    const async::CancellationToken& m_token;
    async::CancellationRegistration m_registration;
};

// The dispatch's answer, or none when the run was cancelled first; the dispatch's error is
// rethrown.
template <typename T>
QCoro::Task<std::optional<T>> runnerAnswer(QCoro::Task<T> task, async::CancellationToken token)
{
    auto race = std::make_shared<RunnerRace<T>>();
    if (token.isCancelled())
        co_return std::nullopt;
    // Started at once; it keeps itself alive until the task ends.
    [[maybe_unused]] QCoro::Task<void> settling = runnerSettle(std::move(task), race);
    co_await RunnerRaceWait<T>(race, token);
    // Tests for the answer and not for the cancellation, so an answer that is already there counts
    // even if the run was cancelled as well.
    if (!race->settled)
        co_return std::nullopt;
    if (race->error)
        std::rethrow_exception(race->error);
    co_return std::move(race->value);
}

QString runnerBrief(const Crew& crew, const SquadDelegation::Assignment& member)
{
    // A role that plans gets a brief for leading a crew of its own, one level below the author but
    // at least at level 2: author depths 0, 1 and 2 give 2, 2 and 3.
    if (member.role.plans)
        return SquadBriefing::subLeadBrief(crew.squad, member.role, member.assignment, crew.mode, crew.atATime,
                                           std::max(crew.authorDepth + 1, 2), member.ordinal)
            .text();
    return SquadBriefing::memberBrief(crew.squad, member.role, member.assignment, crew.mode, member.ordinal).text();
}

} // namespace

QString queuedNote(qsizetype queued, int atATime)
{
    // Raised to at least 1, as delegate() does with its bound, so the note does not speak of a
    // bound of 0.
    return QString::number(queued) + QStringLiteral(" member(s) waiting on the ") + QString::number(std::max(atATime, 1))
           + QStringLiteral("-at-a-time bound");
}

QString unknownRoleNote(const SquadDelegation::UnknownRole& role)
{
    return QStringLiteral("the lead named \"") + SquadPlanReview::readable(role.named)
           + QStringLiteral("\", which is not on this job's roster — \"") + SquadPlanReview::readable(role.stepName)
           + QStringLiteral("\" is left as a step to run by hand");
}

const QString& onlyUnknownRolesNote()
{
    static const QString text =
        QStringLiteral("the lead named only roles this job doesn't have — their steps are on the case to run by hand");
    return text;
}

QCoro::Task<Outcome> run(Crew crew, SquadDispatch& dispatch, async::CancellationToken cancellation)
{
    // Refers into `crew`, which the coroutine took by value, so it stays valid across every await.
    // `dispatch` is a plain reference and has to outlive the run.
    const SquadDelegation::Verdict& verdict = crew.verdict;
    QStringList every;
    // Covers starting and queued members alike, for the exits below where nobody starts.
    for (const SquadDelegation::Assignment& member : verdict.members())
        every << member.memberKey();

    if (verdict.isEmpty()) {
        if (!verdict.unknownRoles.isEmpty())
            co_await dispatch.log(onlyUnknownRolesNote());
        co_return Outcome{};
    }

    // Checked before asking, so that a run already cancelled puts no request in front of the user.
    if (cancellation.isCancelled())
        co_return Outcome{{}, every, false};
    // The request is made while the arguments are built, before runnerAnswer() begins; cancelling
    // ends the wait for it, not the request itself.
    const std::optional<SquadApproval> answer = co_await runnerAnswer(
        dispatch.requireSquadApproval(
            SquadPlanReview::title(crew.goal),
            SquadPlanReview::detail(verdict.start, verdict.queued, verdict.unknownRoles, crew.bound, crew.userLimit,
                                    crew.host, crew.cost),
            SquadPlanReview::riskLevel, crew.sessionID),
        cancellation);
    if (!answer)
        co_return Outcome{{}, every, false};
    if (*answer != SquadApproval::approved) {
        // Named first: GCC destroys a conditional's temporary twice when it is the argument of
        // an awaited call, freeing the text under a dispatch that keeps it.
        QString note = *answer == SquadApproval::timedOut ? SquadPlanReview::timedOutNote(crew.goal)
                                                          : SquadPlanReview::declinedNote(crew.goal);
        co_await dispatch.log(std::move(note));
        // The last field is true when the approval came back declined or timed out, and false on
        // the exits where cancellation ended the run.
        co_return Outcome{{}, every, true};
    }

    Outcome outcome;
    for (const SquadDelegation::Assignment& member : verdict.start) {
        const QString key = member.memberKey();
        if (cancellation.isCancelled()) {
            // The loop goes on after a cancellation only to record the remaining members, so each
            // one in `start` ends up in exactly one of the two lists.
            outcome.notStarted << key;
            continue;
        }
        SquadMemberLaunch launch{member.role, member.name, member.assignment, member.ordinal, runnerBrief(crew, member),
                                 crew.sessionID};
        // Stays false when the dispatch says no, when it throws and when the run is cancelled
        // during the wait, since an empty optional does not equal true. Only a throw gets a log
        // line of its own.
        bool started = false;
        // C++ does not allow co_await inside a catch block, so the message is kept here and logged
        // after it. One failed start does not stop the members that follow.
        std::optional<QString> failure;
        try {
            // A start still pending when the run is cancelled counts as not started.
            started = co_await runnerAnswer(dispatch.spawnMember(std::move(launch)), cancellation) == true;
        } catch (const std::exception& error) {
            failure = messageOf(error);
        } catch (...) {
            failure = QStringLiteral("an unknown error");
        }
        if (failure)
            co_await dispatch.log(QStringLiteral("crew: ") + key + QStringLiteral(" did not start: ") + *failure);
        (started ? outcome.started : outcome.notStarted) << key;
    }

    // A cancelled run returns what it has recorded so far and skips the closing notes.
    if (cancellation.isCancelled())
        co_return outcome;
    if (!verdict.queued.isEmpty())
        co_await dispatch.log(queuedNote(verdict.queued.size(), crew.atATime));
    for (const SquadDelegation::UnknownRole& role : verdict.unknownRoles)
        co_await dispatch.log(unknownRoleNote(role));
    co_return outcome;
}

} // namespace quillmar::tasks::SquadRunner
