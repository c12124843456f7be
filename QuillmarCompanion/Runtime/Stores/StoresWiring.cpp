#include "QuillmarCompanion/Runtime/Stores/StoresWiring.h"

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLazyStores.h"
#include "QuillmarCompanion/Runtime/Support/PortWiring.h"

namespace quillmar::runtime {

void wireStores(RuntimeStores& stores, StoresNeeds needs)
{
    stores.ports().status.bind(needs.status);
    stores.ports().catalogMirrors.bind(std::move(needs.catalogMirrors));
    stores.ports().knowledgeCuration.bind(
        orAbsent<IKnowledgeCurationFactory, AbsentKnowledgeCurationFactory>(std::move(needs.knowledgeCuration)));
}

} // namespace quillmar::runtime
