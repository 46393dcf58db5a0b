#pragma once
// The panel simulator as the downloader's port opener, in-process and in virtual
// time: bytes written reach the panel at once; a one-byte read returns the panel's
// next byte if it falls due within the read time-out (moving the clock to it), or
// else moves the clock by the whole time-out and returns nothing. A download with
// all its pauses, time-outs and restarts thus costs no real time. One handle at a
// time, as opens are exclusive; opening starts with an empty input, as a real open
// flushes it.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "downloader/platform/byte_port.h"
#include "downloader/platform/clock.h"
#include "tools/panel-sim/panel_config.h"
#include "tools/panel-sim/panel_core.h"

namespace panelsim {

class SimulatedLine final : public dravik::PortOpener {
 public:
  SimulatedLine(PanelConfig config, dravik::VirtualClock& clock)
      : clock_(clock), panel_(std::move(config), clock) {}

  std::unique_ptr<dravik::BytePort> Open(const std::string& name,
                                         dravik::PortStatus* status) override;

  PanelCore& panel() { return panel_; }
  int opens() const { return opens_; }

 private:
  class Handle;

  void Fill();
  // The next byte due within waitMs, the clock moved to it; false after waitMs.
  bool TakeByte(uint8_t& byte, uint32_t waitMs);

  dravik::VirtualClock& clock_;
  PanelCore panel_;
  std::deque<uint8_t> input_;
  bool open_ = false;
  int opens_ = 0;
};

}  // namespace panelsim
