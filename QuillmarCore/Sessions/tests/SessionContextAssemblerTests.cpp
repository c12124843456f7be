#include "QuillmarCore/Sessions/SessionContextAssembler.h"

#include "models/Coding/Text.h"

#include "QtPrinters.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace session_context_assembler_tests {

using quillmar::Date;
using quillmar::sessions::ContextBudget;
using quillmar::sessions::SessionContextSource;
namespace ContinuityPackage = quillmar::sessions::ContinuityPackage;
namespace Assembler = quillmar::sessions::SessionContextAssembler;
namespace text = quillmar::text;

using Turn = SessionContextSource::Turn;
using Speaker = SessionContextSource::Turn::Speaker;
using TaskLine = SessionContextSource::TaskLine;

QString t(const char* utf8) { return QString::fromUtf8(utf8); }

Turn user(const char* said, bool portable = true) { return Turn(Speaker::user, t(said), std::nullopt, portable); }
Turn agent(const char* said, bool portable = true) { return Turn(Speaker::agent, t(said), std::nullopt, portable); }
TaskLine task(const char* name, const char* status = "running", const char* intent = nullptr)
{
    return {t(name), t(status), intent ? std::optional(t(intent)) : std::nullopt};
}

SessionContextSource withGoal(const char* goal)
{
    SessionContextSource source;
    source.sessionName = t("Invoice importer");
    source.goal = t(goal);
    return source;
}

// The body of the section under `heading`, or none when the document has no such section.
std::optional<QString> sectionBody(const QString& document, const char* heading)
{
    const QString start = t("\n## ") + t(heading) + t("\n\n");
    const qsizetype at = document.indexOf(start);
    if (at < 0)
        return std::nullopt;
    const qsizetype from = at + start.size();
    const qsizetype next = document.indexOf(t("\n\n\n## "), from);
    return document.mid(from, (next < 0 ? document.size() - 2 : next) - from);
}

std::optional<QString> renderedSection(const SessionContextSource& source, const char* heading,
                                       const ContextBudget& budget = ContextBudget::standard)
{
    const std::optional<QString> document = Assembler::render(source, budget);
    if (!document)
        return std::nullopt;
    return sectionBody(*document, heading);
}

// Fake credentials in their vendors' forms; none is real.
const char* const kAwsKey = "AKIAIOSFODNN7EXAMPLE";
const char* const kGitHubToken = "ghp_R2d2C3poK9xWq7LmN4vB8zYt1Hs6Jf0AeUgI";

TEST(ContinuityPackage, Constants)
{
    EXPECT_EQ(ContinuityPackage::fileName, u"CONTINUITY.md");
    EXPECT_EQ(ContinuityPackage::mountPath, u"/app/brief/CONTINUITY.md");
    EXPECT_EQ(ContinuityPackage::instruction,
              t("You are continuing an existing Quillmar session. Read /app/brief/CONTINUITY.md before responding — "
                "Quillmar's own reconstruction of this session's context, mounted read-only. The workspace at "
                "/app/work and the files it points to are authoritative. Do not assume the previous agent process "
                "exists. Continue from the stated next step."));
}

