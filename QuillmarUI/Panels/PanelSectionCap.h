#pragma once
// What panels place in their bodies: a section heading (`PanelSectionCap`: the title in small
// capitals, an optional count, and a rule over the remaining width, all in one tint; one
// accessible heading) and an introductory paragraph (`PanelLede`, wrapping).

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QWidget>

#include <optional>

namespace quillmar::ui {

class TokenLabel;

class PanelSectionCap final : public QWidget {
    Q_OBJECT
public:
    PanelSectionCap(const QString& title, std::optional<qint64> count, const QMColorToken& tint,
                    QWidget* parent = nullptr);

    [[nodiscard]] TokenLabel* titleLabel() const { return m_title; }
    // None when no count was given.
    [[nodiscard]] TokenLabel* countLabel() const { return m_count; }

private:
    TokenLabel* m_title;
    TokenLabel* m_count = nullptr;
};

class PanelLede final : public QWidget {
    Q_OBJECT
public:
    explicit PanelLede(const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] QString text() const;

private:
    TokenLabel* m_label;
};

} // namespace quillmar::ui
