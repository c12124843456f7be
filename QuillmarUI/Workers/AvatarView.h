#pragma once
// The circle that stands for one worker. Its form is chosen from the worker's avatar symbol,
// first match wins: the worker's character (aura palettes, a character symbol and a character
// factory in the environment), an emoji (its first scalar has Emoji_Presentation, or Emoji from
// U+238D; at most the first 8 characters are drawn, clipped to the circle), a symbol the
// library ships, or the name's initials. Every form but the character sits on the worker's tint
// at 0.16 and may carry a ring in the status colour, which swells and fades every 1.3 s while
// the worker is busy or failed — only while shown, never under Reduce Motion. A still avatar
// runs no timer or animation. One accessible element: the name, then ", " and the status word
// when the ring is on. The avatar symbol and the name come from outside: the name is spoken with
// controls flattened, and an unknown symbol name is never logged.

#include "QuillmarUI/Components/PaintedElement.h"
#include "QuillmarUI/Workers/WorkerCharacter.h"
#include "models/Workers/Worker.h"

#include <QVariantAnimation>

class QPainter;

namespace quillmar::ui {

class QMColorToken;
class QMEnvironment;

class AvatarView final : public PaintedElement {
    Q_OBJECT
public:
    enum class Size { small, medium, card, large };
    enum class Form { character, emoji, symbol, initials };
    struct Metrics {
        double side;
        double symbolSize;
        double emojiSize;
        double ringWidth;
    };

    static constexpr double kBackdropOpacity = 0.16;
    static constexpr double kPulseScale = 1.18;
    static constexpr double kPulseOpacity = 0.55;
    static constexpr double kPulseSeconds = 1.3;
    static constexpr int kMaxEmojiCharacters = 8;

    AvatarView(QMEnvironment& environment, Worker worker, Size size, bool showsStatusRing, bool animates,
               CharacterFit fit, QWidget* parent = nullptr);

    [[nodiscard]] static Metrics metrics(Size size);
    // The worker's colour everywhere it is shown.
    [[nodiscard]] static const QMColorToken& tint(const Worker& worker);
    // Whether the text's first scalar makes it an emoji.
    [[nodiscard]] static bool isEmoji(const QString& text);
    // The form for the palette in force, with or without a character factory.
    [[nodiscard]] static Form form(const Worker& worker, bool hasCharacterFactory);
    [[nodiscard]] static bool pulsingStatus(WorkerStatus status);

    void setWorker(Worker worker);
    // Another worker, shown as an avatar built for it would be: nothing of the one before blends
    // in and the pulse starts over.
    void takeWorker(Worker worker);
    [[nodiscard]] const Worker& worker() const { return m_worker; }
    [[nodiscard]] Form currentForm() const { return m_form; }
    [[nodiscard]] bool drawsRing() const { return m_showsRing && m_form != Form::character; }
    [[nodiscard]] bool drawsBackdrop() const { return m_form != Form::character; }
    // The text drawn for the emoji and initials forms.
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] bool isPulsing() const { return m_pulse.state() == QAbstractAnimation::Running; }
    [[nodiscard]] QVariantAnimation* pulseAnimation() { return &m_pulse; }
    [[nodiscard]] QWidget* characterView() const { return m_character; }

    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void updatePulse();
    // The backdrop and the face, and the ring (with its pulse) when asked, as they look now.
    void paintAvatar(QPainter& painter, bool withRing) const;
    void paintRing(QPainter& painter) const;
    [[nodiscard]] QRectF frame() const;
    QMEnvironment& m_environment;
    Worker m_worker;
    Size m_size;
    bool m_showsRing;
    bool m_animates;
    CharacterFit m_fit;
    Form m_form = Form::initials;
    QWidget* m_character = nullptr;
    double m_phase = 0;
    QVariantAnimation m_pulse;
};

} // namespace quillmar::ui
