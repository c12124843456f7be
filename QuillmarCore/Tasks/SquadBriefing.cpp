/*
 * Builds the Markdown briefs that tell a lead, a member or a sub-lead what to do on a squad job.
 * Each builder appends paragraphs to a list in reading order, starting with the team heading and
 * ending with the hand-over constraints and the notepad rule, and `Brief::text` joins them. The
 * shared rules are separate functions, so the three kinds of brief use the same words. Optional
 * text that is missing or blank adds no paragraph, and the numbers printed come from the squad,
 * the role and the limits passed in.
 */
#include "QuillmarCore/Tasks/SquadBriefing.h"

#include "QuillmarCore/Tasks/SquadDelegation.h"
#include "QuillmarCore/Tasks/SquadHandoff.h"
#include "QuillmarCore/Tasks/TaskPlanEmission.h"

#include <algorithm>

namespace quillmar::tasks::SquadBriefing {
namespace {

// A blank name would leave the member nameless in its own brief; the id always names it.
QString briefRoleName(const Squad::Role& role)
{
    // Trimming is only for the test; a name with text in it is returned with its spaces as they
    // are.
    return role.name.trimmed().isEmpty() ? role.id : role.name;
}

// Text of blanks only says nothing, so it gets no paragraph either.
bool briefHasText(const std::optional<QString>& text)
{
    // Callers dereference the optional after this returns true, so the check for a value has to
    // stay part of it.
    return text && !text->trimmed().isEmpty();
}

// Counts how many agents the roles can field together. A role with 0 or negative instances still
// counts as one, so roles with 1, 3 and 0 instances give 5; an empty list gives 0.
qint64 briefSeats(const QList<Squad::Role>& roles)
{
    qint64 seats = 0;
    for (const Squad::Role& role : roles)
        seats += std::max(role.instances, 1);
    return seats;
}

// The lead and the sub-lead share this line, so both are told the same file and shape. The file
// name comes from TaskPlanEmission and is not retyped here, which keeps the brief in step with
// that constant. The caller passes the step number as text and may append more to the sentence.
QString briefPlanFileLine(const QString& number)
{
    return number + QStringLiteral(". Write your plan to `outbox/") + TaskPlanEmission::fileName.toString()
           + QStringLiteral("`, shaped `{\"steps\":[{\"name\":…,\"role\":…,\"intent\":…}]}`.");
}

// The heading and its list become one paragraph entry. The blank line lets Markdown start a list,
// and single line breaks keep its items together.
QString briefSteps(const QString& heading, const QStringList& lines)
{
    return heading + QStringLiteral("\n\n") + lines.join(u'\n');
}

// Does the blank check that `standingInstructions` leaves out; calling that function directly with
// blank text would give a bare heading.
void briefAddInstructions(QStringList& paragraphs, const Squad& squad)
{
    if (briefHasText(squad.instructions))
        paragraphs << standingInstructions(*squad.instructions);
}

} // namespace

QString Brief::text() const
{
    // A blank line between entries makes each a Markdown paragraph of its own. An empty list gives
    // an empty string.
    return paragraphs.join(QStringLiteral("\n\n"));
}

const QString& teamHeading()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; the rules below work the same way.
    static const QString text = QStringLiteral("## Your team");
    return text;
}

const QString& handoverConstraints()
{
    static const QString text = QStringLiteral(
        "**Constraints on anything you hand over.** No TODOs. No stubs. No partial implementations. No placeholder "
        "or sample data standing in for the real thing. Nothing you deliver may depend on work you did not do. If "
        "you cannot meet that for some part of your assignment, hand over the part you can and say plainly in your "
        "handoff which part you could not and why.");
    return text;
}

const QString& notepadRule()
{
    static const QString text = QStringLiteral(
        "**Keep `/app/work/NOTEPAD.md` as your scratchpad.** Rewrite it each time, do not append to it: it should "
        "always read as your current understanding, not as a log of how you got here. If your context is reset you "
        "will be restarted from it, so anything not in it is lost.");
    return text;
}

