#pragma once
// The interface between the code that creates, polls and deletes cloud boxes and the client
// of one cloud's API. No requirement retries. Everything the provider decides fails with
// `CloudProvisionError`; failures of the transport itself pass through as they are.
//
// Providers are immutable values: every requirement may be called from any task, several at
// a time.

#include "models/Coding/Hashing.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::cloud {

class CloudHostDoorman;
class CloudHostIngressInspector;
class CloudHostIngressRepairer;

// The server to create.
struct CloudHostSpec {
    QString name;
    // The provider's region or location code, such as "nbg1" or "us-east-1".
    QString region;
    // The server or instance type, such as "cx22" or "t4g.small".
    QString size;
    // An image label such as "ubuntu-24.04" (or the provider's own image id).
    QString image;
    // The login user the box's cloud-init creates and SSH uses.
    QString username;
    // The firewall or security group to attach the server to; none for none.
    std::optional<QString> networkGroup;

    QUILLMAR_RECORD_FIELDS(CloudHostSpec, name, region, size, image, username, networkGroup)
};

// One server as its provider reports it.
struct CloudInstance {
    QString providerID;
    QString instanceID;
    // Absent while none is assigned; never an empty text.
    std::optional<QString> ipv4;
    QString username;

    QUILLMAR_RECORD_FIELDS(CloudInstance, providerID, instanceID, ipv4, username)
};

class CloudHostProvider {
public:
    virtual ~CloudHostProvider() = default;

    // Never changes; the `providerID` of every instance this provider returns.
    [[nodiscard]] virtual QString providerID() const = 0;
    // That name and the provider's defaults, `networkGroup` absent; no input or output.
    [[nodiscard]] virtual CloudHostSpec defaultSpec(const QString& name) const = 0;
    // Sends the user data unchanged and returns once the provider accepted the request,
    // without waiting for the boot: the address is usually absent.
    [[nodiscard]] virtual QCoro::Task<CloudInstance> create(CloudHostSpec spec, QString userData) const = 0;
    // The server as it is now; its state is not interpreted. A provider whose ids are global
    // ignores the region.
    [[nodiscard]] virtual QCoro::Task<CloudInstance> describe(QString instanceID, QString region) const = 0;
    // Deleting a server that no longer exists succeeds.
    [[nodiscard]] virtual QCoro::Task<> destroy(QString instanceID, QString region) const = 0;

    // The firewall roles, absent when the provider cannot play them (a provider implements
    // only the roles it plays). Owned by the provider and valid as long as it is.
    [[nodiscard]] virtual const CloudHostIngressInspector* ingressInspector() const { return nullptr; }
    [[nodiscard]] virtual const CloudHostIngressRepairer* ingressRepairer() const { return nullptr; }
    [[nodiscard]] virtual const CloudHostDoorman* doorman() const { return nullptr; }
};

} // namespace quillmar::cloud
