/*
 * Sets Qt's message pattern, in which each line shows one level word, as each conditional matches
 * a single message type.
 */
#include "models/Foundation/Logging.h"

namespace quillmar::logging {

void installMessagePattern()
{
    qSetMessagePattern(QStringLiteral(
        "%{time yyyy-MM-dd hh:mm:ss.zzz} %{if-debug}debug%{endif}%{if-info}info%{endif}"
        "%{if-warning}warning%{endif}%{if-critical}error%{endif}%{if-fatal}fatal%{endif} "
        "[%{category}] %{message}"));
}

} // namespace quillmar::logging
