// The progress pop-up (see Loadingfrm.h).
#include "ui/Loadingfrm.h"

#include <QLabel>

TfrmLoading::TfrmLoading(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      lbl1(new QLabel(this)) {
    setObjectName(QStringLiteral("frmLoading"));
    setWindowTitle(QStringLiteral("frmLoading"));
    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPixelSize(11);
    setFont(formFont);
    setFixedSize(268, 35);

    lbl1->setObjectName(QStringLiteral("lbl1"));
    QFont labelFont(QStringLiteral("Tahoma"));
    labelFont.setPixelSize(17);
    lbl1->setFont(labelFont);
    lbl1->setGeometry(8, 8, 251, 17);
    lbl1->setAlignment(Qt::AlignCenter);
    lbl1->setText(QStringLiteral("lbl1"));
}

void TfrmLoading::ShowInfo(const QString& sInfo) {
    lbl1->setText(sInfo);
    if (!isVisible()) {
        if (QWidget* owner = parentWidget()) {
            const QPoint centre = owner->mapToGlobal(owner->rect().center());
            move(centre - rect().center());
        }
        show();
    }
    raise();
}
