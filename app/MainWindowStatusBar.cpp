/*
 * Adds permanent labels to the right of the status bar. setUpStatusBar, run by the constructor,
 * adds a framed rich-text link that opens in the system browser. Each call of setHttpStatus adds
 * one more label showing httpStatusText.
 */
#include "HttpStatusText.h"
#include "MainWindow.h"
#include "MainWindowTexts.h"
#include "ui_MainWindow.h"

#include <QFrame>
#include <QLabel>
#include <QStatusBar>

void MainWindow::setUpStatusBar()
{
    ui->statusbar->setSizeGripEnabled(false);
    auto *link = new QLabel(this);
    link->setObjectName(QStringLiteral("label_makerLink"));
    link->setFrameStyle(QFrame::Box | QFrame::Sunken);
    link->setText(
        tr("<a href=\"%1\">Zenquor Electronics</a>").arg(QString::fromLatin1(kMakerWebAddress)));
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    ui->statusbar->addPermanentWidget(link, 0);
}

void MainWindow::setHttpStatus()
{
    auto *status = new QLabel(httpStatusText, this);
    status->setObjectName(QStringLiteral("label_httpStatus"));
    ui->statusbar->addPermanentWidget(status, 0);
}
