#pragma once

#include "VirtualSerialChip.h"

// The simplest virtual serial chip: answers every byte it receives with the
// byte plus one, so a test can tell its reply from an echo of what it sent.
class PlusOneChip : public VirtualSerialChip
{
public:
    void received(const QByteArray &bytes, ChipLink &link) override
    {
        QByteArray reply = bytes;
        for (char &c : reply)
            c = char(c + 1);
        link.send(reply);
    }
};
