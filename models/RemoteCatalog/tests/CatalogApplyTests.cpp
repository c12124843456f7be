/*
 * Checks how a catalog document is laid over held contents. The applying tests start from
 * CatalogContents::seed(), hand JSON to catalogapply::apply and compare the contents, the applied
 * flag and the version that come back. The helper applied() fails the test when a document is
 * rejected, so the rejection test calls apply directly. A test of successive documents passes the
 * contents of one update in as the held contents of the next. Tests of log output create a
 * CatalogLogCapture before applying, since it records only while it lives and empties a list
 * shared by all captures when it is constructed.
 */
#include "models/RemoteCatalog/CatalogContents.h"
#include "models/Solutions/SolutionCatalog.h"

#include "models/Capture/CaptureRoute.h"
#include "models/Catalog/ModelCatalog.h"
#include "models/Catalog/RecipeCatalog.h"
#include "models/Jobs/JobContractCatalog.h"
#include "models/Workflow/WorkflowMachineCatalog.h"

#include "CatalogLogCapture.h"
#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// The document bytes as the catalog reads them: written to a file and read back.
class DocumentFolder {
public:
    // The counter gives each call its own file, so a later document never overwrites an earlier
    // one, and the temporary folder goes away with this object. The checks are EXPECT rather than
    // ASSERT because ASSERT macros return without a value and so cannot be used in a function that
    // returns one.
    QByteArray roundTrip(const QByteArray& document)
    {
        const QString path = m_folder.filePath(QStringLiteral("catalog-%1.json").arg(m_count++));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(document);
        // Closing flushes the buffered bytes to disk. Without it the second QFile could read a
        // short or empty document.
        out.close();
        QFile in(path);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        return in.readAll();
    }

private:
    QTemporaryDir m_folder;
    int m_count = 0;
};

// Takes the document as C text, so it ends at the first NUL byte. Documents built in a QByteArray
// must be held in a named variable while constData() is in use.
CatalogUpdate applied(const CatalogContents& held, const char* document)
{
    DocumentFolder folder;
    const std::optional<CatalogUpdate> update = catalogapply::apply(held, folder.roundTrip(QByteArray(document)));
    EXPECT_TRUE(update) << document;
    // After a rejection the caller gets the held contents back with no version and applied false,
    // so its own comparisons still run instead of reading an empty optional.
    return update.value_or(CatalogUpdate{held, std::nullopt, false});
}

// Works for any list whose rows have an id member. Order and duplicates are kept, so comparing two
// results checks the order of rows as well as their presence.
QStringList ids(const auto& rows)
{
    QStringList out;
    for (const auto& row : rows)
        out.append(row.id);
    return out;
}

// The expected ids after a merge: built-in recipes keep their places and new ids follow in the
// order they arrived.
QStringList builtInRecipeIDsWith(QStringList extra)
{
    return ids(RecipeCatalog::recipes()) + extra;
}

} // namespace

TEST(CatalogApply, SeedHoldsTheBuiltInLists)
{
    const CatalogContents seed = CatalogContents::seed();
    EXPECT_EQ(seed.jobContracts, JobContractCatalog::all());
    EXPECT_EQ(seed.recipes, RecipeCatalog::recipes());
    EXPECT_EQ(seed.modelRoutes, ModelRouteCatalog::routes());
    EXPECT_EQ(seed.models, ModelCatalog::routers());
    EXPECT_EQ(seed.workflowMachines, WorkflowMachineCatalog::builtIn());
    EXPECT_EQ(seed.captureRoutes, CaptureRouteCatalog::builtIn());
    EXPECT_EQ(seed.solutions, SolutionCatalog::all());
    // These lists start without rows, so whatever they hold after an apply came from a document.
    EXPECT_TRUE(seed.integrations.isEmpty() && seed.packs.isEmpty() && seed.schemas.isEmpty() && seed.skills.isEmpty()
                && seed.providerModels.isEmpty());
    // An absent version, not 0, means that no document has yet supplied one for the route table.
    EXPECT_FALSE(seed.modelRoutesVersion);
}