const QString& refusalRule()
{
    static const QString text = QStringLiteral(
        "**If your assignment does not fit what you find, REFUSE IT.** Your lead decided what you should do without "
        "having looked at what you are looking at. If the thing you were asked to examine is not there, or the "
        "assignment assumes something that is not true, say so plainly and stop. Do not produce a plausible report "
        "about a premise that does not hold. An honest refusal is a correct and useful outcome here, and it is worth "
        "far more than a document nobody can trust. Say exactly what you expected and what you actually found.");
    return text;
}

QString standingInstructions(const QString& instructions)
{
    // Caller text is added by concatenation here and throughout, so a %1 inside it is not taken
    // for a placeholder.
    return QStringLiteral("**Standing instructions for the whole team:** ") + instructions;
}

QString copyName(const Squad::Role& role, qint64 ordinal)
{
    // Goes through the fallback name, so a role with id `qa`, a blank name and ordinal 2 becomes
    // "qa #2". An ordinal of 1 or less gives the name alone.
    const QString name = briefRoleName(role);
    return ordinal >= 2 ? name + QStringLiteral(" #") + QString::number(ordinal) : name;
}

Brief leadBrief(const Squad& squad, const std::optional<QString>& goal)
{
    // The short form describes a first plan, revision 0, in a shared read-only workspace. The
    // squad's own concurrency limit applies if it has one, else the default bound of
    // SquadDelegation.
    return leadBrief(squad, goal, MemberWorkspaceMode::sharedReadOnly,
                     squad.maxConcurrent.value_or(SquadDelegation::kDefaultBound), 0);
}

// Paragraph order matters because the text refers to itself: the steps speak of "their briefs
// above", so the roster has to come before them.
Brief leadBrief(const Squad& squad, const std::optional<QString>& goal, MemberWorkspaceMode mode, int atATime,
                int revision)
{
    QStringList p;
    p << teamHeading();
    p << QStringLiteral("You are **") + briefRoleName(squad.leader) + QStringLiteral("**, the lead on this job. ")
             + squad.leader.brief;
    briefAddInstructions(p, squad);
    // Only the test trims; the goal goes into the brief exactly as given.
    if (briefHasText(goal))
        p << QStringLiteral("**The job:** ") + *goal;
    // Without members the rules on rosters, plans, revisions and merging would refer to nobody, so
    // the brief ends early. It still closes with the constraints and the notepad rule, as the full
    // one does.
    if (squad.members.isEmpty()) {
        p << QStringLiteral("You have no crew configured for this job. Do it yourself, and do not delegate.");
        p << handoverConstraints();
        p << notepadRule();
        return Brief{p};
    }
    p << crewRoster(squad.members, mode);
    // The range depends on how many agents may run at a time, so a caller that knows this
    // machine's limit should pass it and not rely on the short form.
    p << handOutRule(squad, atATime);
    // The numbers are typed into the strings and the second is passed to `briefPlanFileLine`, so
    // inserting or moving a step means renumbering by hand.
    p << briefSteps(
        QStringLiteral("**How to run this job, in order:**"),
        {QStringLiteral("1. Decide what each crew member should do, using their briefs above. You may leave a member "
                        "out if this job genuinely has no work for them, and you may give one member several pieces."),
         briefPlanFileLine(QStringLiteral("2"))
             + QStringLiteral(" Each step carries a short `name` (a row a person can scan), the `role` it is for, and "
                              "that role's specific assignment in `intent`. Be specific in `intent`: it is the whole "
                              "of what that member knows about why it exists."),
         QStringLiteral("3. Stop and wait. Your crew is started for you; you do not start them."),
         QStringLiteral("4. Their work comes back to you in `inbox/squad/<role>/`, and each one also writes you a "
                        "handoff saying what it did, what worries it, where it deviated and what it thinks comes "
                        "next. Read those before you decide anything."),
         QStringLiteral("5. Write YOUR deliverable. The synthesis is your job, and it is the only thing the person "
                        "who asked will read.")});
    p << revisionRule(squad, revision);
    // The closing duty has to match the mode, as the roster and the members' workspace rule do.
    // Shared members change nothing in the tree, so the lead makes the changes; isolated members
    // leave branches, which the lead merges in roster order.
    if (mode == MemberWorkspaceMode::sharedReadOnly)
        p << QStringLiteral("**Assembling is yours.** Your members write to their own `outbox/` and change nothing in "
                            "the tree. Whatever the job actually needs changed, you change.");
    else
        p << QStringLiteral("**Merging is yours.** Each member commits to its own branch. When the crew is done, merge "
                            "those branches into your working tree in the order the roster lists them, and resolve "
                            "conflicts yourself. Do not push, do not merge to the main branch, and do not open a pull "
                            "request unless you are asked to.");
    p << briefSteps(QStringLiteral("**Two rules that are not negotiable:**"),
                    {QStringLiteral("- **You do not do the crew's work.** If you find yourself running the security "
                                    "review yourself, stop and delegate it. A lead that implements is one agent "
                                    "wearing four hats, and the result is worse than either."),
                     QStringLiteral("- **Delegating is not finishing.** Your job is not done when the plan is "
                                    "written; it is done when the work has come back and you have judged it.")});
    p << handoverConstraints();
    p << notepadRule();
    return Brief{p};
}

