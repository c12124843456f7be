/*
 * Expands the rows of the case table into each case's coding and constructor, and into tables
 * indexed by the variant's index. A case's index is its position plus one, and lookups, copies,
 * moves and `as` all lean on that. Reading goes from the wire name to an index and then to that
 * index's reader; writing visits the case held and wraps its members in an object with one key. An
 * unsupported case can be held, compared and read, but both ways of writing refuse it.
 */
#include "protocol/Messages/Payload.h"

#include "protocol/Messages/LenientPayload.h"

#include <array>
#include <utility>

namespace quillmar {

// Each case's coding, from its row: members written in order (an absent optional left out),
// read by their keys as recognised names.
#define QUILLMAR_PAYLOAD_WRITE_MEMBER(presence, key, Type) out.write(u"" #key, key);
// R and O are the values of a row's presence column. The member macro below pastes that letter
// onto the macro name, so a required member fails when missing and an optional one becomes an
// empty optional.
#define QUILLMAR_PAYLOAD_READ_R(key, Type) in.required<Type>(u"" #key)
#define QUILLMAR_PAYLOAD_READ_O(key, Type) in.optional<Type>(u"" #key)
#define QUILLMAR_PAYLOAD_READ_MEMBER(presence, key, Type) result.key = QUILLMAR_PAYLOAD_READ_##presence(key, Type);
#define QUILLMAR_PAYLOAD_MEMBER_KEY(presence, key, Type) u"" #key,

// A row without members expands to empty loops, which leaves `out`, `raw` and `in` without a use;
// hence the maybe_unused marks. The member key serves as both the field's name and its wire name,
// so renaming a field changes the protocol.
#define QUILLMAR_PAYLOAD_DEFINE_CASE(Name, wire, position, flags, ...)                                         \
    void Name##Case::encode([[maybe_unused]] JsonObjectWriter& out) const                                      \
    {                                                                                                          \
        QUILLMAR_PAYLOAD_FOR_EACH(QUILLMAR_PAYLOAD_WRITE_MEMBER, __VA_ARGS__)                                  \
    }                                                                                                          \
    Name##Case Name##Case::decode([[maybe_unused]] const JsonObjectReader& raw)                                \
    {                                                                                                          \
        [[maybe_unused]] const JsonObjectReader in = message_keys::recognised(raw);                            \
        Name##Case result;                                                                                     \
        QUILLMAR_PAYLOAD_FOR_EACH(QUILLMAR_PAYLOAD_READ_MEMBER, __VA_ARGS__)                                   \
        return result;                                                                                         \
    }

QUILLMAR_PAYLOAD_CASES(QUILLMAR_PAYLOAD_DEFINE_CASE)

#define QUILLMAR_PAYLOAD_CASE_INFO(Name, wire, position, flags, ...)                                           \
    Payload::CaseInfo{u"" #wire, position,                                                                     \
                      QList<std::u16string_view>{QUILLMAR_PAYLOAD_FOR_EACH(QUILLMAR_PAYLOAD_MEMBER_KEY,          \
                                                                           __VA_ARGS__)},                      \
                      flags},

const QList<Payload::CaseInfo>& Payload::cases()
{
    // Built once, on the first call, and shared from then on. The expansion has to stay above the
    // #undef lines that follow.
    static const QList<CaseInfo> table{QUILLMAR_PAYLOAD_CASES(QUILLMAR_PAYLOAD_CASE_INFO)};
    return table;
}

#undef QUILLMAR_PAYLOAD_WRITE_MEMBER
#undef QUILLMAR_PAYLOAD_READ_R
#undef QUILLMAR_PAYLOAD_READ_O
#undef QUILLMAR_PAYLOAD_READ_MEMBER
#undef QUILLMAR_PAYLOAD_MEMBER_KEY
#undef QUILLMAR_PAYLOAD_DEFINE_CASE
#undef QUILLMAR_PAYLOAD_CASE_INFO

namespace {

// Counts the monostate too: positions 0 to 111 make 112 cases, so there are 113 alternatives and
// the last index is 112.
constexpr std::size_t kAlternatives = std::variant_size_v<Payload::Value>;

template <std::size_t I>
using Alternative = std::variant_alternative_t<I, Payload::Value>;

// Per variant index (the leading monostate included): name, position, flags.
struct CaseTraits {
    std::u16string_view name;
    // -1 is kept only by the monostate's entry; real cases start at 0.
    int position = -1;
    unsigned flags = Payload::kPlain;
};

constexpr std::array<CaseTraits, kAlternatives> kTraits = []<std::size_t... I>(std::index_sequence<I...>) {
    auto traitsOf = []<std::size_t J>(std::integral_constant<std::size_t, J>) {
        using Case = Alternative<J>;
        // The monostate has none of the case constants, so the other branch must not be compiled
        // for it.
        if constexpr (std::is_same_v<Case, std::monostate>)
            return CaseTraits{};
        else
            return CaseTraits{Case::kCaseName, Case::kPosition, Case::kFlags};
    };
    return std::array<CaseTraits, kAlternatives>{traitsOf(std::integral_constant<std::size_t, I>{})...};
}(std::make_index_sequence<kAlternatives>{});

using CaseReader = Payload (*)(const JsonObjectReader&);

// Gives the differently typed `decode` functions one signature, so that they fit in a table of
// function pointers. The monostate's version only fills slot 0: no wire name leads to that index.
template <std::size_t I>
Payload readAlternative(const JsonObjectReader& in)
{
    if constexpr (std::is_same_v<Alternative<I>, std::monostate>)
        return Payload{};
    else
        return Payload(Alternative<I>::decode(in));
}

constexpr std::array<CaseReader, kAlternatives> kReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<CaseReader, kAlternatives>{&readAlternative<I>...};
}(std::make_index_sequence<kAlternatives>{});

// Wire name → variant index.
const QHash<QString, int>& caseIndex()
{
    // Starts at 1 to leave out the nameless monostate. Wire names must be unique, since a second
    // insert under the same name would replace the first and make the earlier case unreadable.
    static const QHash<QString, int> index = [] {
        QHash<QString, int> out;
        for (std::size_t i = 1; i < kAlternatives; ++i)
            out.insert(textView(kTraits[i].name).toString(), static_cast<int>(i));
        return out;
    }();
    return index;
}

const CaseTraits& traitsOf(const Payload& payload)
{
    return kTraits[payload.value.index()];
}

// Never returns, which is why the visitors that call it need no value on that path. The two nodes
// are linked by address and live on this stack frame, so the path's text has to be made here,
// before the throw unwinds them.
[[noreturn]] void failUnsupportedWrite(const QString& caseName, const CodingPathNode* path)
{
    const CodingPathNode caseNode{path, u"unsupported"};
    const CodingPathNode memberNode{&caseNode, u"caseName"};
    throw EncodingError(memberNode.text(),
                        u"Payload.unsupported(caseName: \"" + caseName
                            + u"\") is receive-only \u2014 it names a case this build does not understand and must "
                              u"never be re-sent.");
}

} // namespace