TEST(CatalogApply, KeyByKey)
{
    const CatalogContents seed = CatalogContents::seed();
    struct Case {
        const char* name;
        const char* document;
        // What the update reports, which is not the same as whether the contents differ: the
        // provider list and route-table version cases alter the contents and still expect false.
        bool applied;
        // Empty when the document has no version, and also when it carries version 0.
        std::optional<qint64> version;
        std::function<void(CatalogContents&)> change; // applied to the seed
    };
    // A version of 3 with no rows is enough to count as applied, while empty lists are not. In the
    // provider case the empty groq list adds no entry, so the expected map gains openai alone.
    // Routes differ from the merged lists: a single row there displaces every built-in route.
    const Case cases[] = {
        {"the empty object", "{}", false, std::nullopt, [](CatalogContents&) {}},
        {"a version alone", R"({"version":3})", true, 3, [](CatalogContents&) {}},
        {"version 0 and an empty list", R"({"version":0,"jobContracts":[]})", false, std::nullopt, [](CatalogContents&) {}},
        {"carried-only keys", R"({"mcpServers":[{"id":"fs","name":"Files"}],"workflows":[{"id":"w"}],"templates":[]})",
         false, std::nullopt, [](CatalogContents&) {}},
        {"provider lists replace per provider and are no change",
         R"({"providerModels":{"openai":[{"id":"o1","label":"O1"}],"groq":[]}})", false, std::nullopt,
         [](CatalogContents& c) { c.providerModels.insert(u"openai"_qs, {ProviderModelSeed{u"o1"_qs, u"O1"_qs}}); }},
        {"one route replaces the whole table", R"({"modelRoutes":[{"capability":"vision.ocr"}]})", true, std::nullopt,
         [](CatalogContents& c) { c.modelRoutes = {decodeJson<ModelRoute>(QByteArray(R"({"capability":"vision.ocr"})"))}; }},
        {"an empty route list keeps the table", R"({"modelRoutes":[]})", false, std::nullopt, [](CatalogContents&) {}},
        {"the route-table version alone", R"({"modelRoutesVersion":9})", false, std::nullopt,
         [](CatalogContents& c) { c.modelRoutesVersion = 9; }},
        {"integrations and skills merge", R"({"version":2,"integrations":[{"id":"gh","name":"GitHub","category":"comms"}],
            "skills":[{"id":"s1","name":"S","instructions":"x"}]})",
         true, 2,
         [](CatalogContents& c) {
             // The seed has no integrations or skills, so the merged lists are exactly the
             // document's rows. Decoding the expected rows from the same JSON gives omitted fields
             // the same defaults.
             c.integrations = {decodeJson<Integration>(QByteArray(R"({"id":"gh","name":"GitHub","category":"comms"})"))};
             c.skills = {decodeJson<Skill>(QByteArray(R"({"id":"s1","name":"S","instructions":"x"})"))};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts again from the seed. Comparing the whole contents, not just the
        // changed list, also catches a key that disturbs a list it should leave alone.
        CatalogContents expected = seed;
        c.change(expected);
        const CatalogUpdate update = applied(seed, c.document);
        EXPECT_EQ(update.contents, expected);
        EXPECT_EQ(update.applied, c.applied);
        EXPECT_EQ(update.version, c.version);
    }
}

