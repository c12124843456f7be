#pragma once
// The phone link's message set: one case per kind of message, in the declared order of
// PayloadCases.h, each a record of its members. Written as {"<case>":{members}} ("_0" for an
// unlabelled member, optional members left out when absent); read strictly here and leniently
// through `LenientPayload`.
//
// Several cases carry keys, tokens or credentials (`carriesSecrets`). A payload has no printer:
// `kindName` is the only text of a payload that a log line may show.

#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Automation/AutomationEvent.h"
#include "models/AutomationRules/Automation.h"
#include "models/Automation/ExecutionRecord.h"
#include "models/Capture/BrowserCapture.h"
#include "models/Capture/InstallEvalResult.h"
#include "models/Capture/KnowledgeStoreSummary.h"
#include "models/Catalog/MCPServer.h"
#include "models/Catalog/ModelRoute.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Jobs/JobRunAction.h"
#include "models/Plugins/PluginInstall.h"
#include "models/Runtime/CloudCatalog.h"
#include "models/Runtime/MacRuntimeStatus.h"
#include "models/Runtime/RemoteServerConfig.h"
#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/Journal/SessionJournalEntry.h"
#include "models/Sessions/SpawnAttachment.h"
#include "models/Sessions/WorkTask.h"
#include "models/Skills/Skill.h"
#include "models/Snapshot/RegistrySnapshot.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/SupervisorIntroduction.h"
#include "models/Workers/WorkerEvent.h"
#include "protocol/Messages/CaptureMessages.h"
#include "protocol/Messages/KnowledgeSnapshot.h"
#include "protocol/Messages/MessageKeys.h"
#include "protocol/Messages/PairingMessage.h"
#include "protocol/Messages/PayloadCases.h"
#include "protocol/Messages/PayloadFwd.h"
#include "protocol/Messages/PreviewRequest.h"
#include "protocol/Messages/SessionSearchHit.h"
#include "protocol/Messages/TerminalMessages.h"
#include "protocol/Messages/TerminalSignal.h"
#include "protocol/Messages/TossbinMessages.h"
#include "protocol/Messages/WorkerCommand.h"

