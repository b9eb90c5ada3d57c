// Output channels as page requests and native windows name them.  A channel
// number comes from page text ("channel-<n>-loadEQ=1"); only numbers of
// channels the box has may open a window or touch a file.
#pragma once

#include <optional>
#include <string>

// The most outputs a model has (the VANTA's 8; the ISTRA has 4).
constexpr int K_MAX_OUTPUTS = 8;

// An output channel the box has: index 0 to outputs - 1.
class OutputChannel {
public:
    // Nothing unless 0 <= index < outputs and outputs is 1 to K_MAX_OUTPUTS.
    static std::optional<OutputChannel> from(long long index, int outputs = K_MAX_OUTPUTS);

    int index() const { return index_; }  // counted from 0
    int number() const { return index_ + 1; }  // counted from 1, as titles show it

private:
    explicit OutputChannel(int index) : index_(index) { }
    int index_;
};

// The channel n of a request "channel-<n>-...", when n is a whole number of
// 0 to outputs - 1 (8 on the VANTA, 4 on the ISTRA); nothing otherwise.
std::optional<int> channel_index_of(const std::string& request, int outputs);