TEST(CatalogApply, DocumentsApplyOneAfterAnother)
{
    const CatalogContents seed = CatalogContents::seed();
    // Read from the catalog at run time so that the test does not depend on which recipe is listed
    // first.
    const QString firstBuiltIn = RecipeCatalog::recipes().first().id;
    // The raw string is cut in two around the id. The document then holds one recipe with a new id
    // and one that reuses a built-in id.
    const QByteArray first = QByteArray(R"({"version":1,"recipes":[{"id":"new-1","role":"One"},{"id":")")
                             + firstBuiltIn.toUtf8() + R"(","role":"Changed"}],
        "providerModels":{"openai":[{"id":"o1","label":"O1"}],"groq":[{"id":"g1","label":"G1"}]}})";
    const CatalogUpdate one = applied(seed, first.constData());
    EXPECT_EQ(one.version, 1);
    // The changed recipe was replaced in place: the built-in ids keep their order and only new-1
    // is added at the end, although it came first in the document.
    EXPECT_EQ(ids(one.contents.recipes), builtInRecipeIDsWith({u"new-1"_qs}));
    EXPECT_EQ(one.contents.recipes.first().role, u"Changed"_qs);

    // The second leaves "new-1" and the groq list out: they stay as the first left them.
    const CatalogUpdate two = applied(
        one.contents, R"({"version":2,"recipes":[{"id":"new-2","role":"Two"}],"providerModels":{"openai":[{"id":"o2","label":"O2"}]}})");
    EXPECT_EQ(ids(two.contents.recipes), builtInRecipeIDsWith({u"new-1"_qs, u"new-2"_qs}));
    EXPECT_EQ(two.contents.recipes.first().role, u"Changed"_qs);
    // Each provider's list is replaced as a whole, not merged by row: o1 is gone once the second
    // document lists only o2, while groq keeps g1.
    EXPECT_EQ(two.contents.providerModels,
              (ProviderModelLists{{u"groq"_qs, {ProviderModelSeed{u"g1"_qs, u"G1"_qs}}},
                                  {u"openai"_qs, {ProviderModelSeed{u"o2"_qs, u"O2"_qs}}}}));
}

TEST(CatalogApply, RejectedDocumentsChangeNothing)
{
    const CatalogContents seed = CatalogContents::seed();
    CatalogLogCapture log;
    // In turn: no bytes, an object cut short, an array around an object, a number, and a string
    // whose text looks like an object. The outermost value has to be a complete object.
    for (const char* bytes : {"", "{\"version\":", "[{\"version\":3}]", "42", "\"{}\""}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(catalogapply::apply(seed, QByteArray(bytes)));
    }
    // The empty optional is the only sign of a rejection here; apply writes no catalog log line
    // for it.
    EXPECT_TRUE(log.all().isEmpty());
}

TEST(CatalogApply, RefusedWorkflowMachinesAreLogged)
{
    const CatalogContents seed = CatalogContents::seed();
    // This id is also the first in the built-in list, which the check on first() further down
    // relies on.
    const QString invoiceID = WorkflowMachineCatalog::invoice().id;
    CatalogLogCapture log;
    // Four machines: one with no id and a state b that nothing leads to, one that is valid, one
    // with five unreachable states, and one that reuses the invoice id but starts in a state it
    // does not define. Only m.ok is admitted.
    const QByteArray document = QByteArray(R"({"workflowMachines":[
        {"id":"","initial":"a","states":{"a":{"type":"final"},"b":{"type":"final"}}},
        {"id":"m.ok","initial":"a","states":{"a":{"invoke":{"executor":{"type":"agent"}},"on":{"step.done":"z"}},"z":{"type":"final"}}},
        {"id":"m.five","initial":"a","states":{"a":{"type":"final"},"b":{"type":"final"},"c":{"type":"final"},
            "d":{"type":"final"},"e":{"type":"final"},"f":{"type":"final"}}},
        {"id":")") + invoiceID.toUtf8() + R"(","initial":"nowhere","states":{}}]})";
    const CatalogUpdate update = applied(seed, document.constData());

    EXPECT_TRUE(update.applied);
    QStringList expectedIDs = ids(WorkflowMachineCatalog::builtIn());
    expectedIDs.append(u"m.ok"_qs);
    EXPECT_EQ(ids(update.contents.workflowMachines), expectedIDs);
    // A refused machine never replaces the held one of its id.
    EXPECT_EQ(update.contents.workflowMachines.first(), WorkflowMachineCatalog::invoice());

    const QStringList errors = log.at(QtCriticalMsg);
    // ASSERT stops the test here when the count differs, because the at() calls below need all
    // three entries.
    ASSERT_EQ(errors.size(), 3) << log.joined().toStdString();
    // An empty id is shown as <no id> at the head of the line but stays empty before the # of a
    // state. All errors of one machine share a single line, separated by semicolons.
    EXPECT_EQ(errors.at(0), u"catalog: refusing workflow machine <no id> — [error] : machine has no id; [error] #b: state 'b' is unreachable from 'a'"_qs);
    // States b to f are all unreachable, yet the line ends after d: it lists the first three
    // errors only.
    EXPECT_EQ(errors.at(1),
              u"catalog: refusing workflow machine m.five — [error] m.five#b: state 'b' is unreachable from 'a'; "
              u"[error] m.five#c: state 'c' is unreachable from 'a'; [error] m.five#d: state 'd' is unreachable from 'a'"_qs);
    // Only the start is compared, so the wording of the error for a missing initial state can
    // change without breaking this test.
    EXPECT_TRUE(errors.at(2).startsWith(QString(u"catalog: refusing workflow machine " + invoiceID + u" — [error] ")));

    // Nothing admitted: the list stays and the document is no change.
    const CatalogUpdate none = applied(seed, R"({"workflowMachines":[{"id":"x","initial":"a","states":{}}]})");
    EXPECT_EQ(none.contents, seed);
    EXPECT_FALSE(none.applied);
}

