#pragma once
// Answers a move request that names its destination by host name, as the paired phone does:
// refused at once when the case is already moving, when no host of that name is known, or when
// the known host is not ready, each with its sentence for the user. Pure; callable from any
// thread.
//
// The first summary of the name wins: callers list this computer first, and the host registry
// refuses a registered host named "mac-local", so no other host can stand in for this computer.

#include "models/Coding/Hashing.h"
#include "models/Runtime/RuntimeHostSummary.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::moves {

class MoveTargetRefusal {
public:
    // Declaration order, also the order hashed.
    enum class Kind { unknownHost, hostNotReady, alreadyMoving };

    // No runtime host of that name is known on this computer.
    [[nodiscard]] static MoveTargetRefusal unknownHost(QString id)
    {
        return MoveTargetRefusal(Kind::unknownHost, std::move(id), std::nullopt);
    }
    // The host is known but cannot take the case now.
    [[nodiscard]] static MoveTargetRefusal hostNotReady(QString id, std::optional<QString> reason)
    {
        return MoveTargetRefusal(Kind::hostNotReady, std::move(id), std::move(reason));
    }
    // The case is being moved already.
    [[nodiscard]] static MoveTargetRefusal alreadyMoving() { return MoveTargetRefusal(Kind::alreadyMoving, {}, std::nullopt); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The host name; empty for `alreadyMoving`.
    [[nodiscard]] const QString& id() const { return m_id; }
    // Why the host is not ready, when it said; none for the other cases.
    [[nodiscard]] const std::optional<QString>& reason() const { return m_reason; }

    // The sentence shown to the user.
    [[nodiscard]] QString explanation() const;

    QUILLMAR_RECORD_FIELDS(MoveTargetRefusal, m_kind, m_id, m_reason)

private:
    MoveTargetRefusal(Kind kind, QString id, std::optional<QString> reason)
        : m_kind(kind), m_id(std::move(id)), m_reason(std::move(reason))
    {
    }

    Kind m_kind;
    QString m_id;
    std::optional<QString> m_reason;
};

namespace MoveTargetResolution {

// Why the case cannot move to `hostName` (trimmed of white space and line breaks, then matched
// exactly against the summaries' ids), or none when the target is acceptable. `alreadyMoving`
// wins over everything else.
[[nodiscard]] std::optional<MoveTargetRefusal> refusal(const QString& hostName, const QList<RuntimeHostSummary>& hosts,
                                                       bool alreadyMoving);

} // namespace MoveTargetResolution

} // namespace quillmar::moves
