/*
 * Checks how a list of workers becomes a crew and what text is shown for it. The helpers build
 * workers whose metadata flags decide whether they lead, belong or stand aside, and the tests walk
 * tables of inputs and expected results. One test feeds such lists to CrewPresentation::crew, one
 * fills crews by hand for status lines and titles, and the last builds squads for the summary and
 * the limits on agents at once.
 */
#include "models/Sessions/Crew.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

Worker crewWorker(int n, WorkerStatus status, StringMap metadata)
{
    Worker worker;
    // The padding to 12 digits keeps the text a well-formed UUID, with 9 ending in 000000000009.
    // fromString gives a null id for malformed text, and the workers would then share one id.
    worker.id = WorkerID(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'))));
    worker.name = QStringLiteral("w%1").arg(n);
    worker.status = status;
    worker.metadata = std::move(metadata);
    return worker;
}

// An absent role leaves the key out, while an empty QString stores the key with an empty value.
// The title checks use both forms.
Worker member(int n, std::optional<QString> role = std::nullopt, WorkerStatus status = WorkerStatus::idle)
{
    StringMap metadata{{CrewPresentation::memberKey, QStringLiteral("1")}};
    if (role)
        metadata.insert(CrewPresentation::roleKey, *role);
    return crewWorker(n, status, metadata);
}

Worker lead(int n, WorkerStatus status = WorkerStatus::idle)
{
    return crewWorker(n, status, {{CrewPresentation::leadKey, QStringLiteral("1")}});
}

QStringList names(const QList<Worker>& workers)
{
    QStringList out;
    for (const Worker& worker : workers)
        out.append(worker.name);
    return out;
}

} // namespace

