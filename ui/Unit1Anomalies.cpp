// The anomaly line of the main window: what the readers of the structures
// beyond the headers (pe/Parts.h) found odd in the loaded file, as their
// codes on one line, the whole list on hover.
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>

#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Parts.h"
#include "ui/Unit1.h"

namespace {

const QString kAnomalyCaption = QStringLiteral("文件异常 : ");

} // namespace

void TForm1::ReadAnomalies() {
    anomalies_.clear();
    if (FileInfo.Status == kStatusLoaded && TargetFile.IsOpen()) {
        // The bytes the readers ask for are read into this store and let go
        // with it.
        peview::ByteStore store;
        const peview::FileView view(TargetFile, store);
        anomalies_ = peparts::ReadParts(peimage::Image(view, FileInfo), DLLTable).anomalies;
    }
    ShowAnomalies();
}

void TForm1::ShowAnomalies() {
    if (anomalies_.empty()) {
        AnomalyLine->clear();
        AnomalyLine->setToolTip(QString());
        AnomalyLine->hide();
        return;
    }
    QStringList codes;
    for (const std::string& code : anomalies_) {
        codes << QString::fromStdString(code);
    }
    const QString line = kAnomalyCaption + QString::number(codes.size()) + QStringLiteral(" 项: ") +
                         codes.join(QStringLiteral(", "));
    // The line as far as it fits; the list whole on hover.
    AnomalyLine->setText(
        AnomalyLine->fontMetrics().elidedText(line, Qt::ElideRight, AnomalyLine->width()));
    AnomalyLine->setToolTip(kAnomalyCaption + u'\n' + codes.join(u'\n'));
    AnomalyLine->setAccessibleName(kAnomalyCaption.trimmed());
    AnomalyLine->setAccessibleDescription(codes.join(QStringLiteral(", ")));
    AnomalyLine->setVisible(DiskNotice->isHidden());
}
