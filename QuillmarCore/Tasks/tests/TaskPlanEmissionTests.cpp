/*
 * Checks both directions of task planning: the prompt that asks a worker for a plan, and the
 * reader that turns the worker's reply back into a tree of steps. The reader tests write bytes to
 * a temporary file, read them back and pass them to parse, which yields either a list of steps or
 * nullopt when no step can be used. They cover finding the JSON amid other text, choosing fields,
 * dropping duplicate siblings, and the limits of three levels and 40 steps. The remaining tests
 * cover flattening, step counts and the prompt text with and without runnable jobs.
 */
#include "QuillmarCore/Tasks/TaskPlanEmission.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonValue>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::tasks::tests {
namespace {

using quillmar::tests::q;
using namespace TaskPlanEmission;

// The tree's names as "A(B,C),D": enough to see order, nesting and cuts at a glance.
QString outline(const QList<Step>& steps)
{
    // Recurses into sub-steps, and a step without any gets no parentheses. Only names are shown,
    // so other fields need their own checks.
    QStringList parts;
    for (const Step& step : steps)
        parts.append(step.steps.isEmpty() ? step.name : step.name + u'(' + outline(step.steps) + u')');
    return parts.join(u',');
}

// Builds quoted JSON strings joined by commas, without the enclosing brackets, so that callers can
// put other items before or after them in the same array. With prefix S and count 2 the result is
// "S1","S2".
QByteArray numbered(const char* prefix, int count)
{
    QByteArray items;
    for (int i = 1; i <= count; ++i)
        items += (i > 1 ? "," : "") + QByteArray("\"") + prefix + QByteArray::number(i) + '"';
    return items;
}

// Gives what outline returns for a flat list of the same names, for example S1,S2 for prefix S and
// count 2.
QString numberedOutline(const char* prefix, int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names.append(QString::fromLatin1(prefix) + QString::number(i));
    return names.join(u',');
}

// The reader is handed what a worker left on disk, so each plan goes through a real file.
class PlanFile : public ::testing::Test {
protected:
    std::optional<QList<Step>> read(const QByteArray& bytes)
    {
        // Repeated calls in one test reuse this path; Truncate below keeps a longer earlier case
        // from leaving bytes behind a shorter one.
        const QString path = m_dir.filePath(fileName.toString());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        // Closing flushes Qt's write buffer; without it the second handle could read an empty or
        // partial file.
        out.close();
        QFile in(path);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        return parse(in.readAll());
    }

    // GoogleTest builds a new fixture for each test, so each has its own directory, which is
    // removed when the fixture is destroyed.
    QTemporaryDir m_dir;
};

TEST_F(PlanFile, ForgivingReads)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        QString outline;
    };
    // A fence is tried first, and the outermost brackets serve when it is empty or does not parse.
    // In the four-level case A, B and C fill the three levels, so D, E and F move up beside C,
    // ahead of its sibling G. In the last case the spliced "c" clashes with C and is dropped, the
    // spliced D is kept, and the later sibling D then becomes the duplicate.
    const Case cases[] = {
        {"fence amid prose, CR LF", "Here you go:\r\n```json\r\n{\"steps\":[\"A\",\"B\"]}\r\n```\r\nAnything else?",
         q("A,B")},
        {"upper-case fence", "```JSON\n[\"A\"]\n```", q("A")},
        {"empty json fence, then brackets", "```json```\n```\n[\"A\"]\n```", q("A")},
        {"object after prose, no fence", "Sure, here it is: {\"steps\":[{\"name\":\"A\"}]} Good luck.", q("A")},
        {"fence that fails to parse, then brackets", "```json\n{broken\n```\nso: [\"A\"]", q("A")},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF{\"steps\":[\"A\"]}", q("A")},
        {"invalid UTF-8 around the plan", "\xff\xfe plan: [\"A\"] \xc3", q("A")},
        {"array of strings", "[\"One\",\"Two\",\"Three\"]", q("One,Two,Three")},
        {"plan string, tasks array", "{\"plan\":\"Launch\",\"tasks\":[\"A\"]}", q("A")},
        {"plan array before tasks", "{\"plan\":[\"P\"],\"tasks\":[\"T\"]}", q("P")},
        {"unusable items skipped one by one", "[1, null, true, [\"Nested\"], {}, \"  \", {\"name\":\" \"}, \"B\"]",
         q("B")},
        {"siblings differing only in case", "[\" Draft \", \"draft\", \"DRAFT\", \"Drafts\"]", q("Draft,Drafts")},
        {"same name under two parents", "[{\"name\":\"P\",\"steps\":[\"X\"]},{\"name\":\"Q\",\"children\":[\"X\"]}]",
         q("P(X),Q(X)")},
        {"a duplicate goes with its sub-items", "[\"A\",{\"name\":\"a\",\"steps\":[\"Lost\"]},\"B\"]", q("A,B")},
        {"sub-item keys in order, first array wins",
         "[{\"name\":\"P\",\"steps\":\"x\",\"substeps\":[\"S\"],\"subtasks\":[\"T\"]}]", q("P(S)")},
        {"four levels: the fourth spliced after its parent in pre-order",
         R"([{"name":"A","steps":[{"name":"B","steps":[
              {"name":"C","steps":[{"name":"D","subtasks":[{"name":"E"}]},"F"]},
              {"name":"G"}]}]}])",
         q("A(B(C,D,E,F,G))")},
        {"a spliced item clashing with a sibling is dropped",
         R"([{"name":"A","steps":[{"name":"B","steps":[{"name":"C","steps":["c","D"]},"D"]}]}])", q("A(B(C,D))")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QList<Step>> steps = read(c.bytes);
        // A failure here ends the whole test, so the cases after it do not run; SCOPED_TRACE names
        // the one that failed.
        ASSERT_TRUE(steps.has_value());
        EXPECT_EQ(outline(*steps), c.outline);
    }
}

