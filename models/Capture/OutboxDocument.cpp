/*
 * Works out an outbox file's identity text, extension and kind from its owner and name, and moves
 * the record to and from JSON. The kind comes by a chain: the name gives a lower-cased extension,
 * which is then looked up in a constant table, so the lookup itself does no case folding. Results
 * are computed from the current fields on every call, so renaming the file or changing its owner
 * shows at once.
 */
#include "models/Capture/OutboxDocument.h"

#include "models/Coding/Text.h"

#include <array>
#include <utility>

namespace quillmar {

namespace {

using KindRow = std::pair<OutboxDocument::Kind, std::array<std::u16string_view, 8>>;

// First matching row wins; the rows do not overlap.
constexpr std::array<KindRow, 7> kKindsByExtension{{
    {OutboxDocument::Kind::pdf, {u"pdf"}},
    {OutboxDocument::Kind::image, {u"png", u"jpg", u"jpeg", u"gif", u"heic", u"webp", u"tiff", u"bmp"}},
    {OutboxDocument::Kind::spreadsheet, {u"csv", u"xlsx", u"xls", u"numbers", u"tsv"}},
    {OutboxDocument::Kind::document, {u"doc", u"docx", u"pages", u"rtf", u"odt"}},
    {OutboxDocument::Kind::archive, {u"zip", u"tar", u"gz", u"tgz", u"7z"}},
    {OutboxDocument::Kind::video, {u"mp4", u"mov", u"m4v", u"webm", u"avi"}},
    {OutboxDocument::Kind::audio, {u"mp3", u"wav", u"m4a", u"aac", u"flac"}},
}};

} // namespace

QString OutboxDocument::id() const
{
    QString owner = QStringLiteral("-");
    // The session is tested first. With both owners set the worker does not reach the text, so two
    // records that differ only in worker share an ID.
    if (sessionID)
        owner = sessionID->description();
    else if (workerID)
        owner = workerID->description();
    return owner + u'/' + filename;
}

QString OutboxDocument::fileExtension() const
{
    const qsizetype dot = filename.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    // For "backup.tar.gz" the last period is at index 10, so the text from 11 on is "gz". For
    // "trailing." the start equals the length and the result is empty.
    return text::lowercased(filename.mid(dot + 1));
}

OutboxDocument::Kind OutboxDocument::kind() const
{
    return kindForExtension(fileExtension());
}

OutboxDocument::Kind OutboxDocument::kindForExtension(QStringView extension)
{
    if (extension.isEmpty())
        return Kind::file;
    for (const auto& [kind, extensions] : kKindsByExtension) {
        for (const std::u16string_view candidate : extensions) {
            // Rows have eight slots, so shorter ones end in empty views, which are skipped here.
            // The comparison is exact: "PDF" passed in directly matches nothing and ends as file.
            if (!candidate.empty() && textView(candidate) == extension)
                return kind;
        }
    }
    return Kind::file;
}

void OutboxDocument::encode(JsonObjectWriter& out) const
{
    out.write(u"sessionID", sessionID);
    out.write(u"workerID", workerID);
    out.write(u"filename", filename);
    out.write(u"byteSize", byteSize);
    out.write(u"modifiedAt", modifiedAt);
}

OutboxDocument OutboxDocument::decode(const JsonObjectReader& in)
{
    OutboxDocument document;
    document.sessionID = in.optional<WorkSessionID>(u"sessionID");
    document.workerID = in.optional<WorkerID>(u"workerID");
    document.filename = in.defaulted<QString>(u"filename", {});
    document.byteSize = in.defaulted<qint64>(u"byteSize", 0);
    document.modifiedAt = in.defaulted<Date>(u"modifiedAt", Date::fromUnixSeconds(0));
    return document;
}

} // namespace quillmar
