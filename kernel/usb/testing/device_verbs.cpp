// The simulated device's test controls: the verbs that change what it does and the
// questions a test asks about its state.
#include <algorithm>
#include <chrono>

#include "kernel/testing/pnp_manager.h"
#include "kernel/usb/testing/usb_device.h"

namespace kmodel::usb {

// Only URBs dispatched after the change use the new mode, because Dispatch reads completion_ under
// the lock when it starts.
void UsbDevice::SetCompletion(Completion mode) {
  std::lock_guard guard(mutex_);
  completion_ = mode;
}

// Polling at once buffers whatever the peer already has to send, and the pump hands it to reads
// that are already pending; with a null peer PollPeerLocked does nothing, so only the pump runs.
void UsbDevice::Connect(StreamPeer* peer) {
  DoneList done;
  {
    std::lock_guard guard(mutex_);
    peer_ = peer;
    PollPeerLocked();
    PumpLocked(done);
  }
  // The finished URBs are gathered under the lock and queued as model work only after it is
  // released, so no completion routine runs while mutex_ is held.
  CompleteLater(std::move(done));
}

void UsbDevice::Unplug() {
  DoneList done;
  {
    std::lock_guard guard(mutex_);
    // Set before the queues are emptied, so RouteLocked fails every URB that arrives later,
    // including one sent again from a completion routine.
    unplugged_ = true;
    for (auto& [endpoint, queue] : pending_) {
      FailQueueLocked(queue, {}, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE, done);
    }
    // URBs whose cancel routine has already started are skipped here and finished by Cancel
    // instead.
    FailQueueLocked(held_, {}, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE, done);
  }
  CompleteLater(std::move(done));
  // The hub reports the device missing: the Plug and Play manager, if it manages the
  // device, surprise-removes it.
  PnpManager::DeviceGone(pdo_);
}

void UsbDevice::Stall(UCHAR endpoint) {
  DoneList done;
  {
    std::lock_guard guard(mutex_);
    // While the endpoint is in halted_, PumpLocked serves it nothing, so data delivered now stays
    // buffered until the pipe is reset.
    halted_.insert(endpoint);
    // QueueOf creates an empty queue for an endpoint that has none, so stalling an idle endpoint
    // just records the halt.
    FailQueueLocked(QueueOf(endpoint), {}, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID, done);
  }
  CompleteLater(std::move(done));
}

void UsbDevice::FailNext(int count, NTSTATUS status, USBD_STATUS usbdStatus, UrbMatch match) {
  std::lock_guard guard(mutex_);
  // A count of zero or less adds no rule. Rules are checked in the order they were added, and only
  // the first one that matches is used.
  if (count > 0) failRules_.push_back({count, status, usbdStatus, match});
}

void UsbDevice::Hold(UrbMatch match) {
  std::lock_guard guard(mutex_);
  // Replaces any earlier match, so only one hold is in force at a time; URBs already in held_ stay
  // held.
  hold_ = match;
}

void UsbDevice::Release() {
  DoneList done;
  {
    std::lock_guard guard(mutex_);
    hold_.reset();
    for (auto it = held_.begin(); it != held_.end();) {
      // A held URB whose cancel routine has been claimed stays in held_ for Cancel to finish.
      if (!IoSetCancelRoutine(it->irp, nullptr)) {
        ++it;
        continue;
      }
      Submitted taken = *it;
      it = held_.erase(it);
      // The true argument skips fail rules and the hold, so a released URB is executed even though
      // it still matches; unplug and power checks still apply.
      RouteLocked(taken, done, true);
    }
    // Pumping afterwards serves buffered IN data to any read that can now be served.
    PumpLocked(done);
  }
  CompleteLater(std::move(done));
}

void UsbDevice::DeliverIn(std::span<const uint8_t> bytes, std::span<const size_t> pieces) {
  DoneList done;
  {
    std::lock_guard guard(mutex_);
    size_t at = 0;
    for (size_t size : pieces) {
      // Sizes past the end are clamped. For example, 4 bytes with pieces {3, 5} gives 3 and 1; 3
      // bytes with {3, 5} gives 3 and an empty piece, which ends a read with no data.
      size_t count = std::min(size, bytes.size() - at);
      inPieces_.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
      at += count;
    }
    // The remainder of 10 bytes with pieces {3, 5} is one more piece of 2. Empty bytes with no
    // sizes push one empty piece, as DeliverZeroLength does.
    if (at < bytes.size() || pieces.empty()) {
      inPieces_.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    }
    PumpLocked(done);
  }
  CompleteLater(std::move(done));
}

void UsbDevice::DeliverZeroLength() {
  DoneList done;
  {
    std::lock_guard guard(mutex_);
    // The pump copies nothing from an empty piece, pops it and completes the read with a count of
    // 0. For any buffer longer than 0 that is a short transfer, so a read without
    // USBD_SHORT_TRANSFER_OK fails.
    inPieces_.emplace_back();
    PumpLocked(done);
  }
  CompleteLater(std::move(done));
}

std::vector<uint8_t> UsbDevice::OutBytes() const {
  std::lock_guard guard(mutex_);
  return outBytes_;
}

bool UsbDevice::Configured() const {
  std::lock_guard guard(mutex_);
  return configured_;
}

bool UsbDevice::Halted(UCHAR endpoint) const {
  std::lock_guard guard(mutex_);
  return halted_.count(endpoint) != 0;
}

size_t UsbDevice::PendingTransfers(UCHAR endpoint) const {
  std::lock_guard guard(mutex_);
  // find rather than QueueOf, so asking about an endpoint never used reports 0 and adds no queue.
  auto it = pending_.find(endpoint);
  return it == pending_.end() ? 0 : it->second.size();
}

size_t UsbDevice::HeldUrbs() const {
  std::lock_guard guard(mutex_);
  return held_.size();
}

size_t UsbDevice::BufferedIn() const {
  std::lock_guard guard(mutex_);
  size_t total = 0;
  // Zero-length pieces add nothing, so a total of 0 can still leave pieces waiting in inPieces_.
  for (const std::vector<uint8_t>& piece : inPieces_) total += piece.size();
  return total;
}

bool UsbDevice::WaitForUrbs(size_t count) {
  // Counts log entries, which Dispatch adds for every URB it routes, failed ones included.
  return log_.WaitForSize(count, std::chrono::seconds(10));
}

std::vector<USBD_PIPE_INFORMATION> UsbDevice::ConfigureDirectly(ULONG maximumTransferSize) {
  DoneList done;
  std::vector<USBD_PIPE_INFORMATION> pipes;
  {
    std::lock_guard guard(mutex_);
    std::vector<const ParsedInterface*> chosen;
    for (const ParsedInterface& parsed : interfaces_) {
      // Alternate setting 0 of each interface, in descriptor order, which fixes the order of the
      // returned pipes.
      if (parsed.descriptor.bAlternateSetting == 0) chosen.push_back(&parsed);
    }
    // ConfigureLocked also cancels the transfers of the configuration in force into done, and the
    // old pipe handles become stale.
    for (Endpoint* endpoint : ConfigureLocked(chosen, done)) {
      endpoint->maximumTransferSize = maximumTransferSize;
      USBD_PIPE_INFORMATION pipe{};
      pipe.MaximumPacketSize = endpoint->descriptor.wMaxPacketSize;
      pipe.EndpointAddress = endpoint->descriptor.bEndpointAddress;
      pipe.Interval = endpoint->descriptor.bInterval;
      pipe.PipeType =
          static_cast<USBD_PIPE_TYPE>(endpoint->descriptor.bmAttributes & USB_ENDPOINT_TYPE_MASK);
      // The handle is the Endpoint's address, which stays unique because retired endpoints are
      // kept.
      pipe.PipeHandle = endpoint;
      pipe.MaximumTransferSize = endpoint->maximumTransferSize;
      pipes.push_back(pipe);
    }
    // PumpLocked serves nothing until this is set, so IN data delivered before configuration is
    // handed out by the pump call that follows.
    configured_ = true;
    PumpLocked(done);
  }
  CompleteLater(std::move(done));
  return pipes;
}

}  // namespace kmodel::usb
