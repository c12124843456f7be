#pragma once
// The watchdog of a spawn whose worker has not registered yet: it gives the spawn up after
// its wait (releasing its tokens and tunnel port) unless the worker registered meanwhile, and
// waits again while a remote boot still reports recent progress. Main thread.

#include <QString>

namespace quillmar::runtime {

enum class BootPlacement { remote, sandboxed };

class IBootWatch {
public:
    virtual ~IBootWatch() = default;
    // Starts one watchdog for the spawn; it never keeps its owner alive.
    virtual void watchBoot(const QString& workerName, BootPlacement placement) = 0;
};

} // namespace quillmar::runtime
