/*
 * Relays the hub's case list, its change signal and the directory's workers to the search panel,
 * reading afresh on each call and giving empty lists once the hub is gone.
 */
#include "QuillmarCompanion/Runtime/Hub/PaletteSurface.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

class RuntimePaletteSurface final : public PaletteSurface {
public:
    RuntimePaletteSurface(CompanionRuntime& runtime, QObject* parent) : PaletteSurface(parent), m_runtime(&runtime)
    {
        connect(&runtime, &CompanionRuntime::sessionGroupsChanged, this, &PaletteSurface::sessionGroupsChanged);
    }

    QList<SessionGroup> sessionGroups() const override
    {
        return m_runtime ? m_runtime->sessionGroups() : QList<SessionGroup>{};
    }
    QList<Worker> workers() const override { return m_runtime ? m_runtime->directory().workers() : QList<Worker>{}; }

private:
    QPointer<CompanionRuntime> m_runtime;
};

} // namespace

PaletteSurface::~PaletteSurface() = default;

PaletteSurface* paletteSurface(CompanionRuntime& runtime, QObject* parent)
{
    return new RuntimePaletteSurface(runtime, parent);
}

PaletteSurface& PalettePort::open(QObject* owner) const
{
    // Each PalettePort constructor sets just one of the two pointers, so without a surface the hub
    // pointer is set. Every call over a hub makes another forwarder, so a caller should keep the
    // reference instead of calling again.
    return m_surface ? *m_surface : *paletteSurface(*m_runtime, owner);
}

} // namespace quillmar::runtime

#include "moc_PaletteSurface.cpp"
