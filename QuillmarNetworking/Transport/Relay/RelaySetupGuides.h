#pragma once
// The built-in guides to running a relay of one's own instead of the managed one: four ways,
// each with its prerequisites, numbered steps (a command to copy where there is one) and
// caveats, plus the tips and the push caveat every guide shares. Static texts; nothing here
// talks to a network.

#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::relay {

struct RelaySetupGuide {
    struct Step {
        // The step's number, counting from 1 within its guide.
        int id = 0;
        QString text;
        // A shell command, or a file's contents, to copy.
        std::optional<QString> command;
        QUILLMAR_RECORD_FIELDS(Step, id, text, command)
    };

    QString id;
    QString name;
    QString symbol;
    QString summary;
    QString effort;
    QString cost;
    QStringList prerequisites;
    QList<Step> steps;
    // The relay address the user ends up with, as an example to paste.
    QString resultURL;
    QStringList caveats;
    QUILLMAR_RECORD_FIELDS(RelaySetupGuide, id, name, symbol, summary, effort, cost, prerequisites, steps, resultURL,
                           caveats)
};

namespace RelaySetupGuides {

// cloudflare, vps, aws, kubernetes; built once and shared.
[[nodiscard]] const QList<RelaySetupGuide>& all();
// The guide with exactly this id.
[[nodiscard]] std::optional<RelaySetupGuide> guide(const QString& id);
[[nodiscard]] QString intro();
// Also the first caveat of every guide.
[[nodiscard]] QString noPushWakes();
[[nodiscard]] QStringList tips();

} // namespace RelaySetupGuides

} // namespace quillmar::relay
