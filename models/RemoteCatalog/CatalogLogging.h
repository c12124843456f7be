#pragma once
// The log category of the catalog and its mirror ("com.quillmar.core.catalog-mirror").

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcCatalogMirror)