TEST_F(PlanFile, NothingUsable)
{
    // The brackets balance, so this is well-formed JSON that has depth but no step; reading it
    // must end in nullopt rather than exhaust the stack.
    QByteArray deep(10'000, '[');
    deep += QByteArray(10'000, ']');
    // The five-byte plan at the front is valid and the rest is JSON whitespace, so size is the
    // only reason to turn this down.
    const QByteArray oversized = "[\"A\"]" + QByteArray(maxFileBytes, ' ');
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", ""},
        {"only prose", "I could not come up with a plan, sorry."},
        {"fence never closed", "```json\n{\"steps\":[\"A\"\n"},
        {"unclosed brace", "Plan: {\"steps\": [\"A\", \"B\"}"},
        {"closing before opening", "} then {"},
        {"top-level number", "42"},
        {"top-level string", "\"A\""},
        {"steps not an array", "{\"steps\":\"x\"}"},
        {"none of the three members", "{\"items\":[\"A\"],\"name\":\"A\"}"},
        {"empty list", "{\"steps\":[]}"},
        {"every item skipped", "[\"\", 3, {\"title\":\" \"}, {\"job\":\"a/b\"}]"},
        {"invalid UTF-8 only", "\xc3\x28\xff\xfe"},
        {"ten thousand nested arrays", deep},
        {"larger than the cap", oversized},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        // Nothing usable means nullopt and not an empty list, so callers can tell failure by
        // has_value alone. This holds even for a well-formed empty list of steps.
        EXPECT_EQ(read(bytes), std::nullopt);
    }
    // Up to the cap the reader takes it: prose padding with the plan at the end.
    QByteArray atCap(maxFileBytes - 6, 'x');
    // The suffix is six bytes, a space and the five-byte plan, which is why the padding stops six
    // short of the cap.
    atCap += " [\"A\"]";
    ASSERT_EQ(atCap.size(), maxFileBytes);
    // Falling back to an empty list makes a failed read show up as a mismatch instead of
    // dereferencing an empty optional.
    EXPECT_EQ(outline(read(atCap).value_or(QList<Step>{})), q("A"));
}

TEST_F(PlanFile, StepFields)
{
    // 90 characters on one line; its first 60 end in "office and", so the cut goes back to "office".
    const QString description = q("Collect the quarterly numbers from every regional office and merge them into "
                                  "one sheet now");
    // Guards the fixture itself: the expected cut below depends on this exact text, so a rewording
    // has to keep the two in step.
    ASSERT_EQ(description.size(), 90);
    const QByteArray bytes = R"({"steps":[
        {"title":"  ","description":")" + description.toUtf8() + R"("},
        {"assignee":"reviewer"},
        {"member":"\u00dfigma", "job":"   ", "when":" every friday at 6 "},
        {"name":"Numbered","number":42,"contract":"c1","roleID":"writer"},
        {"name":"Issue only","issue":42,"url":" https://github.com/o/r/issues/3 "},
        {"name":"Blank ticket","ticket":"  ","url":"u","number":7},
        {"name":5,"title":"From title","intent":["x"],"detail":"From detail","job_id":"design/logo"},
        {"name":"Fractional","number":4.5},
        {"name":")" + QByteArray(250, 'n') + R"("}
    ]})";
    const std::optional<QList<Step>> steps = read(bytes);
    ASSERT_TRUE(steps.has_value());
    // The comparison loop at the end indexes steps by position, so the count has to be right
    // before it starts.
    ASSERT_EQ(steps->size(), 9);

    // The title is blank, so the name comes from the description, shortened at a word boundary
    // with an ellipsis, while the intent keeps the full text.
    Step fromDescription;
    fromDescription.name = q("Collect the quarterly numbers from every regional office\u2026");
    fromDescription.intent = description;
    // With neither a name nor a description, the role supplies the name with its first letter in
    // upper case; the role itself stays as written.
    Step reviewer;
    reviewer.name = q("Reviewer");
    reviewer.role = q("reviewer");
    // Upper-casing the sharp s yields two letters, so the name starts with SS and is one character
    // longer than the role. The blank job is treated as absent, and the time is trimmed.
    Step capitalised;
    capitalised.name = q("SSigma");
    capitalised.role = q("\u00dfigma");
    capitalised.when = q("every friday at 6");
    // A whole number becomes a tracker reference with a hash sign in front, here 42 to #42.
    Step numberedStep;
    numberedStep.name = q("Numbered");
    numberedStep.tracker = q("#42");
    numberedStep.contract = q("c1");
    numberedStep.role = q("writer");
    // The numeric issue is not a string, so the search goes on to the url, which is trimmed.
    Step issueOnly;
    issueOnly.name = q("Issue only");
    issueOnly.tracker = q("https://github.com/o/r/issues/3");
    // The blank ticket is the first string, so neither the address nor the number is read.
    Step blankTicket;
    blankTicket.name = q("Blank ticket");
    // Members of the wrong type are passed over rather than converted: the number 5 gives way to
    // title, and the array in intent gives way to detail. The job is found under job_id.
    Step passedOver;
    passedOver.name = q("From title");
    passedOver.intent = q("From detail");
    passedOver.job = q("design/logo");
    // 4.5 is no whole number, so the step is kept but gets no tracker.
    Step fractional;
    fractional.name = q("Fractional");
    Step longName;
    // An explicit name of 250 characters is cut to 200 without an ellipsis, unlike a name made
    // from a description.
    longName.name = QString(200, u'n');
    const QList<Step> expected{fromDescription, reviewer,   capitalised, numberedStep, issueOnly,
                               blankTicket,     passedOver, fractional,  longName};
    // Comparing one step at a time lets a failure report the index of the step that differs.
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(steps->at(i), expected.at(i)) << "step " << i;
}

