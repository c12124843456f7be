/*
 * Binds every port the knowledge service works through in one call, which has to come before its
 * methods use them.
 */
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeWiring.h"

#include "QuillmarCompanion/Runtime/Knowledge/SolutionKnowledgeFold.h"

namespace quillmar::runtime {

void wireKnowledge(KnowledgeService& knowledge, KnowledgeNeeds needs)
{
    knowledge.ports().stores.bind(needs.stores);
    knowledge.ports().fleet.bind(needs.fleet);
    knowledge.ports().memory.bind(std::move(needs.memory));
    knowledge.ports().journal.bind(std::move(needs.journal));
    knowledge.ports().portability.bind(std::move(needs.portability));
    // Only the fold has a fallback: given none, a SolutionKnowledgeFold is created here.
    knowledge.ports().fold.bind(needs.fold ? std::move(needs.fold) : std::make_shared<SolutionKnowledgeFold>());
    knowledge.ports().knowledgeStores.bind(std::move(needs.knowledgeStores));
    knowledge.ports().broadcaster.bind(std::move(needs.broadcaster));
}

} // namespace quillmar::runtime
