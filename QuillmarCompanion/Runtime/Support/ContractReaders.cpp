/*
 * Reads the staged job contract and answers narrow questions about it. The readers that take a
 * folder go through readBoundedFile, which accepts a regular file within the size limit, then
 * parse the JSON and look inside its "definition" object. A bad file becomes none, an empty list
 * or false. stagedJobContract also needs the envelope's "job" and may suspend on the catalog
 * before it falls back to the inline definition. Nothing is cached, so two calls can see different
 * contents.
 */
#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Coding/Coding.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {

namespace {

// The "definition" object of the folder's contract file; none when there is none.
std::optional<QJsonObject> definition(const QString& folder)
{
    const std::optional<QByteArray> data = readBoundedFile(folder, kContractFileName);
    if (!data)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(u"definition");
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

// Every element decoded, or an empty list when any one fails.
template <typename T>
QList<T> decodedList(const QJsonValue& value)
{
    // A missing key gives the same empty list as a failed decode, so callers can't tell the two
    // apart.
    if (value.isUndefined())
        return {};
    try {
        return fromJson<QList<T>>(value);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

std::optional<QByteArray> readBoundedFile(const QString& folder, QStringView name)
{
    const QString path = folder + u'/' + name;
    const QByteArray native = QFile::encodeName(path);
    // No link is followed, and a FIFO or device is never opened for reading (no blocking).
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is an ordinary case and stays silent; a link, which O_NOFOLLOW refuses,
        // and other open failures are logged.
        if (errno != ENOENT)
            qCWarning(lcRuntime).noquote() << u"contract: " + loggable(path) + u" not read (no plain file)";
        return std::nullopt;
    }
    struct stat info {};
    QByteArray data;
    // The checks run on the open descriptor, so a path swapped afterwards can't change what is
    // judged. The size limit comes before the resize and so bounds the allocation too: 1048576
    // bytes pass, 1048577 don't.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxContractBytes;
    if (ok) {
        data.resize(qsizetype(info.st_size));
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t count = ::read(fd, data.data() + done, size_t(data.size() - done));
            if (count < 0 && errno == EINTR)
                continue;
            // Zero means the file ended before its stated size; `done` then stays short and the
            // check after the loop refuses the file.
            if (count <= 0)
                break;
            done += count;
        }
        // A file that grew past what was read is not read whole.
        char extra = 0;
        ok = done == data.size() && ::read(fd, &extra, 1) == 0;
    }
    ::close(fd);
    if (!ok) {
        qCWarning(lcRuntime).noquote() << u"contract: " + loggable(path) + u" not read (no plain file of at most " +
                                              QString::number(kMaxContractBytes) + u" B)";
        return std::nullopt;
    }
    return data;
}

// The parameters are held by value so that they outlive the suspension at the catalog, where a
// reference could dangle.
QCoro::Task<std::optional<StagedJob>> stagedJobContract(std::shared_ptr<ICatalogMirror> catalog, QString inboxFolder,
                                                        std::optional<QString> contractID,
                                                        std::optional<QByteArray> staged)
{
    std::optional<QByteArray> data;
    if (!inboxFolder.isEmpty())
        data = readBoundedFile(inboxFolder, kContractFileName);
    // The staged bytes count only when the inbox gave none: an inbox file that reads but doesn't
    // parse ends in none, even beside good staged bytes.
    if (!data)
        data = std::move(staged);
    if (!data)
        co_return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        co_return std::nullopt;
    const QJsonObject envelope = document.object();
    const QString jobID = envelope.value(u"job").toString().trimmed();
    if (jobID.isEmpty())
        co_return std::nullopt;
    const QJsonValue definitionValue = envelope.value(u"definition");
    QStringList candidates;
    // The first id the catalog knows wins. With a contractID of "a" and a definition id of "b",
    // "b" is asked for only when "a" is unknown.
    if (contractID)
        candidates.append(*contractID);
    if (definitionValue.isObject()) {
        if (const QString id = definitionValue.toObject().value(u"id").toString(); !id.isEmpty())
            candidates.append(id);
    }
    for (const QString& candidate : candidates) {
        if (std::optional<JobContract> known = co_await catalog->jobContract(candidate))
            co_return StagedJob{jobID, std::move(*known)};
    }
    if (!definitionValue.isObject())
        co_return std::nullopt;
    try {
        co_return StagedJob{jobID, fromJson<JobContract>(definitionValue)};
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

std::optional<ContractTraits> readContractDefinition(const QString& folder)
{
    const std::optional<QJsonObject> contract = definition(folder);
    if (!contract)
        return std::nullopt;
    ContractTraits traits;
    traits.outputs = decodedList<JobContract::Slot>(contract->value(u"outputs"));
    const QJsonValue executor = contract->value(u"executor");
    traits.deterministic = executor.isObject() && executor.toObject().value(u"type").toString() == u"deterministic";
    traits.conversational = contract->value(u"conversational").toBool(false);
    // The key's presence alone decides, whatever its value, while "conversational" must be a JSON
    // true.
    traits.squad = contract->contains(u"squad");
    // Gates without a command are dropped, but one gate that fails to decode empties the whole
    // list.
    for (JobContract::VerifyGate& gate : decodedList<JobContract::VerifyGate>(contract->value(u"verify"))) {
        if (!gate.command.isEmpty())
            traits.verify.append(std::move(gate));
    }
    return traits;
}

// An element that is no object voids the whole answer, while an object without a string "kind" is
// merely skipped: [{"kind":"pdf"},{}] gives "pdf", [{"kind":"pdf"},3] gives nothing.
QStringList contractInputKinds(const QString& folder)
{
    const std::optional<QJsonObject> contract = definition(folder);
    if (!contract)
        return {};
    const QJsonValue inputs = contract->value(u"inputs");
    if (!inputs.isArray())
        return {};
    QStringList kinds;
    for (const QJsonValue& input : inputs.toArray()) {
        if (!input.isObject())
            return {};
        const QJsonValue kind = input.toObject().value(u"kind");
        if (kind.isString())
            kinds.append(kind.toString());
    }
    return kinds;
}

// Matches by case-sensitive prefix, so an id such as "doc-to-knowledge-large" counts as well.
bool isDocToKnowledgeContract(const QString& folder)
{
    const std::optional<QJsonObject> contract = definition(folder);
    return contract && contract->value(u"id").toString().startsWith(u"doc-to-knowledge");
}

bool isConversationalContract(const QString& folder)
{
    const std::optional<QJsonObject> contract = definition(folder);
    return contract && contract->value(u"conversational").toBool(false);
}

} // namespace quillmar::runtime