TEST_F(PlanFile, StepBudget)
{
    // 50 items go in and the first 40 come out; running over the budget shortens the plan instead
    // of rejecting it.
    EXPECT_EQ(outline(*read("[" + numbered("S", 50) + "]")), numberedOutline("S", 40));
    // The parent takes one of the 40, its sub-items the next 39, and every later item is dropped.
    EXPECT_EQ(outline(*read("[{\"name\":\"P\",\"steps\":[" + numbered("S", 45) + "]},\"Later\"]")),
              q("P(") + numberedOutline("S", 39) + u')');
    // Skipped items use no budget.
    EXPECT_EQ(read("[null,\"\"," + numbered("S", 40) + ",\"S1\"]")->size(), 40);

    // A chain 400 objects deep: two levels read, the rest flattened onto the third level, and
    // the plan cut at 40 in pre-order.
    QByteArray chain = "{\"name\":\"N400\"}";
    // The chain is built from the inside out: N400 is the innermost object, each pass wraps the
    // text so far in a new parent, and N1 ends up outermost.
    for (int i = 399; i >= 1; --i)
        chain = "{\"name\":\"N" + QByteArray::number(i) + "\",\"steps\":[" + chain + "]}";
    const std::optional<QList<Step>> steps = read("[" + chain + "]");
    ASSERT_TRUE(steps.has_value());
    // N1 and N2 take the first two levels, so they are removed here; the 38 names from N3 to N40
    // stand side by side on the third.
    const QStringList third = numberedOutline("N", 40).split(u',').mid(2);
    EXPECT_EQ(outline(*steps), q("N1(N2(") + third.join(u',') + q("))"));
    // size on a step counts the step itself and everything below it, so N1 alone accounts for the
    // full budget of 40.
    EXPECT_EQ(steps->first().size(), 40);
}

