#pragma once
// A text of a given number of words for the brief's word caps.

#include <QString>
#include <QStringList>

namespace quillmar::tests {

// `count` words "w0 w1 …", a full stop after the word numbered `stopAfter` (1-based) when given.
inline QString numberedWords(int count, int stopAfter = 0)
{
    QStringList out;
    for (int n = 0; n < count; ++n)
        out.append(QStringLiteral("w%1").arg(n) + (n + 1 == stopAfter ? QStringLiteral(".") : QString()));
    return out.join(u' ');
}

} // namespace quillmar::tests
