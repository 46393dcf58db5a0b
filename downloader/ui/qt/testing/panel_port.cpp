/*
 * A byte port onto the simulated panel. Each Open hands out a Handle that passes writes to the
 * panel at once and reads through PanelPort::Read, which advances the shared virtual clock instead
 * of sleeping. The Handle keeps its own time-outs and line state. Bytes the panel has produced but
 * nobody has read wait in input_.
 */
#include "downloader/ui/qt/testing/panel_port.h"

#include <array>
#include <span>

namespace dravik {

class PanelPort::Handle final : public BytePort {
 public:
  explicit Handle(PanelPort& port) : port_(port) {}
  // Clearing the flag here is what lets Open succeed again; until the handle is destroyed, every
  // Open fails with InUse.
  ~Handle() override { port_.open_ = false; }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  PortStatus SetQueueSizes(uint32_t, uint32_t) override { return PortStatus::Ok(); }
  PortStatus SetTimeouts(const PortTimeouts& timeouts) override {
    timeouts_ = timeouts;
    return PortStatus::Ok();
  }
  PortStatus GetLineState(LineState& state) override {
    state = line_;
    return PortStatus::Ok();
  }
  PortStatus SetLineState(const LineState& state) override {
    line_ = state;
    return PortStatus::Ok();
  }
  PortStatus Write(const uint8_t* data, uint32_t count, uint32_t& written) override {
    // PanelPort::Write always returns true, so written is always count.
    written = port_.Write(data, count) ? count : 0;
    return PortStatus::Ok();
  }
  PortStatus ReadByte(uint8_t& byte, uint32_t& got) override {
    // A one-byte read waits the multiplier once and the constant.
    const uint32_t waitMs =
        timeouts_.ReadTotalTimeoutMultiplier + timeouts_.ReadTotalTimeoutConstant;
    got = port_.Read(byte, waitMs) ? 1 : 0;
    return PortStatus::Ok();
  }

 private:
  PanelPort& port_;
  PortTimeouts timeouts_;
  LineState line_;
};

PanelPort::PanelPort(panelsim::PanelConfig config, VirtualClock& clock)
    : clock_(clock), panel_(std::move(config), clock) {}

PanelPort::~PanelPort() = default;

std::unique_ptr<BytePort> PanelPort::Open(const std::string& name, PortStatus* status) {
  if (open_) {
    if (status != nullptr) *status = PortStatus::Failed(PortError::InUse);
    return nullptr;
  }
  if (status != nullptr) *status = PortStatus::Ok();
  open_ = true;
  opened_.push_back(name);
  // The line starts empty, as the port flushes its input on opening.
  input_.clear();
  return std::make_unique<Handle>(*this);
}

bool PanelPort::Write(const uint8_t* data, uint32_t count) {
  panel_.Receive(std::span<const uint8_t>(data, count));
  return true;
}

bool PanelPort::Read(uint8_t& byte, uint32_t waitMs) {
  // fill polls the panel and moves the bytes it has ready into input_, at most 256 per call.
  const auto fill = [this] {
    panel_.Poll();
    std::array<uint8_t, 256> buffer{};
    const size_t count = panel_.TakeOutput(buffer);
    input_.insert(input_.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(count));
  };
  fill();
  if (input_.empty()) {
    const auto now = static_cast<int64_t>(clock_.NowMs());
    const auto due = panel_.NextOutputMs();
    // Nothing scheduled, or due too late: the read waits out its whole time-out. With now 1000,
    // due 1300 and waitMs 200, the clock goes to 1200 and the read gets nothing.
    if (!due || *due > now + waitMs) {
      clock_.Advance(waitMs);
      return false;
    }
    // A byte already due costs no wait. With now 1000, due 1150 and waitMs 200, the clock moves
    // 150; if the poll still yields nothing, it moves the remaining 50.
    const uint64_t waited = *due > now ? static_cast<uint64_t>(*due - now) : 0;
    clock_.Advance(waited);
    fill();
    if (input_.empty()) {
      clock_.Advance(waitMs - waited);
      return false;
    }
  }
  byte = input_.front();
  input_.pop_front();
  return true;
}

}  // namespace dravik
