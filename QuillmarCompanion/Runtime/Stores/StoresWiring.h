#pragma once
// What the stores bag is given once every service exists: the status sink its lazy stores
// report to and the factories of those stores (the catalog mirror's and the knowledge
// curation's, both required).

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include <memory>

namespace quillmar::runtime {

struct StoresNeeds {
    IStatusSink& status;
    std::shared_ptr<ICatalogMirrorFactory> catalogMirrors = nullptr;
    std::shared_ptr<IKnowledgeCurationFactory> knowledgeCuration = nullptr;
};

void wireStores(RuntimeStores& stores, StoresNeeds needs);

} // namespace quillmar::runtime
