#pragma once
// What the main window's search panel reads, and nothing else: the cases, announced when they
// change (the directory's workers among the inputs), and the workers. `paletteSurface` is the
// hub's forwarder. Main thread only.

#include "models/Sessions/SessionGroup.h"
#include "models/Workers/Worker.h"

#include <QList>
#include <QObject>

namespace quillmar::runtime {

class CompanionRuntime;

class PaletteSurface : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PaletteSurface() override;

    // The one ordered case list.
    [[nodiscard]] virtual QList<SessionGroup> sessionGroups() const = 0;
    // In the directory's order.
    [[nodiscard]] virtual QList<Worker> workers() const = 0;

Q_SIGNALS:
    void sessionGroupsChanged();
};

// The hub's forwarder, owned by `parent`; it holds the hub weakly, and reads nothing once the
// hub is gone.
[[nodiscard]] PaletteSurface* paletteSurface(CompanionRuntime& runtime, QObject* parent);

// What the search panel is handed: a surface (a test's recording one), or the hub itself, over
// which the panel makes its own forwarder.
class PalettePort {
public:
    PalettePort(PaletteSurface& surface) : m_surface(&surface) {}
    PalettePort(CompanionRuntime& runtime) : m_runtime(&runtime) {}

    // The surface handed in; else the hub's forwarder, made now as a child of `owner`.
    [[nodiscard]] PaletteSurface& open(QObject* owner) const;

private:
    PaletteSurface* m_surface = nullptr;
    CompanionRuntime* m_runtime = nullptr;
};

} // namespace quillmar::runtime
