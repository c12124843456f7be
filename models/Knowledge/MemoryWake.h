#pragma once
// The memory file a worker is handed before it starts ("MEMORY.md"): the notebooks of the
// scopes it reads, each under its scope's label, within a budget of about 2000 characters,
// behind a header that says who wrote the file and keeps it apart from the user documents the
// worker is asked to process; and the sentence that tells the worker to read it first.
// Constants and pure functions; characters are user-perceived characters.

#include "models/Knowledge/MemoryScope.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::MemoryWake {

inline constexpr QStringView fileName = u"MEMORY.md";
// Where a sandboxed worker finds the file: the read-only mount of its memory folder.
inline constexpr QStringView containerPath = u"/app/memory/MEMORY.md";
inline constexpr int budget = 2000;

// "# Quillmar Memory", an empty line and the note on who wrote the file (352 characters, no
// final line feed).
[[nodiscard]] const QString& header();

struct Section {
    MemoryScope scope;
    QString text;
};

// The file: the header, then each section that is not blank under "## <label>", its body
// cut to an equal share of the budget. None when every section is blank.
[[nodiscard]] std::optional<QString> render(const QList<Section>& sections);
// The notes shown under a section heading: blank lines and headings above the first note
// (the notebook's own "# Memory") dropped, the rest trimmed.
[[nodiscard]] QString renderBody(const QString& text);

// The sentence pointing the worker at its memory file, apart from its inbox; `mounted` when
// the file is a read-only mount, else it is in the worker's own folder.
[[nodiscard]] QString instructions(const QString& memoryPath, const QString& inboxPath, bool mounted);
// The sentence for a sandboxed worker: "/app/memory/MEMORY.md", "/app/inbox", mounted.
[[nodiscard]] QString containerInstructions();

} // namespace quillmar::MemoryWake
