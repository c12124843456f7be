#pragma once
// A sandboxed spawn that starts nothing: it keeps each spawn it is asked for, waits while the
// test holds it, and answers `starts` (or throws when told to), telling `whenStarted` of each
// one it answers started.

#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"

#include <QList>
#include <QSet>

#include <functional>

namespace quillmar::runtime::tests {

class RecordingSandboxSpawn final : public ISandboxSpawn {
public:
    RecordingSandboxSpawn();
    ~RecordingSandboxSpawn() override;

    QSet<QString> deterministicSpawnNames() const override;
    // Kept in `spawns`; then waits while `holding`, runs `during` a millisecond later when it
    // is set, throws when `throws`, and runs `whenStarted` when it `starts`.
    QCoro::Task<bool> spawnSandboxedWorker(SandboxedSpawn spawn) override;

    QList<SandboxedSpawn> spawns;
    bool starts = true;
    bool holding = false;
    bool throws = false;
    std::function<void()> during;
    std::function<void(const SandboxedSpawn&)> whenStarted;
};

} // namespace quillmar::runtime::tests
