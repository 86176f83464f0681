// bootsim's name for the chip set-up it shares with hostboot.
#pragma once

#include "../chipmodel/chip_setup.h"

namespace sim {

using ChipSetup = chip::ChipSetup;

} // namespace sim
