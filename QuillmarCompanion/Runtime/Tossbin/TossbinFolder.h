#pragma once
// The Tossbin folder's file work, done so that no link is followed inside it and no file is
// ever replaced: names from the phone are placed by creating the file exclusively or by an
// atomic move that refuses an existing name, partial files are created exclusively (mode
// 0600) in the hidden ".partial" folder, and only regular files are listed, read or deleted.
// The folder's own path is taken as it is (it lies in the user's Application Support).
//
// Every operation is synchronous, never throws and is called on the main thread; refusals are
// results (false, none, an invalid descriptor).

#include "models/Foundation/Date.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::runtime {

class TossbinFolder {
public:
    // A descriptor closed when it goes.
    class Descriptor {
    public:
        Descriptor() = default;
        explicit Descriptor(int fd) : m_fd(fd) {}
        Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
        Descriptor& operator=(Descriptor&& other) noexcept;
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor();

        [[nodiscard]] int get() const { return m_fd; }
        [[nodiscard]] bool isValid() const { return m_fd >= 0; }
        int release();
        void reset();

    private:
        int m_fd = -1;
    };

    // One regular, non-hidden file directly inside the folder.
    struct Entry {
        QString name;
        // None when it could not be read.
        std::optional<qint64> size;
        std::optional<Date> modified;
    };

    static constexpr QStringView kPartialFolderName = u".partial";
    // How many taken names a placement steps past before it gives up.
    static constexpr int kPlacementAttempts = 64;

    explicit TossbinFolder(QString path);

    [[nodiscard]] const QString& path() const { return m_path; }
    [[nodiscard]] const QString& partialPath() const { return m_partialPath; }

    // Creates the folder (0700 when it is new) and its partial folder (0700) with missing
    // parents; false on failure.
    bool prepare() const;
    // The folder's regular, non-hidden files, in listing order; empty when it cannot be read.
    [[nodiscard]] QList<Entry> list() const;
    // Whether anything (a link included) has that name in the folder.
    [[nodiscard]] bool exists(const QString& name) const;
    // The first free name for `name`: itself, else "<stem>-<n>[.<extension>]", n = 1, 2, …
    [[nodiscard]] QString uniqueName(const QString& name) const;

    // A regular file of the folder, open for reading; invalid when it is missing, a link or
    // anything but a regular file.
    [[nodiscard]] Descriptor openForReading(const QString& name) const;
    // Copies a regular file of this computer into the folder under the first free name for
    // `name`, created exclusively; the name it got, or none (nothing is left behind).
    [[nodiscard]] std::optional<QString> copyIn(const QString& source, const QString& name) const;
    // Deletes the named regular file of the folder; a link or anything else stays. True when
    // it was deleted.
    bool removeRegular(const QString& name) const;

    // A new empty partial file (0600) open for writing. A regular file left under that name is
    // replaced; a link or anything else there is refused (invalid).
    [[nodiscard]] Descriptor createPartial(const QString& partialName) const;
    // Deletes a regular partial file; anything else there stays.
    void removePartial(const QString& partialName) const;
    // Moves the partial file into the folder under the first free name for `name`, never
    // over an existing file (one planted meanwhile moves it on to the next name); the name it
    // got, or none (the partial file then stays for the caller to delete).
    [[nodiscard]] std::optional<QString> placePartial(const QString& partialName, const QString& name) const;

private:
    [[nodiscard]] Descriptor openFolder() const;
    [[nodiscard]] Descriptor openPartialFolder() const;

    QString m_path;
    QString m_partialPath;
};

} // namespace quillmar::runtime