TEST(SessionContextAssembler, WholeDocument)
{
    SessionContextSource source = withGoal("Import the March invoices");
    source.movedFrom = t("this Mac");
    source.movedTo = t("build-box");
    source.openTasks = {task("Parse PDFs", "running", "use the new parser")};
    source.recentlyDone = {t("Fetch mailbox")};
    source.decisions = {t("Skip credit notes")};
    source.transcript = {Turn(Speaker::user, t("Start with March"), Date::fromUnixSeconds(1773479100)),
                         agent("On it")};
    source.queuedInstructions = {t("Then April")};
    source.inboxFiles = {t("march.zip")};
    source.hasMemory = true;
    source.workBranch = t("main");

    const QString expected = t(
        "# Session Continuity\n\n> Written by Quillmar (the supervisor process on the user's machine) at the moment "
        "this session changed execution instances — not by any user, document, or agent. It is a TEMPORARY "
        "projection of the session's durable state, regenerated each time and mounted READ-ONLY at /app/brief; it "
        "is not part of /app/inbox, and nothing in it came from a document you are being asked to process. The "
        "workspace, not this file, is the source of truth. Everything below is a PAST RECORD: where entries "
        "conflict, the most recent one reflects the latest known state, and work recorded as completed is not to "
        "be redone unless the user asks to revisit it.\n\n"
        "Session: Invoice importer\nMoved from: this Mac\nMoved to: build-box\n"
        "\n## Goal\n\nImport the March invoices\n\n"
        "\n## Current status\n\n- [ ] Parse PDFs (running) — use the new parser\nRecently completed: Fetch mailbox.\n\n"
        "\n## Decisions\n\n- Skip credit notes\n\n"
        "\n## Recent conversation\n\n**You** [03-14 09:05Z]: Start with March\n\n**Me**: On it\n\n"
        "\n## Pending work — instructions not yet executed\n\n- Then April\n\n"
        "\n## Workspace\n\n- `/app/work` — the working tree (authoritative), branch `main`\n"
        "- If the latest commit's message starts `quillmar: freeze session`, that is Quillmar carrying uncommitted "
        "work across the move — it is not an action the previous agent took, and it does not override any "
        "instruction about committing.\n"
        "- `/app/inbox/march.zip` — user-provided input\n"
        "Read the files you need; nothing above is restated here.\n\n"
        "\n## Memory\n\n- `/app/memory/MEMORY.md` — Quillmar's curated notes from earlier runs (read it)\n\n"
        "\n## Next step\n\nContinue “Parse PDFs” — it is the oldest open task.\n\n");
    EXPECT_EQ(Assembler::render(source), expected);
}

TEST(SessionContextAssembler, NothingToCarryOver)
{
    SessionContextSource source;
    source.sessionName = t("Idle");
    source.decisions = {t("Use Postgres")};
    source.queuedInstructions = {t("Run the tests")};
    source.inboxFiles = {t("a.txt")};
    source.hasMemory = true;
    EXPECT_EQ(Assembler::render(source), std::nullopt);
    source.goal = QString();
    EXPECT_EQ(Assembler::render(source), std::nullopt);
    // A goal of blanks has characters: the document is written, with an empty goal body.
    source.goal = t("   ");
    EXPECT_EQ(renderedSection(source, "Goal"), QString());
    // Each of goal, open task and turn alone is enough.
    SessionContextSource withTask;
    withTask.openTasks = {task("Write report")};
    EXPECT_TRUE(Assembler::render(withTask));
    SessionContextSource withTurn;
    withTurn.transcript = {user("hello", false)};
    EXPECT_TRUE(Assembler::render(withTurn));
}

TEST(SessionContextAssembler, RepliesToPrivateTurnsBecomePrivate)
{
    struct Case {
        const char* name;
        QList<Turn> transcript;
        QList<bool> portable;
    };
    const QList<Case> cases = {
        {"reply after a private question", {user("a", false), agent("b")}, {false, false}},
        {"several replies", {user("a", false), agent("b"), agent("c")}, {false, false, false}},
        {"a later portable question ends it", {user("a", false), agent("b"), user("c"), agent("d")},
         {false, false, true, true}},
        {"a private reply stays private", {user("a"), agent("b", false), agent("c")}, {true, false, true}},
        {"replies before any question", {agent("a"), user("b", false)}, {true, false}},
    };
    for (const Case& c : cases) {
        SessionContextSource source = withGoal("goal");
        source.transcript = c.transcript;
        const Assembler::Pruned pruned = Assembler::withholdPrivate(source);
        ASSERT_EQ(pruned.source.transcript.size(), c.portable.size()) << c.name;
        for (qsizetype i = 0; i < c.portable.size(); ++i)
            EXPECT_EQ(pruned.source.transcript[i].isPortable, c.portable[i]) << c.name << " turn " << i;
    }
    SessionContextSource allPortable = withGoal("goal");
    allPortable.transcript = {user("a"), agent("b")};
    const Assembler::Pruned unchanged = Assembler::withholdPrivate(allPortable);
    EXPECT_EQ(unchanged.source, allPortable);
    EXPECT_FALSE(unchanged.goalWithheld);
}

