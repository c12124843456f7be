/*
 * Wires a WorkflowImport to a PlanDispatch and a TaskService around one session, so that an import
 * can be followed from its URL to staged briefs, tasks and boots. A test scripts `reader`, `vault`
 * and `catalog`, calls `serve` to give the import its fetcher, then calls `attach`. Tasks that the
 * import or the dispatch launches are collected in `launched`, and `settle` waits for them one
 * after another. What came of it is read from the session manager's tasks, the staging folder and
 * the recording fakes.
 */
#pragma once
// The workflow import over its real parts where they exist: the HTTPS fetcher against a
// loopback TLS server (the allowed hosts routed to it, its certificate authority trusted by
// this test process only), the brief staging into a temporary Application Support, the
// recipe auto-boot through a recording sandboxed spawn; and a scripted file reader, a
// recording approval ask and a catalog that knows the variables of a few connectors.

#include "QuillmarCompanion/Runtime/Ports/IApprovalAsk.h"
#include "QuillmarCompanion/Runtime/Ports/IAutomationFileReader.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"
#include "QuillmarCompanion/Runtime/Tasks/PlanDispatch.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskService.h"
#include "QuillmarCompanion/Runtime/Tasks/WorkflowFetcher.h"
#include "QuillmarCompanion/Runtime/Tasks/WorkflowImport.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/WorkTaskTree.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "TaskWait.h"
#include "TestCertificates.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingSandboxSpawn.h"
#include "support/RecordingCredentialVault.h"
#include "support/RecordingApprovalAsk.h"
#include "support/RecordingBridgeGateway.h"

#include <QTemporaryDir>

#include <algorithm>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quillmar::runtime::tests {

// Answers what it is scripted to: a file beginning with "---" is a template, one beginning
// with "{" a workflow; `throwing` makes every reading throw.
class ScriptedReader final : public IAutomationFileReader {
public:
    bool looksLikeTemplate(const QByteArray& data) const override
    {
        // Checked before the data is looked at, so the content makes no difference once the flag
        // is set. `parseWorkflow` does the same; `parseTemplate` has its own switch,
        // `templateFailure`.
        if (throwing)
            throw std::runtime_error("the reader broke");
        // The newline is part of the match: "---\nname" is a template, while "---" alone or
        // "---\r\n" is not.
        return data.startsWith("---\n");
    }
    QuillmarTemplate parseTemplate(const QString&) const override
    {
        // The test's function picks the exception by throwing it. If it returns normally, the
        // scripted template is still the answer.
        if (templateFailure)
            templateFailure();
        return parsedTemplate;
    }
    std::optional<WorkflowStructure> parseWorkflow(const QByteArray& data) const override
    {
        if (throwing)
            throw std::runtime_error("the reader broke");
        // Only the first byte counts, so empty data or a leading space gives no workflow. Nothing
        // is parsed: data that passes is answered with the scripted `workflow`, whatever it
        // contains.
        if (!data.startsWith('{'))
            return std::nullopt;
        return workflow;
    }
    std::optional<QByteArray> workflowJSON(const QByteArray&) const override { return unwrapped; }
    QString workflowBrief(const WorkflowStructure& structure, const QString& source,
                          const QList<N8NConnectorMap::CredentialBinding>& credentials) const override
    {
        // A structure named "Mail" from source "src", with one credential of type "smtp" whose
        // field values are A and B, gives "# Mail\nfrom src\n- smtp: A, B\n".
        QString text = QStringLiteral("# ") + structure.name + u"\nfrom " + source + u'\n';
        for (const auto& credential : credentials)
            text += u"- " + credential.type + u": " + QStringList(credential.fields.values()).join(u", ") + u'\n';
        return text;
    }
    QList<N8NConnectorMap::CredentialBinding> credentials(const QStringList& nodeTypes,
                                                        const QSet<QString>& stored) const override
    {
        QList<N8NConnectorMap::CredentialBinding> complete;
        for (const QString& type : nodeTypes) {
            const auto found = bindings.constFind(type);
            // Node types without a binding are skipped, and two types that share an equal binding
            // yield it once.
            if (found == bindings.cend() || complete.contains(*found))
                continue;
            const QList<QString> variables = found->fields.values();
            // A credential counts only when all its variables are stored: with fields USER and
            // PASS, storing USER alone leaves it out. A binding without fields passes with nothing
            // stored.
            if (std::all_of(variables.cbegin(), variables.cend(), [&](const QString& v) { return stored.contains(v); }))
                complete.append(*found);
        }
        return complete;
    }

