#include "output_channel.h"

#include <string_view>

#include "wire_values.h"

std::optional<OutputChannel> OutputChannel::from(long long index, int outputs)
{
    if (outputs < 1 || outputs > K_MAX_OUTPUTS || index < 0 || index >= outputs)
        return std::nullopt;
    return OutputChannel(static_cast<int>(index));
}

std::optional<int> channel_index_of(const std::string& request, int outputs)
{
    static const std::string prefix = "channel-";
    if (request.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::size_t end = request.find('-', prefix.size());
    if (end == std::string::npos)
        return std::nullopt;
    const auto n = parse_integer_text(std::string_view(request).substr(prefix.size(), end - prefix.size()));
    if (!n)
        return std::nullopt;
    const auto channel = OutputChannel::from(*n, outputs);
    if (!channel)
        return std::nullopt;
    return channel->index();
}