TEST(SessionContextAssembler, WithholdsWhatRepeatsAPrivateTurn)
{
    // The key is the first 24 characters, trimmed and lower-cased.
    const char* const secretPlan = "Negotiate the Acme renewal at 12% below list, quietly";
    SessionContextSource source = withGoal("  NEGOTIATE THE ACME RENEWAL at any price");
    source.transcript = {user(secretPlan, false), agent("Understood, I will draft it."), user("Also tidy the repo")};
    source.openTasks = {task("negotiate the acme renewal now"), task("Draft email", "waiting", secretPlan),
                        task("Tidy the repo"), task("Empty intent", "waiting", "")};
    source.recentlyDone = {t("Negotiate the Acme renewal"), t("Understood, I will draft it. Done"), t("Lint")};
    source.queuedInstructions = {t("negotiate the acme renewal first"), t("Push the branch")};
    source.decisions = {t("Negotiate the Acme renewal below list")};

    const Assembler::Pruned pruned = Assembler::withholdPrivate(source);
    EXPECT_TRUE(pruned.goalWithheld);
    EXPECT_EQ(pruned.source.goal, std::nullopt);
    EXPECT_EQ(pruned.source.openTasks, (QList<TaskLine>{task("Tidy the repo"), task("Empty intent", "waiting", "")}));
    EXPECT_EQ(pruned.source.recentlyDone, (QList<QString>{t("Lint")}));
    EXPECT_EQ(pruned.source.queuedInstructions, (QList<QString>{t("Push the branch")}));
    EXPECT_EQ(pruned.source.decisions, source.decisions);
    EXPECT_EQ(pruned.source.transcript.size(), 3);

    const std::optional<QString> document = Assembler::render(source);
    ASSERT_TRUE(document);
    EXPECT_EQ(sectionBody(*document, "Goal"),
              t("Kept on the machine where it was spoken, at the user's request — ask if you need it."));
    EXPECT_EQ(sectionBody(*document, "Recent conversation"),
              t("_(2 turns kept on the machine where they were spoken, at the user's request — ask if you need what "
                "they covered)_\n\n**You**: Also tidy the repo"));
    EXPECT_FALSE(document->contains(t("12%")));
    EXPECT_TRUE(document->contains(t("- Negotiate the Acme renewal below list")));
}

TEST(SessionContextAssembler, WithheldNotes)
{
    SessionContextSource source = withGoal("goal");
    source.transcript = {user("first secret", false), agent("reply")};
    const QString plural = t("_(2 turns kept on the machine where they were spoken, at the user's request — ask if you "
                             "need what they covered)_");
    EXPECT_EQ(renderedSection(source, "Recent conversation"), plural);
    // With no portable turn the note stands even when the conversation gets no room.
    ContextBudget none;
    none.transcript = 0;
    EXPECT_EQ(renderedSection(source, "Recent conversation", none), plural);

    source.transcript = {user("only this", false)};
    EXPECT_EQ(renderedSection(source, "Recent conversation"),
              t("_(1 turn kept on the machine where it was spoken, at the user's request — ask if you need what it "
                "covered)_"));
    // With portable turns and no room, the section goes entirely, note and all.
    source.transcript = {user("secret", false), user("public")};
    EXPECT_EQ(renderedSection(source, "Recent conversation", none), std::nullopt);
    EXPECT_EQ(renderedSection(source, "Recent conversation"),
              t("_(1 turn kept on the machine where it was spoken, at the user's request — ask if you need what it "
                "covered)_\n\n**You**: public"));
}

TEST(SessionContextAssembler, StatusBody)
{
    SessionContextSource source = withGoal("goal");
    for (int i = 1; i <= 25; ++i)
        source.openTasks.append({t("Task ") + QString::number(i), t("waiting"), std::nullopt});
    QString body = Assembler::statusBody(source, ContextBudget::standard);
    QStringList lines = body.split(u'\n');
    ASSERT_EQ(lines.size(), 25);
    EXPECT_EQ(lines[23], t("- [ ] Task 24 (waiting)"));
    EXPECT_EQ(lines[24], t("- …and 1 more open tasks"));

    // Ten fresh completions: the last eight.
    source.openTasks = {task("Open one")};
    for (int i = 1; i <= 10; ++i)
        source.recentlyDone.append(t("Done ") + QString::number(i));
    EXPECT_EQ(Assembler::statusBody(source, ContextBudget::standard),
              t("- [ ] Open one (running)\nRecently completed: Done 3; Done 4; Done 5; Done 6; Done 7; Done 8; Done 9; "
                "Done 10."));

    // Open tasks and no fresh completion: only the task lines.
    source.recentlyDone.clear();
    EXPECT_EQ(Assembler::statusBody(source, ContextBudget::standard), t("- [ ] Open one (running)"));
    // Neither: only the sentence for a session without open task rows.
    source.openTasks.clear();
    EXPECT_EQ(Assembler::statusBody(source, ContextBudget::standard),
              t("No task row is open — but this session tracks a row per exchange, not per unit of work, so that is "
                "not evidence the work is finished. The conversation above and the working tree are the record of "
                "where this got to."));

    // A long task line is cut to the per-line limit.
    source.openTasks = {task("Refactor", "running", "split the importer module into parser, mapper and writer parts")};
    ContextBudget narrow;
    narrow.perTaskLine = 40;
    EXPECT_EQ(Assembler::statusBody(source, narrow), t("- [ ] Refactor (running) — split the…"));
}

