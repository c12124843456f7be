#pragma once
// What the knowledge service is given once every service exists: the stores and the fleet,
// the memory context and the journal the notebooks are written from, the fold of a turn's
// knowledge output (none: the knowledge library's), the solution knowledge stores, the broadcast
// and the conversations whose messages' portability changes.

#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"

#include <memory>

namespace quillmar::runtime {

struct KnowledgeNeeds {
    RuntimeStores& stores;
    IFleet& fleet;
    std::shared_ptr<IMemoryContext> memory;
    std::shared_ptr<IWorkerJournal> journal;
    std::shared_ptr<IKnowledgeFold> fold = nullptr;
    std::shared_ptr<IKnowledgeStores> knowledgeStores;
    std::shared_ptr<IBroadcaster> broadcaster;
    // The conversations in memory (the messaging service's).
    std::shared_ptr<IMessagePortability> portability;
};

void wireKnowledge(KnowledgeService& knowledge, KnowledgeNeeds needs);

} // namespace quillmar::runtime