std::u16string_view Payload::caseName() const
{
    return traitsOf(*this).name;
}

int Payload::position() const
{
    return traitsOf(*this).position;
}

QString Payload::kindName() const
{
    // Comes before the flag test because this case's text is made from the peer's name: a stored
    // name of "foo" gives "unsupported(foo)".
    if (const auto* unsupported = as<UnsupportedCase>())
        return u"unsupported(" + unsupported->caseName.name + u')';
    const CaseTraits& traits = traitsOf(*this);
    if (traits.flags & kNamed)
        return textView(traits.name).toString();
    return QStringLiteral("other");
}

bool Payload::isTargetedOnly() const
{
    // Flags are combined bits, so the test masks one out: secret and targeted together are 2 | 4 =
    // 6, and 6 & 4 is 4, which is not zero.
    return (traitsOf(*this).flags & kTargeted) != 0;
}

std::optional<Payload> Payload::forBroadcast() const
{
    if (isTargetedOnly())
        return std::nullopt;
    return *this;
}

bool Payload::carriesSecrets() const
{
    return (traitsOf(*this).flags & kSecret) != 0;
}

std::pair<Payload, Payload> Payload::journalPair(WorkSessionID sessionID)
{
    // Members not assigned here keep their defaults; that is how the request has no tenure and the
    // answer stays empty.
    SessionJournalRequestCase request;
    request.sessionID = sessionID;
    request.afterOrdinal = 0;
    request.limit = 50;
    SessionJournalCase answer;
    answer.sessionID = sessionID;
    answer.hasMore = false;
    answer.gap = 0;
    return {Payload(std::move(request)), Payload(std::move(answer))};
}

// Moves stay as cheap and as safe as the implicit ones were.
static_assert(std::is_nothrow_move_constructible_v<Payload::Value>
              && std::is_nothrow_move_assignable_v<Payload::Value>);

