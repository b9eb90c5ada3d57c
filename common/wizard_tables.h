// Fixed tables of the setup wizard: filter types, slopes, driver types and
// input choices.  Each display list is indexed by the value it names.
#pragma once

#include <string>
#include <vector>

struct WizardTables {
    // Filter types (value of a band's "filter").
    static constexpr int K_PEAK = 0;
    static constexpr int K_HIGH_SHELF = 1;
    static constexpr int K_LOW_SHELF = 2;
    static constexpr int K_NOTCH = 3;
    static constexpr int K_LOW_PASS = 4;
    static constexpr int K_HIGH_PASS = 5;

    // Filter slopes (value of "bandlpfRolloff" and "bandhpfRolloff").
    static constexpr int K_SLOPE_BW6 = 0;
    static constexpr int K_SLOPE_BW12 = 1;
    static constexpr int K_SLOPE_BW18 = 2;
    static constexpr int K_SLOPE_BW24 = 3;
    static constexpr int K_SLOPE_BW36 = 4;
    static constexpr int K_SLOPE_BW48 = 5;
    static constexpr int K_SLOPE_BS12 = 6;
    static constexpr int K_SLOPE_BS18 = 7;
    static constexpr int K_SLOPE_BS24 = 8;
    static constexpr int K_SLOPE_BS36 = 9;
    static constexpr int K_SLOPE_BS48 = 10;
    static constexpr int K_SLOPE_LR12 = 11;
    static constexpr int K_SLOPE_LR24 = 12;
    static constexpr int K_SLOPE_LR48 = 13;

    // Driver types (value of a channel's "driver" and "group").
    static constexpr int K_DRV_NONE = 0;
    static constexpr int K_DRV_SUBWOOFER = 1;
    static constexpr int K_DRV_WOOFER = 2;
    static constexpr int K_DRV_MIDRANGE = 3;
    static constexpr int K_DRV_TWEETER = 4;

    // Template identifiers in the template button group.
    static constexpr int K_TEMPLATE_CUSTOM = 0;
    static constexpr int K_TEMPLATE_TWO_WAY = 1;
    static constexpr int K_TEMPLATE_THREE_WAY = 2;

    static const std::vector<std::string> eq_types;
    static const std::vector<std::string> slope_types;
    static const std::vector<std::string> driver_types;
    // Note the space in "Left (In1)" and none in "Right(In2)".
    static const std::vector<std::string> input_options;
    // Texts of the bass boost options 1 to 4 (index 0 is option 1).
    static const std::vector<std::string> bass_boost_options;
    // Choices of the output type that receives the boost.
    static const std::vector<std::string> boost_output_types;
};
