#pragma once
// One turn of the chat between the user and one worker: a line the user wrote, a worker's
// reply, an image, or the summary of a change a worker made. `conversationID` is the UUID of
// the worker whose chat it belongs to, for the user's messages and the worker's alike.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/Affordance.h"
#include "models/Workers/Citation.h"

#include <variant>

namespace quillmar {

struct ChatMessage {
    // Who wrote the message: the user on one of their devices, or a worker.
    struct Author {
        struct User {
            static constexpr std::u16string_view kCaseName = u"user";
            DeviceID deviceID;
            void encode(JsonObjectWriter& out) const;
            static User decode(const JsonObjectReader& in);
            QUILLMAR_RECORD_FIELDS(User, deviceID)
        };
        struct Worker {
            static constexpr std::u16string_view kCaseName = u"worker";
            WorkerID workerID;
            void encode(JsonObjectWriter& out) const;
            static Worker decode(const JsonObjectReader& in);
            QUILLMAR_RECORD_FIELDS(Worker, workerID)
        };

        using Value = std::variant<User, Worker>;
        Value value;

        [[nodiscard]] static Author user(DeviceID deviceID) { return {User{deviceID}}; }
        [[nodiscard]] static Author worker(WorkerID workerID) { return {Worker{workerID}}; }
        [[nodiscard]] bool isUser() const { return std::holds_alternative<User>(value); }
        [[nodiscard]] bool isWorker() const { return std::holds_alternative<Worker>(value); }

        QUILLMAR_RECORD_FIELDS(Author, value)
    };

    // What the message says. Nothing in the system resolves an image or diff reference.
    struct Body {
        struct Text {
            static constexpr std::u16string_view kCaseName = u"text";
            QString text;
            void encode(JsonObjectWriter& out) const;
            static Text decode(const JsonObjectReader& in);
            QUILLMAR_RECORD_FIELDS(Text, text)
        };
        struct ImageReference {
            static constexpr std::u16string_view kCaseName = u"imageReference";
            QString reference;
            void encode(JsonObjectWriter& out) const;
            static ImageReference decode(const JsonObjectReader& in);
            QUILLMAR_RECORD_FIELDS(ImageReference, reference)
        };
        struct Diff {
            static constexpr std::u16string_view kCaseName = u"diff";
            // A short readable rendering of the change.
            QString summary;
            std::optional<QString> reference;
            void encode(JsonObjectWriter& out) const;
            static Diff decode(const JsonObjectReader& in);
            QUILLMAR_RECORD_FIELDS(Diff, summary, reference)
        };

        using Value = std::variant<Text, ImageReference, Diff>;
        Value value;

        // Out of line (ChatMessage.cpp): copying, moving or destroying the variant builds a
        // chain per case, which every includer of a message would otherwise build.
        Body();
        Body(Value value) noexcept; // NOLINT: a case is a body
        Body(const Body& other);
        Body(Body&& other) noexcept;
        Body& operator=(const Body& other);
        Body& operator=(Body&& other) noexcept;
        ~Body();

        [[nodiscard]] static Body text(QString text);
        [[nodiscard]] static Body imageReference(QString reference);
        [[nodiscard]] static Body diff(QString summary, std::optional<QString> reference = std::nullopt);

        QUILLMAR_RECORD_FIELDS(Body, value)
    };

    // Whether the message may leave this Mac with its session; absent counts as portable.
    QUILLMAR_NESTED_ENUM(Portability, portable, localOnly)

    QUuid id;
    QUuid conversationID;
    Author author;
    Body body;
    Date sentAt;
    std::optional<QList<Citation>> citations;
    std::optional<QList<Affordance>> affordances;
    std::optional<Portability> portability;

    // True unless the message is marked local-only.
    [[nodiscard]] bool isPortable() const { return portability != Portability::localOnly; }

    void encode(JsonObjectWriter& out) const;
    static ChatMessage decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ChatMessage, id, conversationID, author, body, sentAt, citations, affordances, portability)
};

} // namespace quillmar
