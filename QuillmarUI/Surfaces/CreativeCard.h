#pragma once
// The scenery dress cards wear under the two aura palettes. A card with artwork shows it, under
// the aura palettes only, as a dithered backdrop beneath a dark scrim with white text; hovered or
// pressed, the art fades into a flat tint of the card's accent (QMColor::creativeTint), the text
// turns the dark ink and the dither crawls while it fades. Otherwise the card is its plain dress.
//
// The shell is a helper a card widget owns: it follows the card's hover, hands out the ink its
// texts take, and paints the dress behind the card's own content. Art that cannot be shown (null,
// empty, or larger than kMaxArtSide on a side) counts as none, so the plain dress stands; shown
// art is scaled to the card's device pixels before any per-pixel pass. Main thread only.

#include "QuillmarUI/Surfaces/QMTexture.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QAbstractButton;
class QLinearGradient;
class QPainter;
class QRectF;
class QVariantAnimation;
class QWidget;

namespace quillmar::ui {

class QMEnvironment;

// The inks a card's text takes: standard on paper, white at rest on artwork, the dark ink while
// hovered or pressed on artwork.
enum class QMCreativeInk { standard, creativeRest, creativeActive };

namespace QMCreativeInks {
[[nodiscard]] QColor primary(QMCreativeInk ink);
[[nodiscard]] QColor secondary(QMCreativeInk ink);
[[nodiscard]] QColor tertiary(QMCreativeInk ink);
// An accent glyph whose ordinary colour is `base`, and the fill of the plate behind it.
[[nodiscard]] QColor accent(QMCreativeInk ink, const QColor& base);
[[nodiscard]] QColor accentFill(QMCreativeInk ink, const QColor& base);
[[nodiscard]] constexpr bool isStandard(QMCreativeInk ink) { return ink == QMCreativeInk::standard; }
// sRGB (0.09, 0.09, 0.08), opaque.
[[nodiscard]] const QColor& darkInk();
} // namespace QMCreativeInks

// The artwork through the dither crawl: animated at 30 frames a second while active, motion is
// allowed and the power-saver profile is off (time: the environment clock's seconds since
// 2001-01-01), otherwise still at time 0 and max(intensity − 0.08, 0).
class CreativeSceneryBackdrop final : public QObject {
    Q_OBJECT
public:
    static constexpr int kFrameMilliseconds = 33;
    static constexpr double kStillDrop = 0.08;

    CreativeSceneryBackdrop(QMEnvironment& environment, QImage art, double intensity, QObject* parent = nullptr);

    void setActive(bool active);
    [[nodiscard]] bool isActive() const { return m_active; }
    [[nodiscard]] bool isAnimating() const { return m_timer.isActive(); }
    [[nodiscard]] double shownIntensity() const;
    [[nodiscard]] double shownTime() const;
    // The art aspect-filled into `rect` through the crawl, then `scrim` over it.
    void paint(QPainter& painter, const QRectF& rect, const QLinearGradient* scrim) const;

Q_SIGNALS:
    void frame();

private:
    void follow();

    QMEnvironment& m_environment;
    QImage m_art;
    double m_intensity;
    bool m_active = false;
    QTimer m_timer;
    // The art scaled to the last size drawn, in device pixels.
    mutable QImage m_scaled;
    // The crawl of the scaled art while it moves, and its last frame; still, the frame is drawn
    // once for the scaled art whose key it keeps, and the crawl's levels are let go.
    mutable QMTexture::DitherCrawl m_crawl;
    mutable QImage m_frame;
    mutable qint64 m_stillOf = 0;
};

class CreativeCardShell final : public QObject {
    Q_OBJECT
public:
    static constexpr double kDefaultCorner = 12;
    static constexpr int kMaxArtSide = 8192;
    static constexpr double kRestShadowOpacity = 0.32;

    // Follows `host`'s hover; `host` is the card the shell dresses.
    CreativeCardShell(QMEnvironment& environment, QWidget* host, std::optional<QString> accentHex,
                      std::optional<QImage> art, std::optional<double> corner = std::nullopt,
                      std::optional<QColor> stroke = std::nullopt);

    // The art, when it can be shown.
    [[nodiscard]] static bool showsArt(const std::optional<QImage>& art);
    // The aura palettes with art that can be shown.
    [[nodiscard]] bool isDressed() const;
    [[nodiscard]] bool isActive() const { return m_pressed || m_hovering; }
    [[nodiscard]] QMCreativeInk ink() const;
    [[nodiscard]] double corner() const { return m_corner; }
    // 0 at rest, 1 active, between while the state animates.
    [[nodiscard]] double activeProgress() const { return m_progress; }
    [[nodiscard]] double backdropOpacity() const { return 1 - m_progress; }
    [[nodiscard]] double tintOpacity() const { return m_progress; }
    [[nodiscard]] double shadowOpacity() const { return kRestShadowOpacity * (1 - m_progress); }
    [[nodiscard]] QColor tint() const;
    [[nodiscard]] CreativeSceneryBackdrop* backdrop() const { return m_backdrop; }
    [[nodiscard]] QVariantAnimation* stateAnimation() const { return m_animation; }

    void setPressed(bool pressed);
    void setHovering(bool hovering);

    // The card: `clean` when undressed, else the backdrop, the tint and the stroke.
    void paint(QPainter& painter, const QRectF& rect, const std::function<void(QPainter&)>& clean) const;
    // A text drawn in the dress's shadow (black, 1 point down) and then itself: `draw` gets the
    // colour to use for the shadow pass, none for the text itself.
    void drawShadowed(QPainter& painter, const std::function<void(QPainter&, std::optional<QColor>)>& draw) const;

Q_SIGNALS:
    void inkChanged(QMCreativeInk ink);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stateChanged(QMCreativeInk before);

    QMEnvironment& m_environment;
    QWidget* m_host;
    std::optional<QString> m_accentHex;
    std::optional<QImage> m_art;
    double m_corner;
    std::optional<QColor> m_stroke;
    bool m_pressed = false;
    bool m_hovering = false;
    double m_progress = 0;
    CreativeSceneryBackdrop* m_backdrop = nullptr;
    QVariantAnimation* m_animation;
};

// The creative press style under the aura palettes: every shell under `button` is pressed exactly
// while the button is held, and the button draws no press look of its own (it returns true).
// Otherwise the button keeps its QMPressable look (false).
bool creativeOrPressableButtonStyle(QAbstractButton* button);

} // namespace quillmar::ui