    bool throwing = false;
    WorkflowStructure workflow;
    std::optional<QByteArray> unwrapped;
    QuillmarTemplate parsedTemplate;
    std::function<void()> templateFailure;
    // The credential of each node type.
    QHash<QString, N8NConnectorMap::CredentialBinding> bindings;
};

// The certificates, made once for the whole test program; none when openssl is missing.
inline const quillmar::tests::TestCertificates* importCertificates()
{
    // A function-local static is initialised once, so a failed `make` is remembered as null and
    // not tried again. A successful result is not deleted, which keeps the pointer valid for every
    // harness in the process.
    static quillmar::tests::TestCertificates* made = [] {
        auto* certificates = new quillmar::tests::TestCertificates;
        if (!certificates->make()) {
            delete certificates;
            // The cast gives both returns of the lambda the same type; a bare nullptr would break
            // the return type deduction.
            return static_cast<quillmar::tests::TestCertificates*>(nullptr);
        }
        return certificates;
    }();
    return made;
}

// The port lambdas capture `this`, so a harness has to stay at one address while its import or
// dispatch can still call them.
struct ImportHarness {
    // `store` must not be null, since the body creates the session through it. Other harnesses may
    // share the same manager; the random session id keeps their tasks apart.
    explicit ImportHarness(std::shared_ptr<sessions::SessionManager> store)
        : manager(std::move(store)), import(clock), dispatch(clock)
    {
        support = folder.filePath(QStringLiteral("support"));
        briefs = std::make_unique<TaskService>(TaskService::Deps{.applicationSupport = support});
        spawner = std::make_shared<RecordingSandboxSpawn>();
        PlanDispatch::Ports& boots = dispatch.ports();
        boots.sessions = [this] { return manager; };
        boots.sandbox = spawner;
        // Docker is the answer whether or not the machine has it, so the tests do not depend on an
        // installed engine.
        boots.sandboxEngine = [] { return std::optional(sandbox::ContainerEngine::docker); };
        // The import's launches go into this same list, so `settle` meets both kinds in the order
        // they were launched.
        boots.launch = [this](QString, QCoro::Task<void> task) { launched.push_back(std::move(task)); };

        WorkflowImport::Ports& ports = import.ports();
        ports.sessions = [this] { return manager; };
        // Assigned once, here. To change the answers later, a test alters the object behind
        // `reader` rather than pointing the member at another one.
        ports.reader = reader;
        ports.vault = vault;
        // Reads the member at each call, so a catalog replaced after construction is the one the
        // import gets.
        ports.catalog = [this]() -> std::shared_ptr<ICatalogMirror> { return catalog; };
        // `caseFolder` starts from the same root; change the two together.
        ports.stagingRoot = SandboxPaths::stagingRoot(support);
        ports.stageBrief = [this](const QString& text, const workspaces::WorkflowBrief::Origin& origin,
                                  const QUuid& run) { briefs->stageWorkflowBrief(text, origin, run); };
        // The result of `autoBoot` is dropped, because this lambda returns nothing to the import.
        // Tests look at `spawner` to see what was booted.
        ports.boot = [this](const WorkSessionID& s, const QString& recipe, const QString& label,
                            const StringMap& variables) {
            (void)dispatch.autoBoot(s, recipe, label, variables, std::nullopt, {});
        };
        ports.ask = ask;
        ports.gateway = gateway;
        ports.launch = [this](QString, QCoro::Task<void> task) { launched.push_back(std::move(task)); };
        manager->sessionOrCreate(session, QStringLiteral("Weekly numbers"), DeviceID::random(), std::nullopt, {},
                                 clock.now());
    }