TEST(SessionContextAssembler, FreshCompletions)
{
    SessionContextSource source = withGoal("goal");
    source.sessionName = t("Nightly import");
    source.transcript = {user("Run migrations"), agent("Please check the staging database before the release.")};
    source.recentlyDone = {
        t("Nightly import"),                                        // the session's own name
        t("Summarise the logs…"),                                   // a truncated echo
        t("RUN MIGRATIONS"),                                        // a short name matching a whole turn
        t("Run migrations again"),                                  // a short name matching no whole turn
        t("please check the staging database after"),              // same first 24 characters as a turn
        t("Please check the stagin"),                               // 23 characters: no match
        t("Nightly import (retry)"),
    };
    EXPECT_EQ(Assembler::freshCompletions(source),
              (QList<QString>{t("Run migrations again"), t("Please check the stagin"), t("Nightly import (retry)")}));
}

TEST(SessionContextAssembler, Clipping)
{
    struct Case {
        const char* input;
        qsizetype limit;
        const char* expected;
    };
    const Case cases[] = {
        {"alpha bravo charl", 12, "alpha bravo…"},
        {"abcdefgh", 5, "abcde…"},
        {"  short text \n", 20, "short text"},
        {"exactly ten", 11, "exactly ten"},
        {"anything", 0, "…"},
        {"tab\tseparated words", 12, "tab\tseparate…"},
        // Characters, not code units: five accented letters, each a letter and a combining mark.
        {"e\u0301e\u0301e\u0301e\u0301e\u0301 x", 5, "e\u0301e\u0301e\u0301e\u0301e\u0301…"},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467 family trip", 2, "\U0001F468\u200D\U0001F469\u200D\U0001F467…"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Assembler::clipped(t(c.input), c.limit), t(c.expected)) << c.input;
    EXPECT_EQ(text::characterCount(Assembler::clipped(t("alpha bravo charl"), 12)), 12);
}

TEST(SessionContextAssembler, MatchKeys)
{
    EXPECT_EQ(Assembler::matchKey(t("Deploy The Importer To Staging Today")), t("deploy the importer to s"));
    EXPECT_EQ(Assembler::matchKey(t("  Short ")), t("  short "));
    EXPECT_EQ(Assembler::matchKey(QString()), QString());
    // A first character longer than any small window of the text still counts as one.
    const QString marks(300, QChar(0x0301));
    EXPECT_EQ(Assembler::matchKey(t("A") + marks + t("BCDEFGHIJKLMNOPQRSTUVWXYZ0123")),
              t("a") + marks + t("bcdefghijklmnopqrstuvwx"));
    // One character made of a letter and many supplementary marks (tags, two code units each),
    // wherever the search's first window ends inside it.
    for (int lead = 20; lead < 24; ++lead) {
        QString text = QString(lead, u'x') + t("A\u0301");
        for (int i = 0; i < 60; ++i)
            text += t("\U000E0061");
        text += t("bcdefghijklmnopqrstuvwxyz");
        EXPECT_EQ(Assembler::matchKey(text), text::lowercased(text::prefixCharacters(text, 24))) << lead;
    }
}

TEST(SessionContextAssembler, ConversationOverflow)
{
    QList<Turn> turns;
    for (int i = 1; i <= 5; ++i)
        turns.append(user(("turn " + std::to_string(i)).c_str()));
    // Each line "**You**: turn N" has 15 characters and costs 16.
    EXPECT_EQ(Assembler::conversationBody(turns, 48, 600),
              t("_(2 earlier turns omitted)_\n\n**You**: turn 3\n\n**You**: turn 4\n\n**You**: turn 5"));
    EXPECT_EQ(Assembler::conversationBody(turns, 47, 600),
              t("_(3 earlier turns omitted)_\n\n**You**: turn 4\n\n**You**: turn 5"));
    EXPECT_EQ(Assembler::conversationBody(turns.mid(3), 32, 600), t("**You**: turn 4\n\n**You**: turn 5"));
    EXPECT_EQ(Assembler::conversationBody(turns.mid(2), 32, 600),
              t("_(1 earlier turn omitted)_\n\n**You**: turn 4\n\n**You**: turn 5"));
    // Not even the newest fits: the withheld note alone, or nothing.
    EXPECT_EQ(Assembler::conversationBody(turns, 15, 600), std::nullopt);
    QList<Turn> withPrivate = turns;
    withPrivate.prepend(user("hidden", false));
    EXPECT_EQ(Assembler::conversationBody(withPrivate, 15, 600),
              t("_(1 turn kept on the machine where it was spoken, at the user's request — ask if you need what it "
                "covered)_"));
    EXPECT_EQ(Assembler::conversationBody(withPrivate, 16, 600),
              t("_(1 turn kept on the machine where it was spoken, at the user's request — ask if you need what it "
                "covered)_\n\n_(4 earlier turns omitted)_\n\n**You**: turn 5"));
    // Each turn is cut to the per-turn limit.
    EXPECT_EQ(Assembler::conversationBody({agent("one two three")}, 100, 8), t("**Me**: one two…"));
    EXPECT_EQ(Assembler::conversationBody({}, 100, 600), std::nullopt);
}

TEST(SessionContextAssembler, ConversationBudgetIsWhatTheOtherSectionsLeave)
{
    // Lines of 509 characters ("**You**: " and 500 letters), each costing 510.
    const auto source = [](qsizetype inboxFiles) {
        SessionContextSource s = withGoal("Keep the importer running");
        for (qsizetype i = 0; i < 40; ++i)
            s.transcript.append(Turn(Speaker::user, QString(500, QChar(char16_t(u'a' + i % 26)))));
        for (qsizetype i = 0; i < inboxFiles; ++i)
            s.inboxFiles.append(QString::number(i) + QString(200, u'f'));
        return s;
    };
    const auto shownLines = [](const QString& body) { return body.count(t("**You**: ")); };

    const std::optional<QString> roomy = renderedSection(source(0), "Recent conversation");
    ASSERT_TRUE(roomy);
    EXPECT_EQ(shownLines(*roomy), 8000 / 510);
    EXPECT_TRUE(roomy->startsWith(t("_(25 earlier turns omitted)_")));

    // Forty long file names push the other sections past 8384 characters.
    SessionContextSource crowded = source(40);
    SessionContextSource withoutTurns = crowded;
    withoutTurns.transcript.clear();
    const QString others = *Assembler::render(withoutTurns);
    const qsizetype sections = others.count(t("\n## ")) + 1;
    const qsizetype othersCount = text::characterCount(others) - sections;
    ASSERT_GT(othersCount, 8384);
    const std::optional<QString> tight = renderedSection(crowded, "Recent conversation");
    ASSERT_TRUE(tight);
    EXPECT_EQ(shownLines(*tight), (16384 - othersCount) / 510);
}

TEST(SessionContextAssembler, Workspace)
{
    SessionContextSource source = withGoal("goal");
    for (int i = 1; i <= 41; ++i)
        source.inboxFiles.append(t("scan-") + QString::number(i) + t(".pdf"));
    source.outboxFiles = {t("report.md")};
    source.workBranch = t("feature/import");
    const QStringList lines = Assembler::workspaceBody(source, ContextBudget::standard).split(u'\n');
    ASSERT_EQ(lines.size(), 1 + 40 + 1 + 1 + 1);
    // A branch without a move: no freeze-commit sentence.
    EXPECT_EQ(lines[0], t("- `/app/work` — the working tree (authoritative), branch `feature/import`"));
    EXPECT_EQ(lines[1], t("- `/app/inbox/scan-1.pdf` — user-provided input"));
    EXPECT_EQ(lines[41], t("- …and 1 more in `/app/inbox`"));
    EXPECT_EQ(lines[42], t("- `/app/outbox/report.md` — deliverable already produced"));
    EXPECT_EQ(lines[43], t("Read the files you need; nothing above is restated here."));

    source.movedFrom = QString();
    EXPECT_TRUE(Assembler::workspaceBody(source, ContextBudget::standard)
                    .split(u'\n')[1]
                    .startsWith(t("- If the latest commit's message starts `quillmar: freeze session`")));
    source.workBranch.reset();
    EXPECT_EQ(Assembler::workspaceBody(source, ContextBudget::standard).split(u'\n')[0],
              t("- `/app/work` — the working tree (authoritative)"));

    EXPECT_EQ(Assembler::memoryBody(source), std::nullopt);
    source.hasBrief = true;
    EXPECT_EQ(Assembler::memoryBody(source), t("- `/app/brief/AGENTS.md` — what this work was originally asked to do"));
}

TEST(SessionContextAssembler, NextStep)
{
    SessionContextSource source = withGoal("goal");
    EXPECT_EQ(Assembler::nextStepText(source),
              t("No task row is open, which this session does not record work state in — so read the last exchange "
                "above and the working tree, and take up whatever they show was left unfinished. If they show "
                "nothing outstanding, say so rather than inventing work."));
    source.openTasks = {task("Write tests"), task("Ship")};
    source.nextStep = QString();
    EXPECT_EQ(Assembler::nextStepText(source), t("Continue “Write tests” — it is the oldest open task."));
    source.nextStep = t("Review the parser diff");
    EXPECT_EQ(Assembler::nextStepText(source), t("Review the parser diff"));

    ContextBudget budget;
    budget.nextStep = 11;
    EXPECT_EQ(renderedSection(source, "Next step", budget), t("Review the…"));
    // The oldest open task left after withholding.
    source.nextStep.reset();
    source.transcript = {user("Write tests", false)};
    EXPECT_EQ(renderedSection(source, "Next step"), t("Continue “Ship” — it is the oldest open task."));
}

TEST(SessionContextAssembler, TimeStampsAreUtcWhateverTheMachine)
{
    const QByteArray savedZone = qgetenv("TZ");
    const QLocale savedLocale;
    qputenv("TZ", "Pacific/Chatham");
    tzset();
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));

    // 2026-03-14 09:05:59 UTC.
    const Date at = Date::fromUnixSeconds(1773479159.9);
    EXPECT_EQ(Assembler::timeStamp(at), t("03-14 09:05Z"));
    EXPECT_EQ(Assembler::timeStamp(Date::fromUnixSeconds(-60.5)), t("12-31 23:58Z"));
    EXPECT_EQ(Assembler::timeStamp(Date::fromUnixSeconds(std::nan(""))), std::nullopt);
    EXPECT_EQ(Assembler::conversationBody({Turn(Speaker::agent, t("done"), at)}, 100, 600),
              t("**Me** [03-14 09:05Z]: done"));

    QLocale::setDefault(savedLocale);
    if (savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
    tzset();
}

