#pragma once
// Whether a grant that moves a worker's authority is endorsed, and by whom, judged against
// the keys the verifier pinned for the channel: a 64-byte signature by the current tenure's
// key, or the account root's delegation for exactly this grant. Every failure is a refusal;
// nothing is endorsed by default.
//
// Thread: any; reads no clock, store or network, never throws.

#include "models/Coding/TypedID.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar::authority::AuthorityGrantVerification {

enum class Refusal {
    noPinnedKeys,
    badKeyLength,
    badTenureSignature,
    malformedEndorsement,
    badRootSignature,
    delegationNamesAnotherWorker,
    delegationNamesAnotherTenure,
    delegationNamesOtherKeys,
};

// The case's name.
[[nodiscard]] QString rawValue(Refusal refusal);
// Exactly one of the eight names, case-sensitive; none for any other text.
[[nodiscard]] std::optional<Refusal> refusalFromRawValue(QStringView text);
// The sentence callers show or log unchanged.
[[nodiscard]] QString description(Refusal refusal);

class Outcome {
public:
    enum class Kind { refused, tenureEndorsed, rootEndorsed };

    [[nodiscard]] static Outcome refused(Refusal refusal) { return Outcome(Kind::refused, refusal); }
    [[nodiscard]] static Outcome tenureEndorsed() { return Outcome(Kind::tenureEndorsed, std::nullopt); }
    [[nodiscard]] static Outcome rootEndorsed() { return Outcome(Kind::rootEndorsed, std::nullopt); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isEndorsed() const { return m_kind != Kind::refused; }
    // The refusal of a refused outcome; none otherwise.
    [[nodiscard]] std::optional<Refusal> refusal() const { return m_refusal; }

    friend bool operator==(const Outcome&, const Outcome&) = default;

private:
    Outcome(Kind kind, std::optional<Refusal> refusal) : m_kind(kind), m_refusal(refusal) {}
    Kind m_kind;
    std::optional<Refusal> m_refusal;
};

[[nodiscard]] Outcome verify(const QString& channel, const QUuid& tenure, const WorkerID& worker,
                             QByteArrayView incomingAgreementKey, QByteArrayView incomingSigningKey,
                             QByteArrayView endorsement, const std::optional<QByteArray>& pinnedTenureKey,
                             const std::optional<QByteArray>& pinnedRootKey) noexcept;

[[nodiscard]] size_t qHash(Refusal refusal, size_t seed = 0) noexcept;

} // namespace quillmar::authority::AuthorityGrantVerification
