#pragma once
// The rules a supervisor follows on both sides of a move of a worker's authority. Handing
// over: a plan to a machine it has already pinned, by machine id, endorsed by signing the
// grant with its own key. Taking without the holder's word ("break-glass"): only on a root
// delegation that names this supervisor's own keys and verifies against its account root.
// Authority never moves because a machine asks for it.
//
// Thread: any; pure functions, no input or output.

#include "QuillmarCore/SupervisorRules/SupervisorAdoptionGate.h"

#include "protocol/Authority/AuthorityGrantVerification.h"
#include "protocol/Authority/AuthorityRootDelegation.h"

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace quillmar {
struct RuntimeManifest;
struct SupervisorIdentity;
} // namespace quillmar

namespace quillmar::supervisor::SupervisorHandover {

using HandoverRefusal = supervisorrules::SupervisorAdoptionGate::HandoverRefusal;

struct Plan {
    QString channel;
    WorkerID workerID;
    // The tenure the hand-over opens; the caller chooses it.
    QUuid tenure;
    // The target's raw X25519 and Ed25519 public keys, from its pinned peer record.
    QByteArray agreementKey;
    QByteArray signingKey;
    QUuid targetMachineID;

    QUILLMAR_RECORD_FIELDS(Plan, channel, workerID, tenure, agreementKey, signingKey, targetMachineID)

    // The 64-byte signature of the holder's raw Ed25519 private key over the grant's signing
    // bytes (channel, tenure and the two keys). Throws quillmar::Error when the key is no key
    // or the bytes cannot be built.
    [[nodiscard]] QByteArray endorse(QByteArrayView holderPrivateKey) const;
};

class TakeRefusal {
public:
    enum class Kind { rejected, noDelegation, noRootPinned, delegatedElsewhere };

    [[nodiscard]] static TakeRefusal rejected(authority::AuthorityGrantVerification::Refusal refusal)
    {
        return TakeRefusal(Kind::rejected, refusal);
    }
    [[nodiscard]] static TakeRefusal noDelegation() { return TakeRefusal(Kind::noDelegation, std::nullopt); }
    [[nodiscard]] static TakeRefusal noRootPinned() { return TakeRefusal(Kind::noRootPinned, std::nullopt); }
    [[nodiscard]] static TakeRefusal delegatedElsewhere() { return TakeRefusal(Kind::delegatedElsewhere, std::nullopt); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The verification's refusal of a rejected delegation; none otherwise.
    [[nodiscard]] std::optional<authority::AuthorityGrantVerification::Refusal> verification() const
    {
        return m_verification;
    }
    // The sentence logged when nothing moves.
    [[nodiscard]] QString description() const;

    friend bool operator==(const TakeRefusal&, const TakeRefusal&) = default;

private:
    TakeRefusal(Kind kind, std::optional<authority::AuthorityGrantVerification::Refusal> verification)
        : m_kind(kind), m_verification(verification)
    {
    }
    Kind m_kind;
    std::optional<authority::AuthorityGrantVerification::Refusal> m_verification;
};

// A hand-over of the worker on `channel` to the pinned machine whose id `target` names
// (trimmed, compared without case), or why not: the target is this supervisor, no pinned
// peer has that machine id, or the worker's runtime cannot be re-pinned.
[[nodiscard]] std::variant<Plan, HandoverRefusal> plan(const QString& target, const QString& channel,
                                                       const WorkerID& workerID, const RuntimeManifest& manifest,
                                                       const SupervisorIdentity& identity, const QUuid& tenure);

// The verified root delegation that lets this supervisor take the worker on `channel`, or
// why not. The delegation's worker and tenure are its own: the caller builds its grant from
// them.
[[nodiscard]] std::variant<authority::AuthorityRootDelegation, TakeRefusal>
take(const std::optional<QByteArray>& delegation, const SupervisorIdentity& identity, const QString& channel);

} // namespace quillmar::supervisor::SupervisorHandover
