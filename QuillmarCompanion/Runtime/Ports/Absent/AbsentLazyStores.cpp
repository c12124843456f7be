#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLazyStores.h"

#include "models/Foundation/Error.h"

namespace quillmar::runtime {

AbsentKnowledgeCurationFactory::AbsentKnowledgeCurationFactory()
    : m_notice(QStringLiteral("knowledge curation"), QStringLiteral("no curation service created"),
               QStringLiteral("the knowledge curation service"))
{
}

std::shared_ptr<IKnowledgeCuration> AbsentKnowledgeCurationFactory::make(const KnowledgeCurationSetup&)
{
    m_notice.note();
    return std::make_shared<AbsentKnowledgeCuration>();
}

} // namespace quillmar::runtime
