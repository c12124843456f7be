// The phone's worker from a recipe on this Mac: real agent programs against the scripted
// model server in folders under the test home's worker base, the launch notes it files, the
// notebook and memory files, and the computer-use decision.

#include "NativeStartsFixture.h"

#include "QuillmarCompanion/Runtime/Launch/ComputerUseStaging.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerNotebook.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "QuillmarCore/Sessions/SessionNotepad.h"

#include "models/Catalog/MCPRegistry.h"
#include "models/Skills/SkillCatalog.h"

#include "QtPrinters.h"
#include "support/RecordingMemoryContext.h"
#include "support/RecordingScreenTool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

namespace PeekabooHost = computeruse::PeekabooHost;
namespace notepad = sessions::SessionNotepad;

// The texts of the user turns the model server was sent.
QStringList userTexts(const QList<quillmar::testing::RecordedRequest>& requests)
{
    // Message content comes in two shapes, a plain string or an array of typed blocks, and both
    // are read. Texts keep the order of the requests, so a turn that is resent with a later
    // request appears again; callers compare as a set or ask for containment instead of counting.
    QStringList texts;
    for (const auto& request : requests) {
        // A body that isn't JSON parses to a null document and so to an empty array: the request
        // adds no texts and raises no error.
        const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value(u"messages").toArray();
        for (const QJsonValue& message : messages) {
            if (message[u"role"].toString() != u"user")
                continue;
            const QJsonValue content = message[u"content"];
            // No else is needed: toArray() of a string value is empty, so the block loop below
            // does nothing for the plain shape.
            if (content.isString())
                texts.append(content.toString());
            for (const QJsonValue& block : content.toArray()) {
                if (block[u"type"].toString() == u"text")
                    texts.append(block[u"text"].toString());
            }
        }
    }
    return texts;
}

// An absent backend stays unset in the recipe and does not become an empty string, so a test can
// tell a recipe that states none from one that names it.
WorkerRecipe recipeFor(const QString& runtime, const QString& role = QStringLiteral("Engineer"),
                       std::optional<QString> backend = std::nullopt)
{
    WorkerRecipe recipe;
    recipe.runtime = runtime;
    recipe.role = role;
    recipe.backend = std::move(backend);
    return recipe;
}

// Sets just the two parts of the intent these tests vary; the rest keeps the defaults of
// LaunchIntent.
LaunchIntent intentWith(StringMap metadata = {}, std::optional<QString> solutionID = std::nullopt)
{
    LaunchIntent intent;
    intent.spawnMetadata = std::move(metadata);
    intent.solutionID = std::move(solutionID);
    return intent;
}

// The shipped result skill every started worker's folder holds, in both skills folders, then
// `rest`.
QStringList withResultSkill(const QStringList& rest)
{
    QStringList paths;
    // The lists are compared with ==, which heeds order. The folders are therefore added as
    // .agents, then .claude, then `rest`, and a caller passes `rest` already in ascending path
    // order, as in inbox, inbox/env, outbox.
    for (const char* folder : {".agents", ".claude"}) {
        const QString top = QString::fromLatin1(folder);
        paths << top << top + u"/skills" << top + u"/skills/quillmar-result"
              << top + u"/skills/quillmar-result/SKILL.md";
    }
    return paths + rest;
}

// One start's arguments beyond the recipe.
struct Request {
    // Unset means the start falls back on the recipe's role: role "team/lead" without a name works
    // in the folder team_lead.
    std::optional<QString> name;
    QList<MCPServer> servers = {};
    std::optional<QString> prompt = std::nullopt;
    LaunchIntent intent = {};
    std::optional<QString> requestName = std::nullopt;
    std::optional<ExecutionSummary> execution = std::nullopt;
};

// Runs starts on a hub whose memory context and screen tool are recording doubles. A test sets
// what these answer, and files any attachments with sendAhead, before it calls start; the screen's
// readiness has to be set even before startHub, since the hub already holds the probed value when
// that returns.
class NativeWorkerStartTest : public ::testing::Test, protected NativeStartsFixture {
protected:
    NativeWorkerStartTest()
    {
        // The capture copies the fixture's own hook before the assignment replaces it, and the
        // copy runs first so that the settings below win. Calling adjustEnvironment by name inside
        // the lambda would make it call itself without end.
        adjustEnvironment = [inner = adjustEnvironment, this](Environment& environment) {
            inner(environment);
            environment.memoryContext = memory;
            environment.startup.owners.screenTool = screenTool;
            // A registering worker is filed into its session by the launch notes' owner.
            environment.sessionFiling = nullptr;
        };
    }

    // Attachments are not an argument: the start finds them under the request name, so sendAhead
    // has to come first and use the same name. The request is taken by value, which lets its
    // fields be moved into the call.
    bool start(WorkerRecipe recipe, Request request)
    {
        return runWithin(starts().startNativeWorker(std::move(recipe), std::move(request.name), {},
                                                    std::move(request.servers), {}, std::move(request.prompt),
                                                    std::move(request.intent), std::move(request.requestName),
                                                    std::move(request.execution)),
                         kStartLimit);
    }

    // Files the attachments under the request name, as the phone's messages leave them.
    void sendAhead(const QString& requestName, const QList<SpawnAttachment>& attachments) const
    {
        // The key is the slug of the request name, so "Req 2" is filed under "req-2". A second
        // call for the same name replaces the earlier list.
        hub->launch().editPendingAttachmentsByName([&](LaunchService::AttachmentsByName& byName) {
            byName.insert(Worker::nameSlug(requestName), attachments);
        });
    }

    // Every launch note filed under the key, by map.
    QStringList notesUnder(const QString& key) const
    {
        // Takes the slug itself, such as "scribe", and doesn't convert a display name. The result
        // names the maps that still hold the key, so a failing check prints what was left behind.
        // Pending attachments are not among these maps and are checked separately where they
        // matter.
        const LaunchService& launch = hub->launch();
        QStringList held;
        // Presence is asked with contains and not by looking at the value, so an entry with an
        // empty value still counts as a note left behind.
        const auto note = [&](bool present, const char* map) {
            if (present)
                held.append(QString::fromLatin1(map));
        };
        note(launch.pendingSessionHintByName().contains(key), "hint");
        note(launch.pendingNativeContractByName().contains(key), "contract");
        note(launch.pendingInboxNamesByName().contains(key), "inboxNames");
        note(launch.pendingIntentByName().contains(key), "intent");
        note(launch.pendingExecutionByName().contains(key), "execution");
        note(launch.pendingInboxByName().contains(key), "inbox");
        note(launch.pendingOutboxByName().contains(key), "outbox");
        return held;
    }

    // Worked out on each call instead of being kept, so it follows the home folder in force when
    // the test asks.
    [[nodiscard]] static QString base() { return QDir::homePath() + u"/Quillmar"; }

