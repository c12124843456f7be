#pragma once
// A small capsule naming a worker's model backend: a local sandbox, an external SDK runtime, or
// a model on a named model server ("Ollama · llama3.1"). It reads the worker's "backend"
// metadata and its provider, and takes no space when there is nothing to say. The backend is
// peer text: plain, one line (controls drawn as spaces), cut at the tail.

#include "QuillmarUI/Components/PaintedElement.h"
#include "models/Workers/Worker.h"

#include <optional>

namespace quillmar::ui {

class BackendChip final : public PaintedElement {
    Q_OBJECT
public:
    struct Kind {
        enum class Type { sandboxed, externalSDK, backend, none };
        Type type = Type::none;
        // Only for `backend`.
        std::optional<QString> server;
        QString model;
        friend bool operator==(const Kind&, const Kind&) = default;
    };
    struct Parsed {
        std::optional<QString> server;
        QString model;
        friend bool operator==(const Parsed&, const Parsed&) = default;
    };

    static constexpr double kHorizontalPadding = 8;
    static constexpr double kVerticalPadding = 2;
    static constexpr double kSpacing = 2;

    explicit BackendChip(const Worker& worker, QWidget* parent = nullptr);

    // `localEngine`: the engine as the user knows it ("Docker", "Podman") that runs this
    // computer's Docker-family boxes, which "docker:local" names; empty: "Docker".
    [[nodiscard]] static Kind kind(const Worker& worker, const QString& localEngine = {});
    [[nodiscard]] static Parsed parseBackend(const QString& text);
    [[nodiscard]] static bool isServerToken(const QString& text);
    [[nodiscard]] static QString serverDisplayName(const QString& token);
    [[nodiscard]] static QString label(const Kind& kind);
    [[nodiscard]] static QString accessibilityLabel(const Kind& kind);
    // Empty for `none`.
    [[nodiscard]] static QString symbol(const Kind& kind);
    // Foreground, fill and stroke of the capsule.
    [[nodiscard]] static QColor foreground(const Kind& kind);
    [[nodiscard]] static QColor fill(const Kind& kind);
    [[nodiscard]] static QColor stroke(const Kind& kind);

    void setWorker(const Worker& worker);
    // The engine behind "docker:local" (see `kind`).
    void setLocalEngine(const QString& engine);
    [[nodiscard]] const Kind& currentKind() const { return m_kind; }
    // The label as drawn at the chip's width.
    [[nodiscard]] QString shownLabel() const;

    [[nodiscard]] QString accessibleLabel() const override { return accessibilityLabel(m_kind); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] double iconSide() const;
    Worker m_worker;
    QString m_localEngine;
    Kind m_kind;
};

} // namespace quillmar::ui
