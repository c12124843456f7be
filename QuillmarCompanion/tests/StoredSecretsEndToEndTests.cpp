// Credentials kept out of the program's files, end to end through the real program with
// --headless --pair: a paired phone starts a claude worker on this computer whose prompt, whose
// shell command (asked for by the policy file, and approved on the phone) and whose search
// tool's argument each hold an Anthropic key, a bearer token and a URL's password. After the
// turn and the stop, no file under the data, config, state or cache folders holds any of them
// (the SQLite stores and their logs included), while the stores say where each was taken out.

#include "PairingLaunch.h"
#include "PhoneClaudeProgram.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include "TaskWait.h"

#include <QJsonObject>

namespace quillmar::companion::tests {
namespace {
namespace storedsecrets {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::testing::ModelRule;
using quillmar::testing::PhonePairing;

const QString kWorker = u"Courier"_s;
const QString kAsked = u"Fetch the release notes"_s;

// Where each credential was put, and its head, which no file may hold either: a text cut
// short must not keep the start of a key.
struct Placed {
    const char* where;
    const char* kind;
    QString secret;
    QString head;
};

const QList<Placed> kPlaced = {
    {"prompt", "Anthropic key", u"sk-ant-api03-PrOmPtKeY9x8w7v6u5t4s3r2"_s, u"PrOmPtKeY"_s},
    {"prompt", "bearer token", u"PrOmPtBeArEr0123456789abcdefXYZ"_s, u"PrOmPtBeArEr"_s},
    {"prompt", "password in a URL", u"PrOmPtPaSsWoRd77"_s, u"PrOmPtPaSs"_s},
    {"command", "Anthropic key", u"sk-ant-api03-CoMmAnDkEy9x8w7v6u5t4s3r2"_s, u"CoMmAnDkEy"_s},
    {"command", "bearer token", u"CoMmAnDbEaReR0123456789abcdefXYZ"_s, u"CoMmAnDbEaReR"_s},
    {"command", "password in a URL", u"CoMmAnDpAsSwOrD77"_s, u"CoMmAnDpAsS"_s},
    {"tool argument", "Anthropic key", u"sk-ant-api03-ToOlArGkEy9x8w7v6u5t4s3r2"_s, u"ToOlArGkEy"_s},
    {"tool argument", "bearer token", u"ToOlArGbEaReR0123456789abcdefXYZ"_s, u"ToOlArGbEaReR"_s},
    {"tool argument", "password in a URL", u"ToOlArGpAsSwOrD77"_s, u"ToOlArGpAsS"_s},
};

// The three credentials of `where` in one line of text.
QString carrying(const char* where)
{
    QStringList secrets;
    for (const Placed& placed : kPlaced) {
        if (QByteArrayView(placed.where) == where)
            secrets.append(placed.secret);
    }
    return u"--key "_s + secrets[0] + u" -H 'Authorization: Bearer "_s + secrets[1] + u"' https://ada:"_s + secrets[2]
           + u"@git.example.invalid/notes"_s;
}

class StoredSecretsEndToEnd : public PhoneClaudeProgramTest {
protected:
    void SetUp() override
    {
        PhoneClaudeProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        // The fetch is asked for, so its request waits on the phone and in the stores.
        const QString policyFile = home.path(u"home/.quillmar/policy.md"_s);
        tests::writeFile(policyFile, "## Quillmar Policy\n- ask: /fetch-notes/\n");
        QFile::setPermissions(policyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString fetch = home.path(u"bin/fetch-notes"_s);
        tests::writeFile(fetch, "#!/bin/sh\necho fetched\n");
        QFile::setPermissions(fetch, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // The turn: the shell call, then once its result is back a search whose pattern
        // carries the tool argument's credentials, then the closing text.
        ModelRule closing;
        closing.userTextHolds = kAsked;
        closing.toolResult = ModelRule::ToolResult::present;
        closing.text = u"The notes are fetched."_s;
        ModelRule search;
        search.userTextHolds = kAsked;
        search.toolResult = ModelRule::ToolResult::present;
        search.times = 1;
        search.text = u"Now a search."_s;
        search.toolName = u"Grep"_s;
        search.toolArguments = QJsonObject{{u"pattern"_s, carrying("tool argument")}, {u"path"_s, u"."_s}};
        ModelRule shell;
        shell.userTextHolds = kAsked;
        shell.toolResult = ModelRule::ToolResult::absent;
        shell.text = u"Fetching."_s;
        shell.shellCommand = home.path(u"bin/fetch-notes"_s) + u' ' + carrying("command");
        server.addRule(search);
        server.addRule(closing);
        server.addRule(shell);
        server.setDefaultText(u"side answer"_s);
    }

    // The files under the program's own folders that hold `secret`.
    [[nodiscard]] QStringList holding(const QString& secret) const
    {
        QStringList found;
        for (const char* folder : {"data", "config", "state", "cache"})
            found += quillmar::tests::filesContaining(home.path(QString::fromLatin1(folder)), secret.toUtf8());
        return found;
    }
};

TEST_F(StoredSecretsEndToEnd, noCredentialOfThePromptTheCommandOrTheToolReachesAFile)
{
    QElapsedTimer whole;
    whole.start();
    {
        PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
        PairingRun running = launchWithPairingLink(
            std::make_unique<Program>(hostEnvironment(), QStringList{u"--headless"_s, u"--pair"_s}));
        ASSERT_TRUE(running.program && running.port != 0 && phone.connectTo(running.payload)
                    && phone.pair(running.payload, false));
        Program& program = *running.program;

        spawnClaudeCaseHere(phone, kWorker, kAsked + u' ' + carrying("prompt"));
        // The turn has ended once the closing text was asked for and the worker is idle; every
        // card on the way (the asked fetch) is approved.
        bool idle = false;
        bool asked = false;
        const bool ended = follow(
            phone,
            [&](const Payload* payload) {
                if (payload && payload->as<Payload::ApprovalRequestCase>())
                    asked = true;
                // The search's result is back once a request carries the text before it.
                if (server.messagesHolding("Now a search.").isEmpty())
                    return false;
                if (const auto* snapshot = payload ? payload->as<Payload::SnapshotCase>() : nullptr) {
                    for (const Worker& listed : snapshot->_0.workers) {
                        if (listed.name == kWorker)
                            idle = listed.status == WorkerStatus::idle;
                    }
                }
                return idle;
            },
            120s);
        EXPECT_TRUE(ended) << program.errors().toStdString();
        EXPECT_TRUE(asked) << "the fetch was not asked for";
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(40s), 0) << program.errors().toStdString();
        for (const Placed& placed : kPlaced)
            EXPECT_FALSE(program.errors().contains(placed.head) || program.lines().join(u'\n').contains(placed.head))
                << placed.where << "'s " << placed.kind << " was logged";
    }

    for (const Placed& placed : kPlaced)
        EXPECT_EQ(holding(placed.head).join(u' ').toStdString(), "") << "the " << placed.where << "'s " << placed.kind;

    // Not for want of a turn: the stores kept the call and the search, each with the
    // credentials taken out, and the fetch's decision.
    const eventstore::EventStore store =
        quillmar::tests::runTask(eventstore::EventStore::open(home.dataFolder() + u"/quillmar.sqlite"_s));
    QStringList summaries;
    for (const WorkerEvent& event : quillmar::tests::runTask(store.recentEvents(500))) {
        if (const auto* call = event.kind.as<WorkerEventKind::ToolInvoked>())
            summaries.append(call->tool + u": "_s + call->inputSummary.value_or(QString()));
    }
    const QList<ApprovalDecisionRecord> decisions = quillmar::tests::runTask(store.approvalDecisions(50));
    store.close();
    const auto summarised = [&](const QString& tool) {
        return std::any_of(summaries.cbegin(), summaries.cend(), [&](const QString& line) {
            return line.startsWith(tool + u": "_s) && line.contains(u"\u2039redacted: Anthropic key\u203a"_s);
        });
    };
    EXPECT_TRUE(summarised(u"Bash"_s)) << summaries.join(u'\n').toStdString();
    EXPECT_TRUE(summarised(u"Grep"_s)) << summaries.join(u'\n').toStdString();
    ASSERT_FALSE(decisions.isEmpty());
    EXPECT_TRUE(std::any_of(decisions.cbegin(), decisions.cend(), [](const ApprovalDecisionRecord& decision) {
        return decision.verdict == u"approve" && decision.detail.contains(u"fetch-notes"_s)
               && decision.detail.contains(u"\u2039redacted: bearer token\u203a"_s);
    }));
    EXPECT_LT(whole.elapsed(), 170'000);
}

} // namespace storedsecrets
} // namespace
} // namespace quillmar::companion::tests
