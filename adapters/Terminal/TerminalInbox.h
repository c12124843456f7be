#pragma once
// The file work behind a terminal handle's file host: files the phone sends into a worker's
// terminal (received in chunks into a private scratch folder, then placed in the worker's
// staging folder under a safe, free name), files of this computer copied into the same
// folder, and the listing of one folder below the worker's root folder. One per terminal
// handle; no networking, nothing of workers or payloads.
//
// It also answers, under its own names, the file-name rules shared by everything that stages
// a file into a worker's folders (models/Foundation/StagedFileNames.h).
//
// The staging folder and the listed folders lie in the worker's own folder, which its agent
// writes, so no link there is followed: the staging folder must be a real folder (its parent
// and the root are taken as they are), a listed path is walked from the root one folder at a
// time with a link ending the walk, and a listed link shows as a file. A placed file never
// replaces one that is there.
//
// Every operation is synchronous and never throws; refusals are results (false, none, an
// empty list). One lock guards the open transfers only and is never held during file work,
// so different transfers may run on different threads; the chunks of one transfer come in
// order from one caller. The static rules take no lock and work on any thread.

#include "models/Foundation/StagedFileNames.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>

namespace quillmar {
struct TerminalTreeEntry;
}

namespace quillmar::terminal {

class TerminalInbox {
public:
    // Where finished and imported files go.
    struct Location {
        // The folder on this computer files are placed in; created when a file is placed.
        QString staging;
        // How the agent names the staging folder (an absolute path inside a box, or a folder
        // relative to its working folder): the head of the text typed into the terminal.
        QString agentDir;
        // The folder exists only for this terminal: `removeAll` deletes it.
        bool ephemeral = false;

        friend bool operator==(const Location&, const Location&) = default;
    };

    // Without a location the terminal takes no files; without a root it lists nothing. An
    // empty ".partial" folder left in the staging folder is removed.
    TerminalInbox(std::optional<Location> location, std::optional<QString> rootDirectory);
    // Deletes nothing: placed files stay, and so do the scratch folder and its partial files
    // until `removeAll`.
    ~TerminalInbox();
    TerminalInbox(const TerminalInbox&) = delete;
    TerminalInbox& operator=(const TerminalInbox&) = delete;

    [[nodiscard]] const std::optional<Location>& location() const { return m_location; }
    [[nodiscard]] const std::optional<QString>& rootDirectory() const { return m_rootDirectory; }
    // The private folder of the partial files (mode 0700, created on first use).
    [[nodiscard]] const QString& scratch() const { return m_scratch; }

    // Opens a transfer into an empty partial file (mode 0600), restarting one of the same id.
    // False without a location or when the partial file cannot be made.
    bool beginFile(QUuid transferID, const QString& filename);
    // Writes one chunk. A transfer whose bytes would pass `limit` is dropped with its partial
    // file; one whose write fails is spoilt, and its finish places nothing.
    void appendFile(QUuid transferID, const QByteArray& data, qint64 limit);
    // Places the finished file in the staging folder under the first free name and returns
    // the text to type ("<agentDir>/<placed name>"); none when the transfer is unknown,
    // spoilt, or could not be placed (its partial file is then deleted).
    [[nodiscard]] std::optional<QString> finishFile(QUuid transferID);
    // Drops the transfer and its partial file.
    void cancelFile(QUuid transferID);
    // Copies a regular file of this computer into the staging folder; the text to type, or
    // none. The source stays where it is.
    [[nodiscard]] std::optional<QString> importFile(const QString& path);
    // One level of the folder `path` names below the root ("", "." and "/" name the root):
    // folders first, then files, each by name (localized, case-insensitive); ".DS_Store" left
    // out, other hidden entries kept. Empty when the path leaves the root, passes through a
    // link or names anything but a folder.
    [[nodiscard]] QList<TerminalTreeEntry> listDirectory(const QString& path) const;
    // Drops every open transfer with its partial file and deletes the scratch folder, and an
    // ephemeral staging folder when it lies in the terminal-inbox folder. Follows no link.
    void removeAll();
    // Drops every open transfer with its partial file and deletes the scratch folder; the
    // staging folder and the files placed in it stay.
    void dropTransfers();

    // The file-name rules of staged files (models/Foundation/StagedFileNames.h), under the
    // names the terminal's callers use.
    static constexpr QStringView kDroppedFileName = paths::kDroppedFileName;
    [[nodiscard]] static QString safeFileName(const QString& text) { return paths::safeFileName(text); }
    [[nodiscard]] static QString uniqueDestination(const QString& folder, const QString& name)
    {
        return paths::uniqueDestination(folder, name);
    }
    using Destination = paths::UniqueDestination;
    [[nodiscard]] static Destination createUniqueDestination(const QString& folder, const QString& name)
    {
        return paths::createUniqueDestination(folder, name);
    }

private:
    struct IncomingFile;

    [[nodiscard]] std::optional<QString> typedText(const QString& placedName) const;
    [[nodiscard]] std::shared_ptr<IncomingFile> take(QUuid transferID);

    const std::optional<Location> m_location;
    const std::optional<QString> m_rootDirectory;
    const QString m_scratch;
    // The folder ephemeral staging folders are made in; one elsewhere is never deleted.
    const QString m_ephemeralRoot;
    std::mutex m_lock;
    QHash<QUuid, std::shared_ptr<IncomingFile>> m_incoming;
};

} // namespace quillmar::terminal
