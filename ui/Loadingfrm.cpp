// The progress pop-up (see Loadingfrm.h).
#include "ui/Loadingfrm.h"

#include <QLabel>
#include <QWindow>

TfrmLoading::TfrmLoading(QWidget* owner)
    // No parent widget: a child would be drawn disabled with the main window,
    // which the listing switches off while the pop-up reports on it.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      lbl1(new QLabel(this)),
      m_owner(owner) {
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
        const QPoint centre = m_owner->mapToGlobal(m_owner->rect().center());
        move(centre - rect().center());
        winId();
        windowHandle()->setTransientParent(m_owner->windowHandle());
        show();
    }
    raise();
}