// The assignment is optional; without one the member still gets its role brief and every rule. The
// ordinal says which copy of the role this is and affects the name, the note on its fellow copies
// and the branch ending.
Brief memberBrief(const Squad& squad, const Squad::Role& role, const std::optional<QString>& assignment,
                  MemberWorkspaceMode mode, qint64 ordinal)
{
    QStringList p;
    p << teamHeading();
    p << QStringLiteral("You are **") + copyName(role, ordinal) + QStringLiteral("** on a team led by ")
             + briefRoleName(squad.leader) + QStringLiteral(". ") + role.brief;
    // An ordinal of 1 or less adds no note. From the second copy on, the agent is warned that
    // others of the same role are at work, so that it keeps to its own assignment.
    if (ordinal >= 2)
        p << QStringLiteral("There are other ") + briefRoleName(role)
                 + QStringLiteral(" agents on this job working at the same time. Do YOUR assignment below and only "
                                  "that; theirs is not yours to do.");
    briefAddInstructions(p, squad);
    if (briefHasText(assignment))
        p << QStringLiteral("**Your assignment on this job:** ") + *assignment;
    p << QStringLiteral("**How your work is delivered.** Write your findings to `outbox/`. Your lead reads them and "
                        "writes the team's answer, so write for your lead, not for the person who asked, and do not "
                        "address them directly.");
    // Mode and ordinal must be those the member is really started with, since this paragraph tells
    // it whether it may write and how its branch name ends.
    p << workspaceRule(mode, role, ordinal);
    p << SquadHandoff::instruction();
    p << refusalRule();
    p << handoverConstraints();
    p << notepadRule();
    return Brief{p};
}