// A payload's cases are built in place by their index, through `emplace`, and never by the
// variant's own constructors: a constructor of the variant (its copy and move constructors
// among them) goes down through one nested union per case before the one it builds, so for
// the 113 alternatives each of them instantiated some 6 300 constructors. `emplace` reaches a
// case's storage in steps of three, through the accessors the visits here share. Every case
// moves without throwing (above), so an emplaced move never leaves the variant valueless.
namespace {

using CaseCopier = void (*)(Payload::Value& to, const Payload::Value& from);
using CaseMover = void (*)(Payload::Value& to, Payload::Value& from) noexcept;

// The copy is made before `to` is touched: a copy that throws leaves `to` as it was.
template <std::size_t I>
void copyCase(Payload::Value& to, const Payload::Value& from)
{
    // The pointer is not null because the table picks this function by `from`'s own index. Calling
    // it with any other index would dereference null.
    Alternative<I> copy(*std::get_if<I>(&from));
    to.template emplace<I>(std::move(copy));
}

template <std::size_t I>
void moveCase(Payload::Value& to, Payload::Value& from) noexcept
{
    // `emplace` destroys what `to` holds before it builds the new case, so `to` and `from` must be
    // different objects; move assignment checks for that.
    to.template emplace<I>(std::move(*std::get_if<I>(&from)));
}

constexpr std::array<CaseCopier, kAlternatives> kCopiers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<CaseCopier, kAlternatives>{&copyCase<I>...};
}(std::make_index_sequence<kAlternatives>{});

constexpr std::array<CaseMover, kAlternatives> kMovers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<CaseMover, kAlternatives>{&moveCase<I>...};
}(std::make_index_sequence<kAlternatives>{});

} // namespace

Payload::Payload()
{
    // The variant starts out as the monostate, so it is replaced at once: 111 + 1 selects index
    // 112. This keeps the rule that a payload always holds a real case.
    value.emplace<UnsupportedCase::kPosition + 1>();
}

// Each case sits at its position plus one (after the monostate): the constructors and `as`
// rely on it.
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
    // For example, `event` has position 0 and sits at index 1. Reordering rows without renumbering
    // their position column stops the build here, before `as` could cast to the wrong type.
    return ((I == 0 || kTraits[I].position + 1 == static_cast<int>(I)) && ...);
}(std::make_index_sequence<kAlternatives>{}));

