// The policy engine's rules kept in step with the user's policy file, the AGENTS.md files of
// prepared worker folders and the edits made in the app.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include "QuillmarCompanion/Runtime/Approvals/PolicyFileSource.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Policy/AgentsPolicyLoader.h"
#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Policy/PolicySerializer.h"
#include "QuillmarCore/Policy/PolicyTemplates.h"

#include "models/Foundation/UserDefaults.h"

#include "models/Coding/Coding.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quillmar::runtime {

using policy::AgentsPolicyLoader;

namespace {

QList<PolicyRule> labelled(const QList<PolicyRule>& rules, QStringView prefix)
{
    QList<PolicyRule> out;
    for (const PolicyRule& rule : rules) {
        if (rule.label.startsWith(prefix))
            out.append(rule);
    }
    return out;
}

// A reload may widen what is approved without the user looking: each approving rule that
// was not there before is named. A rule the app wrote itself reads back with the id its line
// gives, not the one the panel made, so it is known by what it approves as well: reading
// back the user's own save warns of nothing.
void logAddedApprovals(const QList<PolicyRule>& before, const QList<PolicyRule>& read)
{
    QSet<QUuid> known;
    for (const PolicyRule& rule : before)
        known.insert(rule.id);
    const auto approvedBefore = [&before](const PolicyRule& rule) {
        return std::any_of(before.cbegin(), before.cend(), [&rule](const PolicyRule& kept) {
            return kept.verdict == PolicyVerdict::autoApprove && !kept.isBuiltIn && kept.matcher == rule.matcher;
        });
    };
    for (const PolicyRule& rule : read) {
        if (rule.verdict == PolicyVerdict::autoApprove && !known.contains(rule.id) && !approvedBefore(rule))
            qCWarning(lcRuntime).noquote() << u"policy file: the reload added an approving rule: "_s + loggable(rule.label);
    }
}

} // namespace

void ApprovalService::restorePolicyVersion()
{
    const qint64 stored = m_deps.basics.defaults.intValue(kPolicyVersionKey.toString(), 0);
    if (stored < 2)
        return;
    setPolicy(policy::PolicyEngine(policy().rules(), static_cast<std::uint64_t>(stored)));
}

void ApprovalService::loadGlobalPolicy()
{
    if (!QFileInfo::exists(policyFilePath())) {
        if (const std::optional<QString> error = writePolicyFile(policy::PolicyTemplates::conservative.toString()))
            qCWarning(lcRuntime).noquote() << u"policy file: the starter policy.md could not be written: "_s + *error;
    }
    m_globalPolicyMTime = globalPolicyModificationDate();
    const std::optional<QList<PolicyRule>> rules = readGlobalPolicy();
    if (!rules || rules->isEmpty())
        return;
    replaceEngineRules(*rules);
    setStatus(u"Loaded "_s + QString::number(rules->size()) + u" rule(s) from ~/.quillmar/policy.md"_s);
}

void ApprovalService::watchPolicyFile()
{
    const std::optional<Date> date = globalPolicyModificationDate();
    if (!date)
        return;
    if (date == m_globalPolicyMTime && (!m_policyFileRefused || !policyFileIsPrivate()))
        return;
    m_globalPolicyMTime = date;
    const std::optional<QList<PolicyRule>> read = readGlobalPolicy();
    if (!read)
        return;
    QList<PolicyRule> rules = labelled(policy().rules(), AgentsPolicyLoader::agentsLabelPrefix);
    rules += *read;
    logAddedApprovals(policy().rules(), *read);
    replaceEngineRules(rules);
    setStatus(u"Reloaded "_s + QString::number(read->size()) + u" rule(s) from policy.md"_s);
}

void ApprovalService::savePolicyFile()
{
    const QString text =
        policy::PolicySerializer::serialize(labelled(policy().rules(), AgentsPolicyLoader::policyFileLabelPrefix));
    if (const std::optional<QString> error = writePolicyFile(text)) {
        setStatus(u"Couldn't save policy.md: "_s + *error);
        return;
    }
    // The app's own write is not read back as the user's edit.
    m_globalPolicyMTime = globalPolicyModificationDate();
}

void ApprovalService::replacePolicyRules(const QList<PolicyRule>& rules)
{
    replaceEngineRules(rules);
    editGrantStore([](policy::ApprovalGrantStore& store) { store.removeAll(); });
    savePolicyFile();
}

