#pragma once
// What a worker outside this computer's own adapters sends the party that holds it (the
// ingest gateway, relay adoption, a supervisor): one JSON object per frame whose string
// "type" names the variant, and the one decoding every holder runs on every frame it
// receives, with the error whose code and sentence go back to the worker.
//
// Thread: any; everything here is a pure function of its input.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Error.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/RiskLevel.h"
#include "models/Workers/RuntimeManifest.h"
#include "models/Workers/WorkerEventKind.h"

#include <QByteArrayView>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar {

// The body of an "event" frame.
struct IngestEventBody {
    WorkerEventKind kind;
    std::optional<Date> timestamp;
    // Text output of the worker that goes with the event.
    std::optional<QString> output;

    void encode(JsonObjectWriter& out) const;
    static IngestEventBody decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(IngestEventBody, kind, timestamp, output)
};

// The body of a "chat" frame: a plain message, or the summary of a change the worker made.
struct IngestChatBody {
    QUILLMAR_NESTED_ENUM(Kind, text, diff)

    Kind kind = Kind::text;
    QString text;
    // For a diff, the reference to the change itself.
    std::optional<QString> reference;

    // What a holder files for the message: a text keeps only its text (a reference sent with
    // it is dropped); a diff keeps its summary and its reference, absent or not.
    [[nodiscard]] ChatMessage::Body messageBody() const;

    void encode(JsonObjectWriter& out) const;
    static IngestChatBody decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(IngestChatBody, kind, text, reference)
};

// Why a worker's frame was refused. `code()` is the wire word and `message()` the sentence a
// holder sends back in its "error" frame. The word a sentence quotes is the worker's own
// text: it goes back to that worker only, and a holder that logs it makes it loggable first.
class IngestDecodeError : public Error {
public:
    enum class Kind { malformed, unknownEventKind, unknownType };

    // What was wrong with the frame.
    [[nodiscard]] static IngestDecodeError malformed(QString detail);
    // The kind word, as the worker wrote it.
    [[nodiscard]] static IngestDecodeError unknownEventKind(QString word);
    // The "type" word, as the worker wrote it.
    [[nodiscard]] static IngestDecodeError unknownType(QString word);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    // The text the error carries.
    [[nodiscard]] const QString& text() const noexcept { return m_text; }
    // "malformedFrame", "unknownEventKind" or "unknownFrameType".
    [[nodiscard]] QString code() const;

    friend bool operator==(const IngestDecodeError& a, const IngestDecodeError& b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text;
    }

private:
    IngestDecodeError(Kind kind, QString text, QString sentence);

    Kind m_kind;
    QString m_text;
};

struct IngestClientFrame {
    // The worker offers itself under a name, with its runtime's manifest.
    struct Register {
        static constexpr std::u16string_view kCaseName = u"register";
        QString workerName;
        RuntimeManifest manifest;
        QUILLMAR_RECORD_FIELDS(Register, workerName, manifest)
    };
    struct Event {
        static constexpr std::u16string_view kCaseName = u"event";
        // The id the holder gave in its "registered" answer.
        WorkerID workerID;
        IngestEventBody body;
        QUILLMAR_RECORD_FIELDS(Event, workerID, body)
    };
    struct RequestApproval {
        static constexpr std::u16string_view kCaseName = u"requestApproval";
        WorkerID workerID;
        // The worker's own id for the request; the holder's "decision" repeats it.
        QUuid requestID;
        QString title;
        QString detail;
        // "caution" when the worker names none.
        RiskLevel risk = RiskLevel::caution;
        std::optional<double> expiresInSeconds;
        QUILLMAR_RECORD_FIELDS(RequestApproval, workerID, requestID, title, detail, risk, expiresInSeconds)
    };
    // The worker leaves its session.
    struct Detach {
        static constexpr std::u16string_view kCaseName = u"detach";
        WorkerID workerID;
        QUILLMAR_RECORD_FIELDS(Detach, workerID)
    };
    // Keep-alive; the holder answers "pong".
    struct Ping {
        static constexpr std::u16string_view kCaseName = u"ping";
        QUILLMAR_RECORD_FIELDS(Ping)
    };
    struct Chat {
        static constexpr std::u16string_view kCaseName = u"chat";
        WorkerID workerID;
        IngestChatBody body;
        // When the worker wrote the message.
        std::optional<Date> timestamp;
        QUILLMAR_RECORD_FIELDS(Chat, workerID, body, timestamp)
    };
    // The worker verified and pinned the authority grant of this tenure.
    struct AuthorityPinned {
        static constexpr std::u16string_view kCaseName = u"authorityPinned";
        WorkerID workerID;
        QUuid tenure;
        QUILLMAR_RECORD_FIELDS(AuthorityPinned, workerID, tenure)
    };

    // In the order of `knownFrameTypes`.
    using Value = std::variant<Register, Event, RequestApproval, Detach, Ping, Chat, AuthorityPinned>;
    Value value;

    // The frame a worker sent, as bytes of exactly one frame: refused before parsing above
    // 256 KiB, and when it is not one JSON object with a string "type", repeats a member name
    // at any depth, has a "type" outside `knownFrameTypes`, an event kind outside
    // `knownEventKinds`, or members that do not fit its variant. A lone surrogate escape in
    // any text reads as U+FFFD; invalid UTF-8 is refused. Throws IngestDecodeError and
    // nothing else.
    [[nodiscard]] static IngestClientFrame decode(QByteArrayView bytes);

    // The largest frame `decode` reads.
    static constexpr qsizetype kMaximumBytes = 262'144;

    // "register", "event", "requestApproval", "detach", "ping", "chat", "authorityPinned".
    [[nodiscard]] static const QStringList& knownFrameTypes();
    // The twenty kind words of a worker event, in case order.
    [[nodiscard]] static const QStringList& knownEventKinds();

    // "type" with the variant's word, then its members ("risk" always, other optional ones
    // only when present). Reading is strict; a "type" outside the seven words fails as data
    // corrupted, "unknown client frame type " and the word.
    void encode(JsonObjectWriter& out) const;
    static IngestClientFrame decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(IngestClientFrame, value)
};

} // namespace quillmar
