#pragma once
// The recent output of one terminal, at most `capacity` bytes, cut at line starts where it
// can be, so that a view attaching late can be brought up to date. The bytes sit in one
// contiguous buffer: trimming moves the start past a prefix (the buffer is compacted once the
// dead prefix is three times the kept bytes), and emptying the ring keeps its reserved storage.
//
// A plain value owned by the holder of one terminal, changed by it alone.

#include "models/Coding/Hashing.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace quillmar::terminal {

class TerminalReplayRing {
public:
    struct Geometry {
        qint64 cols = 0;
        qint64 rows = 0;
        QUILLMAR_RECORD_FIELDS(Geometry, cols, rows)
    };

    // Throws std::invalid_argument for a capacity below 1.
    explicit TerminalReplayRing(qint64 capacity, std::optional<Geometry> geometry = std::nullopt);

    // Adds output; the kept bytes are then the newest part of all output, at most `capacity`
    // of them, beginning after a line feed whenever the cut found one.
    void append(QByteArrayView chunk);
    // A new terminal size throws the kept output away (it was laid out for the old one); the
    // first size, or the same size again, keeps it.
    void updateGeometry(qint64 cols, qint64 rows);
    // What a fresh view is fed: a string terminator (ESC "\", so that a sequence cut at the
    // start cannot swallow the rest) and the kept bytes; nothing when the ring is empty.
    [[nodiscard]] QByteArray replay() const;

    [[nodiscard]] qint64 capacity() const { return m_capacity; }
    // The kept output, oldest first; valid until the ring changes.
    [[nodiscard]] QByteArrayView bytes() const { return QByteArrayView(m_storage).sliced(m_start); }
    [[nodiscard]] std::optional<Geometry> geometry() const { return m_geometry; }
    // How often a size change threw kept output away.
    [[nodiscard]] qint64 invalidations() const { return m_invalidations; }
    [[nodiscard]] bool isEmpty() const { return m_storage.size() == m_start; }

private:
    void clearBytes();
    // Cuts the kept bytes back to `capacity` by the line rule.
    void trim();

    qint64 m_capacity;
    // The kept bytes are m_storage[m_start...].
    QByteArray m_storage;
    qsizetype m_start = 0;
    // How many kept bytes from the start are known to hold no line feed, so that a ring fed
    // output without line feeds does not search the same bytes again on every append.
    qsizetype m_lineFeedFree = 0;
    std::optional<Geometry> m_geometry;
    qint64 m_invalidations = 0;
};

} // namespace quillmar::terminal
