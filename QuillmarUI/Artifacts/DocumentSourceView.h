#pragma once
// Where one extracted document field came from: the field's name and value over the source
// page, asked once of a host's loader, drawn fitted into the space the view is given, dimmed
// outside the field's box and the box ringed in the accent. Closed only through `onDismiss`
// (its close button). The loader runs on the main thread and may suspend; every failure is an
// `unavailable` sentence, shown as it stands. A page's bytes are decoded within a bound, and
// bytes that do not decode show "Couldn’t display this page." under the header.
//
// The field's name, value and file are worker text: plain, with control characters as marks.
// Main thread only.

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "models/Capture/DocumentResult.h"
#include "models/Coding/TypedID.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>

class QLabel;

namespace quillmar::ui {

class QMEnvironment;

// A rendered page: PNG bytes and their pixel size, the space the field's box is measured in.
struct DocumentSourcePage {
    QByteArray pngData;
    qint64 pixelWidth = 0;
    qint64 pixelHeight = 0;
    friend bool operator==(const DocumentSourcePage&, const DocumentSourcePage&) = default;
};

// What a loader gives back: the page, or a sentence saying why it cannot be shown.
struct DocumentSourceOutcome {
    std::variant<DocumentSourcePage, QString> value;

    [[nodiscard]] static DocumentSourceOutcome page(DocumentSourcePage page) { return {std::move(page)}; }
    [[nodiscard]] static DocumentSourceOutcome unavailable(QString sentence) { return {std::move(sentence)}; }
    [[nodiscard]] const DocumentSourcePage* loadedPage() const { return std::get_if<DocumentSourcePage>(&value); }
    [[nodiscard]] const QString* unavailableSentence() const { return std::get_if<QString>(&value); }
    friend bool operator==(const DocumentSourceOutcome&, const DocumentSourceOutcome&) = default;
};

// The loader: the worker whose files hold the document, the file and the page exactly as the
// extraction recorded them.
using DocumentSourceLoad = std::function<QCoro::Task<DocumentSourceOutcome>(WorkerID, QString, qint64)>;

// The loader a host injects into the environment (`QMEnvironment::setDocumentSourceLoader`).
struct DocumentSourceLoader {
    DocumentSourceLoad load;
};

class DocumentSourceView final : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, loaded, failed };

    static inline const QString kNoSourcePage = QStringLiteral("This field has no source page.");
    static inline const QString kUndecodable = QStringLiteral("Couldn\u2019t display this page.");

    DocumentSourceView(QMEnvironment& environment, WorkerID workerID, DocumentField field,
                       DocumentProvenance provenance, DocumentSourceLoad loader, std::function<void()> onDismiss,
                       QWidget* parent = nullptr);

    // The page of `pixelWidth` × `pixelHeight` fitted into `size` keeping its shape and
    // centred; the whole area when either is not positive.
    [[nodiscard]] static QRectF fittedPageRect(qint64 pixelWidth, qint64 pixelHeight, QSizeF size);
    // The last path component of `file`, " · Page " and the page; none without both.
    [[nodiscard]] static std::optional<QString> subtitle(const DocumentProvenance& provenance);

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] const QString& failure() const { return m_failure; }
    [[nodiscard]] const std::optional<DocumentSourcePage>& page() const { return m_page; }
    // The animation the page appeared with.
    [[nodiscard]] const std::optional<QMAnimation>& pageAnimation() const { return m_pageAnimation; }
    // Where the page is drawn and the ring, in the page area's coordinates (none when not drawn).
    [[nodiscard]] QRectF pageRect() const;
    [[nodiscard]] QRectF highlightRect() const;
    [[nodiscard]] bool pageDecodes() const { return !m_image.isNull(); }

    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QWidget* valueText() const { return m_value; }
    [[nodiscard]] QLabel* subtitleLabel() const { return m_subtitle; }
    [[nodiscard]] QWidget* closeButton() const { return m_close; }
    [[nodiscard]] QWidget* pageArea() const;
    // The text the page area shows (loading line, failure sentence or undecodable line).
    [[nodiscard]] QString areaText() const;

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    class PageArea;
    static QCoro::Task<void> load(QPointer<DocumentSourceView> view);
    void fail(QString message);
    void present(DocumentSourcePage page);

    QMEnvironment& m_environment;
    WorkerID m_workerID;
    DocumentField m_field;
    DocumentProvenance m_provenance;
    DocumentSourceLoad m_loader;
    std::function<void()> m_onDismiss;
    State m_state = State::loading;
    QString m_failure;
    std::optional<DocumentSourcePage> m_page;
    QImage m_image;
    std::optional<QMAnimation> m_pageAnimation;
    bool m_started = false;
    async::LaunchedTasks m_tasks;

    QLabel* m_name = nullptr;
    QWidget* m_value = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_close = nullptr;
    PageArea* m_area = nullptr;
};

} // namespace quillmar::ui