// Selects the alternative by number, not by type, and moves the by-value argument into place.
#define QUILLMAR_PAYLOAD_DEFINE_CONSTRUCTOR(Name, wire, position, flags, ...)                                  \
    Payload::Payload(Name##Case payloadCase)                                                                   \
    {                                                                                                          \
        value.emplace<(position) + 1>(std::move(payloadCase));                                                 \
    }
QUILLMAR_PAYLOAD_CASES(QUILLMAR_PAYLOAD_DEFINE_CONSTRUCTOR)
#undef QUILLMAR_PAYLOAD_DEFINE_CONSTRUCTOR

const void* Payload::held() const
{
    // Gives the address of the case object itself, not of the variant, so `as` may cast it back to
    // the case type once it has matched the index.
    return std::visit([](const auto& payloadCase) -> const void* { return &payloadCase; }, value);
}
Payload::Payload(const Payload& other)
{
    kCopiers[other.value.index()](value, other.value);
}
Payload::Payload(Payload&& other) noexcept
{
    // Only the case's contents are moved: `other` still holds the same case, with its members in
    // their moved-from state.
    kMovers[other.value.index()](value, other.value);
}
// Assignment replaces the case whole, by a copy or move construction: the variant's own
// assignments would also build every case's copy and move assignment, for the same value. A
// copy that throws leaves the payload as it was.
Payload& Payload::operator=(const Payload& other)
{
    if (this != &other)
        kCopiers[other.value.index()](value, other.value);
    return *this;
}
Payload& Payload::operator=(Payload&& other) noexcept
{
    // Needed for correctness, not just speed: moving onto itself would destroy the case and then
    // read from it.
    if (this != &other)
        kMovers[other.value.index()](value, other.value);
    return *this;
}
Payload::~Payload() = default;

bool operator==(const Payload& a, const Payload& b)
{
    // The variant compares indexes first, so payloads of different cases are unequal whatever
    // their members hold.
    return a.value == b.value;
}

size_t Payload::hash(size_t seed) const
{
    // The position goes in first so that cases with equal members, or with none, do not hash alike
    // merely for that reason. Members are hashed by the same canonical text rule as their
    // equality, so equal payloads get equal hashes.
    seed = hashing::combine(seed, ::qHash(position(), 0));
    return std::visit(
        [seed](const auto& payloadCase) {
            using Case = std::decay_t<decltype(payloadCase)>;
            if constexpr (std::is_same_v<Case, std::monostate>)
                return seed;
            else
                return hashing::combine(seed, qHash(payloadCase, 0));
        },
        value);
}

QJsonValue Codec<Payload>::encode(const Payload& payload, const CodingContext& context, const CodingPathNode* path)
{
    return std::visit(
        [&](const auto& payloadCase) -> QJsonValue {
            using Case = std::decay_t<decltype(payloadCase)>;
            if constexpr (std::is_same_v<Case, std::monostate>) {
                failUnsupportedWrite(QString(), path);
            } else {
                // There is no else, so the lines below are still compiled for the unsupported
                // case, but the throw means they never run for it.
                if constexpr (std::is_same_v<Case, Payload::UnsupportedCase>)
                    failUnsupportedWrite(payloadCase.caseName.name, path);
                // `inner` is given this node's address, so the node must outlive the writer. It
                // puts the case name into the path of an error raised by a member.
                const CodingPathNode node{path, textView(Case::kCaseName)};
                JsonObjectWriter inner(context, &node);
                payloadCase.encode(inner);
                return one_key::encode(Case::kCaseName, inner.take());
            }
        },
        payload.value);
}

// Must give the same text as `encode`, so a change to the refusal, the case name or the wrapping
// in one belongs in the other as well. Both call the same member `encode`, which keeps the members
// in step.
void Codec<Payload>::writeText(QByteArray& out, const Payload& payload, const CodingContext& context,
                               const CodingPathNode* path)
{
    std::visit(
        [&](const auto& payloadCase) {
            using Case = std::decay_t<decltype(payloadCase)>;
            if constexpr (std::is_same_v<Case, std::monostate>) {
                failUnsupportedWrite(QString(), path);
            } else {
                // The refusal comes before the first append, so `out` is unchanged when it throws.
                if constexpr (std::is_same_v<Case, Payload::UnsupportedCase>)
                    failUnsupportedWrite(payloadCase.caseName.name, path);
                const CodingPathNode node{path, textView(Case::kCaseName)};
                out.append('{');
                coding_detail::appendString(out, textView(Case::kCaseName));
                out.append(':');
                // Members go straight into `out`, between the colon and the outer closing brace,
                // so `finish` has to be called before that brace is added.
                coding_detail::ObjectText members(out);
                JsonObjectWriter inner(context, &node, members);
                payloadCase.encode(inner);
                members.finish();
                out.append('}');
            }
        },
        payload.value);
}

Payload Codec<Payload>::decode(const JsonReader& reader)
{
    const QJsonObject object = reader.object().json();
    // Finds the single member that names a case and its variant index: for `event` that is 1, and
    // `kReaders[1]` then decodes the members.
    const auto found = message_keys::oneCase(reader, object, caseIndex());
    return message_keys::readCase(reader, object, found,
                                  [&](const JsonObjectReader& in) { return kReaders[found.index](in); });
}

LenientPayload Codec<LenientPayload>::decode(const JsonReader& reader)
{
    // The strict reading is tried first, so a known case with a bad member still fails with its
    // own error instead of passing as unsupported.
    try {
        return LenientPayload{Codec<Payload>::decode(reader)};
    } catch (const DecodingError& error) {
        // Only the outer object's own one-key failure means "a case this build lacks".
        const QString ownPath = reader.path() ? reader.path()->text() : QString();
        // All three must match. A member that is itself coded as a one-key object can fail with
        // the same kind and description, but at a deeper path, and that error is rethrown
        // unchanged.
        if (error.kind() != DecodingErrorKind::typeMismatch || error.description() != message_keys::oneKeyFailure()
            || error.codingPath() != ownPath)
            throw;
    }
    const QJsonObject object = reader.object().json();
    // QJsonObject keeps its keys sorted, so the first is the lowest in order, not the first one
    // sent: {"b":…,"a":…} gives "a". An empty object gives an empty name.
    const QString first = object.isEmpty() ? QString() : object.begin().key();
    return LenientPayload{Payload(Payload::UnsupportedCase{UnsupportedCaseName(first)})};
}

} // namespace quillmar
