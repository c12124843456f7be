// The keys a workflow import hands its worker, read from a real Secret Service: items under
// "quillmar.byok." and the exact variable name, what is left out, and a planted key followed
// through a whole import (its question answered yes) to the worker's environment and nowhere
// else: not the log, the session store or the staged files.

#include "WorkflowImportHarness.h"

#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using N8NConnectorMap::CredentialBinding;

// Stores keys in a private keyring and follows them out through the workflow import. The first
// test calls importCredentials() directly and compares the map it returns for each set of
// bindings; the second runs an import up to the spawned worker, then searches messages, files and
// tasks for the key. This list names the items TearDown() deletes, so a variable that a new test
// stores must be added here as well.
const QStringList kTouched{u"OPENAI_API_KEY"_qs, u"ANTHROPIC_API_KEY"_qs, u"GEMINI_API_KEY"_qs, u"openai_api_key"_qs,
                           u"XAI_API_KEY"_qs};

// Every message of every category while it lives.
class AllMessages {
public:
    AllMessages()
    {
        // The target is set before the handler goes in, and the destructor undoes the two steps in
        // reverse. There is one slot for the current object, so two of these must not live at the
        // same time.
        current() = this;
        m_previous = qInstallMessageHandler(&AllMessages::handle);
    }
    ~AllMessages()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    AllMessages(const AllMessages&) = delete;
    AllMessages& operator=(const AllMessages&) = delete;

    QStringList lines;

private:
    // Qt takes a plain function as its message handler, which can't carry an object, so the
    // handler finds its target through this static pointer.
    static AllMessages*& current()
    {
        static AllMessages* messages = nullptr;
        return messages;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        // Keeps the message text alone, without type or category, and doesn't pass it on to the
        // previous handler.
        if (AllMessages* messages = current())
            messages->lines.append(message);
    }
    QtMessageHandler m_previous = nullptr;
};

class WorkflowKeys : public quillmar::tests::PrivateKeyringTest {
protected:
    void TearDown() override
    {
        // Deletes the whole list whatever the test stored; the result is ignored because some of
        // the items may not exist.
        for (const QString& name : kTouched)
            (void)QCoro::waitFor(keychain::deleteItem(networking::CompanionIdentityStore::service, byokAccount(name)));
    }
    static void store(const QString& name, const QByteArray& data)
    {
        const keychain::KeychainStatus status =
            QCoro::waitFor(keychain::writeItem(networking::CompanionIdentityStore::service, byokAccount(name), data));
        // A failed write marks the test as failed but returns from this helper only, not from the
        // test that called it.
        ASSERT_TRUE(status.isSuccess()) << status.errorText.toStdString();
    }
};

TEST_F(WorkflowKeys, EachVariableIsReadFromItsOwnItemAndOnlyUsableKeysAreHandedOver)
{
    // A binding pairs each field of a credential type with the variable its key travels in. The
    // variable, not the field or the type, selects the keyring item.
    const CredentialBinding openAI{u"openAiApi"_qs, {{u"apiKey"_qs, u"OPENAI_API_KEY"_qs}}};
    const CredentialBinding twoKeys{u"llmPair"_qs, {{u"first"_qs, u"ANTHROPIC_API_KEY"_qs}, {u"second"_qs, u"GEMINI_API_KEY"_qs}}};
    const CredentialBinding sharing{u"openAiCompatible"_qs, {{u"token"_qs, u"OPENAI_API_KEY"_qs}}};
    const CredentialBinding emptyKey{u"xAiApi"_qs, {{u"apiKey"_qs, u"XAI_API_KEY"_qs}}};
    store(u"OPENAI_API_KEY"_qs, " sk-open-untrimmed ");
    // The bytes 0xff and 0xfe never occur in UTF-8, so this value can't be turned into text.
    store(u"ANTHROPIC_API_KEY"_qs, "\xff\xfe not text");
    store(u"GEMINI_API_KEY"_qs, "gm-key");
    store(u"XAI_API_KEY"_qs, "");
    const struct Case {
        const char* label;
        QList<CredentialBinding> credentials;
        StringMap keys;
    } cases[] = {
        {"no credentials", {}, {}},
        {"a key as stored, untrimmed", {openAI}, {{u"OPENAI_API_KEY"_qs, u" sk-open-untrimmed "_qs}}},
        {"bytes that are not UTF-8 are left out, the other variable still goes", {twoKeys},
         {{u"GEMINI_API_KEY"_qs, u"gm-key"_qs}}},
        {"a variable two types share is one entry", {openAI, sharing}, {{u"OPENAI_API_KEY"_qs, u" sk-open-untrimmed "_qs}}},
        {"an empty item is left out", {emptyKey}, {}},
    };
    ImportHarness h(sessions::SessionManager::memoryOnly(QStringLiteral("test")));
    // Puts the keyring-backed vault into the harness, so the lookups below read the items stored
    // above.
    h.import.ports().vault = std::make_shared<CredentialVault>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Whole maps are compared, so an extra entry fails as surely as a missing one: twoKeys
        // names two variables and must give just GEMINI_API_KEY.
        EXPECT_EQ(quillmar::tests::runWithin(h.import.importCredentials(c.credentials)), c.keys);
    }

    // The account is the variable's exact name: a key under another casing is not it.
    (void)QCoro::waitFor(keychain::deleteItem(networking::CompanionIdentityStore::service, byokAccount(u"OPENAI_API_KEY"_qs)));
    store(u"openai_api_key"_qs, "sk-lower");
    EXPECT_EQ(quillmar::tests::runWithin(h.import.importCredentials({openAI})), StringMap{});
}