// Mixes the two other briefs: like a lead, this agent gets a roster and planning steps, and like a
// member it gets a workspace rule, the handoff instruction and the refusal rule. It answers to the
// lead, whose name is therefore worked out once and used twice.
Brief subLeadBrief(const Squad& squad, const Squad::Role& role, const std::optional<QString>& slice,
                   MemberWorkspaceMode mode, int atATime, int depth, qint64 ordinal)
{
    const QString leader = briefRoleName(squad.leader);
    QStringList p;
    p << teamHeading();
    p << QStringLiteral("You are **") + copyName(role, ordinal) + QStringLiteral("** on a team led by ") + leader
             + QStringLiteral(", and you lead a crew of your own for your part of this job. ") + role.brief;
    if (ordinal >= 2)
        p << QStringLiteral("There are other ") + briefRoleName(role)
                 + QStringLiteral(" agents on this job leading their own crews at the same time. Plan YOUR slice "
                                  "below and only that; theirs is not yours.");
    briefAddInstructions(p, squad);
    if (briefHasText(slice))
        p << QStringLiteral("**Your slice of this job:** ") + *slice;

    // The sub-lead's crew is the squad without its own role. Matching on the id removes all copies
    // of that role, so a planner is not offered itself to delegate to.
    QList<Squad::Role> crew;
    for (const Squad::Role& member : squad.members) {
        if (member.id != role.id)
            crew << member;
    }
    if (crew.isEmpty()) {
        // This happens when the squad's only member role is the sub-lead's own.
        p << QStringLiteral("You have no crew to hand your slice to. Do it yourself.");
    } else {
        // The upper end is the smaller of the crew's seats and the number allowed at a time. Roles
        // with 1 and 3 instances have 4 seats, so a limit of 2 gives "between 1 and 2". The limit
        // is raised to at least 1 and a crew that is not empty has at least one seat, so the
        // result is never below 1.
        const qint64 n = std::min(briefSeats(crew), qint64(std::max(atATime, 1)));
        p << crewRoster(crew, mode);
        p << QStringLiteral("**Hand out between 1 and ") + QString::number(n)
                 + QStringLiteral(" pieces of work** for your slice. Fewer than the job needs leaves work undone; "
                                  "more than that is agents waiting on each other.");
        // The steps say "the crew above", so they have to follow the roster. Work returns to the
        // sub-lead's own inbox, which the text stresses because the lead's brief names the same
        // relative path.
        p << briefSteps(
            QStringLiteral("**How to run your slice, in order:**"),
            {QStringLiteral("1. Decide what each of the crew above should do for YOUR slice, and nothing outside it."),
             briefPlanFileLine(QStringLiteral("2"))
                 + QStringLiteral(" Your crew hangs under your own step, and their work comes back to YOUR "
                                  "`inbox/squad/<role>/`, not to the lead's."),
             QStringLiteral("3. Stop and wait. They are started for you."),
             QStringLiteral("4. Read what comes back, judge it, and write it up.")});
    }
    // The depth is printed as passed in and is not checked against a limit here.
    p << QStringLiteral("**You plan, you do not implement.** Your slice is carved by you and executed by the crew "
                        "above. You are at planning depth ")
             + QString::number(depth)
             + QStringLiteral(" of this job's limit, so plan your slice as work that gets DONE at the next level, not "
                              "as more planning.");
    p << workspaceRule(mode, role, ordinal);
    p << SquadHandoff::instruction();
    // Follows the general handoff instruction to narrow it, telling the sub-lead who will read
    // what it writes.
    p << QStringLiteral("**Your handoff goes to ") + leader
             + QStringLiteral(", not to the person who asked.** You are one part of a larger job and the lead writes "
                              "the answer.");
    p << refusalRule();
    p << handoverConstraints();
    p << notepadRule();
    return Brief{p};
}

// Lists the roles in the order given, which is also the merge order that the lead's brief refers
// to in isolated mode. Both callers check for an empty list first, because the introduction would
// otherwise stand above nothing.
QString crewRoster(const QList<Squad::Role>& roles, MemberWorkspaceMode mode)
{
    QStringList lines;
    if (mode == MemberWorkspaceMode::isolatedWorktree)
        lines << QStringLiteral("**Your crew.** Each of these is a separate agent working in its own copy of the "
                                "workspace, on its own branch. You brief them; they work; you judge what comes back and "
                                "merge it.");
    else
        lines << QStringLiteral("**Your crew.** Each of these is a separate agent reading the same workspace you are. "
                                "You brief them; they work; you judge what comes back.");
    // The empty entry becomes a blank line when joined, which separates the introduction from the
    // Markdown list.
    lines << QString();
    for (const Squad::Role& role : roles) {
        QString line = QStringLiteral("- **`") + role.id + QStringLiteral("`, ") + briefRoleName(role)
                       + QStringLiteral(".** ") + role.brief;
        // One instance is the normal case and gets no remark; 0 or less is treated the same way. A
        // role with 3 instances is announced as taking up to 3 pieces.
        if (role.instances > 1)
            line += QStringLiteral(" You may give this role up to ") + QString::number(role.instances)
                    + QStringLiteral(" separate pieces of work; name it once per piece and each gets its own agent.");
        if (role.plans)
            line += QStringLiteral(" This one plans its own slice and has a crew of its own, so give it a piece of the "
                                   "job rather than a single task.");
        lines << line;
    }
    return lines.join(u'\n');
}

