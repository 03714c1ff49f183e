#pragma once

#include "PtyRunner.h"

#include <memory>

// A virtual serial chip with its knobs, served on a pty that the engine
// opens by runner.portName() once runner.start() succeeded. `Chip` has a
// default constructor, a Knobs struct and setKnobs().
template <typename Chip> struct ChipOnPty
{
    explicit ChipOnPty(const typename Chip::Knobs &knobs = {})
        : chip(std::make_shared<Chip>())
        , runner(chip)
    {
        chip->setKnobs(knobs);
    }

    std::shared_ptr<Chip> chip;
    PtyRunner runner;
};
