/*
 * Binds the late-bound ports of the stores: the status sink by reference, the two factories as
 * shared pointers moved out of the bundle.
 */
#include "QuillmarCompanion/Runtime/Stores/StoresWiring.h"

namespace quillmar::runtime {

void wireStores(RuntimeStores& stores, StoresNeeds needs)
{
    stores.ports().status.bind(needs.status);
    stores.ports().catalogMirrors.bind(std::move(needs.catalogMirrors));
    stores.ports().knowledgeCuration.bind(std::move(needs.knowledgeCuration));
}

} // namespace quillmar::runtime
