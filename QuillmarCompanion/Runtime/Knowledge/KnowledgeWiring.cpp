#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeWiring.h"

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentCapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentKnowledgeOwners.h"
#include "QuillmarCompanion/Runtime/Support/PortWiring.h"

namespace quillmar::runtime {

void wireKnowledge(KnowledgeService& knowledge, KnowledgeNeeds needs)
{
    knowledge.ports().stores.bind(needs.stores);
    knowledge.ports().fleet.bind(needs.fleet);
    knowledge.ports().memory.bind(std::move(needs.memory));
    knowledge.ports().journal.bind(std::move(needs.journal));
    // Message portability has no owner yet.
    knowledge.ports().portability.bind(std::make_shared<AbsentKnowledgeActions>());
    knowledge.ports().fold.bind(orAbsent<IKnowledgeFold, AbsentKnowledgeFold>(std::move(needs.fold)));
    knowledge.ports().knowledgeStores.bind(std::move(needs.knowledgeStores));
    knowledge.ports().broadcaster.bind(std::move(needs.broadcaster));
}

} // namespace quillmar::runtime
