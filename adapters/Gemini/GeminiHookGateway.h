#pragma once
// The loopback server that answers a Gemini worker's BeforeTool hook script. Each hook call
// arrives as one HTTP request carrying the agent's hook payload and the gateway's token in
// "X-Quillmar-Token"; it is held until the owner resolves it, its deadline passes or the
// gateway detaches, and is answered with an allow or a denial. Every failure is answered
// "200 OK" with a denial naming it, so the hook never receives an allow that the owner did not
// give.
//
// The allow is vouched for, so that another program answering on the port cannot allow: the
// hook sends a fresh nonce ("X-Quillmar-Nonce", 32 lower-case hex digits) with each request,
// and the allow is {"decision":"allow","proof":"<hex>"}, the proof being the SHA-256 of the
// answer key, "\n", the nonce, "\nallow\n" and the answer key again. The answer key is the
// gateway's own (32 random bytes as hex), written into the owner-only hook script and never
// sent: the token, which every request carries, reaches whoever listens on the port, so it
// cannot be what proves an answer. A request without a nonce is never allowed.
//
// Any method and any path are accepted. The token is checked as soon as the head is in; the
// bounds are those every hook gateway shares (16 MiB of body, 30 s to deliver, 1 024 held).
//
// The risk of a request is judged on the tool's whole input, not on its cut preview, and the
// owner is also given the uncut command (or the input's compact JSON) for its policy check.
//
// Thread: as every hook gateway, it lives on the thread that made it; `onHookApproval` is
// called there.

#include "adapters/Framework/PolicyInput.h"
#include "adapters/Gateways/HookGateway.h"
#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Foundation/Clock.h"

#include <QHash>
#include <QJsonObject>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::gemini {

class GeminiHookGateway {
public:
    // The uncut tool input for the policy check: the input's `command` when it is a string,
    // a text input as it is, else the input's compact JSON; none without an input.
    using HookApprovalHandler =
        std::function<void(const ApprovalRequest& request, const std::optional<adapters::PolicyInput>& policyInput)>;

    static constexpr qsizetype kTitleCharacters = 80;

    static inline const QString kDeniedText = QStringLiteral("Denied from Quillmar");
    static inline const QString kTimedOutText = QStringLiteral("Quillmar approval timed out; denying by policy (fail-closed).");
    static inline const QString kDetachingText = QStringLiteral("Quillmar detaching; denying by policy (fail-closed).");
    static inline const QString kTokenMismatchText = QStringLiteral("Quillmar token mismatch; denying (fail-closed).");
    static inline const QString kCouldNotReadText = QStringLiteral("Quillmar could not read hook request; denying (fail-closed).");
    static inline const QString kCouldNotParseText = QStringLiteral("Quillmar could not parse hook payload; denying (fail-closed).");
    static inline const QString kNoNonceText =
        QStringLiteral("Quillmar could not vouch for its answer without the hook's nonce; denying (fail-closed).");

    GeminiHookGateway(QString token, std::chrono::nanoseconds approvalDeadline, const Clock& clock = SystemClock::shared());
    GeminiHookGateway(const GeminiHookGateway&) = delete;
    GeminiHookGateway& operator=(const GeminiHookGateway&) = delete;
    ~GeminiHookGateway();

    // Later requests carry this worker and task; before it they carry a fresh random worker.
    void bind(WorkerID workerID, std::optional<TaskID> taskID = std::nullopt);
    // Listens on 127.0.0.1 on a port the system picks; the port, or throws `HttpServerError`.
    quint16 start();
    [[nodiscard]] bool isListening() const;
    [[nodiscard]] std::optional<quint16> port() const;
    [[nodiscard]] std::chrono::nanoseconds approvalDeadline() const { return m_approvalDeadline; }
    [[nodiscard]] const QString& expectedToken() const { return m_token; }
    // The key the allow's proof is made with; the hook script holds it.
    [[nodiscard]] const QString& answerKey() const { return m_answerKey; }
    // The proof of an allow answering `nonce` under `answerKey`.
    [[nodiscard]] static QString allowProof(const QString& answerKey, const QByteArray& nonce);
    void setOnHookApproval(HookApprovalHandler handler) { m_onHookApproval = std::move(handler); }

    // Answers the held request: `approve` allows, any other verdict denies. False when the id
    // is not held (answered, expired, detached or never seen).
    bool resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict);
    // Denies every held request and stops listening. A detached gateway is not restarted.
    void detach();
    [[nodiscard]] int heldCount() const;

    // How a payload is shown and judged.
    [[nodiscard]] static QString hookTitle(const QJsonObject& payload);
    [[nodiscard]] static QString hookDetail(const QJsonObject& payload);
    [[nodiscard]] static RiskLevel hookRisk(const QJsonObject& payload);
    [[nodiscard]] static std::optional<adapters::PolicyInput> hookPolicyInput(const QJsonObject& payload);

    // The compact denial with `reason`, "/" written as "\/".
    [[nodiscard]] static http::HttpReply denial(const QString& reason);
    [[nodiscard]] static http::HttpReply allowal(const QString& answerKey, const QByteArray& nonce);

private:
    void handle(const http::HttpRequest& request, const http::HttpResponder& responder);

    const Clock& m_clock;
    QString m_token;
    QString m_answerKey;
    // The nonce each held request came with.
    QHash<QUuid, QByteArray> m_nonces;
    std::chrono::nanoseconds m_approvalDeadline;
    std::unique_ptr<gateways::HookGateway> m_gateway;
    std::optional<WorkerID> m_workerID;
    std::optional<TaskID> m_taskID;
    HookApprovalHandler m_onHookApproval;
};

} // namespace quillmar::gemini
