#pragma once
// The right pane's document: the copy of the open picture, then each result
// shown there.
//
// Rules:
// - GUI thread only; it starts no run. A result of the document's own size and
//   format is copied into it in place; any other becomes a new document made
//   on the thread pool, and only the newest request's document is shown (an
//   open, a clear or a newer result makes older ones out of date).
// - A document goes only after the paint view holds the next one.
// - Handing a document to the view re-frames it; the panes' zoom sees that as
//   a scale change, not as scrolling.
// - resultImageShown() follows every result that reached the view.

#include <QImage>
#include <QObject>

#include <functional>
#include <memory>

class PaneZoomSync;
class SWImageDataSource;

class ResultPane : public QObject {
    Q_OBJECT
public:
    // Hands a document (or null) to the right paint view.
    using Preparer = std::function<void(SWImageDataSource* document)>;

    ResultPane(PaneZoomSync& zoom, Preparer prepare, QObject* parent = nullptr);
    ~ResultPane() override;

    SWImageDataSource* document() const { return m_document.get(); }
    // A result document is still being made off the GUI thread.
    bool documentPending() const { return m_pending > 0; }

    // Shows `bitmap` (a null one is ignored).
    void show(const QImage& bitmap);
    // Makes `document` the pane's document at once (opening a picture).
    void setDocument(std::unique_ptr<SWImageDataSource> document);
    // No document; nothing being made is shown any more.
    void clear();
    // Nothing being made is shown any more.
    void discardPending() { ++m_generation; }

signals:
    void resultImageShown();

private:
    bool refill(const QImage& bitmap);
    void handOver(SWImageDataSource* document);

    PaneZoomSync& m_zoom;
    Preparer m_prepare;
    std::unique_ptr<SWImageDataSource> m_document;
    quint64 m_generation = 0;
    int m_pending = 0;
};
