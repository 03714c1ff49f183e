/*
 * Finds the reporter a parent implements; null when it implements none.
 */
#include "BootReporter.h"

#include <QObject>

BootReporter *reporterOf(QObject *parent) { return dynamic_cast<BootReporter *>(parent); }
