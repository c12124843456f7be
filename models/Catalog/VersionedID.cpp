/*
 * Parses whatever follows the first "@": "a@b@2" gives 1, because "b@2" is no integer.
 */
#include "models/Catalog/VersionedID.h"

#include "models/Coding/StringMap.h"


namespace quillmar {

qint64 versionFromID(QStringView id)
{
    const qsizetype at = id.indexOf(u'@');
    if (at < 0)
        return 1;
    return stringmap::parseDecimal(id.mid(at + 1)).value_or(1);
}

} // namespace quillmar
