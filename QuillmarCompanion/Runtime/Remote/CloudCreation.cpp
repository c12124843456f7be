// A worker on a cloud box that does not exist yet: the provider client, the doorless
// preconditions, this computer's /32, the door of a doorless box, the box from the cloud host
// factory, the saved credentials and key, the pending record, the remote start and the seal.
//
// Every box admits SSH from this computer's /32 alone, doorless or not; without the address
// nothing is created. A doorless box's private key outlives the creation only in the keychain;
// the key files are owner-only and removed once the start is over.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Remote/DockerInstallSetting.h"
#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "adapters/Cloud/CloudHostDoorman.h"
#include "adapters/Cloud/CloudProvisionError.h"
#include "adapters/Cloud/DockerfileBaseImages.h"
#include "adapters/Remote/KnownHosts.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QStringDecoder>
#include <QUuid>

namespace quillmar::runtime {

namespace {

const QString kCreationAWS = QStringLiteral("aws");
const QString kCreationHetzner = QStringLiteral("hetzner");

// The request's provider credentials, variable by variable, in the provider's order; an
// empty value removes the stored item.
QList<std::pair<QString, QString>> cloudCreationCredentials(const CloudServerRequest& request)
{
    if (request.providerID == kCreationHetzner)
        return {{CloudCredentialNames::kHetznerToken.toString(), request.trimmedAPIToken()}};
    return {{CloudCredentialNames::kAWSAccessKeyID.toString(), request.trimmedAPIToken()},
            {CloudCredentialNames::kAWSSecretAccessKey.toString(), request.trimmedAPISecret().value_or(QString())},
            {CloudCredentialNames::kAWSSessionToken.toString(), request.trimmedSessionToken().value_or(QString())}};
}

// Through the vault, whose rules refuse a value with a line break or control character inside.
QCoro::Task<void> cloudCreationSaveCredentials(std::shared_ptr<ICredentialVault> vault, CloudServerRequest request)
{
    for (const auto& [name, value] : cloudCreationCredentials(request)) {
        const VaultWrite written = co_await vault->setBYOKSecret(value, name);
        // The reason only: a refusal never carries the secret.
        if (written.refusal)
            qCWarning(lcRuntime).noquote() << u"cloud: " + name + u" was not saved: " + *written.refusal;
    }
}

void cloudCreationRemoveKeyFiles(const QString& keyPath)
{
    QFile::remove(keyPath);
    QFile::remove(keyPath + u".pub");
}

std::optional<QString> cloudCreationReadKey(const QString& keyPath)
{
    QFile file(keyPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

void RemoteCloudService::showCreationStage(cloud::CloudHostFactory::Stage stage)
{
    // A task of its own on the main thread, holding this service weakly.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<RemoteCloudService>(this), stage] {
            if (self)
                self->setStatus(cloud::CloudHostFactory::sentence(stage));
        },
        Qt::QueuedConnection);
}

QCoro::Task<bool> RemoteCloudService::createCloudServer(CloudServerSpawn spawn)
{
    const QPointer<RemoteCloudService> self(this);
    const CloudServerRequest request = spawn.request;
    const QString provider = request.providerID;

    // The provider client (credentials only; no provider is asked anything yet).
    const std::shared_ptr<const cloud::CloudHostProvider> probe = cloudHostProvider(request);
    if (!probe) {
        setStatus(provider == kCreationAWS
                      ? QStringLiteral("AWS needs both an access key ID and a secret access key.")
                      : u"Quillmar can’t create servers on “" + provider + u"” yet.");
        co_return false;
    }
    // The worker and server names, and the box the provider is asked for.
    const QString workerName = spawn.name && !spawn.name->isEmpty() ? *spawn.name : spawn.recipe.shortRole();
    const QString serverName = request.resolvedServerName(workerName);
    cloud::CloudHostSpec spec = probe->defaultSpec(serverName);
    if (request.region && !request.region->trimmed().isEmpty())
        spec.region = request.region->trimmed();
    if (request.size && !request.size->trimmed().isEmpty())
        spec.size = request.size->trimmed();

    // How the box gets Docker: a pinned install script, else the distribution's package.
    const UserDefaults& defaults = m_deps.basics.defaults;
    const DockerInstallSetting::Reading dockerInstall = DockerInstallSetting::read(defaults);
    if (dockerInstall.refusal) {
        setStatus(*dockerInstall.refusal + u" Nothing was created.");
        co_return false;
    }

    // Doorless or ordinary.
    const bool doorless = defaults.boolValue(kDoorlessCloudBoxesKey.toString(), false);
    if (doorless) {
        if (!defaults.boolValue(kRelayWorkersKey.toString(), false)) {
            setStatus(QStringLiteral(
                "A doorless server needs “Cloud workers reach this computer through the relay”, which is off. A worker "
                "on a box with no inbound ports can only reach this computer by dialling out — with the tunnel it would "
                "be unreachable the moment the door closes. Nothing was created."));
            co_return false;
        }
        if (!probe->doorman()) {
            setStatus(u"Quillmar can’t make a doorless server at " + providerDisplayName(provider)
                      + u" — it can’t create or change a firewall there, so it couldn’t take the SSH door away "
                        u"afterwards. Turn off “Create cloud servers with no inbound ports” to make an ordinary one. "
                        u"Nothing was created.");
            co_return false;
        }
    }

    // This computer's address: every box admits SSH from its /32 alone.
    const std::optional<QString> address = co_await publicAddress();
    if (!self)
        co_return false;
    if (!address) {
        setStatus(doorless ? QStringLiteral("Quillmar couldn’t work out this computer’s own public address, and a "
                                            "doorless server is created by opening its door to exactly that one "
                                            "address. Check this computer’s network and try again — nothing was "
                                            "created.")
                           : kNoPublicAddress.toString() + u" Nothing was created.");
        co_return false;
    }
    const QString cidr = *address + u"/32";
    const std::shared_ptr<const cloud::CloudHostProvider> client = cloudHostProvider(request, cidr);
    if (!client) {
        setStatus(kNoPublicAddress.toString() + u" Nothing was created.");
        co_return false;
    }

    // The key path, owner-only, known before the provider is asked for anything.
    const std::optional<QString> keyPathFound = SpawnKeys::cloudKeyPath(
        serverName + u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8));
    if (!keyPathFound) {
        setStatus(QStringLiteral("Couldn’t create the server: there is no private folder for its key. Nothing was "
                                 "created."));
        co_return false;
    }
    const QString keyPath = *keyPathFound;

