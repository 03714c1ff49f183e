#pragma once

// Answers the update question box in place of a user: watches for a visible message box,
// notes what it shows and which other windows were visible meanwhile, and presses a button or
// closes the box.

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

class QuestionBoxAnswerer : public QObject
{
    Q_OBJECT
public:
    enum class Reply { Yes, Cancel, CloseBox };

    explicit QuestionBoxAnswerer(Reply reply, QObject *parent = nullptr);

    // Stops watching (call it when the code under test has returned, before windows it shows
    // afterwards count).
    void stop() { timer.stop(); }

    int shown = 0; // boxes answered
    QString title; // of the last box
    QString text;  // of the last box
    QMessageBox::StandardButtons buttons;
    QStringList otherVisibleWindows; // object names or class names, whenever one was seen

private:
    void poll();

    Reply reply;
    QTimer timer;
};