TEST(TaskPlanEmission, FlattenAndSize)
{
    const auto leaf = [](const char* name) {
        Step step;
        step.name = q(name);
        return step;
    };
    Step b = leaf("B");
    b.steps = {leaf("C")};
    Step a = leaf("A");
    // Steps are held by value, so b must already have its sub-step C when it is copied into a.
    a.steps = {b, leaf("D")};
    const QList<Step> all = flatten({a, leaf("E")});
    QStringList names;
    for (const Step& step : all)
        names.append(step.name);
    EXPECT_EQ(names, QStringList({q("A"), q("B"), q("C"), q("D"), q("E")}));
    EXPECT_EQ(all.first(), a); // each keeps its own sub-steps
    // A, B, C and D make four; the count goes through all levels, not just the direct sub-steps.
    EXPECT_EQ(a.size(), 4);
    EXPECT_EQ(leaf("E").size(), 1);
    EXPECT_TRUE(flatten({}).isEmpty());
}

TEST(TaskPlanEmission, RawFlattenKeepsNonObjectsAndDropsSubItemMembers)
{
    const QJsonArray raw = parseJson(R"([{"name":"A","role":"r","steps":[{"name":"B","children":[3]}],
                                          "children":["ignored"]}, "S", null])")
                               .toArray();
    // Sub-items follow their parent in pre-order. A has both steps and children: steps is the one
    // followed, yet both members are removed, so "ignored" appears nowhere. The number 3, the
    // string and the null come through unchanged, since this function flattens without judging
    // whether an item is usable.
    EXPECT_EQ(flattenRawSteps(raw), parseJson(R"([{"name":"A","role":"r"},{"name":"B"},3,"S",null])").toArray());
}

TEST(TaskPlanEmission, PromptLines)
{
    Capability logo{q("design/logo"), q("Logo"), q("Design"), q("branding"), {q("Brand brief"), q("Colours")}};
    EXPECT_EQ(logo.promptLine(), q("- design/logo \u2014 Logo (Design): branding \u00B7 needs Brand brief, Colours"));
    // An empty purpose that is present and one that is absent, as after the reset below, must both
    // leave out the colon.
    logo.purpose = QString();
    logo.requirements.clear();
    EXPECT_EQ(logo.promptLine(), q("- design/logo \u2014 Logo (Design)"));
    logo.purpose.reset();
    logo.requirements = {q("Copy")};
    EXPECT_EQ(logo.promptLine(), q("- design/logo \u2014 Logo (Design) \u00B7 needs Copy"));
}

