#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLazyStores.h"

#include "models/Foundation/Error.h"

namespace quillmar::runtime {

AbsentCatalogMirrorFactory::AbsentCatalogMirrorFactory()
    : m_notice(QStringLiteral("catalog"), QStringLiteral("no catalog mirror created"),
               QStringLiteral("the catalog mirror"))
{
}

std::shared_ptr<ICatalogMirror> AbsentCatalogMirrorFactory::make(const CatalogMirrorSetup&)
{
    m_notice.note();
    return std::make_shared<AbsentCatalogMirror>();
}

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