TEST_F(WorkflowKeys, APlantedKeyReachesTheWorkersEnvironmentAndNothingElse)
{
    // A distinctive value, so that finding these bytes anywhere later means the key itself got
    // there.
    const QByteArray planted = "sk-planted-7f3a9c1e";
    store(u"OPENAI_API_KEY"_qs, planted);
    // The session store is a real file this time, because the scan below has to read what was
    // written to disk.
    QTemporaryDir storeFolder;
    const QString storePath = storeFolder.filePath(QStringLiteral("sessions.sqlite"));
    std::shared_ptr<sessions::SessionManager> manager =
        quillmar::tests::runWithin(sessions::SessionManager::open(storePath, QUuid::createUuid()));
    ImportHarness h(manager);
    if (!h.serve())
        GTEST_SKIP() << "openssl could not make the test certificates";
    h.import.ports().vault = std::make_shared<CredentialVault>();
    h.server.script("GET", "/acme/flows/weekly.json",
                    testing::ScriptedReply::text(200, R"({"name":"Weekly report","nodes":[]})"));
    // The one node's type is bound to a credential that needs OPENAI_API_KEY, and this is what
    // makes the import ask its question.
    h.reader->workflow = WorkflowStructure{u"Weekly report"_qs, {{u"Draft"_qs, u"@n8n/n8n-nodes-langchain.openAi"_qs}}};
    h.reader->bindings = {{u"@n8n/n8n-nodes-langchain.openAi"_qs,
                           CredentialBinding{u"openAiApi"_qs, {{u"apiKey"_qs, u"OPENAI_API_KEY"_qs}}}}};

    // Starts after the key has been stored and stays until the end, so it covers the import, the
    // approval and the flush.
    AllMessages messages;
    h.attach(QString(), u"https://raw.githubusercontent.com/acme/flows/weekly.json"_qs);
    ASSERT_EQ(h.ask->asked.size(), 1);
    // The question names the workflow and the credential type, not the variable or its value.
    EXPECT_EQ(h.ask->asked[0].title, u"Give Weekly report the keys for openAiApi?");
    ASSERT_TRUE(h.import.resolve(h.ask->asked[0].id, ApprovalDecision::Verdict::approve));
    h.settle();
    ASSERT_EQ(h.spawner->spawns.size(), 1);
    // Shows that the key really arrives; without this, the searches below could pass simply
    // because no key was ever read.
    EXPECT_EQ(h.spawner->spawns[0].credentials, (StringMap{{u"OPENAI_API_KEY"_qs, QString::fromUtf8(planted)}}));
    (void)quillmar::tests::runWithin(manager->flushPending());

    // The keyring account name is searched for as well, so a message or file that merely says
    // where the key is kept fails too.
    const QString account = byokAccount(u"OPENAI_API_KEY"_qs);
    for (const QString& line : messages.lines) {
        EXPECT_FALSE(line.contains(QString::fromUtf8(planted))) << line.toStdString();
        EXPECT_FALSE(line.contains(account)) << line.toStdString();
    }
    // Reads each file below a folder, hidden ones included. The session manager is still open at
    // this point, so the search also takes in any side files SQLite keeps next to the database.
    const auto scan = [&](const QString& folder) {
        qsizetype files = 0;
        QDirIterator each(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (each.hasNext()) {
            QFile file(each.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            ++files;
            EXPECT_FALSE(bytes.contains(planted)) << file.fileName().toStdString();
            EXPECT_FALSE(bytes.contains(account.toUtf8())) << file.fileName().toStdString();
        }
        // An empty folder would pass every search, so at least one file must have been read.
        EXPECT_GT(files, 0) << folder.toStdString();
    };
    scan(storeFolder.path());
    scan(h.support);
    // The tasks held by the manager are checked too, in the two free-text fields where a prompt or
    // a failure message could carry the key.
    for (const WorkTask& task : manager->taskIndex()) {
        EXPECT_FALSE(task.intent.value_or(QString()).contains(QString::fromUtf8(planted)));
        EXPECT_FALSE(task.error.value_or(QString()).contains(QString::fromUtf8(planted)));
    }
}

} // namespace
} // namespace quillmar::runtime::tests
