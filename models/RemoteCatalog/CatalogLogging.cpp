/*
 * Defines the logging category under which refused rows, new commands and dropped-row counts are
 * reported.
 */
#include "models/RemoteCatalog/CatalogLogging.h"

QUILLMAR_LOGGING_CATEGORY(lcCatalogMirror, QUILLMAR_LOG_CORE, "catalog-mirror")