TEST(Crew, Assembly)
{
    const Worker plain = crewWorker(9, WorkerStatus::idle, {});
    const Worker emptyRole = crewWorker(8, WorkerStatus::idle, {{CrewPresentation::roleKey, QString()}});
    struct Row {
        const char* name;
        QList<Worker> workers;
        QStringList order;
        std::optional<QString> lead;
        QStringList members;
        QStringList others;
    };
    // With the order tester, builder, w3 and w5 take places 0 and 1. The roles zeta and alpha are
    // not listed, so both take place 2, the length of the list, and their text puts w4 before w2.
    // Without a lead flag, a single worker with neither member flag nor role key has to remain, so
    // w8 with its empty role goes to the others.
    const QList<Row> rows = {
        {"no member, even with a lead", {lead(1), plain}, {}, std::nullopt, {}, {}},
        {"flags other than \"1\" are not flags",
         {crewWorker(2, WorkerStatus::idle, {{CrewPresentation::memberKey, QStringLiteral("true")}}),
          crewWorker(3, WorkerStatus::idle, {{CrewPresentation::memberKey, QStringLiteral(" 1")}}), lead(1)},
         {}, std::nullopt, {}, {}},
        {"the flagged lead", {member(2), plain, lead(1)}, {}, QStringLiteral("w1"), {QStringLiteral("w2")},
         {QStringLiteral("w9")}},
        {"one non-member without a role leads", {member(2), plain, emptyRole}, {}, QStringLiteral("w9"),
         {QStringLiteral("w2")}, {QStringLiteral("w8")}},
        {"two candidates, no crew", {member(2), plain, crewWorker(7, WorkerStatus::idle, {})}, {}, std::nullopt, {},
         {}},
        {"an empty role order: no role first, then by role text",
         {member(2, QStringLiteral("tester")), member(3), member(4, QStringLiteral("builder")), plain}, {},
         QStringLiteral("w9"), {QStringLiteral("w3"), QStringLiteral("w4"), QStringLiteral("w2")}, {}},
        {"a role order first, the rest after by role text",
         {member(2, QStringLiteral("zeta")), member(3, QStringLiteral("tester")), member(4, QStringLiteral("alpha")),
          member(5, QStringLiteral("builder")), plain},
         {QStringLiteral("tester"), QStringLiteral("builder")}, QStringLiteral("w9"),
         {QStringLiteral("w3"), QStringLiteral("w5"), QStringLiteral("w4"), QStringLiteral("w2")}, {}},
        {"equal roles keep input order", {member(4, QStringLiteral("a")), member(2, QStringLiteral("a")), plain}, {},
         QStringLiteral("w9"), {QStringLiteral("w4"), QStringLiteral("w2")}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto crew = CrewPresentation::crew(row.workers, row.order);
        // Stops the test on a mismatch, since the lines below dereference both optionals.
        ASSERT_EQ(crew.has_value(), row.lead.has_value());
        if (!crew)
            continue;
        EXPECT_EQ(crew->lead.name, *row.lead);
        EXPECT_EQ(names(crew->members), row.members);
        EXPECT_EQ(names(crew->others), row.others);
    }
}

TEST(Crew, StatusLinesAndTitles)
{
    using S = WorkerStatus;
    struct Row {
        S lead;
        QList<S> members;
        const char* line;
    };
    // Approval comes before work, so two working members still give "Waiting for you". In
    // "Building 2 of 5", working and reviewing make the 2, while the 5 counts idle and failed
    // members too.
    const Row rows[] = {
        {S::waitingApproval, {S::working, S::working}, "Waiting for you"},
        {S::idle, {S::idle, S::waitingApproval}, "Waiting for you"},
        {S::waitingClarification, {S::idle}, "Done"},
        {S::idle, {S::working, S::reviewing, S::idle, S::idle, S::error}, "Building 2 of 5"},
        {S::working, {S::idle, S::idle}, "Integrating"},
        {S::working, {}, "Planning"},
        {S::idle, {S::idle}, "Done"},
    };
    for (const Row& row : rows) {
        // Filled directly, as crew() gives nothing for a list without members and the "Planning"
        // row has none.
        Crew crew{lead(1, row.lead), {}, {}};
        int n = 2;
        for (const S status : row.members)
            crew.members.append(member(n++, std::nullopt, status));
        EXPECT_EQ(CrewPresentation::statusLine(crew), QString::fromUtf8(row.line)) << row.line;
    }
    EXPECT_EQ(CrewPresentation::memberTitle(member(2, QStringLiteral("tester of UI"))), QStringLiteral("Tester of UI"));
    EXPECT_EQ(CrewPresentation::memberTitle(member(2, QString())), QStringLiteral("w2"));
    EXPECT_EQ(CrewPresentation::memberTitle(member(2)), QStringLiteral("w2"));
    // The role x is not in the list of length 1, so its rank is 1, one past the last index, and
    // its text breaks ties.
    EXPECT_EQ(CrewPresentation::roleRank(member(2, QStringLiteral("x")), {QStringLiteral("a")}),
              (std::pair<qsizetype, QString>{1, QStringLiteral("x")}));
}

TEST(Crew, SummaryAndConcurrency)
{
    // Makes one role per entry, with the entry as its instance count. The name table holds three,
    // so a longer list would read past it.
    const auto squad = [](QList<int> instances) {
        Squad s;
        const char* const names[] = {"Planner", "Builder", "Tester"};
        for (qsizetype i = 0; i < instances.size(); ++i)
            s.members.append(Squad::Role(QStringLiteral("r%1").arg(i), QString::fromUtf8(names[i]), QStringLiteral("b"),
                                         std::nullopt, {}, instances.at(i)));
        return s;
    };
    struct Row {
        QList<int> instances;
        qint64 atOnce;
        bool automatic;
        const char* head;
    };
    // Instances of 1, 2 and 2 make 5 agents, more than the 3 roles, so both numbers appear. A
    // limit of 2 shows unless it is automatic; a limit of 3 for 3 agents holds nothing back and is
    // left out.
    for (const Row& row : {
             Row{{1, 1, 1}, 0, false, "Runs a crew of 3"},
             Row{{1, 2, 2}, 2, false, "Runs a crew of 3 roles across up to 5 agents, 2 at once"},
             Row{{1, 1, 1}, 2, false, "Runs a crew of 3, up to 2 at once"},
             Row{{1, 1, 1}, 2, true, "Runs a crew of 3"},
             Row{{1, 1, 1}, 3, false, "Runs a crew of 3"},
         }) {
        SCOPED_TRACE(row.head);
        EXPECT_EQ(CrewPresentation::summary(squad(row.instances), row.atOnce, row.automatic),
                  QString::fromUtf8(row.head)
                      + QStringLiteral(": Planner, Builder, Tester. You'll see the plan before anything starts."));
    }
    EXPECT_EQ(CrewConcurrency::seats(squad({1, 2, 2})), 5);

    using namespace CrewConcurrency;
    EXPECT_EQ(effective(0, true, 10, false), 3);
    EXPECT_EQ(effective(0, true, 10, true), 10);
    EXPECT_EQ(effective(7, false, 2, false), 2);
    EXPECT_EQ(effective(7, false, 0, true), 0);
    // The same arguments give 3 from effective, but a default is not written down, so the result
    // here is empty.
    EXPECT_EQ(recorded(0, true, 10, false), std::nullopt);
    EXPECT_EQ(recorded(0, true, 10, true), 10);
    EXPECT_EQ(recorded(9, false, 4, false), 4);
    EXPECT_EQ(recorded(9, false, 0, false), std::nullopt);
    // The result is lifted to 1 and cut to the second argument. A true last argument raises that
    // ceiling to 4096, yet a second argument of 0 still gives 0.
    EXPECT_EQ(clamp(0, 4, false), 1);
    EXPECT_EQ(clamp(9, 4, false), 4);
    EXPECT_EQ(clamp(9, 4, true), 9);
    EXPECT_EQ(clamp(5000, 4, true), 4096);
    EXPECT_EQ(clamp(3, 0, true), 0);
    EXPECT_EQ(defaultAtOnce(2, false), 2);
    EXPECT_EQ(upperBound(5000, true), 5000);
    EXPECT_EQ(upperBound(0, true), 0);
    for (const qint64 n : {0, 6, -1})
        EXPECT_TRUE(isOutsideOneToFive(n)) << n;
    for (const qint64 n : {1, 5})
        EXPECT_FALSE(isOutsideOneToFive(n)) << n;
}
