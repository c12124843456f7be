#pragma once
// Where a worker sends its frames: the application's ingest gateway and the token the worker
// presents there. The token is a secret handed in by the caller at run time; it reaches the
// container only through its env file.

#include "models/Coding/Hashing.h"

#include <QString>

namespace quillmar::sandbox {

struct IngestEndpoint {
    QString url;
    QString token;

    QUILLMAR_RECORD_FIELDS(IngestEndpoint, url, token)
};

} // namespace quillmar::sandbox
