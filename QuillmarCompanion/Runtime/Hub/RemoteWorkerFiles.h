#pragma once
// The files a worker on a remote host gets in its workspace, all carried in one environment
// variable: the case's knowledge pages, the linked solutions' pages with their index, the
// memory notebook, the agent's MCP configuration, the skills and the caller's files. Pure.
//
// The variable reaches the container as one line of a docker env file, and the docker CLI
// reads that file with a line limit of 64 KiB ("bufio.Scanner: token too long"); Linux would
// refuse an environment string over 128 KiB (MAX_ARG_STRLEN) next. So the encoded variable is
// kept under `kMaxVariableBytes`: knowledge pages are left out in staging order, then the
// skills' extra files, each one left out named in the log.

#include "models/Coding/StringMap.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime::RemoteWorkerFiles {

inline constexpr QStringView kVariable = u"QUILLMAR_WORKSPACE_FILES";
// What the knowledge pages, the shared index and the memory file share, in UTF-8 bytes.
inline constexpr qint64 kKnowledgeBudget = 131072;
// The encoded variable stays below this many bytes, so that its env file line with the name
// stays under the docker CLI's 64 KiB.
inline constexpr qint64 kMaxVariableBytes = 63 * 1024;
inline constexpr QStringView kMemoryPath = u"MEMORY.md";
inline constexpr QStringView kSharedReadmePath = u"knowledge/shared/README.md";
inline constexpr QStringView kInbox = u"/app/inbox";

// A linked solution and its pages (page path, text) in the order given.
struct LinkedSolution {
    QString solutionID;
    QString displayName;
    QList<QPair<QString, QString>> pages;
};

struct Knowledge {
    QMap<QString, QString> files;
    // The staged knowledge pages' paths, in staging order.
    QStringList pageOrder;
    qint64 remainingBudget = kKnowledgeBudget;
    qint64 leftBehind = 0;
};

// The own pages under "knowledge/", each linked solution's under "knowledge/shared/<slug>/"
// and the shared index when a linked solution staged a page, within the budget: a page that
// does not fit is counted as left behind, and a later one may still fit.
[[nodiscard]] Knowledge gatherKnowledge(const QList<QPair<QString, QString>>& ownPages,
                                        const QList<LinkedSolution>& linked);
// Stages the memory text under "MEMORY.md" when it fits what remains; whether it did.
bool addMemory(Knowledge& knowledge, const QString& text);
// The first prompt's pointer to the staged memory file.
[[nodiscard]] QString memoryNote();

// The MCP configuration file's path for the runtime (compared lower-cased).
[[nodiscard]] QString mcpConfigPath(const QString& runtime);

struct Variable {
    // None when there is nothing to stage or the map cannot be encoded.
    std::optional<QString> value;
    // What was left out to stay under the cap, in that order.
    QStringList leftOut;
};

// The configuration and skill files, then each workspace file whose path is not there yet,
// as compact JSON; knowledge pages (`pageOrder`), then skill files other than a "SKILL.md"
// and other than `configPath`, are left out while the text is `maxBytes` or more.
[[nodiscard]] Variable encodeWorkspaceFiles(const QMap<QString, QString>& configAndSkills,
                                            const QMap<QString, QString>& workspaceFiles,
                                            const QStringList& pageOrder, const QString& configPath,
                                            qint64 maxBytes = kMaxVariableBytes);

// The setup variables of a recipe's lists, each only when its list is not empty.
[[nodiscard]] StringMap setupVariables(const QStringList& apt, const QStringList& pip, const QStringList& npm,
                                       const QStringList& toolchainTokens);

} // namespace quillmar::runtime::RemoteWorkerFiles
