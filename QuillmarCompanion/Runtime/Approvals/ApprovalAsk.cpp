// A request the policy left to the user, on its way to the phones: its Face ID flag and
// expiry, the safety check, the standing grants, then pending, listed and sent. And the
// bridge gateway's notices, each turned into an audit event.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Coding/Text.h"
#include "models/Foundation/UserDefaults.h"

#include <QByteArray>

using namespace Qt::StringLiterals;

namespace quillmar::runtime {

namespace {

// A character that would move the cursor, end the line or hide text in an audit row.
bool isHiddenCharacter(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029
           || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

QString escapedToolName(const QString& tool)
{
    QString out;
    out.reserve(tool.size());
    for (const char32_t code : QStringView(tool).toUcs4()) {
        if (!isHiddenCharacter(code)) {
            out.append(QString::fromUcs4(&code, 1));
            continue;
        }
        switch (code) {
        case U'\n':
            out.append(u"\\n"_s);
            break;
        case U'\r':
            out.append(u"\\r"_s);
            break;
        case U'\t':
            out.append(u"\\t"_s);
            break;
        default:
            out.append(u"\\u{"_s + QString::number(static_cast<uint>(code), 16).toUpper() + u'}');
        }
    }
    return out;
}

} // namespace

ApprovalRequest ApprovalService::withAskTerms(ApprovalRequest request, PolicyVerdict verdict, double ttlSeconds)
{
    // A source's own demand for Face ID (an external worker's) stays: the verdict only adds.
    request.requiresBiometrics = request.requiresBiometrics || verdict == PolicyVerdict::askWithBiometrics;
    if (!request.expiresAt) {
        const double ttl = ttlSeconds > 0 ? ttlSeconds : kDefaultApprovalTTLSeconds;
        request.expiresAt = request.createdAt.addingSeconds(ttl);
    }
    return request;
}

QString ApprovalService::pinViolationLabel(const QString& tool)
{
    const QString shown = text::prefixCharacters(escapedToolName(tool), kPinToolCharacters);
    return u"\u26a0\ufe0e tool-pin changed for "_s + shown + u" \u2014 re-approval required"_s;
}

QCoro::Task<void> ApprovalService::askAdapterApproval(ApprovalRequest request, PolicyVerdict verdict,
                                                      std::shared_ptr<IAgentAdapter> adapter)
{
    std::optional<QString> policyText;
    if (adapter) {
        if (std::optional<adapters::PolicyInput> input = adapter->policyInput(request.id); input && !input->text.isEmpty())
            policyText = std::move(input->text);
    }
    co_await askApproval(std::move(request), verdict, std::move(policyText));
}

QCoro::Task<void> ApprovalService::askApproval(ApprovalRequest request, PolicyVerdict verdict,
                                               std::optional<QString> policyText)
{
    QPointer<ApprovalService> self(this);
    const double ttl = m_deps.basics.defaults.doubleValue(kApprovalTTLKey.toString(), 0);
    request = withAskTerms(std::move(request), verdict, ttl);

    // The requester's own text of the action, kept before the review so that a raise to Face ID
    // reaches it; the card's detail may be cut or carry narration, so nothing is kept without it.
    if (policyText)
        keepMaterial(request.id, policy::ApprovalActionMaterial::fromRequest(request, std::nullopt, *policyText));
    const QString reviewed = policyText.value_or(request.detail);
    const QUuid id = request.id;
    ApprovalRequest checked = co_await reviewSafety(std::move(request), reviewed);
    if (!self)
        co_return;

    if (const std::optional<policy::ApprovalActionMaterial> kept = materialOf(id)) {
        policy::ApprovalActionMaterial material = *kept;
        material.requiresBiometrics = checked.requiresBiometrics;
        const bool granted = co_await matchStandingGrant(checked, std::move(material));
        if (!self || granted)
            co_return;
    }

    // The worker's session ended while the request was judged: it was rejected there.
    if (m_withdrawnAsking.contains(id)) {
        m_materialByRequest.remove(id);
        qCInfo(lcRuntime).noquote() << u"approvals: request "_s + uuidText(id)
                                           + u" withdrawn before it was pending: the session of its worker ended"_s;
        co_return;
    }
    // The broadcaster outlives this service's tasks only while the runtime does.
    const std::shared_ptr<IBroadcaster> broadcaster = m_deps.broadcaster.shared();
    const std::optional<WorkSessionID> noSession;
    const bool pending = co_await persistPendingApproval(checked, PendingApprovalRecord::Origin::agent, noSession);
    if (!self)
        co_return;
    if (!pending)
        co_return;
    co_await listPendingApproval(checked);
    if (!self)
        co_return;
    // Withdrawn while it was being made pending: taken back before any phone is asked.
    if (m_withdrawnAsking.contains(id)) {
        m_materialByRequest.remove(id);
        const std::optional<ApprovalRequest> taken = co_await takePendingApproval(id);
        if (!self)
            co_return;
        if (taken)
            qCInfo(lcRuntime).noquote() << u"approvals: request "_s + uuidText(id)
                                               + u" withdrawn while it was made pending; no phone is asked"_s;
        co_await unlistPendingApproval(id);
        co_return;
    }
    co_await broadcaster->broadcastApprovalRequest(std::move(checked));
}

QCoro::Task<void> ApprovalService::handleBridgeNotice(gateways::BridgeApprovalGateway::Notice notice)
{
    if (const auto* pin = std::get_if<gateways::BridgePinViolationNotice>(&notice)) {
        const QString label = pinViolationLabel(pin->tool);
        co_await publishAudit(pin->workerID, label);
        co_return;
    }
    const auto& screenshot = std::get<gateways::BridgeScreenshotNotice>(notice);
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(screenshot.base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        qCInfo(lcRuntime).noquote() << u"approvals: a screenshot of worker "_s + screenshot.workerID.description()
                                           + u" was not Base64 and was dropped"_s;
        co_return;
    }
    const std::optional<QString> path =
        saveScreenshot(*decoded, screenshot.mimeType, screenshot.workerID.rawValue(), m_deps.basics.clock);
    if (!path)
        co_return;
    const WorkerEventKind available = WorkerEventKind::screenshotAvailable(*path);
    co_await publishEvent(screenshot.workerID, available);
}

} // namespace quillmar::runtime
