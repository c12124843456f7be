#pragma once
// The command line the fuzz programs share: "--seconds N" (how long to run, 60 by default)
// and "--seed S" (the generator's seed, 1 by default); anything else is ignored.

#include <QStringList>

namespace quillmar::bench {

struct FuzzOptions {
    int seconds = 60;
    quint64 seed = 1;
};

inline FuzzOptions readFuzzOptions(const QStringList& args)
{
    FuzzOptions options;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--seconds")
            options.seconds = args[i + 1].toInt();
        else if (args[i] == u"--seed")
            options.seed = args[i + 1].toULongLong();
    }
    return options;
}

} // namespace quillmar::bench
