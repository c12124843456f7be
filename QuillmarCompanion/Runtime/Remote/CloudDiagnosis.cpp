// Why ssh could not reach a cloud box or runtime host, from what its provider reports and this
// computer's public address, and the repair of the box's port 22 rule when only this
// computer's address is missing.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "adapters/Cloud/CloudHostIngress.h"
#include "QuillmarCore/Reachability/IPv4CIDR.h"
#include "QuillmarCore/Reachability/RemoteReachability.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"

#include <QPointer>
#include <QSysInfo>

namespace quillmar::runtime {

using reachability::IngressRepairPlan;
using reachability::ProviderEvidence;
using reachability::RemoteDiagnosis;
using reachability::SSHFailureSignature;
using reachability::SSHIngressRule;

namespace {

// Worker metadata is outside text: a box is named only by plain identifiers. A region becomes
// part of a provider's host name, an instance ID part of a request.
bool isCloudIdentifier(const QString& text, bool mayBeEmpty)
{
    // Only the region is checked with mayBeEmpty set; a provider or instance ID that is empty is
    // refused.
    if (text.isEmpty())
        return mayBeEmpty;
    // A text of 128 code units passes and one of 129 does not.
    if (text.size() > 128)
        return false;
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        // The ranges are spelled out so that only ASCII letters and digits pass, where a Unicode
        // letter test would let accented ones through. A region like us-east-1 is accepted; a
        // slash, colon, space or line break is refused.
        const bool plain = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z')
                           || (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'_' || unit == u'.';
        if (!plain)
            return false;
    }
    return true;
}

} // namespace

std::optional<CloudBoxHint> RemoteCloudService::cloudBoxHint(const std::optional<QString>& workerName) const
{
    if (!workerName)
        return std::nullopt;
    // A box still being set up is looked for first, since its worker may not be in the directory
    // yet. Its values come from the creation itself and not from worker metadata, so they skip the
    // identifier check. The null client makes gatherProviderEvidence build one from the provider
    // ID.
    if (const auto pending = m_pendingCloudInstances->constFind(*workerName);
        pending != m_pendingCloudInstances->cend())
        return CloudBoxHint{pending->provider, pending->instanceID, pending->region, nullptr};
    for (const Worker& worker : m_deps.fleet->directory().workers()) {
        if (worker.containerName() != *workerName)
            continue;
        // The first worker with this container name settles the answer. If its metadata is missing
        // or incomplete the search stops here and does not try a later worker.
        if (!worker.metadata)
            return std::nullopt;
        const StringMap& metadata = *worker.metadata;
        const auto provider = metadata.constFind(CloudWorkerKeys::kProvider.toString());
        const auto instance = metadata.constFind(CloudWorkerKeys::kInstanceID.toString());
        if (provider == metadata.cend() || instance == metadata.cend())
            return std::nullopt;
        // A missing region reads as an empty string, which is allowed: gatherProviderEvidence then
        // takes the provider's default region.
        const QString region = metadata.value(CloudWorkerKeys::kRegion.toString());
        if (!isCloudIdentifier(*provider, false) || !isCloudIdentifier(*instance, false)
            || !isCloudIdentifier(region, true)) {
            qCWarning(lcRuntime).noquote() << u"cloud: the box metadata of " + loggable(*workerName)
                                                  + u" is not usable; diagnosing without it";
            return std::nullopt;
        }
        return CloudBoxHint{*provider, *instance, region, nullptr};
    }
    return std::nullopt;
}

bool RemoteCloudService::repairCloudFirewallEnabled() const
{
    // Read from the settings on each call, so a change takes effect at the next diagnosis. When it
    // is off, diagnoseUnreachableBox words the repair as a request to the user.
    return SpawnKeys::repairCloudFirewallEnabled(m_deps.basics.defaults);
}

QString RemoteCloudService::machineLabel() const
{
    // The same label marks the door createCloudServer opens and goes into the diagnosis that may
    // propose a repair. Rules are later matched by comparing labels, so a change in how it is
    // formed would leave rules with the old label unrecognised.
    QString machine = m_deps.machineName ? m_deps.machineName() : QSysInfo::machineHostName();
    // Drops the six characters of the suffix, so studio.local and studio give the same label.
    if (machine.endsWith(u".local"))
        machine.chop(6);
    return IngressRepairPlan::marker(machine);
}

QCoro::Task<RemoteDiagnosis> RemoteCloudService::diagnoseUnreachableBox(SSHFailureSignature signature, QString host,
                                                                        int port, QString user,
                                                                        std::optional<CloudBoxHint> hint)
{
    // These failures are not about a blocked port: ssh got an answer from the host, or never had
    // an address to dial. Firewall facts would not explain them, so neither the provider nor the
    // public address is looked up.
    if (signature == SSHFailureSignature::authRefused || signature == SSHFailureSignature::hostKeyChanged
        || signature == SSHFailureSignature::nameNotResolved) {
        co_return reachability::RemoteReachability::diagnose(signature, host, port, user,
                                                             ProviderEvidence::noCredential(std::nullopt),
                                                             std::nullopt, QString());
    }
    const QPointer<RemoteCloudService> self(this);
    // The lookup runs alongside the provider's inspection and is awaited on every path.
    QCoro::Task<std::optional<QString>> lookup = publicAddress();
    const ProviderFindings findings = co_await gatherProviderEvidence(host, std::move(hint));
    const std::optional<QString> address = co_await std::move(lookup);
    // Checked once both awaits are over and before the next use of a member. If the service is
    // gone the caller gets an empty diagnosis.
    if (!self)
        co_return RemoteDiagnosis{};
    const QString label = machineLabel();
    RemoteDiagnosis diagnosis =
        reachability::RemoteReachability::diagnose(signature, host, port, user, findings.evidence, address, label);
    // Only a missing permission for this computer's address can be repaired here. The repair and
    // the address are dereferenced below, so both must be present; any other diagnosis is returned
    // as it is.
    if (diagnosis.cause != RemoteDiagnosis::Cause::addressNotPermitted || !diagnosis.repair || !address)
        co_return diagnosis;
    if (repairCloudFirewallEnabled() && findings.repairer) {
        // Copied out first because the same call moves the diagnosis away, and the order in which
        // arguments are evaluated is not fixed.
        const IngressRepairPlan plan = *diagnosis.repair;
        co_return co_await applyIngressRepair(plan, findings.repairClient, findings.repairer, findings.region,
                                              findings.displayName, *address, std::move(diagnosis));
    }
    co_return diagnosis.askingTheUserToFixIt();
}

QCoro::Task<RemoteCloudService::ProviderFindings> RemoteCloudService::gatherProviderEvidence(QString host,
                                                                                            std::optional<CloudBoxHint> hint)
{
    const QPointer<RemoteCloudService> self(this);
    QList<std::shared_ptr<const cloud::CloudHostProvider>> candidates;
    if (!hint) {
        // Without a hint nothing says whose box this is, so a client is built for each provider
        // that has usable credentials.
        for (const QString& provider : {QStringLiteral("aws"), QStringLiteral("hetzner")}) {
            std::shared_ptr<const cloud::CloudHostProvider> client = co_await cloudHostProvider(provider);
            if (!self)
                co_return ProviderFindings{};
            if (client)
                candidates.append(std::move(client));
        }
        // No single provider can be named here, so the evidence carries no name. The hinted branch
        // below does name the provider whose credentials are missing.
        if (candidates.isEmpty())
            co_return ProviderFindings{ProviderEvidence::noCredential(std::nullopt), nullptr, nullptr, {}, {}};
    } else {
        // createCloudServer passes its own client in the hint. That matters for a box that has
        // just failed, because its credentials are not saved yet at that point.
        std::shared_ptr<const cloud::CloudHostProvider> client = hint->client;
        if (!client) {
            client = co_await cloudHostProvider(hint->providerID);
            if (!self)
                co_return ProviderFindings{};
        }
        if (!client) {
            const QString name = providerDisplayName(hint->providerID);
            co_return ProviderFindings{ProviderEvidence::noCredential(name), nullptr, nullptr, name, {}};
        }
        candidates.append(std::move(client));
    }

    for (const std::shared_ptr<const cloud::CloudHostProvider>& candidate : candidates) {
        const cloud::CloudHostIngressInspector* inspector = candidate->ingressInspector();
        if (!inspector)
            continue;
        const QString name = providerDisplayName(candidate->providerID());
        // The hint's region wins. Otherwise only the region of the default spec is read; nothing
        // is created from it.
        const QString region = hint && !hint->region.isEmpty() ? hint->region
                                                               : candidate->defaultSpec(QStringLiteral("x")).region;
        std::optional<QString> instanceID;
        // An instance ID means something only to the provider that issued it. Without one the
        // inspector has just the host and region to go by.
        if (hint && hint->providerID == candidate->providerID())
            instanceID = hint->instanceID;
        try {
            reachability::HostIngressFacts facts = co_await inspector->sshIngress(instanceID, host, region);
            // The client travels with the raw repairer pointer it owns, so the pointer stays valid
            // for as long as these findings, or the copy handed to applyIngressRepair, are held.
            co_return ProviderFindings{ProviderEvidence::fromFacts(name, std::move(facts)), candidate,
                                       candidate->ingressRepairer(), name, region};
        } catch (const std::exception& error) {
            // A failed inspection becomes evidence for the diagnosis instead of an exception. It
            // carries no repairer, so no repair can follow from it.
            co_return ProviderFindings{ProviderEvidence::askFailed(name, messageOf(error)), nullptr, nullptr, name,
                                       region};
        }
    }
    // Reached only when no candidate has an inspector. The list cannot be empty here, as both
    // branches above return early when they find no client.
    const QString first = providerDisplayName(candidates.first()->providerID());
    co_return ProviderFindings{ProviderEvidence::cannotInspect(first), nullptr, nullptr, first, {}};
}

QCoro::Task<RemoteDiagnosis> RemoteCloudService::applyIngressRepair(IngressRepairPlan plan,
                                                                    std::shared_ptr<const cloud::CloudHostProvider> client,
                                                                    const cloud::CloudHostIngressRepairer* repairer,
                                                                    QString region, QString displayName, QString address,
                                                                    RemoteDiagnosis diagnosis)
{
    // `client` owns `repairer`: held here until the repair is done.
    Q_UNUSED(client);
    const QPointer<RemoteCloudService> self(this);
    // Only this computer's own /32 is added, and only rules carrying this computer's label are
    // revoked: a lone unlabelled rule may be another computer's.
    const QString allow = address + u"/32";
    // The plan must add exactly the address just looked up, as a single /32. The note must not be
    // empty either: the filter below compares notes, and an empty one would match unlabelled rules
    // and put them up for removal.
    if (plan.allow != allow || !reachability::IPv4CIDR::isSingleAddress(allow) || plan.note.isEmpty()) {
        qCWarning(lcRuntime).noquote() << u"cloud: a firewall repair that does not add this computer's address alone was not made";
        co_return diagnosis.askingTheUserToFixIt();
    }
    // The plan is this coroutine's own copy, so narrowing it does not affect the caller. If it
    // lists three rules, one with this computer's label, one with another label and one with none,
    // only the first is left to revoke.
    QList<SSHIngressRule> ours;
    for (const SSHIngressRule& rule : plan.revoke) {
        if (rule.note == plan.note)
            ours.append(rule);
    }
    plan.revoke = ours;

    QList<SSHIngressRule> removed;
    try {
        removed = co_await repairer->repairSSHIngress(plan, region);
    } catch (const std::exception& error) {
        // The refusal is added to the diagnosis, so the user still learns the original cause.
        // Control characters are removed from the provider's message because it becomes part of
        // text shown to the user.
        diagnosis.sentence += u" Quillmar tried to add " + plan.allow + u" to port 22 on " + plan.groupID + u" and "
                              + displayName + u" refused: " + reachability::withoutControls(messageOf(error));
        diagnosis.clause += u" — and the rule couldn’t be updated";
        co_return diagnosis;
    }
    // The rule has already been changed at the provider by now. With the service gone there is
    // nowhere to publish the notice, so the diagnosis goes back without mention of the repair.
    if (!self)
        co_return diagnosis;
    // The announcement is built from the rules the repairer reports as removed, which need not be
    // all that the plan asked for.
    IngressRepairPlan done = plan;
    done.revoke = removed;
    const QString summary = done.announcement(address);
    QStringList revoked;
    for (const SSHIngressRule& rule : removed)
        revoked.append(reachability::withoutControls(rule.cidr));
    qCInfo(lcRuntime).noquote() << u"firewall repair on " + loggable(plan.groupID) + u" at " + displayName + u" ("
                                       + loggable(region) + u"): allowed " + plan.allow + u" on port 22, revoked "
                                       + revoked.join(u' ');
    // The notice belongs to no worker: it gets an id of its own.
    try {
        (void)co_await m_deps.events->publishNew(WorkerID::random(), WorkerEventKind::unknown(summary),
                                                 m_deps.basics.clock.now());
    } catch (const std::exception& error) {
        // A lost notice does not undo the repair, so the diagnosis below still tells the user to
        // try again. No member is used after this await, which is why the service is not checked
        // again.
        qCWarning(lcRuntime).noquote() << u"cloud: the firewall repair notice was not published: " + messageOf(error);
    }
    diagnosis.sentence += u" " + summary + u" Try again.";
    diagnosis.clause += u" — Quillmar updated the rule, try again";
    co_return diagnosis;
}

RemoteCloudService::HostDiagnosis RemoteCloudService::hostDiagnosisHandler()
{
    // The registry keeps the handler for the life of the process; it holds this weakly.
    return [self = QPointer<RemoteCloudService>(this)](QString host, int port, QString user, QString sshError) {
        // The lambda is not a coroutine itself. It passes the weak pointer by value into one, so
        // the pointer lives in that coroutine's frame and not in the lambda's captures, which
        // could be gone before the task ends.
        return diagnoseForRegistry(self, std::move(host), port, std::move(user), std::move(sshError));
    };
}

QCoro::Task<std::pair<QString, QString>> RemoteCloudService::diagnoseForRegistry(QPointer<RemoteCloudService> self,
                                                                                 QString host, int port, QString user,
                                                                                 QString sshError)
{
    // A call that arrives after the service has gone gets two empty strings.
    if (!self)
        co_return std::pair<QString, QString>{};
    // The registry knows only a host and ssh's error text, so no hint is given and the box is
    // looked for by host. The error text is reduced to a signature, which decides whether a
    // provider is asked at all.
    const RemoteDiagnosis diagnosis = co_await self->diagnoseUnreachableBox(
        reachability::classify(sshError), std::move(host), port, std::move(user), std::nullopt);
    co_return std::pair<QString, QString>{diagnosis.sentence, diagnosis.clause};
}

} // namespace quillmar::runtime
