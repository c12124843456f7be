#pragma once
// The SSH door of a cloud box: a firewall group of its own whose only inbound rule admits
// TCP port 22 from this computer's public /32 while provisioning needs it. The runtime opens,
// reopens, seals and deletes doors through this contract; a provider client that makes
// doors supplies the four provider steps.
//
// The rules every caller relies on are kept here, before any provider step runs: a range
// that is not exactly one IPv4 host is refused, and a door another client made (another
// provider, or a group name without this client's door prefix) is never touched.
//
// Conformers keep no state between calls; every operation may run from any task.

#include "QuillmarCore/Reachability/IngressFacts.h"
#include "models/Runtime/CloudBoxDoor.h"

#include <qcoro/qcorotask.h>

namespace quillmar::cloud {

// What sealing a door did.
struct CloudDoorSeal {
    // The port 22 rules removed, in the order the provider listed them.
    QList<reachability::SSHIngressRule> revoked;
    // Inbound entries of the group left untouched; 0 means the group now admits nothing.
    int leftBehind = 0;

    QUILLMAR_RECORD_FIELDS(CloudDoorSeal, revoked, leftBehind)
};

class CloudHostDoorman {
public:
    virtual ~CloudHostDoorman() = default;

    // The identifier written on every door this client opens, such as "aws".
    [[nodiscard]] virtual QString providerID() const = 0;
    // Every door this client names begins with it.
    [[nodiscard]] virtual QString doorPrefix() const = 0;

    // A new group for the box labelled `named`, admitting port 22 from `to` with `note` on
    // the rule. Throws `CloudProvisionError::notASingleAddress()` before anything is created
    // for a range that is not one IPv4 host written with "/32"; provider failures pass through.
    [[nodiscard]] QCoro::Task<CloudBoxDoor> openDoor(QString named, QString to, QString note, QString region) const;
    // Admits port 22 from `to` again; an identical rule already there counts as success.
    [[nodiscard]] QCoro::Task<> reopenDoor(CloudBoxDoor door, QString to, QString note) const;
    // Revokes every port 22 rule of the door's group; a group already gone gives an empty seal.
    [[nodiscard]] QCoro::Task<CloudDoorSeal> sealDoor(CloudBoxDoor door) const;
    // Deletes the group; one already gone counts as deleted, one still attached throws
    // `CloudDoorError::stillInUse`.
    [[nodiscard]] QCoro::Task<> discardDoor(CloudBoxDoor door) const;

    // Throws `CloudProvisionError::notASingleAddress()` unless `range` parses as an IPv4
    // range with prefix 32 and is written with "/32".
    static void requireSingleAddress(QStringView range);
    // Throws `CloudDoorError::notOursToChange` for a door of another provider or one whose
    // group name lacks this client's door prefix.
    void requireOwnership(const CloudBoxDoor& door) const;

protected:
    // The provider steps, reached only after the checks above.
    [[nodiscard]] virtual QCoro::Task<CloudBoxDoor> createDoor(QString named, QString to, QString note,
                                                              QString region) const = 0;
    [[nodiscard]] virtual QCoro::Task<> addDoorRule(CloudBoxDoor door, QString to, QString note) const = 0;
    [[nodiscard]] virtual QCoro::Task<CloudDoorSeal> revokeDoorRules(CloudBoxDoor door) const = 0;
    [[nodiscard]] virtual QCoro::Task<> deleteDoor(CloudBoxDoor door) const = 0;
};

} // namespace quillmar::cloud
