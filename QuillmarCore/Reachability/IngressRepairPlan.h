#pragma once
// The repair of a box's port 22 allow-list when only this computer's address is missing:
// allow its /32, then revoke the stale single-address rules that named it. Every rule the
// system writes carries this computer's label, so a later repair can tell its own rules from
// those written for another computer.

#include "QuillmarCore/Reachability/IngressFacts.h"

namespace quillmar::reachability {

struct IngressRepairPlan {
    // The group to change.
    QString groupID;
    // This computer's address followed by "/32".
    QString allow;
    // Removed after `allow` is in place.
    QList<SSHIngressRule> revoke;
    // The new rule's description: this computer's label.
    QString note;

    static constexpr QStringView markerPrefix = u"Quillmar Companion";

    // "Quillmar Companion (" + the host name's first 64 characters of
    // [A-Za-z0-9._-] + ")"; the prefix alone when none is left.
    [[nodiscard]] static QString marker(QStringView machine);

    // The single-address rules other than `allow` that carry `label`; failing that, a lone
    // single-address rule that no other computer labelled; otherwise none.
    [[nodiscard]] static QList<SSHIngressRule> stale(const QList<SSHIngressRule>& rules, QStringView allow,
                                                     QStringView label);

    // What the user is told after the repair; call it on the plan whose `revoke` is what was
    // actually removed.
    [[nodiscard]] QString announcement(QStringView newAddress) const;

    QUILLMAR_RECORD_FIELDS(IngressRepairPlan, groupID, allow, revoke, note)
};

} // namespace quillmar::reachability
