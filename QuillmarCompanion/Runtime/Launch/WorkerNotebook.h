#pragma once
// The job notebook ("NOTEPAD.md") and the curated memory file ("memory/MEMORY.md") in a
// worker's folder, as a native start reads and writes them.
//
// The folder may hold a cloned repository or an earlier agent's output, so either name may
// be a symbolic link to a file of the user's elsewhere. Both files are read and written only
// as regular files reached from the worker folder without a symbolic link (the worker folder
// itself included); anything else counts as absent and is logged. Writes replace the file
// atomically. Synchronous; main thread.

#include "models/Knowledge/MemoryWake.h"

#include <QString>

namespace quillmar::runtime {

// The memory file sits in the folder a sandbox mounts at "/app/memory".
inline constexpr QStringView kMemoryFolderName = u"memory";
inline constexpr QStringView kMemoryFileName = MemoryWake::fileName;

// The notebook instruction of a start in the folder: the returning-run one when the notebook
// holds UTF-8 text that is not blank (rewritten shortened first when it is over the limit; a
// failed rewrite is ignored), else the first-run one.
[[nodiscard]] QString prepareNotebook(const QString& workerFolder);

// Writes the text to "memory/MEMORY.md" in the folder (the folder made when missing) and
// answers the file's path. Throws `Error` with the reason when it cannot be written.
QString stageMemoryFile(const QString& workerFolder, const QString& text);

} // namespace quillmar::runtime
