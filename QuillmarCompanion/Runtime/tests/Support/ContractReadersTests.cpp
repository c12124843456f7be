#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"

#include "QuillmarCompanion/Runtime/tests/RuntimeFixture.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCatalogMirror.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <map>

#include <sys/stat.h>

using namespace quillmar;
using namespace quillmar::runtime;
using quillmar::runtime::tests::RecordingCatalogMirror;
using quillmar::runtime::tests::RuntimeLogCapture;
using quillmar::tests::runWithin;

namespace {

JobContract contractWithID(const QString& id)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    return fromJson<JobContract>(object);
}

class ContractReadersTest : public ::testing::Test {
protected:
    QString write(const QByteArray& content, const QString& name = QStringLiteral("_contract.json"))
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return folder.path();
    }

    QTemporaryDir folder;
    RuntimeLogCapture log;
};

TEST_F(ContractReadersTest, DefinitionsGiveTheirTraitsOrTheNeutralAnswer)
{
    struct Case {
        const char* what;
        std::optional<QByteArray> file;
        std::optional<ContractTraits> traits;
        QStringList kinds;
        bool docToKnowledge;
        bool conversational;
    };
    JobContract::Slot report;
    report.id = QStringLiteral("report");
    report.label = QStringLiteral("report");
    ContractTraits full;
    full.outputs = {report};
    full.deterministic = true;
    full.conversational = true;
    full.squad = true;
    full.verify = {JobContract::VerifyGate(std::nullopt, QStringLiteral("make"), {QStringLiteral("check")}, 300),
                   JobContract::VerifyGate(QStringLiteral("lint"), QStringLiteral("lint"), {}, 300)};
    ContractTraits malformedSlot;
    malformedSlot.conversational = false;
    malformedSlot.squad = true;
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, {}, false, false},
        {"an array", QByteArray("[]"), std::nullopt, {}, false, false},
        {"an empty definition", QByteArray(R"({"definition":{}})"), ContractTraits{}, {}, false, false},
        {"everything",
         QByteArray(R"({"definition":{"id":"doc-to-knowledge-v2","outputs":[{"id":"report"}],)"
                    R"("executor":{"type":"deterministic"},"conversational":true,"squad":null,)"
                    R"("verify":[{"command":"make","args":["check"]},{"command":""},{"label":"lint","command":"lint"}],)"
                    R"("inputs":[{"kind":"file"},{"other":1},{"kind":"text"}]}})"),
         full, {QStringLiteral("file"), QStringLiteral("text")}, true, true},
        {"one malformed slot, text flags, capital D",
         QByteArray(R"({"definition":{"id":"Doc-to-knowledge","outputs":[{"id":"a"},{"label":"no id"}],)"
                    R"("executor":{"type":"Deterministic"},"conversational":"true","squad":1,)"
                    R"("inputs":[{"kind":"file"},"bare"]}})"),
         malformedSlot, {}, false, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        QFile::remove(folder.filePath(QStringLiteral("_contract.json")));
        if (item.file)
            write(*item.file);
        EXPECT_EQ(readContractDefinition(folder.path()), item.traits);
        EXPECT_EQ(contractInputKinds(folder.path()), item.kinds);
        EXPECT_EQ(isDocToKnowledgeContract(folder.path()), item.docToKnowledge);
        EXPECT_EQ(isConversationalContract(folder.path()), item.conversational);
    }
}

TEST_F(ContractReadersTest, OnlyAPlainBoundedFileIsRead)
{
    const QByteArray conversational = R"({"definition":{"conversational":true}})";
    QTemporaryDir elsewhere;
    QFile target(elsewhere.filePath(QStringLiteral("real.json")));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write(conversational);
    target.close();
    const QString path = folder.filePath(QStringLiteral("_contract.json"));

    ASSERT_TRUE(QFile::link(target.fileName(), path));
    EXPECT_FALSE(isConversationalContract(folder.path()));
    QFile::remove(path);

    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Returns at once instead of waiting for a writer.
    EXPECT_EQ(readContractDefinition(folder.path()), std::nullopt);
    QFile::remove(path);

    QByteArray big = conversational;
    big.append(QByteArray(2 * 1024 * 1024, ' '));
    write(big);
    EXPECT_FALSE(isConversationalContract(folder.path()));
    EXPECT_EQ(log.lines.size(), 3) << log.lines.join(u'\n').toStdString();

    write(conversational);
    EXPECT_TRUE(isConversationalContract(folder.path()));
}

TEST_F(ContractReadersTest, TheStagedJobComesFromTheCatalogOrItsDefinition)
{
    const auto catalog = std::make_shared<RecordingCatalogMirror>();
    catalog->contracts.insert(QStringLiteral("known"), contractWithID(QStringLiteral("known")));
    catalog->contracts.insert(QStringLiteral("from-intent"), contractWithID(QStringLiteral("from-intent")));
    const QByteArray inline_ = R"({"job":" job-1 \n","definition":{"id":"inline-only","name":"Inline"}})";

    struct Case {
        const char* what;
        QByteArray envelope;
        std::optional<QString> contractID;
        std::optional<QString> contract;
        QStringList asked;
    };
    const Case cases[] = {
        {"the intent's contract first", R"({"job":"j","definition":{"id":"known"}})", QStringLiteral("from-intent"),
         QStringLiteral("from-intent"), {QStringLiteral("from-intent")}},
        {"the definition's id", R"({"job":"j","definition":{"id":"known"}})", std::nullopt, QStringLiteral("known"),
         {QStringLiteral("known")}},
        {"an unknown id decodes inline", inline_, std::nullopt, QStringLiteral("inline-only"),
         {QStringLiteral("inline-only")}},
        {"an empty id asks nothing", R"({"job":"j","definition":{"id":""}})", std::nullopt, QString(), {}},
        {"no definition", R"({"job":"j"})", QStringLiteral("unknown"), std::nullopt, {QStringLiteral("unknown")}},
        {"a blank job", R"({"job":" \n","definition":{"id":"known"}})", std::nullopt, std::nullopt, {}},
        {"a definition that is no object", R"({"job":"j","definition":"known"})", std::nullopt, std::nullopt, {}},
        {"not an object", "[]", std::nullopt, std::nullopt, {}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        catalog->contractsAsked.clear();
        const std::optional<StagedJob> job =
            runWithin(stagedJobContract(catalog, QString(), item.contractID, item.envelope));
        EXPECT_EQ(job ? std::optional<QString>(job->contract.id) : std::nullopt, item.contract);
        EXPECT_EQ(catalog->contractsAsked, item.asked);
    }
    // A definition without an id decodes whole: here it lacks the contract's own id.
    EXPECT_EQ(runWithin(stagedJobContract(catalog, QString(), std::nullopt, QByteArray(R"({"job":"j","definition":{}})"))),
              std::nullopt);

    // The workspace's file wins over the staged data; the trimmed job is kept.
    write(inline_);
    const std::optional<StagedJob> fromFile = runWithin(
        stagedJobContract(catalog, folder.path(), std::nullopt, QByteArray(R"({"job":"staged","definition":{"id":"known"}})")));
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->jobID, QStringLiteral("job-1"));
    EXPECT_EQ(runWithin(stagedJobContract(catalog, QString(), std::nullopt, std::nullopt)), std::nullopt);
}

} // namespace