ApprovalService::PolicyPreview ApprovalService::previewPolicyVerdict(const QString& command) const
{
    // A worker no rule can name: worker-specific rules never fit a trial.
    const policy::PolicyEngine::Action action{
        .workerID = WorkerID::random(),
        .kind = policy::ApprovalTriage::commandFamily(command),
        .detail = command,
    };
    const policy::PolicyEngine::Evaluation evaluation = policy().evaluate(action, 0);
    PolicyPreview out;
    out.verdict = evaluation.verdict;
    if (evaluation.matchedRule)
        out.matchedRuleLabel = evaluation.matchedRule->label;
    return out;
}

QCoro::Task<void> ApprovalService::prepareWorkerFolder(Worker worker, QString folder)
{
    // Without its journal the folder is not the worker's to read rules from. The journal's
    // pages are written while other work goes on here; the rules are read once they are.
    const QPointer<ApprovalService> self(this);
    const std::shared_ptr<IWorkerJournal> journals = m_deps.folderJournals.shared();
    const bool opened = co_await journals->openWorkerContext(worker, folder);
    if (!self || !opened)
        co_return;
    QList<PolicyRule> rules;
    try {
        rules = AgentsPolicyLoader::loadAgentsFile(QDir(folder).filePath(u"AGENTS.md"_s)).rules;
    } catch (const policy::PolicyFileError&) {
        // Missing, unreadable or refused: no rules, the loader has said why.
    }
    if (rules.isEmpty())
        co_return;
    const qsizetype picked = rules.size();
    for (const PolicyRule& rule : policy().rules()) {
        if (!rule.isBuiltIn)
            rules.append(rule);
    }
    replaceEngineRules(rules);
    setStatus(u"Picked up "_s + QString::number(picked) + u" policy rule(s) from AGENTS.md"_s);
}

std::optional<QList<PolicyRule>> ApprovalService::readGlobalPolicy()
{
    const PolicyFileRead read = readPolicyFile();
    m_policyFileRefused = std::holds_alternative<PolicyFileNotPrivate>(read);
    if (m_policyFileRefused) {
        qCWarning(lcRuntime).noquote() << u"policy file: "_s + policyFilePath()
                                              + u" or its folder is not the user's own or others may write it; "
                                                u"its rules are not read"_s;
        setStatus(u"Ignored ~/.quillmar/policy.md: it can be changed by other users."_s);
        return std::nullopt;
    }
    const auto* file = std::get_if<PolicyFileText>(&read);
    if (!file)
        return std::nullopt;
    AgentsPolicyLoader::LoadResult result = AgentsPolicyLoader::parsePolicyFileResult(file->text);
    // The notes quote the file's lines: only their number is logged.
    if (!result.warnings.isEmpty())
        qCInfo(lcRuntime).noquote() << u"policy file: "_s + QString::number(result.warnings.size())
                                           + u" note(s) on the rules of policy.md"_s;
    return std::move(result.rules);
}

void ApprovalService::replaceEngineRules(const QList<PolicyRule>& rules)
{
    UserDefaults& defaults = m_deps.basics.defaults;
    const QString fingerprint = rulesFingerprint(rules);
    // The rules the stored version was given to: the same rules again (the unchanged file read
    // at every start) keep it, so decisions record one version until the rules change.
    const bool unchanged = policy().version() >= 2 && fingerprint == defaults.stringValue(kPolicyRulesKey.toString())
                           && static_cast<qint64>(policy().version()) == defaults.intValue(kPolicyVersionKey.toString(), 0);
    m_policy.edit([&rules, unchanged](policy::PolicyEngine& engine) {
        const std::uint64_t version = engine.version();
        engine.replaceRules(rules);
        if (unchanged)
            engine = policy::PolicyEngine(engine.rules(), version);
    });
    defaults.setInt(kPolicyVersionKey.toString(), static_cast<qint64>(policy().version()));
    defaults.setString(kPolicyRulesKey.toString(), fingerprint);
}

QString ApprovalService::rulesFingerprint(const QList<PolicyRule>& rules)
{
    return QString::fromLatin1(QCryptographicHash::hash(encodeJson(rules), QCryptographicHash::Sha256).toHex());
}

void ApprovalService::setStatus(const QString& text)
{
    m_deps.status->setStatusMessage(text);
}

} // namespace quillmar::runtime
