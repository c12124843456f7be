#pragma once
// This computer's record of every worker that reaches it over a sealed relay worker channel:
// the channel, the token and public keys that identify the worker, the channel's outbound
// high-water mark, what it registered with, which supervisor holds it and which machine has
// authority over it. The worker adoption centre owns one store and writes it to the keychain
// as "companion.workers"; nothing here touches the keychain. Main thread only.
//
// Stored form: a JSON array of records by the wire coder (keys sorted, upper-case UUIDs,
// ISO-8601 dates with milliseconds, standard base64). Records decode one by one: one that
// does not decode is counted and left out, the others stay.
//
// A record's pairing token holds the relay token: never log it.

#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Workers/RuntimeManifest.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar::runtime {

class WorkerTrustStore {
public:
    static constexpr QStringView kAccount = u"companion.workers";
    // Where a stored item with records that do not decode is copied before it is replaced.
    static constexpr QStringView kUnreadableAccount = u"companion.workers.unreadable";

    struct Worker {
        struct Registration {
            QString registeredName;
            RuntimeManifest manifest;
            Date at;

            void encode(JsonObjectWriter& out) const;
            static Registration decode(const JsonObjectReader& in);
            QUILLMAR_RECORD_FIELDS(Registration, registeredName, manifest, at)
        };
        struct Supervision {
            QUuid machineID;
            QUuid deviceID;
            QString containerName;
            Date since;
            std::optional<QString> pairingToken;

            [[nodiscard]] SupervisedWorker::Supervision toSupervised() const;
            void encode(JsonObjectWriter& out) const;
            static Supervision decode(const JsonObjectReader& in);
            QUILLMAR_RECORD_FIELDS(Supervision, machineID, deviceID, containerName, since, pairingToken)
        };

        QString workerName;
        // "w-" and a lower-case UUID for workers this computer mints.
        QString channel;
        // The sealing context: the relay token, ":worker:" and the channel.
        QString pairingToken;
        // Raw X25519 and Ed25519 public keys of the worker, 32 bytes each.
        QByteArray agreementKey;
        QByteArray signingKey;
        // The last outbound sequence used on the channel; 0 for a new worker.
        quint64 outboundHighWater = 0;
        std::optional<Registration> registration;
        std::optional<Supervision> supervision;
        std::optional<QUuid> authorityMachineID;
        std::optional<QByteArray> rootSigningKey;
        std::optional<QByteArray> breakGlassKey;
        Date createdAt;

        // The recorded authority, else the supervisor's machine, else none.
        [[nodiscard]] std::optional<QUuid> authorityMachine() const;
        // True when no authority is recorded or it is `machine`.
        [[nodiscard]] bool isAuthority(const QUuid& machine) const;

        void encode(JsonObjectWriter& out) const;
        static Worker decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Worker, workerName, channel, pairingToken, agreementKey, signingKey, outboundHighWater,
                               registration, supervision, authorityMachineID, rootSigningKey, breakGlassKey,
                               createdAt)
    };

    // What a stored item holds: the records that decode, in order, and how many did not.
    // An item that is no JSON array counts as one record that does not decode.
    struct Decoded {
        QList<Worker> workers;
        qsizetype unreadable = 0;
    };
    [[nodiscard]] static Decoded decodeStored(const QByteArray& data);
    // The item's bytes; throws EncodingError.
    [[nodiscard]] static QByteArray encodeStored(const QList<Worker>& workers);

    // Each record under its own name, in order: of two with one name the later wins; names
    // not given stay.
    void load(const QList<Worker>& workers);
    // In the order the names were first stored.
    [[nodiscard]] QList<Worker> allWorkers() const { return m_workers; }
    [[nodiscard]] std::optional<Worker> worker(const QString& workerName) const;
    void upsert(Worker worker);
    void remove(const QString& workerName);
    // The records with a supervision, in store order.
    [[nodiscard]] QList<Worker> supervisedWorkers() const;
    // The worker's Ed25519 public key; none for an unknown worker or bytes that form no key.
    [[nodiscard]] std::optional<QByteArray> signingKey(const QString& workerName) const;
    // For a known worker only; nothing otherwise.
    void setRegistration(Worker::Registration registration, const QString& workerName);
    void setSupervision(std::optional<Worker::Supervision> supervision, const QString& workerName);
    void setAuthorityMachine(std::optional<QUuid> machine, const QString& workerName);
    // The next outbound sequence of the worker's channel: the clock in milliseconds, or one
    // above the last used when the clock is not ahead of it; recorded for a known worker.
    [[nodiscard]] quint64 nextOutboundSequence(const QString& workerName, Date now);

private:
    Worker* find(const QString& workerName);

    QList<Worker> m_workers;
};

} // namespace quillmar::runtime