#include <QList>
#include <QString>

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace quillmar {

// The case name a peer sent that this build does not have (may be empty). Read from a bare
// JSON string; never written.
struct UnsupportedCaseName {
    QString name;

    UnsupportedCaseName() = default;
    UnsupportedCaseName(QString name) : name(std::move(name)) {} // NOLINT: made from any text
    UnsupportedCaseName(const char16_t* name) : name(QString::fromUtf16(name)) {} // NOLINT

    [[nodiscard]] const QString& text() const { return name; }

    [[nodiscard]] auto fields() const { return std::tuple(hashing::CanonicalText{name}); }
    QUILLMAR_RECORD_EQUALITY(UnsupportedCaseName)
};

template <>
struct Codec<UnsupportedCaseName> {
    static QStringView typeName() { return u"String"; }
    static QJsonValue encode(const UnsupportedCaseName& value, const CodingContext&, const CodingPathNode*)
    {
        return value.name;
    }
    static UnsupportedCaseName decode(const JsonReader& reader) { return UnsupportedCaseName(reader.string()); }
};

// Case flags (see PayloadCases.h), read by the rows' flag column.
namespace payload_flags {
inline constexpr unsigned kPlain = 0;
inline constexpr unsigned kNamed = 1u << 0;
inline constexpr unsigned kSecret = 1u << 1;
inline constexpr unsigned kTargeted = 1u << 2;
} // namespace payload_flags

namespace message_keys {

// Member equality and hashing of the message set: texts (and lists of texts) as canonical
// equivalents, everything else by its own equality and hash.
template <typename T>
[[nodiscard]] bool equalMember(const T& a, const T& b)
{
    return a == b;
}
[[nodiscard]] inline bool equalMember(const QString& a, const QString& b) { return text::canonicallyEqual(a, b); }
[[nodiscard]] inline bool equalMember(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return text::canonicallyEqual(a, b);
}
[[nodiscard]] inline bool equalMember(const QStringList& a, const QStringList& b)
{
    return hashing::CanonicalTextList{a} == hashing::CanonicalTextList{b};
}
[[nodiscard]] inline bool equalMember(const std::optional<QStringList>& a, const std::optional<QStringList>& b)
{
    if (!a || !b)
        return !a && !b;
    return equalMember(*a, *b);
}

template <typename T>
[[nodiscard]] size_t memberHash(const T& value)
{
    return hashing::Hasher<T>::hash(value, 0);
}
[[nodiscard]] inline size_t memberHash(const QString& value)
{
    return hashing::Hasher<hashing::CanonicalText<QString>>::hash(hashing::CanonicalText{value}, 0);
}
[[nodiscard]] inline size_t memberHash(const std::optional<QString>& value)
{
    return hashing::Hasher<hashing::CanonicalText<std::optional<QString>>>::hash(hashing::CanonicalText{value}, 0);
}
[[nodiscard]] inline size_t memberHash(const QStringList& value)
{
    return hashing::Hasher<hashing::CanonicalTextList>::hash(hashing::CanonicalTextList{value}, 0);
}
[[nodiscard]] inline size_t memberHash(const std::optional<QStringList>& value)
{
    if (!value)
        return hashing::combine(0, 0x27d4eb2du);
    return hashing::combine(hashing::combine(0, 0x5bd1e995u), memberHash(*value));
}

} // namespace message_keys

// A member of a case record: its type as declared, optional ones wrapped.
#define QUILLMAR_PAYLOAD_MEMBER_TYPE_R(Type) Type
#define QUILLMAR_PAYLOAD_MEMBER_TYPE_O(Type) std::optional<Type>
#define QUILLMAR_PAYLOAD_DECLARE_MEMBER(presence, key, Type) QUILLMAR_PAYLOAD_MEMBER_TYPE_##presence(Type) key;
#define QUILLMAR_PAYLOAD_EQUAL_MEMBER(presence, key, Type) &&::quillmar::message_keys::equalMember(a.key, b.key)
#define QUILLMAR_PAYLOAD_HASH_MEMBER(presence, key, Type) \
    seed = ::quillmar::hashing::combine(seed, ::quillmar::message_keys::memberHash(value.key));

#define QUILLMAR_PAYLOAD_DECLARE_CASE(Name, wire, position, flags, ...)                                        \
    struct Name##Case {                                                                                        \
        static constexpr std::u16string_view kCaseName = u"" #wire;                                            \
        static constexpr int kPosition = position;                                                             \
        static constexpr unsigned kFlags = [] {                                                                \
            using namespace ::quillmar::payload_flags;                                                         \
            return unsigned{flags};                                                                            \
        }();                                                                                                   \
        QUILLMAR_PAYLOAD_FOR_EACH(QUILLMAR_PAYLOAD_DECLARE_MEMBER, __VA_ARGS__)                                \
        void encode(JsonObjectWriter& out) const;                                                              \
        static Name##Case decode(const JsonObjectReader& in);                                                  \
        /* Templates in name only, as QUILLMAR_RECORD_EQUALITY's: built only where a case is compared or hashed. */ \
        template <typename QuillmarSelf = Name##Case>                                                          \
        [[nodiscard]] friend bool operator==([[maybe_unused]] const Name##Case& a,                             \
                                             [[maybe_unused]] const Name##Case& b)                             \
        {                                                                                                      \
            return true QUILLMAR_PAYLOAD_FOR_EACH(QUILLMAR_PAYLOAD_EQUAL_MEMBER, __VA_ARGS__);                 \
        }                                                                                                      \
        template <typename QuillmarSelf = Name##Case>                                                          \
        [[nodiscard]] friend size_t qHash([[maybe_unused]] const Name##Case& value, size_t seed = 0)           \
        {                                                                                                      \
            QUILLMAR_PAYLOAD_FOR_EACH(QUILLMAR_PAYLOAD_HASH_MEMBER, __VA_ARGS__)                               \
            return seed;                                                                                       \
        }                                                                                                      \
    };

#define QUILLMAR_PAYLOAD_CASE_ALIAS(Name, wire, position, flags, ...) using Name##Case = ::quillmar::Name##Case;
#define QUILLMAR_PAYLOAD_ALTERNATIVE(Name, wire, position, flags, ...) , Name##Case
#define QUILLMAR_PAYLOAD_DECLARE_CONSTRUCTOR(Name, wire, position, flags, ...) \
    Payload(Name##Case payloadCase); // NOLINT: a case is a payload

// The case records, one per row of PayloadCases.h. They stand at namespace scope so that a
// header naming a case only in a declaration can declare it ahead (PayloadFwd.h); `Payload`
// names each of them again as `Payload::<Name>Case`.
QUILLMAR_PAYLOAD_CASES(QUILLMAR_PAYLOAD_DECLARE_CASE)

struct Payload {
    // Case flags (see PayloadCases.h).
    static constexpr unsigned kPlain = payload_flags::kPlain;
    static constexpr unsigned kNamed = payload_flags::kNamed;
    static constexpr unsigned kSecret = payload_flags::kSecret;
    static constexpr unsigned kTargeted = payload_flags::kTargeted;

    QUILLMAR_PAYLOAD_CASES(QUILLMAR_PAYLOAD_CASE_ALIAS)

    // Every case, in declared order (std::monostate only opens the list and is never held).
    using Value = std::variant<std::monostate QUILLMAR_PAYLOAD_CASES(QUILLMAR_PAYLOAD_ALTERNATIVE)>;

    // `unsupported` in a default-made payload (Payload.cpp).
    Value value;

    // Out of line (Payload.cpp): copying, moving or destroying the variant of every case
    // instantiates a constructor chain per case, which each includer would otherwise build.
    Payload();
    Payload(const Payload& other);
    Payload(Payload&& other) noexcept;
    Payload& operator=(const Payload& other);
    Payload& operator=(Payload&& other) noexcept;
    ~Payload();
    // A payload of one case (Payload.cpp: each includer would otherwise build the variant's
    // converting constructor, which weighs the case against all the others, for each case).
    QUILLMAR_PAYLOAD_CASES(QUILLMAR_PAYLOAD_DECLARE_CONSTRUCTOR)

    // One declared case: its wire name, position and member keys, in order.
    struct CaseInfo {
        std::u16string_view name;
        int position = 0;
        QList<std::u16string_view> memberKeys;
        unsigned flags = kPlain;
    };
    // The cases of this build, in declared order.
    [[nodiscard]] static const QList<CaseInfo>& cases();

    [[nodiscard]] std::u16string_view caseName() const;
    // The case's place in the declared order (0 for `event` … 111 for `unsupported`).
    [[nodiscard]] int position() const;

    // The case's wire name for the cases logs name, "unsupported(" + name + ")" for a case this
    // build does not have, "other" for the rest. Holds peer text of any length: loggers escape
    // and cut it.
    [[nodiscard]] QString kindName() const;
    // Sent only to one named device: the session journal and search requests and answers.
    [[nodiscard]] bool isTargetedOnly() const;
    // The payload itself, or nothing for a targeted-only case.
    [[nodiscard]] std::optional<Payload> forBroadcast() const;
    // Carries keys, tokens or credentials: transports refuse it unsealed on an unencrypted
    // carrier.
    [[nodiscard]] bool carriesSecrets() const;

    // The journal request for a session (no tenure, after ordinal 0, limit 50), then an empty
    // answer for it.
    [[nodiscard]] static std::pair<Payload, Payload> journalPair(WorkSessionID sessionID);

    // The case held, if it is `Case`. Read by the case's position (the variant's index less
    // the leading monostate), without `std::get_if`'s search of the alternatives for the type.
    template <typename Case>
        requires requires { Case::kPosition; }
    [[nodiscard]] const Case* as() const
    {
        return value.index() == static_cast<std::size_t>(Case::kPosition) + 1 ? static_cast<const Case*>(held())
                                                                              : nullptr;
    }

    // The address of the case held (never the leading monostate's: a payload always holds a case).
    [[nodiscard]] const void* held() const;

    // Compares the cases' members (Payload.cpp: the variant's comparison over every case).
    friend bool operator==(const Payload& a, const Payload& b);
    // The case's position, then its members.
    [[nodiscard]] size_t hash(size_t seed) const;
    friend size_t qHash(const Payload& payload, size_t seed = 0) { return payload.hash(seed); }
};

#undef QUILLMAR_PAYLOAD_MEMBER_TYPE_R
#undef QUILLMAR_PAYLOAD_MEMBER_TYPE_O
#undef QUILLMAR_PAYLOAD_DECLARE_MEMBER
#undef QUILLMAR_PAYLOAD_EQUAL_MEMBER
#undef QUILLMAR_PAYLOAD_HASH_MEMBER
#undef QUILLMAR_PAYLOAD_DECLARE_CASE
#undef QUILLMAR_PAYLOAD_CASE_ALIAS
#undef QUILLMAR_PAYLOAD_ALTERNATIVE
#undef QUILLMAR_PAYLOAD_DECLARE_CONSTRUCTOR

// Strict: unless exactly one member of the outer object names a case, fails with the type
// mismatch "Invalid number of keys found, expected one." at the payload's own path. Writing
// `unsupported` fails: it names a case this build cannot re-send.
template <>
struct Codec<Payload> {
    static QStringView typeName() { return u"Payload"; }
    static QJsonValue encode(const Payload& payload, const CodingContext& context, const CodingPathNode* path);
    // The canonical text of `encode`'s value, written straight from the case: a large member
    // (a file's chunk, a sealed box) is never held as a JSON string.
    static void writeText(QByteArray& out, const Payload& payload, const CodingContext& context,
                          const CodingPathNode* path);
    static Payload decode(const JsonReader& reader);
};

} // namespace quillmar
