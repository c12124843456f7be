#pragma once
// What a birth channel's `grant` frame hands to the end that brings a new supervisor and its
// first worker into being: the two identity blobs for the processes' environments, the relay
// endpoint, the two containers' names, the worker's image and environment, and the hashes and
// versions of the contexts the birth carries. JSON: one object of the nine field names, every
// member required, maps as objects of texts; other members ignored.
//
// The two blobs hold private keys: there is no printer or log form.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QMap>
#include <QString>

namespace quillmar {

struct BirthManifest {
    QString supervisorIdentity;
    QString workerRelayIdentity;
    QString relayURL;
    QString supervisorContainer;
    QString workerContainer;
    QString workerImage;
    QMap<QString, QString> workerEnvironment;
    QMap<QString, QString> contextHashes;
    QMap<QString, QString> contextVersions;

    void encode(JsonObjectWriter& out) const;
    static BirthManifest decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(BirthManifest, supervisorIdentity, workerRelayIdentity, relayURL, supervisorContainer,
                           workerContainer, workerImage, workerEnvironment, contextHashes, contextVersions)
};

} // namespace quillmar