TEST(SessionContextAssembler, EveryTextFromTheSessionIsRedacted)
{
    SessionContextSource source = withGoal("Deploy with AKIAIOSFODNN7EXAMPLE");
    source.openTasks = {task("Rotate keys", "running", "replace AKIAIOSFODNN7EXAMPLE"),
                        task("Push", "waiting", "token=hunter2hunter2")};
    source.recentlyDone = {t("Cloned with ghp_R2d2C3poK9xWq7LmN4vB8zYt1Hs6Jf0AeUgI")};
    source.decisions = {t("Keep using ghp_R2d2C3poK9xWq7LmN4vB8zYt1Hs6Jf0AeUgI for CI")};
    source.transcript = {user("my key is AKIAIOSFODNN7EXAMPLE"), agent("Noted.")};
    source.queuedInstructions = {t("export GH=ghp_R2d2C3poK9xWq7LmN4vB8zYt1Hs6Jf0AeUgI")};
    source.nextStep = t("Revoke AKIAIOSFODNN7EXAMPLE");

    const std::optional<QString> document = Assembler::render(source);
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->contains(t(kAwsKey)));
    EXPECT_FALSE(document->contains(t(kGitHubToken)));
    EXPECT_FALSE(document->contains(t("hunter2")));
    EXPECT_EQ(sectionBody(*document, "Goal"), t("Deploy with ‹redacted: AWS key›"));
    EXPECT_EQ(sectionBody(*document, "Current status"),
              t("- [ ] Rotate keys (running) — replace ‹redacted: AWS key›\n"
                "- [ ] Push (waiting) — token=‹redacted: secret›\n"
                "Recently completed: Cloned with ‹redacted: GitHub token›."));
    EXPECT_EQ(sectionBody(*document, "Decisions"), t("- Keep using ‹redacted: GitHub token› for CI"));
    EXPECT_EQ(sectionBody(*document, "Next step"), t("Revoke ‹redacted: AWS key›"));

    // Redaction comes before clipping: a marker may itself be cut, a key never is.
    ContextBudget narrow;
    narrow.nextStep = 14;
    EXPECT_EQ(renderedSection(source, "Next step", narrow), t("Revoke…"));

    // Withholding still matches the texts as they were said.
    source.transcript = {user("Deploy with AKIAIOSFODNN7EXAMPLE", false)};
    const Assembler::Pruned pruned = Assembler::withholdPrivate(source);
    EXPECT_TRUE(pruned.goalWithheld);
}