    // Starts the TLS server and routes the fetcher to it; false without certificates.
    bool serve()
    {
        const quillmar::tests::TestCertificates* certificates = importCertificates();
        if (!certificates)
            return false;
        // Held by the harness so that the authority stays trusted during later fetches, not just
        // during this call.
        trust = std::make_unique<quillmar::tests::TrustedAuthority>(certificates->authority);
        const quint16 port = server.startTls(certificates->localhost, certificates->localhostKey);
        // Port 0 means the server did not start. The fetcher is set only past this point, because
        // its loopback route needs the real port.
        if (port == 0)
            return false;
        import.ports().fetcher =
            std::make_shared<WorkflowFetcher>(clock, WorkflowFetcher::LoopbackRoute{.port = port});
        return true;
    }

    // The import, then every start it launched (the keys question, the boots).
    void attach(const QString& name, const QString& url)
    {
        // The import has to finish first, since it is what fills `launched`; `settle` then waits
        // for whatever it left there.
        quillmar::tests::runWithin(import.attachWorkflow(name, url, session, clock.now()));
        settle();
    }
    void settle()
    {
        // The list is tested again on each pass, so a task launched while an earlier one is
        // awaited, such as a boot that follows the keys question, is waited for too.
        while (!launched.empty()) {
            // Moved out and erased before the wait: a launch during the wait appends to the
            // vector, which may reallocate and leave a reference to its front dangling.
            QCoro::Task<void> next = std::move(launched.front());
            launched.erase(launched.begin());
            quillmar::tests::runWithin(std::move(next));
        }
    }

    WorkTaskID addTask(const QString& name)
    {
        // The id is made here because the result of `createTask` is dropped; the caller uses it to
        // find the task in the manager's index.
        const WorkTaskID id = WorkTaskID::random();
        (void)manager->createTask(id, session, std::nullopt, name, std::nullopt, {}, JobExecutor::agent(),
                                  WorkTaskStatus::draft, std::nullopt, std::nullopt, std::nullopt, clock.now());
        return id;
    }
    [[nodiscard]] QList<WorkTask> roots() const
    {
        // The tree is rebuilt from the index on every call, so a list fetched earlier does not
        // show later changes.
        return WorkTaskTree(manager->taskIndex().values()).roots(session);
    }
    [[nodiscard]] QList<WorkTask> children(const WorkTask& task) const
    {
        return WorkTaskTree(manager->taskIndex().values()).children(task);
    }
    [[nodiscard]] QString caseFolder() const
    {
        // Only the id is put in upper case, so an id ending in "00aa" gives a name ending in
        // "00AA". This matters on a case-sensitive file system. The path is only composed; no
        // folder is created.
        return SandboxPaths::stagingRoot(support) + u"/workflow-" + uuidText(session.rawValue()).toUpper();
    }

    // Declared first because `server`, `import` and `dispatch` are constructed with it, and
    // members are initialised in declaration order.
    ManualClock clock;
    // Removed with its contents when the harness is destroyed. It stands before the services so
    // that it outlives them.
    QTemporaryDir folder;
    QString support;
    std::shared_ptr<sessions::SessionManager> manager;
    WorkSessionID session = WorkSessionID::random();
    testing::ScriptedHttpServer server{clock};
    std::unique_ptr<quillmar::tests::TrustedAuthority> trust;
    std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
    std::shared_ptr<RecordingCredentialVault> vault = std::make_shared<RecordingCredentialVault>();
    std::shared_ptr<RecordingApprovalAsk> ask = std::make_shared<RecordingApprovalAsk>();
    // Holds every call it is passed.
    std::shared_ptr<RecordingBridgeGateway> gateway = [] {
        auto bridge = std::make_shared<RecordingBridgeGateway>();
        bridge->holds = true;
        return bridge;
    }();
    std::shared_ptr<RecordingCatalogMirror> catalog = std::make_shared<RecordingCatalogMirror>();
    std::shared_ptr<RecordingSandboxSpawn> spawner;
    std::unique_ptr<TaskService> briefs;
    WorkflowImport import;
    PlanDispatch dispatch;
    // Declared last, so tasks still held are let go before the dispatch, the import and the clock.
    std::vector<QCoro::Task<void>> launched;
};

} // namespace quillmar::runtime::tests