TEST(CatalogApply, RefusedRecipeAndPackRowsAreDroppedWhileTheirNeighboursApply)
{
    const CatalogContents seed = CatalogContents::seed();
    CatalogLogCapture log;
    // The raw string needs its own delimiter: the text $(reboot) followed by a quote contains the
    // two characters that would end a plain raw literal.
    const CatalogUpdate update = applied(seed, R"json({
        "recipes":[{"id":"ok-1","role":"One","pipPackages":["requests>=2.31"],"toolchains":[{"kind":"rust","version":"1.93.0"}]},
                   {"id":"bad-image","role":"X","image":"--privileged"},
                   {"id":"bad-pip","role":"X","pipPackages":["numpy","--index-url=https://evil.example/simple"]},
                   {"id":"bad-apt","role":"X","aptPackages":["curl;rm"]},
                   {"id":"bad-toolchain","role":"X","toolchains":[{"kind":"go","version":"-x"}]},
                   {"id":"bad-memory","role":"X","memory":"2g --cap-add=ALL"},
                   {"id":"ok-2","role":"Two","image":"ghcr.io/acme/agent:1.2@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}],
        "packs":[{"id":"pack-ok","image":"quillmar/agent:docs","resources":{"memory":"4g"}},
                 {"id":"pack-bad","image":"quillmar/agent:docs","resources":{"memory":"$(reboot)"}},
                 {"id":"pack-no-image","image":""}]})json");

    // The refused rows stand between ok-1 and ok-2, so finding both shows that a refusal does not
    // stop the rows after it from being read.
    EXPECT_EQ(ids(update.contents.recipes), builtInRecipeIDsWith({u"ok-1"_qs, u"ok-2"_qs}));
    EXPECT_EQ(ids(update.contents.packs), QStringList{u"pack-ok"_qs});
    // Refused recipes and packs are warnings, unlike refused workflow machines, which are
    // critical. Each line names the field and, for lists, a position counted from 1: numpy is
    // entry 1 and passes, so the option after it is reported as entry 2.
    EXPECT_EQ(log.at(QtWarningMsg),
              (QStringList{
                  u"catalog: refusing recipe bad-image — image is not a valid image reference"_qs,
                  u"catalog: refusing recipe bad-pip — pip entry 2 starts with \"-\" or holds a character outside the install set"_qs,
                  u"catalog: refusing recipe bad-apt — apt entry 1 starts with \"-\" or holds a character outside the install set"_qs,
                  u"catalog: refusing recipe bad-toolchain — toolchain 1 version starts with \"-\" or holds a character outside the install set"_qs,
                  u"catalog: refusing recipe bad-memory — memory is not digits with an optional unit letter"_qs,
                  u"catalog: refusing runtime pack pack-bad — memory is not digits with an optional unit letter"_qs,
                  u"catalog: refusing runtime pack pack-no-image — image is not a valid image reference"_qs,
              }));
    // The refused values themselves never reach the log.
    for (const char16_t* value : {u"privileged", u"index-url", u"curl;rm", u"cap-add", u"reboot"})
        EXPECT_FALSE(log.joined().contains(QStringView(value))) << QString::fromUtf16(value).toStdString();

    // A refused row never replaces the held one of its id.
    const QString builtIn = RecipeCatalog::recipes().first().id;
    // The space in "a b" makes the npm entry invalid. Since this is the document's only row,
    // nothing is left to apply and the held recipe keeps its own role.
    const QByteArray replacing =
        QByteArray(R"({"recipes":[{"id":")") + builtIn.toUtf8() + R"(","role":"X","npmPackages":["a b"]}]})";
    const CatalogUpdate kept = applied(seed, replacing.constData());
    EXPECT_EQ(kept.contents, seed);
    EXPECT_FALSE(kept.applied);
}

TEST(CatalogApply, NewOrChangedCommandsAreKeptAndLogged)
{
    const CatalogContents seed = CatalogContents::seed();
    CatalogLogCapture log;
    // Only deterministic executors carry a command, so chat@1, run by an agent, brings no warning.
    // For a machine the warning also names the state that invokes the command.
    const char* const document = R"({
        "jobContracts":[{"id":"lint@1","executor":{"type":"deterministic","command":"ruff","args":["check"]}},
                        {"id":"chat@1","executor":{"type":"agent"}}],
        "workflowMachines":[{"id":"m.cmd","initial":"a","states":{
            "a":{"invoke":{"executor":{"type":"deterministic","command":"make","args":["all"]}},"on":{"step.done":"z"}},
            "z":{"type":"final"}}}]})";
    const CatalogUpdate first = applied(seed, document);
    // A command warning does not hold the row back: the document still counts as applied and
    // lint@1 is in the list.
    ASSERT_TRUE(first.applied);
    EXPECT_TRUE(ids(first.contents.jobContracts).contains(u"lint@1"_qs));
    EXPECT_EQ(log.at(QtWarningMsg), (QStringList{u"catalog: job contract lint@1 adds a command: ruff"_qs,
                                                 u"catalog: workflow machine m.cmd state a adds a command: make"_qs}));

    // The same rows again bring nothing new; changed arguments do.
    CatalogLogCapture again;
    (void)applied(first.contents, document);
    // Creating this capture emptied the shared list, so it holds just what the second apply wrote.
    // For the same reason the first capture has to be read before this one is made.
    EXPECT_TRUE(again.all().isEmpty()) << again.joined().toStdString();
    (void)applied(first.contents,
                  R"({"jobContracts":[{"id":"lint@1","executor":{"type":"deterministic","command":"ruff","args":["format"]}}]})");
    // The command is still ruff and only its argument went from check to format, which is enough
    // for a warning. The line names the command but not its arguments.
    EXPECT_EQ(again.at(QtWarningMsg), QStringList{u"catalog: job contract lint@1 changes a command: ruff"_qs});

    // A held contract run by an agent that now runs a command gains one.
    QString agentContract;
    // Finds any built-in contract that has no command of its own. The ASSERT below stops the test
    // if there is none, as the takeover would then prove nothing.
    for (const JobContract& held : JobContractCatalog::all()) {
        if (!held.executor.isDeterministic()) {
            agentContract = held.id;
            break;
        }
    }
    ASSERT_FALSE(agentContract.isEmpty());
    CatalogLogCapture gained;
    const QByteArray takeover = QByteArray(R"({"jobContracts":[{"id":")") + agentContract.toUtf8()
                                + R"(","executor":{"type":"deterministic","command":"sh","args":["-c","true"]}}]})";
    (void)applied(seed, takeover.constData());
    // The id was already held, but its executor had no command, so the line says "adds" and not
    // "changes".
    EXPECT_EQ(gained.at(QtWarningMsg), QStringList{QString(u"catalog: job contract " + agentContract + u" adds a command: sh")});
}
