/*
 * Turns an ssh failure class, the provider's evidence and this computer's address into one
 * diagnosis with a full sentence and a short clause. diagnose() answers from the class alone where
 * that settles it, then passes provider facts to fromFacts(), which deals with a stopped or
 * missing box and hands a running one to runningBox(). Only that last step compares firewall rules
 * and attaches a repair. diagnose() strips control characters from host, user, provider and
 * address once; the helpers it calls rely on that and clean only the text they take from the
 * facts.
 */
#include "QuillmarCore/Reachability/RemoteReachability.h"

#include "QuillmarCore/Reachability/IPv4CIDR.h"

#include <QRegularExpression>

namespace quillmar::reachability::RemoteReachability {

namespace {

using Cause = RemoteDiagnosis::Cause;

// Leaves `repair` empty; runningBox() fills it in afterwards for the one cause that can have it.
[[nodiscard]] RemoteDiagnosis said(Cause cause, QString sentence, QString clause)
{
    return RemoteDiagnosis{cause, std::move(sentence), std::move(clause), std::nullopt};
}

// The sentence of a box that did not answer and whose provider could not say why.
[[nodiscard]] QString unansweredFrame(const QString& host, const QString& portName, const QString& reason,
                                      const std::optional<QString>& address)
{
    // The explicit QString gives both arms of the conditional one type, even where + yields a
    // QStringBuilder.
    const QString thisComputer = address ? QString(u"this computer (now on " + *address + u')')
                                         : QStringLiteral("this computer’s current address");
    return u"The box at " + host + u" didn’t answer on " + portName + u". " + reason
        + u" — check the box is running and that its firewall allows " + thisComputer + u" on " + portName + u".";
}

// The order of the checks carries the meaning: a refusal, then rules that can't be read, then a
// missing address, then a rule that already covers the address. Only when all four are ruled out
// is the address called not permitted.
[[nodiscard]] RemoteDiagnosis runningBox(SSHFailureSignature signature, const QString& portName, const HostIngressFacts& facts,
                                         const std::optional<QString>& address, const QString& repairNote)
{
    if (signature == SSHFailureSignature::connectionRefused)
        return said(Cause::nothingListening,
                    u"The box is running and the connection to " + portName
                        + u" was refused — sshd isn’t listening on it.",
                    QString(u"the box is running but nothing is listening on " + portName));
    bool unreadable = facts.opaqueSSHSources;
    QStringList shown;
    for (const SSHIngressRule& rule : facts.sshRules) {
        // One source that doesn't parse is enough to withhold a verdict, because it may be the
        // very one that covers this computer.
        unreadable = unreadable || !IPv4CIDR::parse(rule.cidr);
        shown.append(withoutControls(rule.displayForm()));
    }
    if (unreadable)
        return said(Cause::unknown,
                    u"The box is running, and its " + portName + u" rules include sources Quillmar can’t compare an address "
                    u"against — so it can’t tell whether this computer"
                        + (address ? QString(u" (now on " + *address + u')') : QString()) + u" is allowed.",
                    QString(u"the box is running and Quillmar couldn’t read its " + portName + u" allow-list"));
    // None when there are no rules, which reads as "nothing" in the next sentence and selects the
    // second wording at the end.
    const std::optional<QString> list = spokenList(shown);
    if (!address)
        return said(Cause::unknown,
                    u"The box is running, and " + portName + u" allows " + list.value_or(QStringLiteral("nothing"))
                        + u" — but Quillmar couldn’t work out this computer’s own public address to compare.",
                    QStringLiteral("the box is running and Quillmar couldn’t check its allow-list against this "
                                   "computer"));
    for (const SSHIngressRule& rule : facts.sshRules) {
        if (IPv4CIDR::contains(rule.cidr, *address))
            return said(Cause::unknown,
                        u"The box is running and " + portName + u" already allows this computer (" + *address
                            + u"), so something else is blocking it — the network in between, or sshd on the box.",
                        u"the box is running and already allows this computer, so something else is blocking "
                            + portName);
    }
    RemoteDiagnosis diagnosis =
        list ? said(Cause::addressNotPermitted,
                    u"The box is running, but " + portName + u" only allows " + *list + u" and this computer is now on "
                        + *address + u'.',
                    portName + u" on the box only allows " + *list + u" and this computer is now on " + *address)
             : said(Cause::addressNotPermitted,
                    u"The box is running, but nothing is allowed to reach " + portName + u" and this computer is on " + *address
                        + u'.',
                    u"nothing is allowed to reach " + portName + u" on the box and this computer is on " + *address);
    // May still be none, for example when no single group can be named; the cause then stands
    // without a repair.
    diagnosis.repair = repairPlan(facts, *address, repairNote);
    return diagnosis;
}

// A box that is stopped or not found is answered from the provider's word alone. The signature
// matters only for a running one.
[[nodiscard]] RemoteDiagnosis fromFacts(SSHFailureSignature signature, const QString& host, const QString& portName,
                                        const QString& provider, const HostIngressFacts& facts,
                                        const std::optional<QString>& address, const QString& repairNote)
{
    switch (facts.state.kind) {
    case HostIngressFacts::RunState::Kind::notRunning: {
        const QString word = withoutControls(facts.state.text);
        // The wording follows how the box was looked up: by its instance ID, or otherwise by the
        // value it was sought under.
        const QString id = facts.identification.kind == HostIngressFacts::Identification::Kind::instanceID
            ? QString(u"instance " + withoutControls(facts.identification.value))
            : QString(u"the instance at " + withoutControls(facts.identification.value));
        return said(Cause::boxNotRunning, u"The box isn’t running — " + provider + u" reports " + id + u" as " + word
                        + u'.',
                    u"the box isn’t running (" + provider + u" says " + word + u')');
    }
    case HostIngressFacts::RunState::Kind::notFound: {
        const QString reason = withoutControls(facts.state.text);
        // Only a lookup by instance ID justifies saying the box is gone. Any other lookup that
        // finds nothing may just have failed to identify it, so the cause stays unknown.
        if (facts.identification.kind == HostIngressFacts::Identification::Kind::instanceID)
            return said(Cause::boxNotRunning, u"The box is gone — " + reason + u'.',
                        u"the box no longer exists at " + provider);
        return said(Cause::unknown,
                    u"The box at " + host + u" didn’t answer on " + portName + u", and " + reason
                        + u", so Quillmar can’t say whether it’s down or blocked.",
                    u"the box didn’t answer on " + portName + u" and Quillmar couldn’t identify it at " + provider);
    }
    case HostIngressFacts::RunState::Kind::running:
        break;
    }
    return runningBox(signature, portName, facts, address, repairNote);
}

// A SHA-256 host key fingerprint as ssh writes it: "SHA256:" and 43 characters of base64.
bool isFingerprint(QStringView text)
{
    // A SHA-256 digest is 256 bits; at six bits a character that is 42.67, so 43 characters once
    // the "=" padding is left off.
    static const QRegularExpression form(QStringLiteral("^SHA256:[A-Za-z0-9+/]{43}$"));
    return form.match(text).hasMatch();
}

} // namespace

std::optional<QString> sentHostKey(QStringView sshError)
{
    // The \s+ lets the fingerprint stand on the line after the words. The lookahead rejects a
    // longer run of base64 characters instead of capturing its first 43.
    static const QRegularExpression sent(QStringLiteral("key sent by the remote host is\\s+(SHA256:[A-Za-z0-9+/]{43})(?![A-Za-z0-9+/])"));
    const QRegularExpressionMatch match = sent.match(sshError.toString());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

std::optional<QString> serverHostKey(QStringView sshVerboseOutput)
{
    // MultilineOption makes ^ and $ match at line ends, so the line is found anywhere in the debug
    // output, and \r? accepts CRLF endings. The first capture is the key type, the second the
    // fingerprint, which is the one returned.
    static const QRegularExpression line(
        QStringLiteral("^debug1: Server host key: (\\S+) (SHA256:[A-Za-z0-9+/]{43})\\r?$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(sshVerboseOutput.toString());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(2);
}

// Cause has no value for a changed host key, so this shares authenticationRefused with a refused
// user key; the sentence and clause tell the two apart.
RemoteDiagnosis hostKeyChanged(const QString& rawHost, int port, const std::optional<QString>& expected,
                               const std::optional<QString>& sent)
{
    const QString host = withoutControls(rawHost);
    // A value that doesn't have the fingerprint form counts as not known and stays out of the
    // sentence. When neither is known, `keys` is empty and the sentence reads on without the
    // parentheses.
    const bool knowsExpected = expected && isFingerprint(*expected);
    const bool knowsSent = sent && isFingerprint(*sent);
    QString keys;
    if (knowsExpected && knowsSent)
        keys = u" (it trusts " + *expected + u", the box sent " + *sent + u')';
    else if (knowsExpected)
        keys = u" (it trusts " + *expected + u')';
    else if (knowsSent)
        keys = u" (the box sent " + *sent + u')';
    return said(Cause::authenticationRefused,
                u"The box at " + host + u" answered on port " + QString::number(port)
                    + u" with a different SSH host key than the one this computer trusts" + keys
                    + u". If the machine was rebuilt, remove its line from ~/.ssh/known_hosts and connect it again.",
                QStringLiteral("the box answered with a different SSH host key"));
}

std::optional<QString> spokenList(const QStringList& items)
{
    if (items.isEmpty())
        return std::nullopt;
    if (items.size() == 1)
        return items.front();
    return items.first(items.size() - 1).join(u", ") + u" and " + items.back();
}

std::optional<IngressRepairPlan> repairPlan(const HostIngressFacts& facts, const QString& address,
                                            const QString& label)
{
    const QString allow = address + u"/32";
    if (!IPv4CIDR::parse(allow))
        return std::nullopt;
    QString group;
    // Existing ssh rules decide the group, even if the box has several. Without rules, two groups
    // leave it open which one to change, so there is no plan.
    if (!facts.sshRules.isEmpty())
        group = facts.sshRules.front().groupID;
    else if (facts.groupIDs.size() == 1)
        group = facts.groupIDs.front();
    else
        return std::nullopt;
    // The plan names a single group, so stale rules are sought among that group's rules only. This
    // also affects the lone-single case in stale(): a single address in another group doesn't
    // count against it.
    QList<SSHIngressRule> ofGroup;
    for (const SSHIngressRule& rule : facts.sshRules) {
        if (rule.groupID == group)
            ofGroup.append(rule);
    }
    return IngressRepairPlan{group, allow, IngressRepairPlan::stale(ofGroup, allow, label), label};
}

RemoteDiagnosis diagnose(SSHFailureSignature signature, const QString& rawHost, int port, const QString& rawUser,
                         const ProviderEvidence& evidence, const std::optional<QString>& thisAddress,
                         const QString& repairNote)
{
    const QString portName = u"port " + QString::number(port);
    const QString host = withoutControls(rawHost);
    const QString user = withoutControls(rawUser);
    // An empty address is as good as none: there is nothing to compare or to allow.
    const std::optional<QString> address = thisAddress && !thisAddress->isEmpty()
        ? std::optional<QString>(withoutControls(*thisAddress))
        : std::nullopt;
    // Empty when no provider is named. The no-credentials wording at the end tests
    // evidence.provider itself, so that it leaves no gap in the sentence.
    const QString provider = withoutControls(evidence.provider.value_or(QString()));

    // The first three classes are settled by what ssh said, and provider evidence is ignored even
    // when present. The others go on to it.
    switch (signature) {
    case SSHFailureSignature::authRefused:
        return said(Cause::authenticationRefused,
                    u"The box at " + host + u" answered on " + portName + u" and refused this key for “" + user
                        + u"” — check the SSH user and the key file it’s registered with.",
                    QStringLiteral("the box refused this computer’s SSH key"));
    case SSHFailureSignature::hostKeyChanged:
        // No fingerprints are at hand here, so the sentence goes without them; a caller that has
        // them can call hostKeyChanged() itself.
        return hostKeyChanged(host, port, std::nullopt, std::nullopt);
    case SSHFailureSignature::nameNotResolved:
        return said(Cause::unknown,
                    u"“" + host + u"” doesn’t resolve to an address from this computer — check the hostname this "
                                  u"box is registered under.",
                    u"“" + host + u"” doesn’t resolve from this computer");
    case SSHFailureSignature::connectionRefused:
    case SSHFailureSignature::timedOut:
    case SSHFailureSignature::unknown:
        break;
    }

    // Facts are used before the refusal is looked at below because they can say more: a refused
    // connection to a box the provider reports as stopped becomes boxNotRunning, not
    // nothingListening.
    switch (evidence.kind) {
    case ProviderEvidence::Kind::facts:
        return fromFacts(signature, host, portName, provider, evidence.facts, address, repairNote);
    case ProviderEvidence::Kind::noCredential:
    case ProviderEvidence::Kind::cannotInspect:
    case ProviderEvidence::Kind::askFailed:
        break;
    }
    // Must precede the wordings below, which say that the box didn't answer; a refusal is an
    // answer.
    if (signature == SSHFailureSignature::connectionRefused)
        return said(Cause::nothingListening,
                    u"The connection to " + portName + u" on " + host
                        + u" was refused — the box is reachable but sshd isn’t listening on it.",
                    QString(portName + u" on the box refused the connection"));
    // Only timeouts and unclassified failures get this far. `facts` has already returned above and
    // is listed to keep the switch complete.
    switch (evidence.kind) {
    case ProviderEvidence::Kind::askFailed:
        return said(Cause::unknown,
                    unansweredFrame(host, portName, provider + u" wouldn’t say why (" + withoutControls(evidence.detail) + u')',
                                    address),
                    u"the box didn’t answer on " + portName + u" and " + provider + u" wouldn’t say why");
    case ProviderEvidence::Kind::cannotInspect:
        return said(Cause::unknown,
                    unansweredFrame(host, portName, u"Quillmar can’t read " + provider + u" firewall rules, so it can’t say why",
                                    address),
                    u"the box didn’t answer on " + portName + u" and Quillmar can’t read " + provider + u" firewall rules");
    case ProviderEvidence::Kind::noCredential:
    case ProviderEvidence::Kind::facts:
        break;
    }
    const QString credentials = evidence.provider ? QString(u"no " + provider + u" credentials")
                                                  : QStringLiteral("no credentials for that provider");
    return said(Cause::unknown,
                unansweredFrame(host, portName, u"Quillmar has " + credentials + u" for it, so it can’t say why", address),
                QString(u"the box didn’t answer on " + portName + u" and Quillmar can’t ask its provider why"));
}

} // namespace quillmar::reachability::RemoteReachability