    // Shared with the hub's environment: the test keeps its own pointer so that it can set the
    // answers and later read what was recorded, such as solutionsAsked.
    std::shared_ptr<RecordingMemoryContext> memory = std::make_shared<RecordingMemoryContext>();
    std::shared_ptr<RecordingScreenTool> screenTool = std::make_shared<RecordingScreenTool>();
};

// --- Real agents

class RecipeClaudeTest : public ScriptedClaudeTest<NativeWorkerStartTest> {};

// Follows one start through its whole life: attachments sent ahead, the staged folder, the notes
// taken at registration, the session's task and the text that reaches the model. The name "
// Scribe\n" is trimmed to "Scribe" for the folder and the listed worker, and its slug "scribe" is
// the key of the notes.
TEST_F(RecipeClaudeTest, aRecipeStagesItsInboxFilesItsNotesAndSendsOneFirstMessage)
{
    server.addRule(quillmar::tests::textRule(QStringLiteral("Sort the ledger"), QStringLiteral("Sorted.")));
    memory->text = QStringLiteral("The ledger is kept in pounds.");
    ASSERT_TRUE(startHub());
    // Two attachments share a name, so the second has to move aside: a.txt keeps "first" and
    // a-1.txt gets "second". The contract goes two ways, into the inbox like the others and, as
    // bytes, into the contract note.
    sendAhead(QStringLiteral("Req One"), {{QStringLiteral("a.txt"), "first"},
                                          {QStringLiteral("a.txt"), "second"},
                                          {QStringLiteral("_contract.json"), R"({"id":"job-1"})"}});
    // The contract note is gone once the worker has registered, so it is caught at the change
    // signal. The first entry is the filing; a later change that removes the key appends empty
    // bytes, because value() gives a default for an absent key.
    QList<QByteArray> contracts;
    QObject::connect(&hub->launch(), &LaunchService::pendingNativeContractByNameChanged, &hub->launch(), [&] {
        contracts.append(hub->launch().pendingNativeContractByName().value(QStringLiteral("scribe")));
    });
    // The runtime and the stated runtime differ on purpose of the comparison below: the session's
    // summary must equal this whole value, so losing or swapping either field would show.
    ExecutionSummary execution;
    execution.runtime = RuntimePreference::mac();
    execution.statedRuntime = RuntimePreference::automatic();
    execution.workspaceSource = WorkspaceSource::nativeFolder;

    ASSERT_TRUE(start(recipeFor(QStringLiteral("claude-code")),
                      {.name = QStringLiteral(" Scribe\n"),
                       .prompt = QStringLiteral("Sort the ledger\n"),
                       .intent = intentWith({}, QStringLiteral("sol-9")),
                       .requestName = QStringLiteral("Req One"),
                       .execution = execution}))
        << statusLine().value_or(QString()).toStdString();

    // The folder: both files under free names, the contract among them, an empty outbox and
    // the memory file.
    const QString folder = base() + u"/Scribe";
    EXPECT_EQ(quillmar::tests::readFile(folder + u"/inbox/a.txt"), "first");
    EXPECT_EQ(quillmar::tests::readFile(folder + u"/inbox/a-1.txt"), "second");
    EXPECT_EQ(quillmar::tests::readFile(folder + u"/inbox/_contract.json"), R"({"id":"job-1"})");
    // Hidden entries are part of the filter, so a stray dot file in the outbox would count as
    // content too.
    EXPECT_TRUE(QDir(folder + u"/outbox").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_EQ(quillmar::tests::readFile(folder + u"/memory/MEMORY.md"), "The ledger is kept in pounds.");
    EXPECT_EQ(contracts.first(), R"({"id":"job-1"})");
    // An exact list: the memory is asked for once, and with the solution that the intent carries.
    EXPECT_EQ(memory->solutionsAsked, QStringList{QStringLiteral("sol-9")});
    // Staging used up the list filed under "Req One", so a later request of the same name would
    // not receive these files again.
    EXPECT_TRUE(hub->launch().pendingAttachmentsByName().isEmpty());
    // The shipped result skill, in both skills folders.
    const QByteArray resultSkill = SkillCatalog::builtInSkill(u"quillmar-result")->skillMarkdown().toUtf8();
    EXPECT_EQ(quillmar::tests::readFile(folder + u"/.claude/skills/quillmar-result/SKILL.md"), resultSkill);
    EXPECT_EQ(quillmar::tests::readFile(folder + u"/.agents/skills/quillmar-result/SKILL.md"), resultSkill);

    // The registration took the notes: its inbox and outbox, and a session whose task holds
    // the inbox files, the intent and the placement.
    ASSERT_TRUE(waitUntil([&] {
        // The worker can be listed before its session is filed, so both are awaited. Reading
        // sessionID() below on the listing alone could dereference an empty optional.
        const std::optional<Worker> listed = listedWorker(QStringLiteral("Scribe"));
        return listed && listed->sessionID();
    }, 30000));
    const std::optional<Worker> worker = listedWorker(QStringLiteral("Scribe"));
    EXPECT_EQ(worker->role, QStringLiteral("Engineer"));
    EXPECT_EQ(worker->metadata.value_or(StringMap{}).value(QStringLiteral("solutionID")), QStringLiteral("sol-9"));
    EXPECT_EQ(hub->directory().inboxByID().value(worker->id), folder + u"/inbox");
    EXPECT_EQ(hub->directory().outboxByID().value(worker->id), folder + u"/outbox");
    // Each note was taken by the registration. One left here would be picked up by the next worker
    // whose name gives the same slug.
    EXPECT_TRUE(notesUnder(QStringLiteral("scribe")).isEmpty()) << notesUnder(u"scribe"_qs).join(u' ').toStdString();
    const std::shared_ptr<sessions::SessionManager> sessions = hub->stores().sessions();
    const QList<WorkTask> tasks = sessions->sessionTasks(*worker->sessionID());
    ASSERT_EQ(tasks.size(), 1);
    // The paths are relative to the worker's folder and stand in the order the files were sent,
    // under the names they got when staged, so the second a.txt appears as a-1.txt.
    EXPECT_EQ(tasks.first().attachments,
              (QList<QString>{QStringLiteral("inbox/a.txt"), QStringLiteral("inbox/a-1.txt"),
                              QStringLiteral("inbox/_contract.json")}));
    // The prompt was "Sort the ledger\n"; the task holds it without the trailing line break.
    EXPECT_EQ(tasks.first().intent, QStringLiteral("Sort the ledger"));
    EXPECT_EQ(executionSummary(*sessions->session(*worker->sessionID())), execution);

    // One first message: the prompt, the memory instruction and the notebook instruction.
    ASSERT_TRUE(turnEnded(worker->id)) << storedKinds(worker->id).join(u' ').toStdString();
    // Written out in full, so that the wording itself is held here, while the next test builds the
    // same text with MemoryWake::instructions. The parts are joined by one blank line, which needs
    // the prompt's own trailing line break trimmed first.
    const QString expected =
        QStringLiteral("Sort the ledger\n\n")
        + u"Before you start, read " + folder + u"/memory/MEMORY.md \u2014 Quillmar's own notes about this work, "
        + u"curated from your previous runs, in your own working folder. It is separate from " + folder
        + u"/inbox, which holds user documents.\n\n"
        + notepad::firstRunInstruction(folder + u"/NOTEPAD.md");
    // An agent may send the same conversation again with each request, and texts of its own beside
    // it. The filter keeps the texts that hold the prompt and the set folds repeats: three
    // identical copies pass as one, while a second wording would make two entries and fail.
    const QStringList sent = userTexts(server.requests("/v1/messages")).filter(QStringLiteral("Sort the ledger"));
    EXPECT_EQ(QSet<QString>(sent.cbegin(), sent.cend()), QSet<QString>{expected}) << sent.join(u"\n---\n").toStdString();
}

// Both halves start a worker in a folder that already exists. In the first the notebook is a
// regular file, which may be read and shortened; in the second it is a link, as is the memory
// folder, and whatever they point to must stay as it was.
TEST_F(RecipeClaudeTest, aLongNotebookIsShortenedAndLinksAreNeitherReadNorChanged)
{
    server.addRule(quillmar::tests::textRule(QString(), QStringLiteral("Noted.")));
    memory->text = QStringLiteral("Fresh memory.");
    ASSERT_TRUE(startHub());

    // A returning worker: a notebook over the limit, and a blank prompt.
    const QString folder = base() + u"/Keeper";
    QDir().mkpath(folder);
    QString notebook;
    // The loop ends with the first line that brings the text to 9000 characters. Numbered lines
    // differ from one another, so cutting at another place would give a different text.
    for (int line = 0; notebook.size() < 9000; ++line)
        notebook += u"entry " + QString::number(line) + u'\n';
    quillmar::tests::writeFile(folder + u"/NOTEPAD.md", notebook.toUtf8());
    ASSERT_TRUE(start(recipeFor(QStringLiteral("claude-code")),
                      {.name = QStringLiteral("Keeper"), .prompt = QStringLiteral(" \n ")}))
        << statusLine().value_or(QString()).toStdString();
    // trimmedToLimit returns an optional, so the comparison also fails if it gives none, which
    // would mean the notebook made above was not over the limit.
    const QString shortened = QString::fromUtf8(quillmar::tests::readFile(folder + u"/NOTEPAD.md"));
    EXPECT_EQ(std::optional(shortened), notepad::trimmedToLimit(notebook, notepad::characterLimit));
    const std::optional<Worker> keeper = listedWorker(QStringLiteral("Keeper"));
    ASSERT_TRUE(keeper);
    ASSERT_TRUE(turnEnded(keeper->id));
    // The prompt " \n " is blank and adds nothing, not even a separator, so the message begins
    // with the memory instruction. The notebook already had text, which selects the returning
    // instruction over the first-run one.
    const QString expected = MemoryWake::instructions(folder + u"/memory/MEMORY.md", folder + u"/inbox", false)
                             + u"\n\n" + notepad::returningRunInstruction(folder + u"/NOTEPAD.md");
    // QStringList::contains compares whole entries, so the message must be exactly this text and
    // not merely include it.
    EXPECT_TRUE(userTexts(server.requests("/v1/messages")).contains(expected));
    EXPECT_TRUE(notesUnder(QStringLiteral("keeper")).isEmpty());

    // A folder whose notebook and memory folder are links to the user's files elsewhere.
    const QString outside = folder + u"-outside";
    QDir().mkpath(outside + u"/memory");
    // As long as the notebook that was shortened above, and valid UTF-8. Being reached through a
    // link is thus what keeps it from being cut, not its size or content.
    quillmar::tests::writeFile(outside + u"/bashrc", QByteArray(9000, 'x'));
    quillmar::tests::writeFile(outside + u"/memory/MEMORY.md", "the user's own");
    const QString linked = base() + u"/Linked";
    QDir().mkpath(linked);
    ASSERT_TRUE(QFile::link(outside + u"/bashrc", linked + u"/NOTEPAD.md"));
    ASSERT_TRUE(QFile::link(outside + u"/memory", linked + u"/memory"));
    // Created after the first worker's start, so the count of two below covers this start alone:
    // one line for the notebook and one for the memory folder.
    RuntimeLogCapture log;
    // A link costs the worker the file behind it but not its start. The run goes ahead, and the
    // check at the end shows what is left of the first message.
    ASSERT_TRUE(start(recipeFor(QStringLiteral("claude-code")), {.name = QStringLiteral("Linked")}));
    EXPECT_EQ(quillmar::tests::readFile(outside + u"/bashrc"), QByteArray(9000, 'x'));
    EXPECT_EQ(quillmar::tests::readFile(outside + u"/memory/MEMORY.md"), "the user's own");
    // The link itself must survive as well. Writing a new file over it would leave the target
    // intact and still change the user's folder.
    EXPECT_TRUE(QFileInfo(linked + u"/NOTEPAD.md").isSymLink());
    EXPECT_EQ(log.lines.filter(QStringLiteral("is a symbolic link")).size(), 2) << log.lines.join(u'\n').toStdString();
    const std::optional<Worker> linkedWorker = listedWorker(QStringLiteral("Linked"));
    ASSERT_TRUE(linkedWorker);
    ASSERT_TRUE(turnEnded(linkedWorker->id));
    // The first-run instruction stands alone: there was no prompt, the memory file was not written
    // and so is not mentioned, and the linked notebook counts as having no notes.
    EXPECT_TRUE(userTexts(server.requests("/v1/messages"))
                    .contains(notepad::firstRunInstruction(linked + u"/NOTEPAD.md")));
}

// Two starts of one name while the first worker is listed: the second works in a folder of its
// own under the next free name, and the first's outbox is left as it was.
TEST_F(RecipeClaudeTest, aNameWhoseFolderAListedWorkerHoldsGoesOnToTheNextFreeOne)
{
    server.addRule(quillmar::tests::textRule(QString(), QStringLiteral("Done.")));
    ASSERT_TRUE(startHub());
    const auto startCoder = [&] {
        return start(recipeFor(QStringLiteral("claude-code")),
                     {.name = QStringLiteral("Coder"), .prompt = QStringLiteral("Write it up")});
    };
    ASSERT_TRUE(startCoder()) << statusLine().value_or(QString()).toStdString();
    // A folder counts as taken while a listed worker holds it, so the second start must wait for
    // this listing. A folder that merely exists is used again, as the notebook test above does
    // with Keeper.
    ASSERT_TRUE(waitUntil([&] { return listedWorker(QStringLiteral("Coder")).has_value(); }, 30000));
    const std::optional<Worker> first = listedWorker(QStringLiteral("Coder"));
    ASSERT_TRUE(turnEnded(first->id));
    const QString firstFolder = base() + u"/Coder";
    // Put there between the two starts: if the second start reused or emptied this outbox, the
    // file would be missing or changed afterwards.
    quillmar::tests::writeFile(firstFolder + u"/outbox/report.md", "the first worker's");

    ASSERT_TRUE(startCoder()) << statusLine().value_or(QString()).toStdString();
    ASSERT_TRUE(waitUntil([&] { return listedWorker(QStringLiteral("Coder 2")).has_value(); }, 30000));
    const std::optional<Worker> second = listedWorker(QStringLiteral("Coder 2"));
    EXPECT_EQ(hub->directory().outboxByID().value(second->id), base() + u"/Coder 2/outbox");
    EXPECT_EQ(hub->directory().outboxByID().value(first->id), firstFolder + u"/outbox");
    EXPECT_EQ(quillmar::tests::readFile(firstFolder + u"/outbox/report.md"), "the first worker's");
    // An exact list, sorted by name as QDir does by default, so a third folder left over from
    // trying names would fail the check.
    EXPECT_EQ(QDir(base()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Coder"), QStringLiteral("Coder 2")}));
    ASSERT_TRUE(turnEnded(second->id));
}

// pi and OpenCode from their recipes: pi with the recipe's backend, OpenCode with its folder's
// backend label.
class RecipeProviderTest : public ::testing::WithParamInterface<AgentProgram>, public NativeWorkerStartTest {
protected:
    // The server runs before the test body because the agent run is built from it, and the
    // OpenCode case reads its address.
    void SetUp() override { server.start(); }

    quillmar::testing::ScriptedModelServer server;
};

TEST_P(RecipeProviderTest, theRecipesAgentStartsAndAnswersItsFirstMessage)
{
    const AgentProgram program = GetParam();
    const quillmar::testing::AgentRun run(program, server);
    useAgentRun(run, program);
    server.addRule(quillmar::tests::textRule(QStringLiteral("Say hello"), QStringLiteral("Hello from the recipe.")));
    ASSERT_TRUE(startHub());
    const QString folder = base() + u"/Runner";
    std::optional<QString> recipeBackend;
    std::optional<QString> recorded;
    QString runtime = QStringLiteral("pi");
    if (program == AgentProgram::openCode) {
        runtime = QStringLiteral("opencode");
        // The XDG rule: without XDG_CONFIG_HOME the configuration lives in .config under the home
        // folder. The file found there is copied into the worker's folder before the start,
        // because the OpenCode worker's backend label comes from its own folder.
        const QString configHome = run.environment().value(QStringLiteral("XDG_CONFIG_HOME"),
                                                           run.environment().value(QStringLiteral("HOME")) + u"/.config");
        QDir().mkpath(folder);
        quillmar::tests::writeFile(folder + u"/opencode.json",
                                   quillmar::tests::readFile(configHome + u"/opencode/opencode.json"));
        // The label joins the provider's name and its base address, "scripted @ <address>/v1". The
        // recipe states no backend in this case, so the label can't have come from there.
        recorded = u"scripted @ " + server.url().toString() + u"/v1";
    } else {
        recipeBackend = QStringLiteral("openrouter");
        recorded = recipeBackend;
    }

    ASSERT_TRUE(start(recipeFor(runtime, QStringLiteral("Engineer"), recipeBackend),
                      {.name = QStringLiteral("Runner"), .prompt = QStringLiteral("Say hello")}))
        << statusLine().value_or(QString()).toStdString();
    const std::optional<Worker> worker = listedWorker(QStringLiteral("Runner"));
    ASSERT_TRUE(worker);
    // A worker without metadata reads as an empty map and gives an empty string, which equals
    // neither expected value, so missing metadata fails here without a separate check.
    EXPECT_EQ(worker->metadata.value_or(StringMap{}).value(QStringLiteral("backend")), recorded);
    ASSERT_TRUE(turnEnded(worker->id)) << storedKinds(worker->id).join(u' ').toStdString();
    EXPECT_TRUE(chatArrived(QStringLiteral("Hello from the recipe.")));
}

INSTANTIATE_TEST_SUITE_P(Agents, RecipeProviderTest, ::testing::Values(AgentProgram::pi, AgentProgram::openCode),
                         [](const ::testing::TestParamInfo<AgentProgram>& info) {
                             // GoogleTest makes this text part of the test's name, so it must
                             // differ between the programs and hold nothing but letters, digits
                             // and underscores.
                             return quillmar::testing::agentProgramName(info.param).toStdString();
                         });

// --- Starts that end before an agent runs (no agent program is on the path)

TEST_F(NativeWorkerStartTest, namesFoldersAndRefusals)
{
    ASSERT_TRUE(startHub());
    // An unset folder or status is not checked inside the loop. That no folder was made for ".",
    // ".." and the blank name is shown by the full listing after it.
    struct Case {
        const char* label;
        WorkerRecipe recipe;
        std::optional<QString> name;
        // The worker folder under the base, when one is made.
        std::optional<QString> folder;
        std::optional<QString> status;
    };
    const QString noCLI = QStringLiteral(" can't run directly on this computer \u2014 it has no native CLI here.");
    // A name is trimmed first, so " \n " is empty and the role steps in. A slash becomes an
    // underscore, which keeps the folder one level below the base. The names "." and ".." would
    // stand for the base itself and its parent, so they are refused before a folder is made.
    const QList<Case> cases{
        {"a blank name takes the role", recipeFor(u"codex"_qs, u"Reviewer"_qs), u" \n "_qs, u"Reviewer"_qs, {}},
        {"a role with a slash", recipeFor(u"codex"_qs, u"team/lead"_qs), std::nullopt, u"team_lead"_qs, {}},
        {"dot", recipeFor(u"codex"_qs), u"."_qs, std::nullopt,
         u"Couldn't create the folder for .: the name gives no folder name of its own."_qs},
        {"dot dot", recipeFor(u"codex"_qs), u".."_qs, std::nullopt,
         u"Couldn't create the folder for ..: the name gives no folder name of its own."_qs},
        {"a blank role and name", recipeFor(u"codex"_qs, QString()), std::nullopt, std::nullopt,
         u"Couldn't create the folder for : the name gives no folder name of its own."_qs},
        {"an external provider", recipeFor(u"cursor-agent"_qs), u"Cursor"_qs, u"Cursor"_qs, u"cursor-agent"_qs + noCLI},
    };
    for (const Case& c : cases) {
        // Puts a known text in place, so that a message left by the case before can't satisfy this
        // case's check.
        hub->status().setStatusMessage(QStringLiteral("before"));
        EXPECT_FALSE(start(c.recipe, {.name = c.name})) << c.label;
        if (c.folder) {
            EXPECT_TRUE(QFileInfo(base() + u'/' + *c.folder).isDir()) << c.label;
        }
        if (c.status) {
            EXPECT_EQ(statusLine(), c.status) << c.label;
        }
    }
    // Six cases leave three folders. Cursor is among them although its provider is refused: the
    // folder is made before the start finds that there is no native program for it.
    EXPECT_EQ(QDir(base()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Cursor"), QStringLiteral("Reviewer"), QStringLiteral("team_lead")}));

    // A runtime the catalog does not know starts as Claude Code: its folder is tagged.
    EXPECT_FALSE(start(recipeFor(u"mystery"_qs), {.name = QStringLiteral("Odd")}));
    // The flag's location is derived from the folder's canonical path, with links resolved.
    // canonicalFilePath() gives an empty string for a path that doesn't exist, so the folder must
    // be there when this is asked. The tag outlives the failed start.
    EXPECT_TRUE(QFileInfo::exists(NativeStarts::tagFlagURL(QFileInfo(base() + u"/Odd").canonicalFilePath())));
}

TEST_F(NativeWorkerStartTest, theInboxTakesSafeNamesAndAFailedStartWithdrawsItsNotes)
{
    ASSERT_TRUE(startHub());
    // Filed by hand under the request's slug, not the worker's, so that the failed start has a
    // note to withdraw under each of the two keys.
    hub->launch().editPendingSessionHintByName([](LaunchService::SessionHintsByName& byName) {
        byName.insert(QStringLiteral("req-2"), PendingSessionHint{std::nullopt, QStringLiteral("Case two")});
    });
    // Each name meets another rule: "../x.txt" loses its path and becomes x.txt; in the menu's
    // name the accented letter and the space each turn into an underscore, giving caf__menu.pdf;
    // ".env" loses its leading dot and becomes env.
    sendAhead(QStringLiteral("Req 2"), {{QStringLiteral("../x.txt"), "climbed"},
                                        {QStringLiteral("caf\u00e9 menu.pdf"), "menu"},
                                        {QStringLiteral(".env"), "secret=1"}});
    QStringList filed;
    QObject::connect(&hub->launch(), &LaunchService::pendingInboxNamesByNameChanged, &hub->launch(), [&] {
        // The signal comes again when the note is withdrawn. Copying just while the key is present
        // keeps the names as they were filed instead of overwriting them with an empty list.
        if (hub->launch().pendingInboxNamesByName().contains(QStringLiteral("stager")))
            filed = hub->launch().pendingInboxNamesByName().value(QStringLiteral("stager"));
    });

    EXPECT_FALSE(start(recipeFor(u"codex"_qs),
                       {.name = QStringLiteral("Stager"), .prompt = QStringLiteral("Go"),
                        .requestName = QStringLiteral("Req 2"),
                        .execution = ExecutionSummary()}));
    const QString inbox = base() + u"/Stager/inbox";
    // The whole tree is compared, so an extra file would fail too. The staged files stay after the
    // failed start; what it takes back is the notes.
    EXPECT_EQ(pathsUnder(base() + u"/Stager"),
              withResultSkill({QStringLiteral("inbox"), QStringLiteral("inbox/caf__menu.pdf"), QStringLiteral("inbox/env"),
                               QStringLiteral("inbox/x.txt"), QStringLiteral("outbox")}));
    // The note keeps the order in which the files were sent, whereas the listing above is sorted.
    EXPECT_EQ(filed, (QStringList{QStringLiteral("x.txt"), QStringLiteral("caf__menu.pdf"), QStringLiteral("env")}));
    EXPECT_FALSE(QFileInfo::exists(base() + u"/x.txt"));
    // Nothing is left under the worker's key, nor under the request's.
    EXPECT_TRUE(notesUnder(QStringLiteral("stager")).isEmpty()) << notesUnder(u"stager"_qs).join(u' ').toStdString();
    EXPECT_TRUE(notesUnder(QStringLiteral("req-2")).isEmpty());

    // No request name: no inbox; a contract whose write fails is filed all the same.
    EXPECT_FALSE(start(recipeFor(u"codex"_qs), {.name = QStringLiteral("Bare")}));
    EXPECT_EQ(pathsUnder(base() + u"/Bare"), withResultSkill({QStringLiteral("outbox")}));
    QDir().mkpath(base() + u"/Blocked");
    // A regular file in the inbox's place keeps that folder from being created, so writing the
    // contract into it must fail. The contract note doesn't depend on that write, because its
    // bytes come from the attachment.
    quillmar::tests::writeFile(base() + u"/Blocked/inbox", "a file where the inbox goes");
    sendAhead(QStringLiteral("Blocked"), {{QStringLiteral("_contract.json"), "{}"}});
    QList<QByteArray> contracts;
    QObject::connect(&hub->launch(), &LaunchService::pendingNativeContractByNameChanged, &hub->launch(), [&] {
        contracts.append(hub->launch().pendingNativeContractByName().value(QStringLiteral("blocked")));
    });
    RuntimeLogCapture log;
    EXPECT_FALSE(start(recipeFor(u"codex"_qs), {.name = QStringLiteral("Blocked"), .requestName = u"Blocked"_qs}));
    ASSERT_FALSE(contracts.isEmpty());
    // The first change is the filing. Later entries may be empty, since this start fails as well
    // and its note is withdrawn.
    EXPECT_EQ(contracts.first(), "{}");
    EXPECT_EQ(log.lines.filter(QStringLiteral("native: couldn't stage _contract.json for Blocked: ")).size(), 1)
        << log.lines.join(u'\n').toStdString();
}

TEST_F(NativeWorkerStartTest, theAgentsConfigurationFileFollowsTheRuntime)
{
    ASSERT_TRUE(startHub());
    MCPServer notes;
    notes.id = QStringLiteral("notes");
    notes.name = QStringLiteral("Notes");
    notes.command = QStringLiteral("quillmar-test-notes");
    // The second row shows that the runtime is matched without regard to case. Runtimes differ in
    // the format of their file too, TOML for Codex and JSON for the others, so the check below
    // looks for the server's command as plain text.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("codex"), QStringLiteral(".codex/config.toml")},
        {QStringLiteral("CODEX"), QStringLiteral(".codex/config.toml")},
        {QStringLiteral("gemini"), QStringLiteral(".gemini/settings.json")},
        {QStringLiteral("pi"), QStringLiteral(".mcp.json")},
    };
    int round = 0;
    for (const auto& [runtime, file] : cases) {
        // A folder for each case, Config0 to Config3, so a file written for an earlier runtime
        // can't satisfy a later one. The start's own result is ignored: no agent program is on the
        // path, and the configuration is written before one would be launched.
        const QString name = u"Config" + QString::number(round++);
        (void)start(recipeFor(runtime), {.name = name, .servers = {notes}});
        EXPECT_TRUE(quillmar::tests::readFile(base() + u'/' + name + u'/' + file).contains("quillmar-test-notes"))
            << runtime.toStdString();
    }
    // No servers: no configuration file, only the shipped result skill.
    (void)start(recipeFor(u"codex"_qs), {.name = QStringLiteral("Plain")});
    EXPECT_EQ(pathsUnder(base() + u"/Plain"), withResultSkill({QStringLiteral("outbox")}));
}

// --- The notebook and memory files

TEST(WorkerNotebookTest, onlyARegularUTF8NotebookCountsAndOnlyItIsShortened)
{
    // Calls prepareNotebook directly, without a hub. One call does both jobs: it shortens a
    // notebook that is too long and returns the instruction that fits what it found.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QString longText;
    // The loop runs while the text is still within the limit, so it ends just over it, by one line
    // at most. That is enough to make shortening necessary.
    for (int line = 0; longText.size() <= notepad::characterLimit; ++line)
        longText += u"note " + QString::number(line) + u'\n';
    const QByteArray outsideBytes = longText.toUtf8();
    // Over the limit as well, so if the link case were followed, this file would come back
    // shorter.
    quillmar::tests::writeFile(root.filePath(u"outside.md"_qs), outsideBytes);
    struct Case {
        const char* label;
        // Called with the notebook's path after its folder has been made; it puts there whatever
        // the case needs, or nothing.
        std::function<void(const QString& notebook)> make;
        bool returning;
        // The notebook's bytes afterwards; none: as made.
        std::optional<QByteArray> after;
    };
    // Six rows count as a first run for different reasons. The bytes ff and fe can't occur in
    // UTF-8, so that file is not text. The FIFO has no writer, and opening one for reading
    // normally blocks, so the kind of file must be known before it is opened; a mistake there
    // would show as a test that hangs.
    const QList<Case> cases{
        {"missing", [](const QString&) {}, false, std::nullopt},
        {"blank", [](const QString& path) { quillmar::tests::writeFile(path, " \n\t\n"); }, false, std::nullopt},
        {"not UTF-8", [](const QString& path) { quillmar::tests::writeFile(path, "notes \xff\xfe"); }, false, std::nullopt},
        {"a folder", [](const QString& path) { QDir().mkpath(path); }, false, std::nullopt},
        {"a FIFO", [](const QString& path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); }, false,
         std::nullopt},
        {"a link to a file outside",
         [&](const QString& path) { QFile::link(root.filePath(u"outside.md"_qs), path); }, false, std::nullopt},
        {"short", [](const QString& path) { quillmar::tests::writeFile(path, "one line\n"); }, true, std::nullopt},
        {"too long", [&](const QString& path) { quillmar::tests::writeFile(path, outsideBytes); }, true,
         notepad::trimmedToLimit(longText, notepad::characterLimit)->toUtf8()},
    };
    int round = 0;
    for (const Case& c : cases) {
        const QString folder = root.filePath(QString::number(round++));
        QDir().mkpath(folder);
        const QString path = folder + u"/NOTEPAD.md";
        c.make(path);
        // isFile() follows links, so the link is ruled out separately. A FIFO or a folder is not a
        // file by this test either and is left unread, which also keeps the test from blocking on
        // the FIFO.
        const QByteArray before = QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()
                                      ? quillmar::tests::readFile(path)
                                      : QByteArray();
        EXPECT_EQ(prepareNotebook(folder),
                  c.returning ? notepad::returningRunInstruction(path) : notepad::firstRunInstruction(path))
            << c.label;
        if (QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()) {
            // For the long notebook this is the trimmed text; for the others it is the bytes read
            // before the call, so a blank or unreadable notebook must not be rewritten either.
            EXPECT_EQ(quillmar::tests::readFile(path), c.after.value_or(before)) << c.label;
        }
    }
    EXPECT_EQ(quillmar::tests::readFile(root.filePath(u"outside.md"_qs)), outsideBytes);

    // A worker folder that is itself a link is not read through.
    const QString linkedFolder = root.filePath(u"linked"_qs);
    // Folder "7" belongs to the eighth and last case, the notebook that was too long. It holds a
    // real notebook that gave the returning instruction when opened directly, so getting the
    // first-run one here is due to the link. A case added or moved above changes which folder has
    // this number.
    ASSERT_TRUE(QFile::link(root.filePath(u"7"_qs), linkedFolder));
    EXPECT_EQ(prepareNotebook(linkedFolder), notepad::firstRunInstruction(linkedFolder + u"/NOTEPAD.md"));
}

TEST(WorkerNotebookTest, theMemoryFileIsWrittenOnlyWithoutLinks)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString plain = root.filePath(u"plain"_qs);
    QDir().mkpath(plain);
    // The memory folder doesn't exist yet, so the call creates it as well. It returns the path
    // that the worker's instruction will name.
    EXPECT_EQ(stageMemoryFile(plain, u"first"_qs), plain + u"/memory/MEMORY.md");
    // The folder is the one a sandbox mounts read-only, under the memory file's own name.
    EXPECT_EQ(QString(u"/app/" + kMemoryFolderName + u'/' + kMemoryFileName), MemoryWake::containerPath.toString());
    // A regular file from an earlier run is replaced, not added to: after both calls it holds
    // "second" alone.
    EXPECT_EQ(stageMemoryFile(plain, u"second"_qs), plain + u"/memory/MEMORY.md");
    EXPECT_EQ(quillmar::tests::readFile(plain + u"/memory/MEMORY.md"), "second");

    const QString outside = root.filePath(u"outside"_qs);
    QDir().mkpath(outside);
    quillmar::tests::writeFile(outside + u"/MEMORY.md", "the user's own");
    const QString linkedFolder = root.filePath(u"linked-folder"_qs);
    QDir().mkpath(linkedFolder);
    // The link sits at the folder here and at the file further down. Both places are tried because
    // checking the last part of a path alone would miss a linked parent.
    ASSERT_TRUE(QFile::link(outside, linkedFolder + u"/memory"));
    EXPECT_THROW((void)stageMemoryFile(linkedFolder, u"text"_qs), Error);
    const QString linkedFile = root.filePath(u"linked-file"_qs);
    QDir().mkpath(linkedFile + u"/memory");
    ASSERT_TRUE(QFile::link(outside + u"/MEMORY.md", linkedFile + u"/memory/MEMORY.md"));
    EXPECT_THROW((void)stageMemoryFile(linkedFile, u"text"_qs), Error);
    EXPECT_EQ(quillmar::tests::readFile(outside + u"/MEMORY.md"), "the user's own");
    // The refusal must leave the link in place too. Replacing it with a regular file would spare
    // the target and still pass the content check above.
    EXPECT_TRUE(QFileInfo(linkedFile + u"/memory/MEMORY.md").isSymLink());
}

// --- Computer use

TEST_F(NativeWorkerStartTest, computerUseIsAskedOnlyByTrueAndAnUnreadyScreenRefusesIt)
{
    ASSERT_TRUE(startHub());
    // No readiness was set on the screen tool, so the hub has none to report. The start treats
    // that like a screen whose state can't be read, which is why the cases expect the unreadable
    // message.
    ASSERT_EQ(hub->startup().peekabooReadiness(), std::nullopt);
    // Collects each status message in order instead of reading the last one, because the rerouting
    // notice is replaced at once by the refusal.
    QStringList lines;
    QObject::connect(&hub->status(), &StatusService::statusMessageChanged, &hub->status(),
                     [&] { lines.append(hub->status().statusMessage().value_or(QString())); });
    const QString rerouted = QStringLiteral("DeepSeek with computer use runs through Claude Code \u2014 its own "
                                            "harness doesn't drive the keyboard yet.");
    const QString unready = PeekabooHost::Readiness::unreadable().message();
    struct Case {
        const char* label;
        WorkerRecipe recipe;
        QString value;
        // The first status lines, and the clause.
        QStringList status;
        // Unset means that computer use was not what stopped the start; it still fails, because
        // there is no agent program to run.
        std::optional<QString> clause;
    };
    // Only the exact value "true" asks for the screen. With "True" the same recipe as in the first
    // row is not rerouted, and "yes" counts as not asking.
    const QList<Case> cases{
        {"rerouted", recipeFor(u"dsh"_qs, u"Engineer"_qs, u"deepseek"_qs), u"true"_qs, {rerouted, unready},
         u"this computer isn't ready to be driven yet"_qs},
        {"own harness", recipeFor(u"claude-code"_qs, u"Engineer"_qs, u"glm"_qs), u"true"_qs, {unready},
         u"this computer isn't ready to be driven yet"_qs},
        {"capitalised", recipeFor(u"dsh"_qs, u"Engineer"_qs, u"deepseek"_qs), u"True"_qs, {}, std::nullopt},
        {"yes", recipeFor(u"claude-code"_qs), u"yes"_qs, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The order matters: setting the message reports a change and so adds to `lines`, which is
        // cleared right after. The clause of the case before is then taken away, so that it can't
        // be mistaken for this one's.
        hub->status().setStatusMessage(QStringLiteral("before"));
        lines.clear();
        (void)starts().takeLastNativeFailureClause();
        sendAhead(QStringLiteral("Screen"), {{QStringLiteral("a.txt"), "a"}});
        EXPECT_FALSE(start(c.recipe, {.name = QStringLiteral("Screen"),
                                      .prompt = QStringLiteral("Click it"),
                                      .intent = intentWith({{QStringLiteral("computerUse"), c.value}}),
                                      .requestName = QStringLiteral("Screen")}))
            << c.label;
        // For the two cases that don't ask, this compares two empty lists and says nothing; they
        // are covered by the check further down that the rerouting notice never appeared.
        EXPECT_EQ(lines.mid(0, c.status.size()), c.status) << c.label;
        EXPECT_EQ(starts().lastNativeFailureClause(), c.clause) << c.label;
        if (c.clause) {
            // No message may follow the refusal, so the counts are two for the rerouted case and
            // one for the other. The start stops there, after the inbox and outbox were staged.
            EXPECT_EQ(lines.size(), c.status.size()) << c.label;
            EXPECT_TRUE(QFileInfo(base() + u"/Screen/inbox/a.txt").isFile()) << c.label;
            EXPECT_TRUE(QFileInfo(base() + u"/Screen/outbox").isDir()) << c.label;
        } else {
            EXPECT_FALSE(lines.contains(rerouted)) << c.label;
        }
        EXPECT_TRUE(notesUnder(QStringLiteral("screen")).isEmpty()) << c.label;
    }
}

// The checks run in a fixed order: the agent, then the screen's readiness, then the gate, which
// needs both the bridge endpoint and the registry's server. The first that fails gives the block.
TEST(ComputerUseStagingTest, theFirstFailingCheckDecides)
{
    const bridgewrap::BridgeWrap::Endpoint endpoint{.binaryPath = QStringLiteral("/opt/quillmar/quillmar-mcp-bridge"),
                                                    .gatewayOrigin = QStringLiteral("http://127.0.0.1:4100"),
                                                    .token = QStringLiteral("t"),
                                                    .workerName = QStringLiteral("Eye")};
    const QList<MCPServer> registry = MCPRegistry::servers();
    // What a ready result must hold: the registry's entry with its command replaced by the program
    // found on this computer.
    MCPServer found = *MCPRegistry::server(kScreenToolServerID);
    found.command = QStringLiteral("/usr/local/bin/peekaboo");
    const auto ready = PeekabooHost::Readiness::ready();
    const auto missing = PeekabooHost::Readiness::missingPermissions(
        {PeekabooHost::Permission{.name = QStringLiteral("Screen Recording"), .grantInstructions = std::nullopt}});
    struct Case {
        const char* label;
        QString agent;
        std::optional<PeekabooHost::Readiness> readiness;
        bool endpoint;
        QList<MCPServer> registry;
        ComputerUseStaging expected;
    };
    // The opencode row fails every check at once, with no readiness, no endpoint and an empty
    // registry, and still reports the agent, which proves that the agent comes first. A readiness
    // that was never probed is reported as unreadable. A missing endpoint and a missing server
    // give the same block.
    const QList<Case> cases{
        {"Claude is supported", u"Claude"_qs, ready, true, registry, ComputerUseStaging::ready(found)},
        {"opencode is not, screen or none", u"opencode"_qs, std::nullopt, false, {},
         ComputerUseStaging::blocked(ComputerUseBlock::agentUnsupported(u"opencode"_qs))},
        {"never probed", u"pi"_qs, std::nullopt, true, registry,
         ComputerUseStaging::blocked(ComputerUseBlock::peekaboo(PeekabooHost::Readiness::unreadable()))},
        {"missing permissions", u"codex"_qs, missing, true, registry,
         ComputerUseStaging::blocked(ComputerUseBlock::peekaboo(missing))},
        {"no endpoint", u"claude-code"_qs, ready, false, registry, ComputerUseStaging::blocked(ComputerUseBlock::noGate())},
        {"no server", u"ACP"_qs, ready, true, {}, ComputerUseStaging::blocked(ComputerUseBlock::noGate())},
    };
    for (const Case& c : cases) {
        const std::optional<bridgewrap::BridgeWrap::Endpoint> given =
            c.endpoint ? std::optional(endpoint) : std::nullopt;
        EXPECT_EQ(stageComputerUse(c.agent, c.readiness, given, c.registry, QStringLiteral("/usr/local/bin/peekaboo")),
                  c.expected)
            << c.label;
    }
    // Without a program found, the registry's command stays.
    EXPECT_EQ(stageComputerUse(u"gemini"_qs, ready, endpoint, registry, std::nullopt).server->command,
              MCPRegistry::server(kScreenToolServerID)->command);

    // The message repeats the agent's name as it was given, capitals included.
    EXPECT_EQ(ComputerUseBlock::agentUnsupported(u"OpenCode"_qs).message(),
              QStringLiteral("Computer use isn't wired for OpenCode workers yet \u2014 use Claude or pi."));
    // A block caused by the screen has no wording of its own; it passes on the readiness message,
    // so both places tell the user the same thing.
    EXPECT_EQ(ComputerUseBlock::peekaboo(PeekabooHost::Readiness::notInstalled()).message(),
              PeekabooHost::Readiness::notInstalled().message());
    EXPECT_TRUE(ComputerUseBlock::noGate().message().startsWith(QStringLiteral("Quillmar can't gate actions right now")));
}

TEST_F(NativeWorkerStartTest, aReadyScreenGivesTheWorkerTheScreenToolsServer)
{
    // Set before the hub starts, since the readiness is checked as soon as startHub returns.
    screenTool->readiness = PeekabooHost::Readiness::ready();
    // The bridge is a real script in the test's script folder, so its path exists. The address and
    // token are just values to be written into the configuration.
    gateways->bridge = bridgewrap::BridgeWrap::Endpoint{.binaryPath = scripts.write(u"quillmar-mcp-bridge"_qs, "exit 0\n"),
                                                        .gatewayOrigin = QStringLiteral("http://127.0.0.1:4100"),
                                                        .token = QStringLiteral("gate-token"),
                                                        .workerName = QString()};
    ASSERT_TRUE(startHub());
    ASSERT_EQ(hub->startup().peekabooReadiness(), PeekabooHost::Readiness::ready());
    EXPECT_TRUE(starts().stageComputerUse(u"Eye"_qs, u"claude-code"_qs).isReady());

    (void)start(recipeFor(u"claude-code"_qs),
                {.name = QStringLiteral("Eye"), .intent = intentWith({{QStringLiteral("computerUse"), u"true"_qs}})});
    // The start can still fail for want of an agent program, so its result is ignored. The absent
    // clause shows that computer use was not the reason.
    EXPECT_EQ(starts().lastNativeFailureClause(), std::nullopt);
    const QByteArray config = quillmar::tests::readFile(base() + u"/Eye/.mcp.json");
    // Both names are needed: the first shows that the screen tool's server is there, the second
    // that the bridge was written into the configuration with it.
    EXPECT_TRUE(config.contains("peekaboo")) << config.toStdString();
    EXPECT_TRUE(config.contains("quillmar-mcp-bridge")) << config.toStdString();
}

} // namespace
} // namespace quillmar::runtime::tests

namespace quillmar::runtime::tests {
namespace {

TEST_F(NativeWorkerStartTest, computerUseFilesAreStagedPerAgentAndCheckedAfterwards)
{
    screenTool->readiness = PeekabooHost::Readiness::ready();
    const bridgewrap::BridgeWrap::Endpoint bridge{.binaryPath = scripts.write(u"quillmar-mcp-bridge"_qs, "exit 0\n"),
                                                  .gatewayOrigin = QStringLiteral("http://127.0.0.1:4100"),
                                                  .token = QStringLiteral("gate-token"),
                                                  .workerName = QString()};
    gateways->bridge = bridge;
    ASSERT_TRUE(startHub());
    const QByteArray userServers = R"({"mcpServers": {"docs": {"command": "docs-server"}}})";
    const QByteArray userCodex = "[mcp_servers.mine]\ncommand = \"mine\"\n";
    // A case without `existing` starts from an empty folder. An empty `file` says that no
    // configuration is to be looked at, and an unset `expected` that staging succeeds.
    struct Case {
        QString agent;
        // A file of the user's already in the folder, and its text.
        QString existing;
        QByteArray existingText;
        QString file;
        std::optional<ComputerUseBlock> expected;
    };
    // The agent's name is matched without regard to case and decides the file. A user's file is
    // handled by its kind: the gated server is merged into an .mcp.json, while an existing Codex
    // file is left alone and reported as not written, so the caller can refuse the start.
    const QList<Case> cases{
        {u"codex"_qs, {}, {}, u".codex/config.toml"_qs, std::nullopt},
        {u"CoDeX"_qs, {}, {}, u".codex/config.toml"_qs, std::nullopt},
        {u"gemini"_qs, {}, {}, u".gemini/settings.json"_qs, std::nullopt},
        {u"claude-code"_qs, {}, {}, u".mcp.json"_qs, std::nullopt},
        {u"claude"_qs, {}, {}, u".mcp.json"_qs, std::nullopt},
        {u"pi"_qs, {}, {}, u".mcp.json"_qs, std::nullopt},
        {u"grok"_qs, {}, {}, u".mcp.json"_qs, std::nullopt},
        {u"acp"_qs, {}, {}, u".mcp.json"_qs, std::nullopt},
        {u"Aider"_qs, {}, {}, {}, ComputerUseBlock::agentUnsupported(u"Aider"_qs)},
        // The user's servers stay beside the gated one.
        {u"claude"_qs, u".mcp.json"_qs, userServers, u".mcp.json"_qs, std::nullopt},
        // A Codex file of the user's is kept as it is, so the agent would run without it.
        {u"codex"_qs, u".codex/config.toml"_qs, userCodex, {},
         ComputerUseBlock::notWritten(u".codex/config.toml"_qs)},
    };
    for (const Case& c : cases) {
        // The cases have no label, so the agent and the file already present identify a failing
        // one.
        SCOPED_TRACE(QString(c.agent + u' ' + c.existing).toStdString());
        QTemporaryDir folder;
        if (!c.existing.isEmpty()) {
            QDir().mkpath(QFileInfo(folder.filePath(c.existing)).absolutePath());
            // The file object ends with this block, which closes it and flushes the text to disk
            // before staging reads the folder.
            QFile file(folder.filePath(c.existing));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.existingText);
        }
        EXPECT_EQ(starts().stageComputerUseFiles(folder.path(), u"Eye"_qs, c.agent), c.expected);
        // The user's file must be unchanged byte for byte. There is no merged configuration to
        // look at in this case, so the checks below are skipped.
        if (!c.existing.isEmpty() && c.expected) {
            EXPECT_EQ(quillmar::tests::readFile(folder.filePath(c.existing)), c.existingText);
            continue;
        }
        if (c.file.isEmpty()) {
            // For an unsupported agent nothing at all may be created, hidden folders such as
            // .codex included.
            EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
            continue;
        }
        const QByteArray config = quillmar::tests::readFile(folder.filePath(c.file));
        EXPECT_TRUE(config.contains("peekaboo")) << config.toStdString();
        EXPECT_TRUE(config.contains("quillmar-mcp-bridge")) << config.toStdString();
        if (!c.existing.isEmpty()) {
            // Of the cases with a file of the user's, only the .mcp.json one gets this far, so it
            // is its docs server that must have survived the merge.
            EXPECT_TRUE(config.contains("docs-server")) << config.toStdString();
        }
    }
    EXPECT_EQ(ComputerUseBlock::notWritten(u".codex/config.toml"_qs).message(),
              QStringLiteral("Quillmar couldn't add computer use to .codex/config.toml \u2014 remove it or add the "
                             "server by hand."));

    // The bridge gateway stopped: no gate, nothing written.
    gateways->bridge.reset();
    QTemporaryDir folder;
    // The gateway was taken away after the hub had started, so this block shows that the endpoint
    // is asked for at each staging and not remembered from the start.
    const std::optional<ComputerUseBlock> block = starts().stageComputerUseFiles(folder.path(), u"Eye"_qs, u"claude"_qs);
    EXPECT_EQ(block, ComputerUseBlock::noGate());
    // Tests the optional first, so a missing block is reported as a failure instead of being
    // dereferenced.
    EXPECT_TRUE(block && block->message().endsWith(u"Restart the Companion and try again."));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u".mcp.json"_qs)));
}

} // namespace
} // namespace quillmar::runtime::tests
