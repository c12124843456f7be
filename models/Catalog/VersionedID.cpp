#include "models/Catalog/VersionedID.h"

#include "models/Coding/StringMap.h"

#include <limits>

namespace quillmar {

int versionFromID(QStringView id)
{
    const qsizetype at = id.indexOf(u'@');
    if (at < 0)
        return 1;
    const auto number = stringmap::parseDecimal(id.mid(at + 1));
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return 1;
    return static_cast<int>(*number);
}

} // namespace quillmar
