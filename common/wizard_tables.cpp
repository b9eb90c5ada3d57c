#include "wizard_tables.h"

const std::vector<std::string> WizardTables::eq_types = {"Peak",  "High Shelf", "Low Shelf",
                                                         "Notch", "Low Pass",   "High Pass"};

const std::vector<std::string> WizardTables::slope_types = {
    "BW -6dB/Oct",  "BW -12dB/Oct", "BW -18dB/Oct", "BW -24dB/Oct", "BW -36dB/Oct", "BW -48dB/Oct", "BS -12dB/Oct",
    "BS -18dB/Oct", "BS -24dB/Oct", "BS -36dB/Oct", "BS -48dB/Oct", "LR -12dB/Oct", "LR -24dB/Oct", "LR -48dB/Oct"};

const std::vector<std::string> WizardTables::driver_types = {"None/Full_Range", "Subwoofer", "Woofer", "Midrange",
                                                             "Tweeter"};

const std::vector<std::string> WizardTables::input_options = {"Left (In1)", "Right(In2)", "Mono"};

const std::vector<std::string> WizardTables::bass_boost_options = {
    "MidBass Boost (80Hz 3dB - Small)", "MidBass Boost (80Hz 6dB - Small)", "Low Shelf (Boosts all Bass by 3dB)",
    "Low Bass Extension (Caution)"};

const std::vector<std::string> WizardTables::boost_output_types = {"Woofer", "Subwoofer"};
