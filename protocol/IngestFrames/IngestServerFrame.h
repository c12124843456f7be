#pragma once
// What a holder sends a worker outside this computer's own adapters: answers to its frames
// and the holder's own instructions, written by the wire encoder, with one fixed frame in
// place of any that cannot be written, so a caller always has a frame to send.
//
// Thread: any; everything here is a pure function of its input.

#include "models/Approvals/ApprovalDecision.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "protocol/Messages/WorkerCommand.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <variant>

namespace quillmar {

// The words of a "command" frame, the phone's worker commands case for case.
QUILLMAR_ENUM(IngestCommandVerb, status, pause, resume, retry, stop, summarize, why)

// The verb with the command's own case name.
[[nodiscard]] IngestCommandVerb ingestCommandVerb(const WorkerCommand& command);

struct IngestServerFrame {
    // The answer to "register".
    struct Registered {
        static constexpr std::u16string_view kCaseName = u"registered";
        WorkerID workerID;
        // Ties the worker's later traffic to its session with this holder.
        QString sessionToken;
        // The version of the contract the holder speaks.
        qint64 sdkVersion = 0;
        QUILLMAR_RECORD_FIELDS(Registered, workerID, sessionToken, sdkVersion)
    };
    // The answer to "requestApproval".
    struct Decision {
        static constexpr std::u16string_view kCaseName = u"decision";
        QUuid requestID;
        ApprovalDecision::Verdict verdict = ApprovalDecision::Verdict::reject;
        Date decidedAt;
        bool biometricsSatisfied = false;
        QUILLMAR_RECORD_FIELDS(Decision, requestID, verdict, decidedAt, biometricsSatisfied)
    };
    struct Command {
        static constexpr std::u16string_view kCaseName = u"command";
        WorkerID workerID;
        IngestCommandVerb command = IngestCommandVerb::status;
        QUILLMAR_RECORD_FIELDS(Command, workerID, command)
    };
    // The user's message for the worker's next turn.
    struct Prompt {
        static constexpr std::u16string_view kCaseName = u"prompt";
        WorkerID workerID;
        QString text;
        QUILLMAR_RECORD_FIELDS(Prompt, workerID, text)
    };
    // A refused frame, or a holder's own transport or session failure.
    struct Error {
        static constexpr std::u16string_view kCaseName = u"error";
        QString code;
        QString message;
        QUILLMAR_RECORD_FIELDS(Error, code, message)
    };
    // The answer to "ping".
    struct Pong {
        static constexpr std::u16string_view kCaseName = u"pong";
        QUILLMAR_RECORD_FIELDS(Pong)
    };
    // How many frames of a batch the holder accepted.
    struct Ack {
        static constexpr std::u16string_view kCaseName = u"ack";
        qint64 accepted = 0;
        QUILLMAR_RECORD_FIELDS(Ack, accepted)
    };
    // A new authority for the worker's session; the worker answers "authorityPinned".
    struct AuthorityGrant {
        static constexpr std::u16string_view kCaseName = u"authorityGrant";
        WorkerID workerID;
        QUuid tenure;
        // The new authority's X25519 key-agreement key and Ed25519 signing key, 32 bytes each.
        QByteArray agreementKey;
        QByteArray signingKey;
        // The current authority's signature over the grant, or the account root's delegation.
        QByteArray endorsement;
        QUILLMAR_RECORD_FIELDS(AuthorityGrant, workerID, tenure, agreementKey, signingKey, endorsement)
    };
    // Switch the worker to another agent runtime.
    struct SwapRuntime {
        static constexpr std::u16string_view kCaseName = u"swapRuntime";
        WorkerID workerID;
        QString runtime;
        // "env" on the wire: variable name to value.
        QMap<QString, QString> environment;
        // File name to content.
        QMap<QString, QString> workspaceFiles;
        QString brief;
        // Whether the brief hands a session over from another agent.
        bool handoffNote = false;
        QUILLMAR_RECORD_FIELDS(SwapRuntime, workerID, runtime, environment, workspaceFiles, brief, handoffNote)
    };
    struct PublishWorkspace {
        static constexpr std::u16string_view kCaseName = u"publishWorkspace";
        WorkerID workerID;
        QString remoteURL;
        QString branch;
        // The commit message.
        QString message;
        QUILLMAR_RECORD_FIELDS(PublishWorkspace, workerID, remoteURL, branch, message)
    };

    // In the order a reader tries the words.
    using Value = std::variant<Registered, Decision, Command, Prompt, Error, Pong, Ack, AuthorityGrant, SwapRuntime,
                               PublishWorkspace>;
    Value value;

    // The frame's bytes (members sorted at every depth, "/" not escaped, every member
    // written); never throws: a frame that cannot be written gives `encodeFailure()` instead.
    [[nodiscard]] static QByteArray encode(const IngestServerFrame& frame) noexcept;
    // The same bytes as text, for transports that send text messages.
    [[nodiscard]] static QString encodeText(const IngestServerFrame& frame) noexcept;
    // {"type":"error","code":"encodeFailure"}, 39 bytes.
    [[nodiscard]] static QByteArray encodeFailure();

    // Writing puts every member; reading fills the six optional ones with their defaults and
    // fails for a "type" outside the ten words ("unknown server frame type " and the word).
    void encode(JsonObjectWriter& out) const;
    static IngestServerFrame decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(IngestServerFrame, value)
};

} // namespace quillmar
