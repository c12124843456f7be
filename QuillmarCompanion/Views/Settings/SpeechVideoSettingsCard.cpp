/*
 * Builds the settings card as three blocks of text fields, each field tied to one user defaults
 * key, and moves text between the fields and the defaults. The constructor makes the fields and
 * block() registers them in one list, which saving, reloading and lookup all walk, so a field
 * outside that list is neither filled nor stored. Saving runs in two passes, checking every field
 * before the first write. The outcome is kept as state and drawn from it, so whatever changes it
 * must also redraw the line.
 */
#include "QuillmarCompanion/Views/Settings/SpeechVideoSettingsCard.h"

#include "QuillmarCompanion/Views/Settings/AssistantCardParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"

#include "QuillmarCore/FieldSessions/MentraIngestServer.h"
#include "QuillmarVoice/Transcription/SpeechTranscriptionService.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Foundation/UserDefaults.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QStringList>
#include <QVBoxLayout>

#include <exception>

namespace quillmar::settingsviews {

namespace parts = cardparts;
using Speech = voice::SpeechServiceSettings;

namespace {

// One QString for each setting key, shared by the entries, refusal() and serviceOf(), so that all
// of them compare the same text.
const QString kRecognitionURL = Speech::kRecognitionURLKey.toString();
const QString kRecognitionModel = Speech::kRecognitionModelKey.toString();
const QString kElevenLabsURL = Speech::kElevenLabsURLKey.toString();
const QString kGeminiURL = Speech::kGeminiURLKey.toString();
const QString kOpenAIURL = Speech::kOpenAIURLKey.toString();
// No length is passed, so fromUtf16 reads up to a terminating zero, which the constant must have.
const QString kMediamtxPath = QString::fromUtf16(field_sessions::MentraIngestServer::kProgramSetting);

// The service a host setting is for.
QString serviceOf(const QString& key)
{
    if (key == kElevenLabsURL)
        return QStringLiteral("ElevenLabs");
    if (key == kGeminiURL)
        return QStringLiteral("Gemini");
    // Any other key ends up here, so callers pass one of the three host keys only, as refusal()
    // does.
    return QStringLiteral("OpenAI");
}

// The title is stored as the accessible name and not drawn here; block() reads it back for the
// visible label, so both always have the same words.
QLineEdit* fieldFor(const QString& key, const QString& title, const QString& placeholder, int width)
{
    QLineEdit* field = parts::plainField(key, placeholder, width);
    field->setAccessibleName(title);
    return field;
}

} // namespace

SpeechVideoSettingsCard::SpeechVideoSettingsCard(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_defaults(defaults)
{
    setObjectName(QStringLiteral("speechVideo"));
    auto* outer = parts::stack(this, 24);
    outer->addWidget(parts::text(QStringLiteral("Where this computer turns recorded speech into text for workers, and "
                                                "where a phone's field session streams its video."),
                                 parts::captionFont(), ui::QMColor::inkTertiary(), true));

    const Entry server{kRecognitionURL, fieldFor(kRecognitionURL, QStringLiteral("Speech recognition server"),
                                                 QStringLiteral("e.g. http://127.0.0.1:8080/v1"), 420)};
    // The default model is only the placeholder: an untouched field still reads as empty, and
    // saving it removes the setting instead of storing the default's name.
    const Entry model{kRecognitionModel, fieldFor(kRecognitionModel, QStringLiteral("Recognition model"),
                                                  Speech::kDefaultRecognitionModel.toString(), 320)};
    // The order of the block() calls is the order of the registered entries, and so the order of
    // the sentences when several fields are refused.
    outer->addWidget(block(QStringLiteral("speech.recognition"), {server, model},
                           QStringLiteral("A server of your own that speaks the OpenAI-compatible "
                                          "/audio/transcriptions, sent no key. Empty: no on-device speech engine.")));
    outer->addWidget(parts::divider());

    const Entry eleven{kElevenLabsURL, fieldFor(kElevenLabsURL, QStringLiteral("ElevenLabs host"),
                                                Speech::defaultElevenLabsBase(), 420)};
    const Entry gemini{kGeminiURL,
                       fieldFor(kGeminiURL, QStringLiteral("Gemini host"), Speech::defaultGeminiBase(), 420)};
    const Entry openAI{kOpenAIURL,
                       fieldFor(kOpenAIURL, QStringLiteral("OpenAI host"), Speech::defaultOpenAIBase(), 420)};
    outer->addWidget(block(QStringLiteral("speech.hosts"), {eleven, gemini, openAI},
                           QStringLiteral("Where the cloud speech engines send the audio and their keys: https, or "
                                          "http to this computer only. Empty: the service's public host.")));
    outer->addWidget(parts::divider());

    const Entry mediamtx{kMediamtxPath, fieldFor(kMediamtxPath, QStringLiteral("mediamtx program"),
                                                 QStringLiteral("e.g. /usr/local/bin/mediamtx"), 420)};
    outer->addWidget(block(QStringLiteral("video.ingest"), {mediamtx},
                           QStringLiteral("The media server glasses stream to, by its full path. "
                                          "Empty: mediamtx on the PATH.")));

    auto* actions = new QWidget;
    actions->setObjectName(QStringLiteral("speech.save"));
    auto* row = parts::line(16);
    actions->setLayout(row);
    m_save = new TextButton(QStringLiteral("Save"), ui::QMColor::accent, parts::captionFont(), true);
    m_save->setObjectName(QStringLiteral("save"));
    connect(m_save, &QAbstractButton::clicked, this, &SpeechVideoSettingsCard::save);
    row->addWidget(m_save, 0, Qt::AlignTop);
    // The outcome gets a container of its own, so that clearing its layout before a redraw leaves
    // the Save button alone.
    auto* outcome = new QWidget;
    outcome->setObjectName(QStringLiteral("outcome"));
    m_outcomeLine = parts::stack(outcome, 0);
    row->addWidget(outcome, 1);
    outer->addWidget(actions);
    // Comes last because it fills the registered fields and clears the outcome line, so the blocks
    // and m_outcomeLine must exist by now.
    reload();
}

// Stacks a label and a field for each entry with the caption below, and adds the entries to
// m_entries. The returned widget has no parent until the caller puts it in a layout. Calling this
// twice with the same entry would register its field twice.
QWidget* SpeechVideoSettingsCard::block(const QString& name, const QList<Entry>& entries, const QString& caption)
{
    auto* holder = new QWidget;
    holder->setObjectName(name);
    auto* layout = parts::stack(holder, 8);
    for (const Entry& entry : entries) {
        layout->addWidget(parts::text(entry.field->accessibleName(), parts::captionFont(), ui::QMColor::inkSecondary));
        layout->addWidget(entry.field);
        // Return saves, as the button does.
        connect(entry.field, &QLineEdit::returnPressed, this, &SpeechVideoSettingsCard::save);
        m_entries.append(entry);
    }
    layout->addWidget(parts::text(caption, parts::captionFont(), ui::QMColor::inkTertiary(), true));
    return holder;
}

std::optional<QString> SpeechVideoSettingsCard::refusal(const QString& key, const QString& text)
{
    // Trimmed just as save() trims, so the text checked is the text stored. A field holding only
    // spaces becomes empty here and is accepted.
    const QString value = text.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    if (key == kRecognitionURL && !Speech::recognitionURLOf(value))
        return QStringLiteral("The speech recognition server must be an http or https address, such as "
                              "http://127.0.0.1:8080/v1.");
    if ((key == kElevenLabsURL || key == kGeminiURL || key == kOpenAIURL) && !Speech::isServiceBase(value))
        return QStringLiteral("The %1 host must be an https address, or an http one on this computer: its key is "
                              "sent there.")
            .arg(serviceOf(key));
    if (key == kMediamtxPath) {
        // findProgram is called only for its check: its result is dropped, and an exception from
        // it becomes the refusal. The answer holds for this moment, since the file can still be
        // moved or deleted after the setting is stored.
        try {
            static_cast<void>(field_sessions::MentraIngestServer::findProgram(value));
        } catch (const std::exception&) {
            return QStringLiteral("The mediamtx program must be an executable file named by its full path.");
        }
    }
    // The recognition model has no check of its own, so any text for it gets here, as does any
    // text for a key the card doesn't know.
    return std::nullopt;
}

QLineEdit* SpeechVideoSettingsCard::field(const QString& key) const
{
    for (const Entry& entry : m_entries)
        if (entry.key == key)
            return entry.field;
    return nullptr;
}

void SpeechVideoSettingsCard::save()
{
    // All refusals are gathered before anything is written, so one bad host can't leave the other
    // settings half updated, and the user sees every problem at once. With two bad fields the
    // outcome is two sentences joined by a space, and the fields keep what was typed.
    QStringList refused;
    for (const Entry& entry : m_entries)
        if (const std::optional<QString> why = refusal(entry.key, entry.field->text()))
            refused.append(*why);
    if (!refused.isEmpty()) {
        m_outcome = Outcome{false, refused.join(u' ')};
    } else {
        for (const Entry& entry : m_entries) {
            const QString value = entry.field->text().trimmed();
            if (value.isEmpty())
                m_defaults.remove(entry.key);
            else
                m_defaults.setString(entry.key, value);
            // Shows the text as stored: " whisper-1 " becomes "whisper-1" in the field too.
            entry.field->setText(value);
        }
        m_defaults.sync();
        m_outcome = Outcome{true, QStringLiteral("Saved.")};
    }
    drawOutcome();
    // Emitted after a refusal as well as after a save, so a listener that cares about the
    // difference reads outcome().
    Q_EMIT changed();
}

// Overwrites whatever is in the fields, including text typed but not saved. A setting with no
// stored value gives an empty field, which lets its placeholder show. It doesn't emit changed().
void SpeechVideoSettingsCard::reload()
{
    for (const Entry& entry : m_entries)
        entry.field->setText(m_defaults.stringValue(entry.key, QString()));
    m_outcome.reset();
    drawOutcome();
}

void SpeechVideoSettingsCard::drawOutcome()
{
    // Cleared first, so that repeated saves replace the line instead of adding to it, and a reset
    // outcome leaves it empty.
    parts::clear(m_outcomeLine);
    if (!m_outcome)
        return;
    m_outcomeLine->addWidget(m_outcome->saved
                                 ? parts::outcome(QStringLiteral("saved"), QStringLiteral("checkmark.circle.fill"),
                                                  m_outcome->text, ui::QMColor::positive)
                                 : parts::outcome(QStringLiteral("refused"),
                                                  QStringLiteral("exclamationmark.triangle.fill"), m_outcome->text,
                                                  ui::QMColor::caution));
}

void SpeechVideoSettingsCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    reload();
}

} // namespace quillmar::settingsviews

#include "moc_SpeechVideoSettingsCard.cpp"
