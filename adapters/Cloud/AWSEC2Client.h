#pragma once
// The cloud box provider for Amazon EC2 over its Query API: every action is one form-encoded
// POST signed with Signature Version 4 at the moment it is sent, every reply an XML document
// of at most `EC2XMLNode::kMaxBodyBytes`. The same client reads and repairs a box's port 22
// rules and manages its SSH door, all on security groups.
//
// SSH is never opened wider than one IPv4 host. The security group an ordinary box gets
// (when the box names none) admits port 22 from `sshSourceCIDR` only, which must be a single
// address written with "/32"; the group's name carries that address, so two computers never
// share, and so widen, each other's group, and a group of that name that admits more than
// single addresses is not used: a fresh one is made beside it.
//
// The credentials live only in this value and in the signed headers of each request: no
// error text or log line holds them. Texts EC2 answers with are cut and cleaned before they
// enter an error.
//
// An immutable value: every operation may run from any task, several at a time; each copies
// what it needs, so none relies on this value outliving it.

#include "adapters/Cloud/AWSSigV4.h"
#include "adapters/Cloud/CloudHostDoorman.h"
#include "adapters/Cloud/CloudHostIngress.h"
#include "adapters/Cloud/CloudHostProvider.h"
#include "adapters/Cloud/PerformedReply.h"

#include <QDateTime>
#include <QUrl>

#include <functional>
#include <optional>

namespace quillmar::cloud {

class EC2XMLNode;

class AWSEC2Client final : public CloudHostProvider,
                           public CloudHostIngressInspector,
                           public CloudHostIngressRepairer,
                           public CloudHostDoorman {
public:
    // Performs a request instead of the HTTP client; may throw, and must be callable from
    // any task.
    using Performer = std::function<QCoro::Task<PerformedReply>(http::HttpClientRequest)>;
    // Read once per request, for its signature.
    using Now = std::function<QDateTime()>;

    static constexpr QStringView kAPIVersion = u"2016-11-15";
    // The account that publishes the Ubuntu images searched for.
    static constexpr QStringView kCanonicalOwnerID = u"099720109477";
    // The start of the name of every ordinary box's SSH group; the /32 follows it.
    static constexpr QStringView kSecurityGroupName = u"quillmar-runtime-ssh";
    static constexpr QStringView kDoorGroupPrefix = u"quillmar-box-";
    // User data of this many UTF-8 bytes or more is refused (EC2 takes 16 KB before base64).
    static constexpr qsizetype kUserDataCap = 16000;

    // `sshSourceCIDR`: the single IPv4 host ("203.0.113.7/32") an ordinary box admits SSH
    // from; anything else refuses the creation of a box without a group of its own.
    // `endpointOverride`: the URL of every request whatever the region (tests, other
    // endpoints); `now`: the signing clock, the system's when empty.
    explicit AWSEC2Client(AWSCredentials credentials, Performer performer = {},
                          std::optional<QUrl> endpointOverride = std::nullopt, QString sshSourceCIDR = {},
                          Now now = {});

    [[nodiscard]] QString providerID() const override;
    [[nodiscard]] CloudHostSpec defaultSpec(const QString& name) const override;
    [[nodiscard]] QCoro::Task<CloudInstance> create(CloudHostSpec spec, QString userData) const override;
    [[nodiscard]] QCoro::Task<CloudInstance> describe(QString instanceID, QString region) const override;
    [[nodiscard]] QCoro::Task<> destroy(QString instanceID, QString region) const override;

    [[nodiscard]] const CloudHostIngressInspector* ingressInspector() const override { return this; }
    [[nodiscard]] const CloudHostIngressRepairer* ingressRepairer() const override { return this; }
    [[nodiscard]] const CloudHostDoorman* doorman() const override { return this; }

    [[nodiscard]] QCoro::Task<reachability::HostIngressFacts>
    sshIngress(std::optional<QString> instanceID, QString address, QString region) const override;

    [[nodiscard]] QString doorPrefix() const override;

    // The request URL of a region: the override, or the region's public endpoint.
    [[nodiscard]] QUrl endpoint(const QString& region) const;

    // "arm64" for the Graviton families (a1, and those ending in "g" or "gd"), else "amd64".
    [[nodiscard]] static QString architecture(QStringView size);
    // The DescribeImages name pattern of the label's Ubuntu release (22.04, else 24.04).
    [[nodiscard]] static QString ubuntuNamePattern(QStringView label, QStringView architecture);
    // "quillmar-box-", the label's slug and "-" (the random suffix follows).
    [[nodiscard]] static QString doorGroupNameStem(QStringView label);
    // The SSH group name of an ordinary box admitting `singleAddress` ("203.0.113.7/32").
    [[nodiscard]] static QString sharedGroupName(QStringView singleAddress);
    // Whether an ipPermissions item admits TCP port 22.
    [[nodiscard]] static bool coversSSH(const EC2XMLNode& permission);

    // What every request needs, copied into each one.
    struct Connection {
        AWSCredentials credentials;
        Performer performer;
        std::optional<QUrl> endpointOverride;
        Now now;
    };

protected:
    [[nodiscard]] QCoro::Task<> allowSSH(QString groupID, QString range, QString note, QString region) const override;
    [[nodiscard]] QCoro::Task<QList<reachability::SSHIngressRule>>
    revokeSSH(QString groupID, QList<reachability::SSHIngressRule> rules, QString region) const override;

    [[nodiscard]] QCoro::Task<CloudBoxDoor> createDoor(QString named, QString to, QString note,
                                                      QString region) const override;
    [[nodiscard]] QCoro::Task<> addDoorRule(CloudBoxDoor door, QString to, QString note) const override;
    [[nodiscard]] QCoro::Task<CloudDoorSeal> revokeDoorRules(CloudBoxDoor door) const override;
    [[nodiscard]] QCoro::Task<> deleteDoor(CloudBoxDoor door) const override;

private:
    Connection m_connection;
    QString m_sshSourceCIDR;
};

} // namespace quillmar::cloud
