/*
 * Holds the built-in ladder of validation rungs and the ledger of marks recorded against them. The
 * ladder is fixed and built once; the ledger stores marks under text keys made from rung and
 * sub-run ids. A rung's state is looked up from its deciding mark on each request, and the counts
 * and summary line are derived from those states. `recordLaunch` is the automatic way in: it marks
 * the explicit launch rung as passed when a launch qualifies, without replacing a manual mark.
 */
#include "models/Runtime/ValidationLadder.h"

namespace quillmar {

namespace {

ValidationRung builtInRung(const char16_t* id, ValidationArc arc, const char16_t* title, const char16_t* detail)
{
    // The last two values leave the rung without sub-runs and without a deciding one, so its own
    // mark decides its state.
    return ValidationRung{QString::fromUtf16(id), arc, QString::fromUtf16(title), QString::fromUtf16(detail), {},
                          std::nullopt};
}

// Builds the ladder in display order, with 5 rungs in the explicit arc and 9 in the independent
// one. The ids end up in ledger keys, so renaming one cuts it off from marks already saved.
QList<ValidationRung> builtInRungs()
{
    constexpr ValidationArc E = ValidationArc::explicitTargeting;
    constexpr ValidationArc M = ValidationArc::macIndependent;
    QList<ValidationRung> rungs = {
        builtInRung(u"launch-aws-explicit", E, u"Launch on AWS by explicit choice",
             u"A launch that names a cloud host runs there, and the record says so."),
        builtInRung(u"honest-fallback", E, u"Honest fallback launch",
             u"A launch aimed at a machine that can't take it runs here and says why \u2014 never silently."),
        builtInRung(u"move-mac-to-host", E, u"Move Mac \u2192 host",
             u"A live case moves off this Mac onto a runtime host, workspace and all."),
        builtInRung(u"move-host-to-mac", E, u"Move host \u2192 Mac",
             u"The same case comes back, and the lease it held out there is released."),
        builtInRung(u"reconnect-after-quit", E, u"Reconnect after \u2318Q",
             u"Quit the Companion mid-case, relaunch, and the same worker resumes."),
        builtInRung(u"relay-worker-route", M, u"Relay worker-route ladder (Phase 0)",
             u"Relay rendezvous spawn, chat round trip, bounded \u2318Q gap replayed in order, ciphertext only."),
        builtInRung(u"supervisor-on-mac", M, u"Supervisor on the Mac (Phase 1)",
             u"A supervisor container adopts a worker channel; quit the Companion and the round trip survives."),
        builtInRung(u"supervisor-on-owned-linux", M, u"Supervisor on an owned Linux box (Phase 1.5)",
             u"The same image on a second machine you own \u2014 x86_64, real network, no cloud bill. Proves it is "
             u"portable before any cloud box exists."),
        builtInRung(u"lid-closed", M, u"Lid closed 20 min (Phase 2)",
             u"Real sleep, not \u2318Q. A prompt is answered and a schedule fires while the lid is shut."),
        builtInRung(u"replay-reconcile", M, u"Replay reconcile (Phase 3)",
             u"The waking Mac's history matches the supervisor's by replay, with no snapshot transferred."),
        builtInRung(u"time-travel", M, u"Time Travel (Phase 3.5)",
             u"After an authority gap, both UIs agree: same worker, usage, approvals, timeline, summary."),
        builtInRung(u"endorsed-handover", M, u"Endorsed handover + break-glass (Phase 4)",
             u"Authority rotates both ways mid-turn; a forged grant is refused; a dead Mac is survived."),
        builtInRung(u"policy-travels", M, u"Policy travels (Phase 5)",
             u"The supervisor refuses in the Mac's exact words, and a stale snapshot degrades to asking."),
        builtInRung(u"authority-contention", M, u"Authority contention",
             u"Both peers alive at once: the one that is not authority is refused, and says so."),
    };
    // Index 10 is the "time-travel" rung, counted from zero. Adding, removing or moving a rung
    // above it means changing this number, or the sub-runs land on another rung. The reference
    // points into the list, so the list must not grow while it is in use.
    ValidationRung& timeTravel = rungs[10];
    timeTravel.subRuns = {
        ValidationSubRun{RuntimeValidationLadder::disarmedSubRunID, QStringLiteral("Disarmed run"),
                         QStringLiteral("Run after Phase 3 with the approvals assertion off.")},
        ValidationSubRun{RuntimeValidationLadder::armedSubRunID, QStringLiteral("Armed run"),
                         QStringLiteral("Re-run with all six assertions armed, once Phase 5 lands.")},
    };
    // The armed run alone settles this rung; a pass on the disarmed run is stored but leaves the
    // rung's state as it was.
    timeTravel.decidingSubRunID = RuntimeValidationLadder::armedSubRunID;
    return rungs;
}

// True for a cloud preference with a non-empty server id. `isExplicitCloudLaunch` relies on this
// before it dereferences the ids.
bool hasNamedServer(const RuntimePreference& preference)
{
    return preference.kind() == RuntimePreference::Kind::cloud && preference.serverID()
           && !preference.serverID()->isEmpty();
}

} // namespace

QString title(ValidationArc arc)
{
    return arc == ValidationArc::explicitTargeting ? QStringLiteral("Explicit targeting")
                                                   : QStringLiteral("Mac-independent");
}

QString explanation(ValidationArc arc)
{
    return arc == ValidationArc::explicitTargeting ? QStringLiteral("The Mac is one runtime among many.")
                                                   : QStringLiteral("The phone survives the Mac's absence.");
}

QString badgeText(ValidationState state)
{
    // `pending` leaves the switch to share the final return with any value outside the
    // enumeration.
    switch (state) {
    case ValidationState::pending:
        break;
    case ValidationState::passed:
        return QStringLiteral("PASS");
    case ValidationState::failed:
        return QStringLiteral("FAIL");
    case ValidationState::skipped:
        return QStringLiteral("SKIPPED");
    }
    return QStringLiteral("Pending");
}

bool isPassed(ValidationState state)
{
    return state == ValidationState::passed;
}

QString shortLabel(ValidationProvenance provenance)
{
    return provenance == ValidationProvenance::automatic ? QStringLiteral("auto") : QStringLiteral("manual");
}

// An empty note is stored as no note, so marks built here have one form for "nothing written".
// `decode` fills the fields directly and doesn't pass through this rule.
ValidationMark::ValidationMark(ValidationState state, Date markedAt, std::optional<QString> note,
                               ValidationProvenance provenance)
    : state(state)
    , markedAt(markedAt)
    , note(note && note->isEmpty() ? std::nullopt : std::move(note))
    , provenance(provenance)
{
}

void ValidationMark::encode(JsonObjectWriter& out) const
{
    out.write(u"state", state);
    out.write(u"markedAt", markedAt);
    out.write(u"note", note);
    out.write(u"provenance", provenance);
}

ValidationMark ValidationMark::decode(const JsonObjectReader& in)
{
    ValidationMark mark;
    // The state is read as text so that an unfamiliar name becomes `pending` and the rest of the
    // mark survives.
    const std::optional<QString> state = in.optional<QString>(u"state");
    mark.state = state ? enumFromRawValue<ValidationState>(*state).value_or(ValidationState::pending)
                       : ValidationState::pending;
    // A mark without a date counts as very old, so an automatic pass lacking one gives way to a
    // later launch in `recordLaunch`.
    mark.markedAt = in.defaulted<Date>(u"markedAt", Date::distantPast());
    mark.note = in.optional<QString>(u"note"); // an empty note stays as written
    // Anything but exactly "automatic", a missing value included, reads as manual. That is the
    // cautious side, since `recordLaunch` leaves manual marks alone.
    mark.provenance = in.optional<QString>(u"provenance") == u"automatic" ? ValidationProvenance::automatic
                                                                          : ValidationProvenance::manual;
    return mark;
}

// These ids are the tail of stored keys such as "time-travel/armed", so changing them orphans
// saved marks.
const QString RuntimeValidationLadder::disarmedSubRunID = QStringLiteral("disarmed");
const QString RuntimeValidationLadder::armedSubRunID = QStringLiteral("armed");

const QList<ValidationRung>& RuntimeValidationLadder::rungs()
{
    // Built on the first call and then shared, so references into it stay valid while the program
    // runs.
    static const QList<ValidationRung> ladder = builtInRungs();
    return ladder;
}

QList<ValidationRung> RuntimeValidationLadder::rungs(ValidationArc arc)
{
    QList<ValidationRung> result;
    for (const ValidationRung& rung : rungs())
        if (rung.arc == arc)
            result.append(rung);
    return result;
}

std::optional<ValidationRung> RuntimeValidationLadder::rung(QStringView id)
{
    for (const ValidationRung& rung : rungs())
        if (rung.id == id)
            return rung;
    return std::nullopt;
}

const QString ValidationLedger::explicitLaunchRungID = QStringLiteral("launch-aws-explicit");

// A rung alone gives "time-travel"; with a sub-run it gives "time-travel/armed". The built-in ids
// contain no slash, so the two forms can't collide.
QString ValidationLedger::key(const QString& rungID, const std::optional<QString>& subRunID)
{
    return subRunID ? rungID + u'/' + *subRunID : rungID;
}

std::optional<ValidationMark> ValidationLedger::mark(const QString& rungID,
                                                     const std::optional<QString>& subRunID) const
{
    // No entry returns nothing, which is distinct from a stored mark whose state is `pending`.
    const auto it = marks.constFind(key(rungID, subRunID));
    if (it == marks.constEnd())
        return std::nullopt;
    return *it;
}

// Stores the mark, replacing one under the same key, or removes the entry when given none. Setting
// or clearing a rung's own mark doesn't touch its sub-run marks.
void ValidationLedger::setMark(const std::optional<ValidationMark>& mark, const QString& rungID,
                               const std::optional<QString>& subRunID)
{
    if (mark)
        marks.insert(key(rungID, subRunID), *mark);
    else
        marks.remove(key(rungID, subRunID));
}

ValidationState ValidationLedger::state(const ValidationRung& rung) const
{
    // When a deciding sub-run is named, a mark on the rung itself is ignored. A missing deciding
    // mark reads as `pending`.
    const std::optional<ValidationMark> deciding =
        rung.decidingSubRunID ? mark(rung.id, rung.decidingSubRunID) : mark(rung.id);
    return deciding ? deciding->state : ValidationState::pending;
}

std::pair<qint64, qint64> ValidationLedger::provenCount(ValidationArc arc) const
{
    qint64 proven = 0;
    qint64 total = 0;
    for (const ValidationRung& rung : RuntimeValidationLadder::rungs()) {
        if (rung.arc != arc)
            continue;
        // Failed, skipped and pending rungs count towards the total but not as proven, and
        // sub-runs are not counted separately.
        ++total;
        if (isPassed(state(rung)))
            ++proven;
    }
    return {proven, total};
}

QString ValidationLedger::summary(ValidationArc arc) const
{
    // With one explicit rung passed the pair is {1, 5} and the line reads "Explicit targeting arc:
    // 1/5 proven".
    const auto [proven, total] = provenCount(arc);
    return title(arc) + QStringLiteral(" arc: ") + QString::number(proven) + u'/' + QString::number(total)
           + QStringLiteral(" proven");
}

bool ValidationLedger::isExplicitCloudLaunch(const ExecutionSummary& summary)
{
    // The launch must have run on the very server that was asked for, with no fallback. The order
    // matters: both named-server checks come before the ids are dereferenced.
    return !summary.fallbackReason && hasNamedServer(summary.statedRuntime) && hasNamedServer(summary.runtime)
           && *summary.statedRuntime.serverID() == *summary.runtime.serverID();
}

// Returns true just when the ledger was changed.
bool ValidationLedger::recordLaunch(const ExecutionSummary& summary, Date at)
{
    if (!isExplicitCloudLaunch(summary))
        return false;
    if (const std::optional<ValidationMark> existing = mark(explicitLaunchRungID)) {
        // A mark set by hand stands whatever its state, so a later successful launch doesn't turn
        // a manual fail into a pass.
        if (existing->provenance == ValidationProvenance::manual)
            return false;
        // Launches may arrive out of order. With a pass marked at time 100, one at 100 or 90 is
        // ignored, while one at 101 renews the date and note. An automatic mark in another state
        // is replaced whatever its date.
        if (existing->state == ValidationState::passed && existing->markedAt >= at)
            return false;
    }
    setMark(ValidationMark(ValidationState::passed, at, summary.note(), ValidationProvenance::automatic),
            explicitLaunchRungID);
    return true;
}

void ValidationLedger::encode(JsonObjectWriter& out) const
{
    // Written even when empty, because `decode` requires the key.
    out.write(u"marks", marks);
}

ValidationLedger ValidationLedger::decode(const JsonObjectReader& in)
{
    return ValidationLedger{in.required<QMap<QString, ValidationMark>>(u"marks")};
}

} // namespace quillmar