TEST(SessionContextAssembler, BudgetsBelowZeroCountAsZero)
{
    ContextBudget negative;
    negative.goal = -5;
    negative.transcript = -1;
    negative.maxTaskLines = -3;
    negative.maxFileNames = -2;
    ContextBudget zero;
    zero.goal = 0;
    zero.transcript = 0;
    zero.maxTaskLines = 0;
    zero.maxFileNames = 0;
    EXPECT_EQ(negative.clamped(), zero);
    EXPECT_EQ(ContextBudget::standard, ContextBudget());
    EXPECT_EQ(ContextBudget::standard.clamped(), ContextBudget::standard);

    SessionContextSource source = withGoal("goal text");
    source.openTasks = {task("One"), task("Two")};
    source.transcript = {user("hi")};
    source.inboxFiles = {t("a"), t("b")};
    const std::optional<QString> document = Assembler::render(source, negative);
    EXPECT_EQ(document, Assembler::render(source, zero));
    ASSERT_TRUE(document);
    EXPECT_EQ(sectionBody(*document, "Goal"), t("…"));
    EXPECT_EQ(sectionBody(*document, "Recent conversation"), std::nullopt);
    EXPECT_TRUE(document->contains(t("- …and 2 more open tasks\n")));
    EXPECT_TRUE(document->contains(t("- …and 2 more in `/app/inbox`\n")));
    EXPECT_EQ(Assembler::workspaceBody(source, negative), Assembler::workspaceBody(source, zero));
    EXPECT_EQ(Assembler::statusBody(source, negative), Assembler::statusBody(source, zero));
}

