#pragma once

#include <QDialog>

namespace Ui {
class mAbout;
}

// The About dialog: the logo and the product line, closed by its OK button.
class mAbout : public QDialog
{
    Q_OBJECT
public:
    explicit mAbout(QWidget *parent = nullptr);
    ~mAbout() override;

private slots:
    void on_pushButton_clicked();

private:
    Ui::mAbout *ui;
};
