/*
 * The About dialog, built from its form, without a help button; its push button closes it.
 */
#include "mAbout.h"

#include "ui_mAbout.h"

mAbout::mAbout(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::mAbout)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

mAbout::~mAbout() { delete ui; }

void mAbout::on_pushButton_clicked() { close(); }
