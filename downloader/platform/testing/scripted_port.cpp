/*
 * A byte port that plays a panel from a script in virtual time, for tests. Write passes each byte
 * to TakeByte, which matches it against the current ScriptStep; a complete request schedules that
 * step's reply chunks on the input queue with due times. ReadByte takes a queued byte if it is due
 * within the read time-out and moves the VirtualClock forward; otherwise it spends the whole
 * time-out and returns no byte. Open hands out at most one Handle that forwards every call to the
 * port and clears the open flag when destroyed.
 */
#include "downloader/platform/testing/scripted_port.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace dravik {

ScriptStep& ScriptStep::Then(uint32_t delayMs, Bytes bytes) {
  reply_.push_back({delayMs, std::move(bytes)});
  return *this;
}

// Example: 10 bytes, sizes {3, 4} and gapMs 5 give chunks of 3 bytes at delay 0, 4 at 5, and the
// remaining 3 at a further 5. With no sizes the whole reply is one chunk at 0; sizes beyond the
// end leave empty chunks.
ScriptStep& ScriptStep::ReplySplit(const Bytes& bytes, const std::vector<size_t>& sizes,
                                   uint32_t gapMs) {
  size_t offset = 0;
  bool first = true;
  for (size_t size : sizes) {
    const size_t end = std::min(bytes.size(), offset + size);
    Then(first ? 0 : gapMs, Bytes(bytes.begin() + static_cast<ptrdiff_t>(offset),
                                  bytes.begin() + static_cast<ptrdiff_t>(end)));
    offset = end;
    first = false;
  }
  if (offset < bytes.size()) {
    Then(first ? 0 : gapMs, Bytes(bytes.begin() + static_cast<ptrdiff_t>(offset), bytes.end()));
  }
  return *this;
}

ScriptStep& ScriptStep::FailRead() {
  failRead_ = true;
  return *this;
}

ScriptStep& ScriptStep::FailWrite() {
  failWrite_ = true;
  return *this;
}

ScriptStep& ScriptStep::Times(int count) {
  times_ = count;
  return *this;
}

// What Open hands out: forwards to the port and marks it closed when destroyed.
class ScriptedPort::Handle final : public BytePort {
 public:
  explicit Handle(ScriptedPort& port) : port_(port) {}
  // Clearing the flag lets the next Open succeed; closeCount_ counts handles that have been
  // destroyed.
  ~Handle() override {
    port_.handleOpen_ = false;
    ++port_.closeCount_;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  PortStatus SetQueueSizes(uint32_t in, uint32_t out) override {
    return port_.SetQueueSizes(in, out);
  }
  PortStatus SetTimeouts(const PortTimeouts& t) override { return port_.SetTimeouts(t); }
  PortStatus GetLineState(LineState& state) override { return port_.GetLineState(state); }
  PortStatus SetLineState(const LineState& state) override { return port_.SetLineState(state); }
  PortStatus Write(const uint8_t* data, uint32_t count, uint32_t& written) override {
    return port_.Write(data, count, written);
  }
  PortStatus ReadByte(uint8_t& byte, uint32_t& got) override { return port_.ReadByte(byte, got); }

 private:
  ScriptedPort& port_;
};

ScriptedPort::~ScriptedPort() {
  // Aborts rather than leave a handle that still refers to a destroyed port.
  if (handleOpen_) {
    // The handle would outlive the port it forwards to.
    std::fprintf(stderr, "ScriptedPort destroyed while a handle is still open\n");
    std::abort();
  }
}

ScriptStep& ScriptedPort::Expect(Bytes request) {
  return steps_.emplace_back(std::move(request));
}

void ScriptedPort::Feed(Bytes bytes, uint32_t delayMs) {
  Schedule({{delayMs, std::move(bytes)}});
}

bool ScriptedPort::ScriptDone() const {
  // A partly written request means the script is still under way.
  if (matched_ != 0) return false;
  if (stepIndex_ >= steps_.size()) return true;
  // A kForever last step counts as done once it has matched at least once.
  return stepIndex_ + 1 == steps_.size() && steps_[stepIndex_].times_ == ScriptStep::kForever &&
         stepRepeats_ > 0;
}

void ScriptedPort::SetWritePlan(std::vector<WriteLimit> calls, WriteLimit thereafter) {
  writePlan_.assign(calls.begin(), calls.end());
  writeThereafter_ = thereafter;
}

ScriptStep* ScriptedPort::CurrentStep() {
  return stepIndex_ < steps_.size() ? &steps_[stepIndex_] : nullptr;
}

// Records when the request completed and resets matching for the next request. Example: with
// Times(3), the step moves on only after its third match; a kForever step never moves on.
void ScriptedPort::ConsumeStep() {
  const ScriptStep& step = steps_[stepIndex_];
  requestTimes_.push_back(clock_.NowMs());
  matched_ = 0;
  ++stepRepeats_;
  if (step.times_ != ScriptStep::kForever && stepRepeats_ >= step.times_) {
    ++stepIndex_;
    stepRepeats_ = 0;
  }
}

void ScriptedPort::TakeByte(uint8_t value) {
  // Every written byte is recorded, even after derailment or after the script has ended.
  const size_t offset = written_.size();
  written_.push_back(value);
  if (derailed_) return;
  ScriptStep* step = CurrentStep();
  if (step == nullptr) {
    Problem("byte " + ToHex(&value, 1) + " written at offset " + std::to_string(offset) +
            " after the script ended");
    derailed_ = true;
    return;
  }
  // The empty check keeps an empty request from being indexed; such a step derails at its first
  // byte.
  if (step->request_.empty() || step->request_[matched_] != value) {
    // sent points at the start of the current attempt at this request, so the message shows the
    // bytes matched so far plus the wrong one.
    const uint8_t* sent = written_.data() + (offset - matched_);
    Problem("step " + std::to_string(stepIndex_) + ": expected " + ToHex(step->request_) +
            ", got " + ToHex(sent, matched_ + 1) + "...");
    derailed_ = true;
    return;
  }
  if (++matched_ < step->request_.size()) return;
  // The reply is scheduled before ConsumeStep, which may advance stepIndex_ past this step.
  Schedule(step->reply_);
  if (step->failRead_) failNextRead_ = kLineGone;
  ConsumeStep();
}

void ScriptedPort::Schedule(const std::vector<Chunk>& chunks) {
  // Replies line up behind input already scheduled. Example: now 100, lastDueMs_ 50, chunks with
  // delays 0 and 30 give due times 100 and 130, and lastDueMs_ becomes 130.
  uint64_t due = std::max(clock_.NowMs(), lastDueMs_);
  for (const Chunk& chunk : chunks) {
    due += chunk.delayMs;
    for (uint8_t value : chunk.bytes) input_.push_back({due, value});
  }
  lastDueMs_ = due;
}

std::optional<uint32_t> ScriptedPort::ReadTimeoutMs() const {
  const PortTimeouts& t = timeouts_;
  constexpr uint32_t kMaxDword = std::numeric_limits<uint32_t>::max();
  // The pair of rules for a timed read: all three fields zero waits forever; this pattern returns
  // at once.
  if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
      t.ReadTotalTimeoutConstant == 0) {
    return 0;  // return at once with what is there
  }
  if (t.ReadIntervalTimeout == 0 && t.ReadTotalTimeoutMultiplier == 0 &&
      t.ReadTotalTimeoutConstant == 0) {
    return std::nullopt;  // no time-outs: wait until a byte comes
  }
  // For a one-byte read the interval time-out never starts: only the total counts.
  return t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant;
}

