/*
 * Answers a message box in place of a user: every 20 ms, poll scans the visible top-level widgets,
 * takes the last visible QMessageBox it finds and notes the class name of every other visible
 * window once. When it finds a box it records the box's title, text and buttons, counts it, and
 * clicks Yes or Cancel or closes the box, as the reply says.
 */
#include "QuestionBoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

QuestionBoxAnswerer::QuestionBoxAnswerer(Reply reply, QObject *parent)
    : QObject(parent)
    , reply(reply)
{
    connect(&timer, &QTimer::timeout, this, &QuestionBoxAnswerer::poll);
    timer.start(20);
}

void QuestionBoxAnswerer::poll()
{
    QMessageBox *box = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        if (auto *b = qobject_cast<QMessageBox *>(w))
            box = b;
        else if (!otherVisibleWindows.contains(w->metaObject()->className()))
            otherVisibleWindows << QString::fromLatin1(w->metaObject()->className());
    }
    if (!box)
        return;
    ++shown;
    title = box->windowTitle();
    text = box->text();
    buttons = box->standardButtons();
    switch (reply) {
    case Reply::Yes:
        box->button(QMessageBox::Yes)->click();
        break;
    case Reply::Cancel:
        box->button(QMessageBox::Cancel)->click();
        break;
    case Reply::CloseBox:
        box->close();
        break;
    }
}