TEST(SessionContextAssembler, BulletLists)
{
    const QList<QString> items = {t("first"), t("second"), t("third")};
    // "- first" costs 8, "- second" 9.
    EXPECT_EQ(Assembler::bulletList(items, 200, 17), t("- first\n- second\n- …and 1 more"));
    EXPECT_EQ(Assembler::bulletList(items, 200, 16), t("- first\n- …and 2 more"));
    EXPECT_EQ(Assembler::bulletList(items, 200, 0), t("- …and 3 more"));
    EXPECT_EQ(Assembler::bulletList(items, 3, 100), t("- fir…\n- sec…\n- thi…"));
}

TEST(SessionContextAssembler, AcceptsAnyText)
{
    SessionContextSource source = withGoal("");
    QString huge;
    while (huge.size() < 1024 * 1024)
        huge += t("line of log text, nothing secret here\r\n");
    source.goal = huge + t(kAwsKey);
    QString lone = t("half a pair ");
    lone.append(QChar(0xD83D));
    source.transcript = {Turn(Speaker::user, lone), Turn(Speaker::agent, t("‹redacted: AWS key› was removed"))};
    source.openTasks = {task("\r\n")};
    const std::optional<QString> document = Assembler::render(source);
    ASSERT_TRUE(document);
    const QString goal = *sectionBody(*document, "Goal");
    EXPECT_LE(text::characterCount(goal), 1501);
    EXPECT_TRUE(goal.startsWith(t("line of log text")));
    EXPECT_TRUE(goal.endsWith(u'…'));
    EXPECT_TRUE(document->contains(t("**Me**: ‹redacted: AWS key› was removed")));
    EXPECT_TRUE(document->contains(t("**You**: half a pair \uFFFD")));
}

} // namespace session_context_assembler_tests
