/*
 * Builds an opened serial port on a fresh kernel model for each test and records what the driver
 * sends on the bulk-OUT pipe. SetUp creates the device, gives it its port state and a default-size
 * ring, and marks it open with one outstanding I/O reference. TearDown cancels every request and
 * timer, lets the model run until idle, and expects that reference count to be back at 1.
 * StartBulkWrite below takes the transport's place: it appends each transfer's bytes to SentBytes,
 * frees private requests at once, and parks the active write in WritesInFlight until a test ends
 * it with EndWrite. Control sends one request and returns what came back.
 */
#include "driver/serial/testing/open_port.h"

#include <algorithm>

#include "driver/framework/bulk_transport.h"
#include "driver/framework/driver_entry.h"
#include "driver/framework/driver_globals.h"
#include "driver/serial/port_state.h"
#include "driver/serial/request_queues.h"
#include "driver/serial/write_path.h"
#include "kernel/testing/driver_loader.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"

namespace serial_test {

std::vector<UCHAR>& SentBytes() {
  static std::vector<UCHAR> bytes;
  return bytes;
}

// When a test sets a failure status here, StartBulkWrite returns it without recording or freeing
// anything; SetUp resets it to success before each test.
NTSTATUS& StartBulkWriteFailure() {
  static NTSTATUS failure = STATUS_SUCCESS;
  return failure;
}

OpenPortTest::OpenPortTest(kmodel::KernelOptions options)
    : kernel_(std::make_unique<kmodel::Kernel>(options)) {}

OpenPortTest::~OpenPortTest() = default;

std::vector<PIRP>& WritesInFlight() {
  static std::vector<PIRP> writes;
  return writes;
}

// Ends the oldest parked write transfer, in the order StartBulkWrite parked them, and expects
// WriteTransferEnded to report success.
void EndWrite(PDEVICE_EXTENSION extension, NTSTATUS status, ULONG_PTR bytes) {
  ASSERT_FALSE(WritesInFlight().empty());
  PIRP irp = WritesInFlight().front();
  WritesInFlight().erase(WritesInFlight().begin());
  EXPECT_TRUE(WriteTransferEnded(extension, irp, status, bytes));
}

void OpenPortTest::SetUp() {
  SentBytes().clear();
  WritesInFlight().clear();
  StartBulkWriteFailure() = STATUS_SUCCESS;
  driver_ = kmodel::LoadDriver(DriverEntry, u"Talsen").driver;
  ASSERT_EQ(IoCreateDevice(driver_, sizeof(DEVICE_EXTENSION), nullptr, FILE_DEVICE_SERIAL_PORT, 0,
                           TRUE, &device_),
            STATUS_SUCCESS);
  device_->Flags |= DO_BUFFERED_IO;
  device_->Flags &= ~DO_DEVICE_INITIALIZING;
  extension_ = ExtensionOf(device_);
  extension_->DeviceObject = device_;
  extension_->DriverObject = driver_;
  KeInitializeSpinLock(&extension_->AbortLock);
  KeInitializeEvent(&extension_->RemoveEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&extension_->StopEvent, NotificationEvent, FALSE);
  InitializeSerialPortState(extension_);
  // This is the base reference; TearDown expects exactly this one to be left once every request
  // has been completed.
  extension_->OutstandingIo = 1;
  extension_->Started = TRUE;
  auto ring = static_cast<PUCHAR>(
      ExAllocatePoolWithTag(NonPagedPoolNx, DEFAULT_RX_RING_SIZE, DRIVER_POOL_TAG));
  ASSERT_NE(ring, nullptr);
  SetUpOpenedPort(extension_, ring, DEFAULT_RX_RING_SIZE);
  extension_->OpenCount = 1;
  extension_->PortOpen = TRUE;
}

void OpenPortTest::TearDown() {
  if (!device_) return;
  CancelAllRequests(device_);
  for (PKTIMER timer : {&extension_->ReadTotalTimer, &extension_->ReadIntervalTimer,
                        &extension_->WriteTotalTimer, &extension_->RtsLowerTimer}) {
    KeCancelTimer(timer);
  }
  kernel_->RunUntilIdle();
  EXPECT_EQ(extension_->OutstandingIo, 1) << "a request kept its reference";
  if (extension_->RxRing) ExFreePoolWithTag(extension_->RxRing, DRIVER_POOL_TAG);
  extension_->RxRing = nullptr;
  IoDeleteDevice(device_);
}

Reply OpenPortTest::Control(ULONG code, const std::vector<UCHAR>& input, ULONG outLength,
                            UCHAR major) {
  kmodel::IoRequest request(device_, major);
  IO_STACK_LOCATION& stack = request.Stack();
  stack.Parameters.DeviceIoControl.IoControlCode = code;
  stack.Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(input.size());
  stack.Parameters.DeviceIoControl.OutputBufferLength = outLength;
  // The system buffer is at least one byte, even for a request with no input and no output.
  request.SetSystemBuffer(input, std::max<size_t>(outLength, 1));
  request.Send();
  Reply reply{};
  reply.completed = request.Completed();
  if (reply.completed) {
    reply.status = request.Status();
    reply.information = request.Information();
    reply.boost = request.Boost();
  }
  reply.data = request.SystemBuffer();
  // Data is padded to at least outLength, so a test can index the expected output even when less
  // came back.
  reply.data.resize(std::max<size_t>(reply.data.size(), outLength));
  return reply;
}

}  // namespace serial_test

// The bulk-OUT transfer of a private request ends at once: the request is freed.
NTSTATUS StartBulkWrite(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID buffer, ULONG length,
                        ULONG endpointAddress) {
  UNREFERENCED_PARAMETER(endpointAddress);
  if (serial_test::StartBulkWriteFailure() != STATUS_SUCCESS) {
    return serial_test::StartBulkWriteFailure();
  }
  auto bytes = static_cast<PUCHAR>(buffer);
  serial_test::SentBytes().insert(serial_test::SentBytes().end(), bytes, bytes + length);
  // Only the port's active write waits for EndWrite; any other request, such as a flow character's
  // private one, ends at once.
  if (irp == ExtensionOf(deviceObject)->ActiveWrite) {
    serial_test::WritesInFlight().push_back(irp);
  } else {
    IoFreeIrp(irp);
  }
  return STATUS_PENDING;
}
