/*
 * Builds the refusals that carry details and turns any refusal into its one sentence. The named
 * constructors set the kind first and then store their argument in a slot the kinds share: lists
 * go to the names, a single string to the text, and a tracker's label to the target. The message
 * is composed from those slots on each call, so nothing here caches a finished sentence. Kinds
 * without details need no constructor here and are made from the kind alone.
 */
#include "QuillmarCore/Tasks/TaskRefusal.h"

namespace quillmar::tasks {

// The number of names matters as well as their text: message() picks "it" or "them" from it. One
// name, "Brand brief", gives "This job still needs Brand brief. Attach it and run it again."
TaskRefusal TaskRefusal::unmetSlots(QStringList names)
{
    TaskRefusal refusal(Kind::unmetSlots);
    refusal.m_names = std::move(names);
    return refusal;
}

// The id is quoted in the sentence exactly as passed, so it should be the reference a user could
// recognise.
TaskRefusal TaskRefusal::unknownJob(QString jobID)
{
    TaskRefusal refusal(Kind::unknownJob);
    refusal.m_text = std::move(jobID);
    return refusal;
}

TaskRefusal TaskRefusal::alreadyPlanning(QString goalName)
{
    TaskRefusal refusal(Kind::alreadyPlanning);
    refusal.m_text = std::move(goalName);
    return refusal;
}

// message() returns this text with nothing added around it, so an empty string here would leave
// the task with an empty error text.
TaskRefusal TaskRefusal::templateInvalid(QString message)
{
    TaskRefusal refusal(Kind::templateInvalid);
    refusal.m_text = std::move(message);
    return refusal;
}

// Shares the list slot with unmetSlots; the kind alone tells whether it holds slot names or
// connector ids.
TaskRefusal TaskRefusal::missingCredentials(QStringList connectorIDs)
{
    TaskRefusal refusal(Kind::missingCredentials);
    refusal.m_names = std::move(connectorIDs);
    return refusal;
}

// The verb opens the sentence, so it has to arrive capitalised: "Rename" becomes "Rename this on
// …", followed by the target.
TaskRefusal TaskRefusal::trackerOwnsThisPlan(QString verb, QString target)
{
    TaskRefusal refusal(Kind::trackerOwnsThisPlan);
    refusal.m_text = std::move(verb);
    refusal.m_target = std::move(target);
    return refusal;
}

// With no names value(0) yields an empty string instead of failing, and with one it yields that
// name. From two up, all but the last are joined by commas: "a", "b", "c" gives "a, b", then " and
// ", then "c".
QString TaskRefusal::joinedNames(const QStringList& names)
{
    if (names.size() < 2)
        return names.value(0);
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) % u" and " % names.last();
}

// Reads just the slots that the kind's constructor filled. A kind with details that was made
// through of() has empty slots, and its sentence would come out with gaps.
QString TaskRefusal::message() const
{
    switch (m_kind) {
    case Kind::unmetSlots:
        return u"This job still needs " % joinedNames(m_names) % u". Attach " %
               (m_names.size() == 1 ? u"it" : u"them") % u" and run it again.";
    case Kind::unknownJob:
        return u"This computer doesn't know the job \u201C" % m_text %
               u"\u201D yet. Its catalog may be out of date \u2014 reconnect it to the internet and try again.";
    case Kind::alreadyPlanning:
        return u"Already planning \u201C" % m_text % u"\u201D \u2014 finish that first.";
    case Kind::templateInvalid:
        return m_text;
    case Kind::missingCredentials:
        return u"This automation needs credentials you haven't set up yet: " % m_names.join(QStringLiteral(", ")) %
               u". Add them in Settings \u203A Agent keys, then run it.";
    case Kind::trackerOwnsThisPlan:
        return m_text % u" this on " % m_target %
               u". The tracker owns this plan \u2014 Quillmar mirrors it, so an edit here would only change the copy.";
    // From here to the end of the switch the sentences are fixed and read no slot, which is why
    // of() is enough to make these kinds.
    case Kind::couldNotStartScheduledWorker:
        return QStringLiteral("Couldn't start a worker for this case \u2014 open it and start one.");
    case Kind::scheduledWorkerNeverCameUp:
        return QStringLiteral("The worker this case started never came up \u2014 open it and try again.");
    case Kind::deterministicNeedsCloud:
        return QStringLiteral("This job runs a command, and this computer can't run one for a task yet \u2014 set it to "
                              "run on a cloud runtime.");
    case Kind::commandAwaitsApproval:
        return QStringLiteral("This job's command runs on this computer only once you allow it \u2014 allow it when "
                              "Quillmar asks, or set the job to run on a cloud runtime.");
    case Kind::noWorkerToRun:
        return QStringLiteral("No worker in this session to run it \u2014 start one and try again.");
    case Kind::workerDidNotWake:
        return QStringLiteral("This session's worker didn't wake \u2014 start it and try again.");
    case Kind::handoffFailed:
        return QStringLiteral("Couldn't hand this to the worker \u2014 try running it again.");
    case Kind::workerMovedOn:
        return QStringLiteral("This step's worker moved on without finishing it \u2014 run it again.");
    case Kind::nowhereToKeepFiles:
        return QStringLiteral("This case has nowhere to keep files yet \u2014 start its worker and try again.");
    case Kind::noWorkerToPlanWith:
        return QStringLiteral("No worker in this session to plan with \u2014 start one and try again.");
    case Kind::couldNotStartPlanningWorker:
        return QStringLiteral(
            "Quillmar couldn't start a worker to plan with \u2014 check that sandboxed runtimes are available.");
    case Kind::planningWorkerNeverStarted:
        return QStringLiteral("That case's worker didn't start, so nothing planned. Try again.");
    case Kind::planRequestFailed:
        return QStringLiteral("Couldn't ask the worker to plan \u2014 try again.");
    case Kind::automationSourceUnreachable:
        return QStringLiteral("Couldn't fetch this automation's definition. Open its source and try again.");
    case Kind::templateUnreadable:
        return QStringLiteral("Couldn't read this template.");
    case Kind::unrecognizedAutomationFile:
        return QStringLiteral("This file isn't an n8n workflow or an Quillmar template. An n8n export needs a "
                              "`nodes` array; an Quillmar template needs a `---` frontmatter block.");
    }
    // Reached only when the kind holds a value outside the enumeration. The switch has no default
    // on purpose of coverage: a compiler that warns about unhandled enumerators can then point out
    // a new kind that lacks a sentence.
    return QString();
}

} // namespace quillmar::tasks