    // The door of a doorless box; it counts as open until a seal revokes its rule.
    std::optional<CloudBoxDoor> door;
    if (doorless) {
        try {
            door = co_await client->doorman()->openDoor(serverName, cidr, machineLabel(), spec.region);
        } catch (const std::exception& error) {
            if (self)
                setStatus(u"Couldn’t create the server’s own firewall group: " + messageOf(error)
                          + u" Nothing was created.");
            co_return false;
        }
        if (!self)
            co_return false;
        setCloudDoorOpen(door->groupID, true);
        qCInfo(lcRuntime).noquote() << u"opened door " + loggable(door->groupName) + u" (" + loggable(door->groupID)
                                           + u") to " + cidr + u" for " + serverName;
        spec.networkGroup = door->groupID;
    }

    // The box.
    setStatus(u"Creating a " + spec.size + u" on " + provider + u"…");
    QStringList images;
    if (doorless) {
        const std::optional<QString> context = m_deps.buildContext ? m_deps.buildContext() : std::nullopt;
        if (context && !context->isEmpty()) {
            const QDir folder(*context);
            images = cloud::DockerfileBaseImages::bases(folder.filePath(QStringLiteral("containers/agent-shim/Dockerfile")),
                                                        folder.filePath(QStringLiteral("containers/supervisor/Dockerfile")));
        }
    }
    const process::CommandRunner runner = m_deps.boxRunner ? *m_deps.boxRunner : process::CommandRunner::live();
    const cloud::CloudHostFactory factory(client, runner, QStringLiteral("/usr/bin/ssh-keygen"),
                                          QStringLiteral("/usr/bin/ssh"), dockerInstall.install, &m_deps.basics.clock,
                                          remote::KnownHosts::cloudBoxFile());
    std::optional<cloud::CloudHostFactory::CreatedHost> created;
    QString failure;
    std::optional<QString> unreachableInstance;
    // A box the provider made that never became reachable: listed for termination.
    std::optional<QString> madeInstance;
    // A named callback: a temporary inside the awaited call would be destroyed twice.
    const cloud::CloudHostFactory::StageCallback onStage = [self](cloud::CloudHostFactory::Stage stage) {
        if (self)
            self->showCreationStage(stage);
    };
    try {
        created = co_await factory.create(spec, keyPath, images, kBoxAddressTimeout, kBoxSSHTimeout, kBoxPollInterval,
                                          onStage);
    } catch (const cloud::CloudProvisionError& error) {
        failure = messageOf(error);
        if (!error.instanceID().isEmpty())
            madeInstance = error.instanceID();
        if (error.code() == cloud::CloudProvisionErrorCode::timedOut && error.text() == u"accepted SSH")
            unreachableInstance = error.instanceID();
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    if (!self) {
        cloudCreationRemoveKeyFiles(keyPath);
        co_return false;
    }
    if (!created) {
        QString sentence = u"Couldn’t create the server: " + failure;
        if (unreachableInstance) {
            // The box exists but never answered SSH: why, from what the provider says of it.
            QString host;
            try {
                const cloud::CloudInstance described = co_await client->describe(*unreachableInstance, spec.region);
                host = described.ipv4.value_or(QString());
            } catch (const std::exception&) {
                host.clear();
            }
            if (!self) {
                cloudCreationRemoveKeyFiles(keyPath);
                co_return false;
            }
            const CloudBoxHint hint{provider, *unreachableInstance, spec.region, client};
            // A new box's sshd listens on the standard port.
            const int sshPort = 22;
            const reachability::RemoteDiagnosis diagnosis = co_await diagnoseUnreachableBox(
                reachability::SSHFailureSignature::timedOut, host, sshPort, spec.username, hint);
            if (!self) {
                cloudCreationRemoveKeyFiles(keyPath);
                co_return false;
            }
            sentence += u' ' + diagnosis.sentence;
        }
        setStatus(sentence);
        cloudCreationRemoveKeyFiles(keyPath);
        if (madeInstance) {
            // The credentials are what the row's Terminate needs.
            if (m_deps.vault.isBound())
                co_await cloudCreationSaveCredentials(m_deps.vault.shared(), request);
            if (!self)
                co_return false;
            keepLeftCloudBox(LeftCloudBox{provider, *madeInstance, spec.region, door, serverName, sentence, false});
        }
        if (door) {
            try {
                co_await client->doorman()->discardDoor(*door);
                if (self)
                    setCloudDoorOpen(door->groupID, false);
            } catch (const std::exception& error) {
                // Still there, so still open to this computer: it stays listed as open.
                qCWarning(lcRuntime).noquote()
                    << u"cloud: the door " + loggable(door->groupName) + u" was not deleted: " + messageOf(error);
            }
        }
        co_return false;
    }
    const cloud::CloudInstance instance = created->instance;
    const RemoteHost host = created->host;

    // The credentials, now that the provider accepted them, and the pending record.
    if (m_deps.vault.isBound())
        co_await cloudCreationSaveCredentials(m_deps.vault.shared(), request);
    else
        qCWarning(lcRuntime).noquote() << u"cloud: no credential vault, so the provider credentials were not saved";
    if (!self) {
        cloudCreationRemoveKeyFiles(keyPath);
        co_return false;
    }
    setPendingCloudInstance(workerName, PendingCloudInstance{provider, instance.instanceID, spec.region, door});

    // The key, and a doorless box's copy in the keychain for a later reopening.
    const std::optional<QString> keyText = cloudCreationReadKey(keyPath);
    if (!keyText) {
        // A key that cannot be read is of no use to anyone: it does not stay on disk.
        cloudCreationRemoveKeyFiles(keyPath);
        removePendingCloudInstance(workerName);
        const QString sentence = u"The server was created (" + instance.instanceID
                                 + u") but its SSH key couldn’t be read back. Delete it at " + provider
                                 + u" if you don’t want it.";
        keepLeftCloudBox(LeftCloudBox{provider, instance.instanceID, spec.region, door, serverName, sentence, false});
        setStatus(sentence);
        co_return false;
    }
    if (door) {
        const std::shared_ptr<ICredentialVault> vault = m_deps.vault.shared();
        const VaultWrite stored = co_await vault->setBoxSecret(*keyText, instance.instanceID);
        if (!stored.stored)
            qCWarning(lcRuntime).noquote() << u"cloud: the box key was not kept in the keyring: "
                                                  + stored.refusal.value_or(QStringLiteral("nothing to keep"));
        if (!self) {
            cloudCreationRemoveKeyFiles(keyPath);
            co_return false;
        }
    }

    // The worker on the box; the key files go whatever the outcome.
    const std::shared_ptr<IRemoteSpawn> remote =
        m_deps.remoteSpawn ? m_deps.remoteSpawn : std::shared_ptr<IRemoteSpawn>(std::shared_ptr<IRemoteSpawn>{}, this);
    CloudBoxSpawn start{
        .target = SSHTarget{host.host, host.port, host.user, *keyText},
        .recipe = spawn.recipe,
        .name = workerName,
        .credentials = spawn.credentials,
        .mcpServers = spawn.mcpServers,
        .skills = spawn.skills,
        .hostLabel = serverName + u" · " + spec.region,
    };
    const std::optional<QString> before = currentStatus();
    const bool started = co_await remote->spawnOnCloudBox(std::move(start));
    cloudCreationRemoveKeyFiles(keyPath);
    if (!self)
        co_return started;

    // Started: a doorless box's door is sealed at once.
    if (started) {
        if (door) {
            const QString sealed = co_await sealCloudBoxDoor(*door, client, instance.instanceID);
            if (self)
                setStatus(sealed);
        }
        co_return true;
    }
    // Not started: the box stays, named so the user can end it.
    removePendingCloudInstance(workerName);
    // The spawn's own sentence, when it left one.
    const std::optional<QString> now = currentStatus();
    const QString left = now && now != before ? *now : QString();
    QString sentence = u"The server " + instance.instanceID + u" was created at " + provider
                       + u", but the worker didn’t start. " + left;
    if (door)
        sentence += u" Its SSH door (" + door->groupName
                    + u") is still open to this computer only, so you can look at it; deleting the server removes "
                      u"the group with it.";
    // Listed in the Runtimes panel with Terminate until the user ends it.
    keepLeftCloudBox(LeftCloudBox{provider, instance.instanceID, spec.region, door, serverName, sentence, false});
    setStatus(sentence);
    co_return false;
}

} // namespace quillmar::runtime
