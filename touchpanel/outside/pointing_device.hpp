#pragma once
// The touch panel, as its driver presents it: the file "POINT" on channel 1.
//
// Each line read from it is one touch report: "0" when nothing touches the
// panel, otherwise the X coordinate in characters 3 to 5 and the Y coordinate
// in characters 7 to 9, three digits each. Reads wait without a time limit; a
// device at its end before a line is fault 62, a failing read fault 57, and
// a name that cannot be opened one of 53, 70, 75 or 76.

#include "touchpanel/channels/channel_layer.hpp"

#include <string_view>

namespace tp {

class PointingDevice {
  public:
    static constexpr int channel = 1;
    static constexpr std::string_view name = "POINT";
    // The report of a panel that nothing touches.
    static constexpr std::string_view released = "0";

    explicit PointingDevice(ChannelLayer& channels) : m_channels(channels) {}

    void open() { m_channels.open_input_channel(channel, name); }
    ByteString read_report() { return m_channels.read_line(channel); }
    std::int32_t length() { return m_channels.channel_length(channel); }

  private:
    ChannelLayer& m_channels;
};

} // namespace tp
