#pragma once
// What the reply fuzzers do with one input, shared by the seeded program (bench/) and the
// libFuzzer target: the bytes as one line, as a remote command's output and as a layout
// tree. Nothing may throw but `decodeOutput`'s own failure, and a line that decodes must
// decode the same as an output of its own. A broken rule aborts, so either driver stops on it.

#include "adapters/Corrandel/CorrandelWire.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <QByteArrayView>
#include <QUtf8StringView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quillmar::corrandel::fuzz {

[[noreturn]] inline void broken(const char* rule)
{
    std::fprintf(stderr, "corrandel reply fuzz: %s\n", rule);
    std::abort();
}

inline void readReply(QByteArrayView bytes)
{
    std::optional<CorrandelReply> line;
    try {
        line = CorrandelResponse::decodeLine(bytes);
    } catch (...) {
        broken("decodeLine threw");
    }

    // Bytes that are their own text and hold no line break are one line of output too.
    const QString output = text::fromUtf8Lossy(bytes);
    const bool oneLine = QUtf8StringView(bytes).isValidUtf8()
                         && std::none_of(output.begin(), output.end(), [](QChar c) { return text::isLineBreak(c); });
    try {
        const CorrandelReply reply = CorrandelResponse::decodeOutput(output);
        if (line && oneLine && !(reply == *line))
            broken("a line decoded differently as an output");
    } catch (const CorrandelResponse::DecodeFailure& failure) {
        if (line && oneLine)
            broken("a line with a reply failed as an output");
        if (text::characterCount(failure.start()) > 300)
            broken("notAReply carried more than 300 characters");
    } catch (...) {
        broken("decodeOutput threw something other than its failure");
    }

    // The walk over whatever tree the bytes hold, wherever a layout may sit.
    QJsonValue tree;
    try {
        tree = parseJson(bytes);
    } catch (const DecodingError&) {
        return;
    }
    try {
        (void)CorrandelLayout::collectPaneIDs(tree);
        const QJsonObject object = tree.toObject();
        (void)CorrandelLayout::collectPaneIDs(object.value(QLatin1StringView("root")));
        const QJsonObject layout =
            object.value(QLatin1StringView("result")).toObject().value(QLatin1StringView("layout")).toObject();
        (void)CorrandelLayout::collectPaneIDs(layout.value(QLatin1StringView("root")));
    } catch (...) {
        broken("the layout walk threw");
    }
}

} // namespace quillmar::corrandel::fuzz
