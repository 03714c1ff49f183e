#pragma once

#include <QString>

// The report slots of the main window: the one way engines reach the user.
// The main window implements them; an engine finds them on its Qt parent
// (reporterOf), so that nothing here depends on the window itself and tests
// can hand an engine a recorder instead.
class BootReporter
{
public:
    virtual void setProgressBarRange(uint min, uint max) = 0;
    virtual void setProgressBarValue(uint Value) = 0;
    // A text containing "font color" is shown as HTML, an empty one clears the log view.
    virtual void setPlainTextEdit(QString text) = 0;
    virtual void setlineEdit_SIZE(QString str) = 0;
    virtual void setlineEdit_ChipNum(QString str) = 0;
    virtual void setlineEdit_CRC(QString str) = 0;
    virtual void setlineEdit_SoftVer(QString str) = 0;
    virtual void spinBox_sucessIncrease() = 0;
    virtual void spinBox_FailIncrease() = 0;
    // Called after a successful update: may schedule the driver removal.
    virtual void isRunDevcon() = 0;

protected:
    ~BootReporter() = default;
};

class QObject;

// The reporter an engine created as a child of `parent` reports to, or null.
BootReporter *reporterOf(QObject *parent);
