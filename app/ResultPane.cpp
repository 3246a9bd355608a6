#include "ResultPane.h"

#include "PaneZoomSync.h"
#include "PictureBuffers.h"
#include "SWImageDataSource.h"
#include "SWImageTools.h"

#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// QFuture results must be copyable; the holder carries the move-only document.
struct ResultDocumentHolder {
    std::unique_ptr<SWImageDataSource> document;
};
}  // namespace

ResultPane::ResultPane(PaneZoomSync& zoom, Preparer prepare, QObject* parent)
    : QObject(parent), m_zoom(zoom), m_prepare(std::move(prepare)) {}

ResultPane::~ResultPane() = default;

void ResultPane::handOver(SWImageDataSource* document) {
    const bool wasChanging = m_zoom.scaleIsChanging();
    m_zoom.setScaleIsChanging(true);
    m_prepare(document);
    m_zoom.setScaleIsChanging(wasChanging);
}

void ResultPane::setDocument(std::unique_ptr<SWImageDataSource> document) {
    ++m_generation;  // a result document still being made is out of date
    m_prepare(document.get());
    m_document = std::move(document);  // the previous one goes only now
}

void ResultPane::clear() {
    ++m_generation;
    m_document.reset();
}

void ResultPane::show(const QImage& bitmap) {
    if (bitmap.isNull())
        return;
    if (refill(bitmap))
        return;
    // Copying a large picture into a new document takes a while: it is done on
    // the thread pool and the document handed over when ready.
    const quint64 generation = ++m_generation;
    ++m_pending;
    QThread* guiThread = thread();
    using Watcher = QFutureWatcher<std::shared_ptr<ResultDocumentHolder>>;
    auto* watcher = new Watcher(this);
    connect(watcher, &Watcher::finished, this, [this, watcher, generation] {
        std::shared_ptr<ResultDocumentHolder> holder = watcher->result();
        watcher->deleteLater();
        --m_pending;
        if (generation != m_generation || !holder->document)
            return;  // a newer request, an open or a clear took over
        handOver(holder->document.get());
        m_document = std::move(holder->document);  // the previous one goes only now
        emit resultImageShown();
    });
    watcher->setFuture(QtConcurrent::run([bitmap, guiThread] {
        auto holder = std::make_shared<ResultDocumentHolder>();
        holder->document = SWImageDataSource::createWithImage(bitmap);
        if (holder->document)
            holder->document->moveToThread(guiThread);
        return holder;
    }));
}

bool ResultPane::refill(const QImage& bitmap) {
    // A new document costs two fresh full-size images (picture and mask) and a
    // serial copy: 90-100 ms for 12 MP on the loaded 15-core machine. The result
    // document is a private copy that only the right pane reads, so a picture
    // of the same size and format is copied into it instead (parallel, 4-6 ms).
    SWImageDataSource* doc = m_document.get();
    if (!doc || m_pending > 0 || bitmap.size() != doc->mainImage().size() ||
        bitmap.format() != SWImageTools::kFormat ||
        doc->mainImage().format() != SWImageTools::kFormat)
        return false;
    if (!doc->refillMainImage(bitmap, [](uchar* dst, const uchar* src, size_t bytes) {
            picture_buffers::copy(dst, src, bytes);
        }))
        return false;
    ++m_generation;  // nothing older may replace it
    handOver(doc);
    emit resultImageShown();
    return true;
}
