#pragma once
// A folder a box can write into (its inbox, outbox and work folders, the per-worker staging
// folders), opened so that nothing a box left there can turn a write of ours into a write
// somewhere else. An earlier box may have planted a link where the next staging writes
// ("inbox/report.pdf" to a shell start-up file, "inbox/knowledge" to the home folder), so:
// - the folder is reached from a root the program owns (a workspace root, the staging root)
//   one component at a time, each opened without following a link and required to be a folder;
// - files and sub-folders are opened from the folder's own descriptor, never by a path, again
//   without following a link; a file is created exclusively after a leftover regular file is
//   unlinked, or written atomically through a fresh temporary beside it;
// - a link met anywhere skips that item, with one log line naming it.
// Any thread; a value holds its descriptor shared between its copies.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class BoxFolder {
public:
    enum class Create { no, yes };
    enum class Write { exclusive, atomic, replace };

    // Whether `name` can stand as one direct child of a folder: not empty, not "." or "..",
    // and holding no "/" and no NUL.
    [[nodiscard]] static bool isChildName(const QString& name);

    // The folder `relative` ("a/b", or empty for the root itself) below `root`. `root` is the
    // program's own folder and is opened as given; every component of `relative` must be a
    // child name and a real folder (made with default attributes when missing and `create`
    // says so). None, with one log line for a link or a component that is no folder, otherwise.
    [[nodiscard]] static std::optional<BoxFolder> open(const QString& root, const QString& relative,
                                                       Create create = Create::no);

    // The sub-folder `name` (a child name), under the same rules.
    [[nodiscard]] std::optional<BoxFolder> folder(const QString& name, Create create = Create::no) const;
    // The folder `relative` ("a/b") below this one, one component at a time as in `open`.
    [[nodiscard]] std::optional<BoxFolder> folderAt(const QString& relative, Create create = Create::no) const;

    // Writes `bytes` as the regular file `name`. `exclusive`: a leftover regular file is
    // unlinked and the file made anew with O_EXCL; `atomic`: a temporary file is written beside
    // it, flushed to disk and renamed over it; `replace`: the same without the flush, for copies
    // made afresh at every staging, which a reader never sees half written. False, changing
    // nothing, when `name` is no child name, when a link or a folder stands at the place
    // (logged), or when the write fails.
    bool writeFile(const QString& name, const QByteArray& bytes, Write write = Write::exclusive) const;
    // As above, the file's bytes written by `fill` into the descriptor it is given (0, or an
    // error number that abandons the file), so a large copy goes in chunks.
    using Filler = std::function<int(int fd)>;
    bool writeFile(const QString& name, const Filler& fill, Write write = Write::exclusive) const;
    // Unlinks the regular file `name`; true when nothing of that name is left. A link or a
    // folder there is left alone (false; a link is logged).
    bool removeFile(const QString& name) const;
    // The bytes of the regular file `name`, opened without following a link and without
    // blocking, when it holds at most `largest` bytes; none otherwise (a link is logged).
    [[nodiscard]] std::optional<QByteArray> readFile(const QString& name, qint64 largest) const;

    enum class Entry { missing, file, folder, link, other };
    // What stands at `name`, without following a link.
    [[nodiscard]] Entry entry(const QString& name) const;

    // The path the folder was reached by, for log lines and for the few readers that take a
    // path; `descriptorPath` names the opened folder itself ("/proc/self/fd/N"), so a reader
    // given it cannot be redirected by a link swapped in after the open.
    [[nodiscard]] const QString& path() const { return m_path; }
    [[nodiscard]] QString descriptorPath() const;
    [[nodiscard]] QString filePath(const QString& name) const { return m_path + u'/' + name; }

private:
    BoxFolder(std::shared_ptr<const int> descriptor, QString path);
    [[nodiscard]] int fd() const { return *m_descriptor; }

    std::shared_ptr<const int> m_descriptor;
    QString m_path;
};

} // namespace quillmar::runtime
