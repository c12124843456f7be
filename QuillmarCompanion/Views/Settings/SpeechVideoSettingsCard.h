#pragma once
// The "Speech & video" card: where this computer's speech engines and its video ingest are.
// The speech recognition server (an http or https address) with its model ("whisper-1" when
// empty), the hosts of the three cloud speech services (https, or http to this computer only,
// as their keys go there; the public hosts when empty) and the mediamtx program (an absolute
// path to an executable file; mediamtx on the PATH when empty).
//
// Each field is checked by the reader the engines and the ingest use themselves. Save writes
// every field into the user defaults, trimmed, an empty one removing its setting; when any
// field is refused, it writes nothing and says, field by field, why. The fields show the
// stored settings each time the card is shown.
//
// Thread: main thread only.

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::settingsviews {

class TextButton;

class SpeechVideoSettingsCard final : public QWidget {
    Q_OBJECT
public:
    // The outcome of the last Save.
    struct Outcome {
        bool saved = false;
        // "Saved.", or the refusals, one sentence a field.
        QString text;
    };

    explicit SpeechVideoSettingsCard(UserDefaults& defaults, QWidget* parent = nullptr);

    // Why `text` can't be stored under the setting `key`; none when it can (an empty text
    // always can: it removes the setting).
    [[nodiscard]] static std::optional<QString> refusal(const QString& key, const QString& text);

    // The field of a setting, named by its key; null for a key the card does not hold.
    [[nodiscard]] QLineEdit* field(const QString& key) const;
    [[nodiscard]] const std::optional<Outcome>& outcome() const { return m_outcome; }

    void save();
    // Every field from the stored settings; the outcome line cleared.
    void reload();

Q_SIGNALS:
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Entry {
        QString key;
        QLineEdit* field = nullptr;
    };

    QWidget* block(const QString& name, const QList<Entry>& entries, const QString& caption);
    void drawOutcome();

    UserDefaults& m_defaults;
    QList<Entry> m_entries;
    std::optional<Outcome> m_outcome;
    TextButton* m_save = nullptr;
    QVBoxLayout* m_outcomeLine = nullptr;
};

} // namespace quillmar::settingsviews