TEST(TaskPlanEmission, PromptGolden)
{
    const QList<Capability> one{{q("design/logo"), q("Logo"), q("Design"), q("branding"), {q("Brand brief")}}};
    // The whole prompt is compared character by character, so a change of wording, blank lines or
    // order has to be repeated here. The dashes and middle dots are literal characters, which
    // means this source must be saved and compiled as UTF-8. The 40 steps and three levels it asks
    // for match the limits the reader tests above expect.
    EXPECT_EQ(prompt(q("Launch the shop"), q("Spring line first"), one), q(R"(Break this goal into the steps needed to finish it.

Goal: Launch the shop

Details: Spring line first

This machine can already run these jobs:

- design/logo — Logo (Design): branding · needs Brand brief

Write the plan to ./outbox/quillmar-plan.json as JSON in this exact shape, and write nothing else to that file:

{"steps":[{"name":"Short label","intent":"What this step actually does","steps":[{"name":"A smaller piece","job":"solution/job"}]}]}

Rules:
- Between 2 and 40 steps IN TOTAL, counting every sub-step. Each one a real unit of work, in the order it must happen.
- `name` is a short checklist label. `intent` is the instruction whoever runs it will follow.
- A step may hold its own `steps` when it genuinely breaks down, up to 3 levels deep. Do not nest for the sake of it: a step nobody would split stays flat.
- Work happens at the deepest steps. A step with sub-steps is a heading — give it no `job`.
- Plan only. Do NOT start doing the work yet.
- If the goal is already a single step, say so with one step rather than inventing filler.
- `when` is optional and only for a step the goal actually gives a time for. Write it the way a person says it ("every friday at 6", "tomorrow at 9am") — never an ISO timestamp and never cron. Leave it out entirely if no time was stated; do NOT invent a schedule.
- `job` is optional. Use it when one of the jobs above does the step, copying its id EXACTLY as written; an id that isn't in that list is discarded and the step becomes a note for a person.
- A step needing something the job requires is fine — say so in `intent`. It will be marked as needing that input rather than failing when it runs.)"));
}

TEST(TaskPlanEmission, PromptVariants)
{
    QList<Capability> many;
    // 45 jobs are offered so that the list overruns its limit of 40; job 40 must appear and job 41
    // must not.
    for (int i = 1; i <= 45; ++i)
        many.append({q("s/j") + QString::number(i), q("Job"), q("S"), std::nullopt, {}});
    const QStringList listed = prompt(q("G"), std::nullopt, many).split(u'\n');
    // An empty details string is passed here and an absent one above; both must leave out the
    // details line.
    const QStringList none = prompt(q("G"), QString(), {}).split(u'\n');
    const QStringList blankDetails = prompt(q("G"), q("  "), {}).split(u'\n');
    const QString jobShape = q(R"({"steps":[{"name":"Short label","intent":"What this step actually does","steps":[{"name":"A smaller piece","job":"solution/job"}]}]})");
    // Without jobs the example in the prompt has no job member, so the worker is not shown a field
    // it has no ids for.
    const QString plainShape = q(R"({"steps":[{"name":"Short label","intent":"What this step actually does","steps":[{"name":"A smaller piece, only when it needs one"}]}]})");

    EXPECT_TRUE(listed.contains(q("- s/j40 \u2014 Job (S)")));
    EXPECT_FALSE(listed.contains(q("- s/j41 \u2014 Job (S)")));
    EXPECT_EQ(listed.filter(q(" \u2014 Job (S)")).size(), 40);
    EXPECT_TRUE(listed.contains(jobShape));
    EXPECT_EQ(listed.filter(q("`job` is optional")).size(), 1);
    EXPECT_EQ(listed.filter(q("A step needing something the job requires")).size(), 1);
    EXPECT_EQ(listed.filter(q("Details: ")).size(), 0);

    EXPECT_TRUE(none.contains(plainShape));
    EXPECT_FALSE(none.contains(jobShape));
    EXPECT_FALSE(none.contains(q("This machine can already run these jobs:")));
    EXPECT_EQ(none.filter(q("`job` is optional")).size(), 0);
    EXPECT_EQ(none.filter(q("the job requires")).size(), 0);
    EXPECT_EQ(none.filter(q("Details:")).size(), 0);
    // The two rules about jobs come last in the long prompt. Without them the final rule must be
    // the one that stands third from the end there.
    EXPECT_EQ(none.last(), listed.at(listed.size() - 3));
    EXPECT_EQ(none.mid(0, 3), QStringList({q("Break this goal into the steps needed to finish it."), QString(), q("Goal: G")}));

    // Blanks are details too: nothing is trimmed.
    EXPECT_EQ(blankDetails.mid(3, 2), QStringList({QString(), q("Details:   ")}));
    // The two extra lines are the details line and the blank line before it.
    EXPECT_EQ(blankDetails.size(), none.size() + 2);
}

} // namespace
} // namespace quillmar::tasks::tests
