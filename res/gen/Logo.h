#pragma once

#include <QImage>

// The tool's logo: a chip symbol and the product name on a blue band, 402 x 122 pixels
// (twice the size of the About dialog's picture, which scales it down).
QImage drawLogo();
