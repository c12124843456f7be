#pragma once
// The vocabulary that ties a worker to a pane of the Corrandel terminal-session server. The
// server knows nothing of workers: the pane's label, written when the pane is created and
// read back after a restart, is the only link. Value types and pure functions, usable from
// any thread.

#include "models/Coding/TypedID.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::corrandel {

// One terminal surface of a worker: the worker and which of its tabs.
struct CorrandelSurfaceID {
    // The tab of a worker's primary terminal, and of every surface built without a tab name.
    static inline const QString mainTab = QStringLiteral("main");

    WorkerID worker;
    // Assignable afterwards without normalising (so it may become empty; labels cope).
    QString tab = mainTab;

    CorrandelSurfaceID() = default;
    // An empty tab becomes "main".
    CorrandelSurfaceID(const WorkerID& worker, const QString& tab);

    [[nodiscard]] bool isMain() const { return tab == mainTab; }
    // The worker's upper-case UUID text, "/", the tab.
    [[nodiscard]] QString description() const;

    friend bool operator==(const CorrandelSurfaceID&, const CorrandelSurfaceID&) = default;
    // Most surfaces are a worker's main one, whose tab needs no hashing of its text (host
    // reports hash thousands of surfaces).
    friend size_t qHash(const CorrandelSurfaceID& surface, size_t seed = 0)
    {
        return qHashMulti(seed, surface.worker, surface.isMain() ? size_t(0) : qHash(surface.tab));
    }
};

// The grammar of pane labels: "quillmar:" and the worker's UUID, then ":" and the tab's slug
// for any tab other than "main".
struct CorrandelPaneLabel {
    static inline const QString prefix = QStringLiteral("quillmar:");

    [[nodiscard]] static QString make(const CorrandelSurfaceID& surface);
    // One output character per character of the tab: letters and numbers (any script) and
    // "_" and "-" pass, everything else becomes "-"; "main" when nothing is left.
    [[nodiscard]] static QString slug(const QString& tab);
    // The surface a label names; none for a label that is not one of ours. The slug is not
    // undone: the tab is whatever follows the first colon after the UUID.
    [[nodiscard]] static std::optional<CorrandelSurfaceID> parse(const std::optional<QString>& label);
};

// A surface the companion wants to exist, with what its pane must run.
struct DesiredWorkerSurface {
    WorkerID worker;
    // Empty means "main".
    QString tab;
    QString cwd;
    QStringList command;
    QMap<QString, QString> env;
    // Text found in the name or an argument of the worker's foreground process while it runs.
    QString processMarker;

    [[nodiscard]] CorrandelSurfaceID surface() const { return CorrandelSurfaceID(worker, tab); }

    friend bool operator==(const DesiredWorkerSurface&, const DesiredWorkerSurface&) = default;
};

// The title and tokens the companion reports to the server for a worker's pane.
struct CorrandelDisplayMetadata {
    // Sent beside every report as its "source" and "display_agent".
    static inline const QString source = QStringLiteral("quillmar");
    static inline const QString displayAgent = QStringLiteral("quillmar-worker");

    QString paneID;
    QString title;
    QMap<QString, QString> tokens;

    CorrandelDisplayMetadata() = default;
    // "Quillmar · " and the worker's short id (the first group of its UUID) as the title;
    // tokens "worker" (the short id), "session" and "runtime".
    CorrandelDisplayMetadata(const WorkerID& worker, const QString& paneID, const QString& sessionLabel,
                             const QString& runtimeLabel);

    friend bool operator==(const CorrandelDisplayMetadata&, const CorrandelDisplayMetadata&) = default;
};

} // namespace quillmar::corrandel