PortStatus ScriptedPort::SetQueueSizes(uint32_t inputBytes, uint32_t outputBytes) {
  queueSizes_.emplace_back(inputBytes, outputBytes);
  return PortStatus::Ok();
}

PortStatus ScriptedPort::SetTimeouts(const PortTimeouts& timeouts) {
  timeoutsSet_.push_back(timeouts);
  timeouts_ = timeouts;
  return PortStatus::Ok();
}

PortStatus ScriptedPort::GetLineState(LineState& state) {
  state = lineState_;
  return PortStatus::Ok();
}

PortStatus ScriptedPort::SetLineState(const LineState& state) {
  lineStatesSet_.push_back(state);
  if (refuseLineState_) return PortStatus::Failed(PortError::NotKept);
  lineState_ = state;
  return PortStatus::Ok();
}

PortStatus ScriptedPort::Write(const uint8_t* data, uint32_t count, uint32_t& written) {
  written = 0;
  // A failure armed by FailNextWrite comes before the script and takes no bytes.
  if (failNextWrite_) {
    const PortStatus failure = *failNextWrite_;
    failNextWrite_.reset();
    return failure;
  }
  ScriptStep* step = CurrentStep();
  // A FailWrite step fails only a write that would start its request, and it is consumed without
  // scheduling its reply.
  if (step != nullptr && step->failWrite_ && matched_ == 0 && !derailed_) {
    ConsumeStep();
    return kLineGone;
  }
  WriteLimit limit = writeThereafter_;
  // Each call takes the next entry in the plan; when none are left, writeThereafter_ applies. The
  // cost is charged even when fewer bytes are taken.
  if (!writePlan_.empty()) {
    limit = writePlan_.front();
    writePlan_.pop_front();
  }
  clock_.Advance(limit.costMs);
  const uint32_t taken = std::min(count, limit.maxBytes);
  for (uint32_t i = 0; i < taken; ++i) TakeByte(data[i]);
  written = taken;
  return PortStatus::Ok();
}

PortStatus ScriptedPort::ReadByte(uint8_t& byte, uint32_t& got) {
  got = 0;
  if (failNextRead_) {
    const PortStatus failure = *failNextRead_;
    failNextRead_.reset();
    return failure;
  }
  const std::optional<uint32_t> timeout = ReadTimeoutMs();
  if (!input_.empty()) {
    const uint64_t now = clock_.NowMs();
    // A byte already due costs no wait; a later one costs the time until it arrives.
    const uint64_t wait = input_.front().dueMs > now ? input_.front().dueMs - now : 0;
    // A byte due after the time-out stays queued; the read spends the full time-out and returns
    // got = 0.
    if (!timeout || wait <= *timeout) {
      clock_.Advance(wait);
      byte = input_.front().value;
      input_.pop_front();
      got = 1;
      return PortStatus::Ok();
    }
  }
  if (!timeout) {
    // With no time-out and nothing within reach, a real port would block forever; here the misuse
    // is recorded and the read fails.
    Problem("a read without time-outs and nothing to come would block forever");
    return PortStatus::Failed(PortError::Other);
  }
  clock_.Advance(*timeout);
  return PortStatus::Ok();
}

std::unique_ptr<BytePort> ScriptedPort::Open(const std::string& name, PortStatus* status) {
  openedNames_.push_back(name);
  // An error set by FailOpen takes precedence; otherwise a second open while a handle exists is
  // refused as InUse, since opens are exclusive.
  PortStatus failure = openError_;
  if (failure.ok() && handleOpen_) failure = PortStatus::Failed(PortError::InUse, EBUSY);
  if (status != nullptr) *status = failure;
  if (!failure.ok()) return nullptr;
  handleOpen_ = true;
  return std::make_unique<Handle>(*this);
}

}  // namespace dravik
