#pragma once
// The SSH login the phone names when it asks for a worker on a remote server.
//
// `privateKey` is secret key material: the record has no printer and is never logged. It is
// used for the one start it arrived with.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>

namespace quillmar {

struct RemoteServerConfig {
    QString host;
    qint64 port = 0;
    QString user;
    QString privateKey;

    // `host` and `user` without surrounding white space and line breaks.
    [[nodiscard]] QString trimmedHost() const;
    [[nodiscard]] QString trimmedUser() const;

    void encode(JsonObjectWriter& out) const;
    // Strict: every key is required.
    static RemoteServerConfig decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(RemoteServerConfig, host, port, user, privateKey)
};

} // namespace quillmar
