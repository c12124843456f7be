#pragma once
// Files of a knowledge folder reached from the folder one name at a time, none followed
// through a link: the folders a worker writes are read this way, and a knowledge root is
// written this way, each file as a fresh temporary file renamed over the old one.

#include "models/Foundation/RegularFile.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace quillmar::knowledge {

class KnowledgeRootFiles {
public:
    // The folder itself is opened as given (links in its own path are its owner's), or, with
    // `refuseLink`, only when its last component is no link.
    explicit KnowledgeRootFiles(const QString& root, bool refuseLink = false);
    [[nodiscard]] bool valid() const { return m_root.valid(); }
    [[nodiscard]] int fd() const { return m_root.fd(); }

    // The regular file at the relative path opened for reading without blocking; invalid for a
    // link anywhere on the way or at the name, and for anything but a regular file.
    [[nodiscard]] paths::Descriptor openFile(const QByteArray& relative) const;
    // The file's bytes when it is a regular file of at most `largest` bytes.
    [[nodiscard]] std::optional<QByteArray> read(const QByteArray& relative, qint64 largest) const;

    // Fills a temporary file beside the relative path and renames it over the path, its
    // folders made first; a link at the name is replaced, never written through. The filler
    // answers 0 or an error number. Answers 0 or the error number of the failure.
    using Filler = std::function<int(int fd)>;
    [[nodiscard]] int write(const QByteArray& relative, const Filler& fill) const;
    [[nodiscard]] int write(const QByteArray& relative, const QByteArray& bytes) const;

private:
    paths::Descriptor m_root;
};

// A filler that writes `bytes` whole (the bytes are held by reference).
[[nodiscard]] KnowledgeRootFiles::Filler fillWith(const QByteArray& bytes);
// A filler that copies the open file `from` in chunks, refusing it (EFBIG) once it holds more
// than `largest` bytes; `copied` gets the bytes written. Both are held by reference.
[[nodiscard]] KnowledgeRootFiles::Filler copyFrom(const paths::Descriptor& from, qint64 largest, qint64& copied);

// The system's description of an error number.
[[nodiscard]] QString errorText(int error);

} // namespace quillmar::knowledge
