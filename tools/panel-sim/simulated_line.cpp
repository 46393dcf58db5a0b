#include "tools/panel-sim/simulated_line.h"

#include <array>
#include <span>

namespace panelsim {

class SimulatedLine::Handle final : public dravik::BytePort {
 public:
  explicit Handle(SimulatedLine& line) : line_(line) {}
  ~Handle() override { line_.open_ = false; }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  dravik::PortStatus SetQueueSizes(uint32_t, uint32_t) override { return dravik::PortStatus::Ok(); }
  dravik::PortStatus SetTimeouts(const dravik::PortTimeouts& timeouts) override {
    timeouts_ = timeouts;
    return dravik::PortStatus::Ok();
  }
  dravik::PortStatus GetLineState(dravik::LineState& state) override {
    state = state_;
    return dravik::PortStatus::Ok();
  }
  dravik::PortStatus SetLineState(const dravik::LineState& state) override {
    state_ = state;
    return dravik::PortStatus::Ok();
  }
  dravik::PortStatus Write(const uint8_t* data, uint32_t count, uint32_t& written) override {
    line_.panel_.Receive(std::span<const uint8_t>(data, count));
    written = count;
    return dravik::PortStatus::Ok();
  }
  dravik::PortStatus ReadByte(uint8_t& byte, uint32_t& got) override {
    // For one byte only the total time-out counts.
    const uint32_t waitMs =
        timeouts_.ReadTotalTimeoutMultiplier + timeouts_.ReadTotalTimeoutConstant;
    got = line_.TakeByte(byte, waitMs) ? 1 : 0;
    return dravik::PortStatus::Ok();
  }

 private:
  SimulatedLine& line_;
  dravik::PortTimeouts timeouts_;
  dravik::LineState state_;
};

std::unique_ptr<dravik::BytePort> SimulatedLine::Open(const std::string&,
                                                      dravik::PortStatus* status) {
  if (open_) {
    if (status != nullptr) *status = dravik::PortStatus::Failed(dravik::PortError::InUse);
    return nullptr;
  }
  if (status != nullptr) *status = dravik::PortStatus::Ok();
  open_ = true;
  ++opens_;
  input_.clear();
  return std::make_unique<Handle>(*this);
}

void SimulatedLine::Fill() {
  panel_.Poll();
  std::array<uint8_t, 512> buffer{};
  for (size_t n; (n = panel_.TakeOutput(buffer)) > 0;) {
    input_.insert(input_.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
  }
}

bool SimulatedLine::TakeByte(uint8_t& byte, uint32_t waitMs) {
  Fill();
  if (input_.empty()) {
    const auto now = static_cast<int64_t>(clock_.NowMs());
    const std::optional<int64_t> due = panel_.NextOutputMs();
    if (!due || *due > now + waitMs) {
      clock_.Advance(waitMs);
      return false;
    }
    const uint64_t waited = *due > now ? static_cast<uint64_t>(*due - now) : 0;
    clock_.Advance(waited);
    Fill();
    if (input_.empty()) {
      clock_.Advance(waitMs - waited);
      return false;
    }
  }
  byte = input_.front();
  input_.pop_front();
  return true;
}

}  // namespace panelsim
