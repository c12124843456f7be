#include "SpeechFakeServices.h"

#include "models/Foundation/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace quillmar::testing {

namespace {

QByteArray targetOf(SpeechProvider engine)
{
    switch (engine) {
    case SpeechProvider::apple:
        return "/asr/audio/transcriptions";
    case SpeechProvider::elevenlabs:
        return "/elevenlabs/v1/speech-to-text";
    case SpeechProvider::gemini:
        return "/gemini/v1beta/models/gemini-2.5-flash:generateContent";
    case SpeechProvider::openai:
        break;
    }
    return "/openai/v1/audio/transcriptions";
}

QByteArray parameterOf(const QByteArray& header, const QByteArray& name)
{
    for (const QByteArray& piece : header.split(';')) {
        const QByteArray trimmed = piece.trimmed();
        if (trimmed.startsWith(QByteArray(name + '='))) {
            QByteArray value = trimmed.mid(name.size() + 1);
            if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2)
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

} // namespace

QList<MultipartPart> multipartParts(const RecordedRequest& request)
{
    const QByteArray boundary = parameterOf(request.header("Content-Type").value_or(QByteArray()), "boundary");
    if (boundary.isEmpty())
        return {};
    const QByteArray delimiter = QByteArray("--" + boundary);
    const QByteArray& body = request.body;
    if (!body.startsWith(QByteArray(delimiter + "\r\n")) || !body.endsWith(QByteArray("\r\n" + delimiter + "--\r\n")))
        return {};
    QList<MultipartPart> parts;
    qsizetype at = delimiter.size() + 2;
    const qsizetype end = body.size() - delimiter.size() - 6;
    while (at <= end) {
        const qsizetype headEnd = body.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            return {};
        qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), headEnd + 4);
        if (next < 0)
            return {};
        MultipartPart part;
        for (const QByteArray& line : body.mid(at, headEnd - at).split('\n')) {
            const QByteArray header = line.trimmed();
            if (header.startsWith("Content-Disposition: form-data")) {
                part.name = parameterOf(header, "name");
                part.fileName = parameterOf(header, "filename");
            } else if (header.startsWith("Content-Type: ")) {
                part.contentType = header.mid(14);
            }
        }
        part.body = body.mid(headEnd + 4, next - headEnd - 4);
        parts.append(part);
        at = next + 2 + delimiter.size() + 2;
    }
    return parts;
}

SpeechFakeServices::SpeechFakeServices(const Clock& clock) : m_server(clock)
{
    m_server.start();
}

void SpeechFakeServices::pointAt(UserDefaults& defaults) const
{
    defaults.setString(QStringLiteral("companion.speechRecognitionURL"), m_server.url(QStringLiteral("/asr")).toString());
    defaults.setString(QStringLiteral("companion.speechOpenAIURL"), m_server.url(QStringLiteral("/openai/v1")).toString());
    defaults.setString(QStringLiteral("companion.speechElevenLabsURL"),
                       m_server.url(QStringLiteral("/elevenlabs")).toString());
    defaults.setString(QStringLiteral("companion.speechGeminiURL"), m_server.url(QStringLiteral("/gemini")).toString());
}

void SpeechFakeServices::answer(SpeechProvider engine, ScriptedReply reply)
{
    m_server.script("POST", targetOf(engine), std::move(reply));
}

QList<RecordedRequest> SpeechFakeServices::requestsTo(SpeechProvider engine) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest& request : m_server.requests()) {
        if (request.target == targetOf(engine))
            found.append(request);
    }
    return found;
}

QStringList SpeechFakeServices::enginesAsked() const
{
    QStringList engines;
    for (const RecordedRequest& request : m_server.requests()) {
        for (const SpeechProvider engine : allCases<SpeechProvider>()) {
            if (request.target == targetOf(engine))
                engines.append(rawValue(engine));
        }
    }
    return engines;
}

ScriptedReply SpeechFakeServices::heard(SpeechProvider engine, const QString& text)
{
    switch (engine) {
    case SpeechProvider::elevenlabs:
        return ScriptedReply::json(
            200, QJsonObject{{u"language_code"_s, u"en"_s},
                             {u"text"_s, text},
                             {u"words"_s, QJsonArray{QJsonObject{{u"text"_s, text},
                                                                  {u"start"_s, 0.0},
                                                                  {u"end"_s, 1.5},
                                                                  {u"type"_s, u"word"_s},
                                                                  {u"speaker_id"_s, u"speaker_0"_s}}}}});
    case SpeechProvider::gemini: {
        const QJsonObject transcript{
            {u"segments"_s, QJsonArray{QJsonObject{
                                 {u"start"_s, 0.0}, {u"end"_s, 1.5}, {u"speaker"_s, u"A"_s}, {u"text"_s, text}}}}};
        return ScriptedReply::json(
            200, QJsonObject{{u"candidates"_s,
                              QJsonArray{QJsonObject{
                                  {u"content"_s,
                                   QJsonObject{{u"parts"_s,
                                                QJsonArray{QJsonObject{
                                                    {u"text"_s, QString::fromUtf8(QJsonDocument(transcript).toJson(
                                                                     QJsonDocument::Compact))}}}}}}}}}});
    }
    case SpeechProvider::apple:
    case SpeechProvider::openai:
        break;
    }
    return ScriptedReply::json(
        200, QJsonObject{{u"text"_s, text},
                         {u"language"_s, u"english"_s},
                         {u"duration"_s, 1.5},
                         {u"segments"_s, QJsonArray{QJsonObject{{u"start"_s, 0.0}, {u"end"_s, 1.5}, {u"text"_s, text}}}}});
}

} // namespace quillmar::testing