// Works out how many pieces of work the lead should plan. The lower end is one per member role,
// and the upper end is the seat count held down by how many agents may run at a time; both are at
// least 1.
QString handOutRule(const Squad& squad, int atATime)
{
    const qint64 roles = squad.members.size();
    const qint64 low = std::max<qint64>(roles, 1);
    const qint64 high = std::min(std::max<qint64>(squad.memberSeatCount(), 1), qint64(std::max(atATime, 1)));
    // Three roles with 5 seats and a limit of 4 give "between 3 and 4". Two roles with a limit of
    // 2 leave no range, so the single number 2 is stated below.
    if (low < high)
        return QStringLiteral("**Hand out between ") + QString::number(low) + QStringLiteral(" and ")
               + QString::number(high) + QStringLiteral(" pieces of work.** Fewer than ") + QString::number(low)
               + QStringLiteral(" leaves a configured role with nothing to do; more than ") + QString::number(high)
               + QStringLiteral(" is agents queueing behind each other on this machine rather than working.");
    // The plural follows the role count, which equals the printed number except for an empty
    // roster, where 1 is printed and the singular still fits.
    return QStringLiteral("**Hand out ") + QString::number(low) + QStringLiteral(" piece")
           + (roles >= 2 ? QStringLiteral("s") : QString())
           + QStringLiteral(" of work.** That is what this job's roster and this machine allow together.");
}

// Chooses between four texts by whether this is the first plan, revision 0, and whether revisions
// remain. With `maxWaves` at 2, revision 0 offers up to 2 further plans, revision 1 allows 1 more,
// and revision 2 is the last word.
QString revisionRule(const Squad& squad, int revision)
{
    // Widening to 64 bits before subtracting keeps extreme settings from overflowing, and a
    // negative revision does not raise the number left.
    const qint64 left = qint64(squad.maxWaves) - std::max(revision, 0);
    if (revision != 0) {
        if (left <= 0)
            return QStringLiteral("**This is your last word.** You have used every revision this job allows, so do "
                                  "not plan again: read what came back and write your synthesis.");
        return QStringLiteral("**You are on revision ") + QString::number(revision)
               + QStringLiteral(", and you may make ") + QString::number(left)
               + QStringLiteral(" more.** A revision adds NEW steps only, in response to what your crew actually "
                                "found. If nothing they reported changes the plan, do not make one: write your "
                                "synthesis instead.");
    }
    // A job that allows no waves at all gets this text on its first plan, so the lead does not
    // hold anything back for later.
    if (left <= 0)
        return QStringLiteral("**Emit your plan once.** This job allows no revisions, so plan as though this is the "
                              "only plan you will write, because it is.");
    return QStringLiteral("**Emit your first plan once.** After your crew's handoffs come back you may revise: up to ")
           + QString::number(left) + QStringLiteral(" further plan") + (left == 1 ? QString() : QStringLiteral("s"))
           + QStringLiteral(", each adding NEW steps only, never re-running or editing what already went out. Do not "
                            "spend a revision on something you could have planned now.");
}

QString workspaceRule(MemberWorkspaceMode mode, const Squad::Role& role, qint64 ordinal)
{
    // The role and the ordinal matter only in isolated mode, since a shared workspace has no
    // branch to name.
    if (mode == MemberWorkspaceMode::sharedReadOnly)
        return QStringLiteral("**You share this workspace, read-only.** Other members are working in the same copy at "
                              "the same time. Read what you need; do not try to change it. Anything you produce goes "
                              "in your own `outbox/`.");
    // The branch is named after the slug of the role, so that is the ending the member will see.
    QString suffix = SquadDelegation::roleSlug(role.id);
    // The first copy has no number in its ending; the second copy of a role whose slug is `qa` is
    // told `qa-2`. The threshold of 2 is the same as in `copyName`, so name and branch count
    // alike.
    if (ordinal >= 2)
        suffix += u'-' + QString::number(ordinal);
    // The member is told to commit because the lead merges branches: work that stays uncommitted
    // in the checkout would not reach the lead.
    return QStringLiteral("**You have your own copy of the workspace, and you may write in it.** It is a separate "
                          "checkout on your own branch (its name ends in `")
           + suffix
           + QStringLiteral("`), so nothing you change can collide with another agent. Commit your work to that branch "
                            "as you go: your lead merges the branches when the crew is done, and anything you left "
                            "uncommitted is not there to merge. Do not switch branches, do not merge anyone else's "
                            "branch, and do not touch the main branch.");
}

} // namespace quillmar::tasks::SquadBriefing
