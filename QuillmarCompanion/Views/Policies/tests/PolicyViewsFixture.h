#pragma once
// A real runtime started over the test's own home: "~/.quillmar/policy.md" as the test writes
// it, loaded at start-up and watched by the start-up's loop on the manual clock, the panel's
// saves written back to it. Rules of other origins (AGENTS.md, built-in, unlabelled) are put
// into the engine directly; grants are minted in the real grant store.

#include "StartupFixture.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Approvals/PolicyFileSource.h"
#include "QuillmarCompanion/Views/Policies/PoliciesPanelView.h"

#include "QuillmarCore/Policy/AgentsPolicyLoader.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace quillmar::policyviews::tests {

inline QString policyFolder() { return QDir::homePath() + QStringLiteral("/.quillmar"); }
inline QString policyFile() { return policyFolder() + QStringLiteral("/policy.md"); }
inline QString policyHeader() { return QStringLiteral("## Quillmar Policy\n"); }

inline QString readPolicyFileText()
{
    QFile file(policyFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// A rule of the given origin: "policy.md: ", "AGENTS.md: " or a bare label; built in when asked.
inline PolicyRule policyRule(const QString& label, PolicyVerdict verdict, std::optional<QString> pattern,
                             std::optional<QString> kind = std::nullopt, bool builtIn = false)
{
    PolicyRule rule;
    rule.id = QUuid::createUuid();
    rule.label = label;
    rule.matcher.commandRegex = std::move(pattern);
    rule.matcher.actionKind = std::move(kind);
    rule.verdict = verdict;
    rule.isBuiltIn = builtIn;
    return rule;
}

struct PolicyViewsFixture : runtime::tests::StartupFixture {
    PolicyViewsFixture() { clearPolicyFolder(); }
    ~PolicyViewsFixture()
    {
        runtime.reset();
        clearPolicyFolder();
    }

    static void clearPolicyFolder() { QDir(policyFolder()).removeRecursively(); }

    // The policy file (its folder 0700) with the text, mode 0600 and the given date.
    static void writePolicy(const QString& text, qint64 modified = 1'700'000'000)
    {
        QDir().mkpath(policyFolder());
        ::chmod(QFile::encodeName(policyFolder()).constData(), 0700);
        QFile file(policyFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(text.toUtf8());
        file.close();
        ::chmod(QFile::encodeName(policyFile()).constData(), 0600);
        const struct timespec times[2] = {{modified, 0}, {modified, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(policyFile()).constData(), times, 0);
    }

    // The runtime with the real owners of the policy file's load and of the upkeep loops,
    // started over the file as it is (a file with only the header when there is none).
    bool start()
    {
        if (!QFileInfo::exists(policyFile()))
            writePolicy(policyHeader());
        adjustEnvironment = [](runtime::Environment& environment) {
            environment.startup.owners.approvals = nullptr;
            environment.startup.owners.upkeep = nullptr;
        };
        runtime = composeStartup();
        environment.setAnimationScale(0);
        return startAndSettle(*runtime);
    }

    [[nodiscard]] runtime::ApprovalService& approvals() const { return runtime->approvals(); }
    [[nodiscard]] const QList<PolicyRule>& rules() const { return approvals().policy().rules(); }
    [[nodiscard]] std::uint64_t version() const { return approvals().policy().version(); }

    // The engine set to exactly these rules, as a load would leave it.
    void setRules(const QList<PolicyRule>& rules)
    {
        approvals().setPolicy(policy::PolicyEngine(rules, version() + 1));
    }

    void mintGrant()
    {
        approvals().editGrantStore([](policy::ApprovalGrantStore& store) {
            policy::ApprovalGrant grant;
            grant.id = QUuid::createUuid();
            grant.workerID = WorkerID::random();
            store.grants.insert(grant.id, grant);
        });
    }

    // One period of the watch on the manual clock, and the event loop run past its pass.
    void tick()
    {
        clock.advance(std::chrono::seconds(4));
        QTest::qWait(40);
    }

    [[nodiscard]] std::unique_ptr<PoliciesPanelView> panel(ui::PanelChrome chrome = ui::PanelChrome::pane)
    {
        return std::make_unique<PoliciesPanelView>(*runtime, environment, *defaults, chrome);
    }

    std::unique_ptr<runtime::CompanionRuntime> runtime;
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};
};

} // namespace quillmar::policyviews::tests
